/*
 * Edits seven display switches and one layout position, from reading the user's key to writing it
 * back. OnInitDialog keeps the pictures' bitmaps, loads the members and applies TextRule before
 * PictureRule. A click on a picture reaches OnCommand first, which takes the position, then
 * OnChange, which pulls the boxes into the members and applies both rules again; painting turns
 * the position into one dark and three white frames. Save repeats the two rules before
 * UpdateRegistry, so the stored switches obey them.
 */
#include "SignAppearance.h"

#include <strings.h>

#include "Module.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "ui/gdi.h"
#include "ui/user.h"
#include "win/reg_key.h"

namespace qvt::zulcore {
namespace {

constexpr char kPositionKey[] = "SignBlockPosition";
constexpr char kPositionSubKey[] = "Software\\Quenda Technologies\\quenda QVT\\SignBlockPosition";

// The layout cells: the picture, the frame at its place and the position it stands for, in
// the order the painting compares the position.
struct Cell {
    int picture;
    int frame;
    const char* position;
};
constexpr Cell kCells[] = {
    {IDC_PICTURE_BOTTOM, IDC_FRAME_BOTTOM, "Bottom"},
    {IDC_PICTURE_TOP, IDC_FRAME_TOP, "Top"},
    {IDC_PICTURE_RIGHT, IDC_FRAME_RIGHT, "Right"},
    {IDC_PICTURE_LEFT, IDC_FRAME_LEFT, "Left"},
};

constexpr int kTextItems[] = {IDC_SHOW_LABELS, IDC_SHOW_REASON, IDC_SHOW_LOCATION, IDC_SHOW_TIME};

// The highlight of the chosen layout, and the white that erases it.
constexpr int kPenWidth = 5;
constexpr COLORREF kChosen = RGB(0, 0, 128);
constexpr COLORREF kErased = RGB(255, 255, 255);

// The values and the members that hold them.
struct Shown {
    const char* name;
    // A pointer to member lets one loop read or write the seven switches of whichever page object
    // runs it.
    int CSignAppearance::*member;
};

// A control's place in its parent's client area.
RECT PlaceOf(const CWnd& parent, int id) {
    // Stays all zero when the control is missing; Outline then draws from -2 to 2 around the
    // client origin.
    RECT place{};
    if (CWnd* control = parent.GetDlgItem(id)) {
        control->GetWindowRect(&place);
        parent.ScreenToClient(&place);
    }
    return place;
}

// A frame of the wide pen centred on the edge of `place`: half of it lies around the picture
// that stands there. The drawing layer keeps a wide pen's frame inside the rectangle it is
// given, so the rectangle grows by half the pen.
void Outline(CDC& dc, const RECT& place, COLORREF colour) {
    CPen pen(PS_SOLID, kPenWidth, colour);
    CPen* oldPen = dc.SelectObject(&pen);
    // The hollow brush leaves the inside unpainted, so the picture within the frame survives.
    const HGDIOBJ oldBrush = dc.SelectObject(GetStockObject(NULL_BRUSH));
    // Integer half of 5 is 2: a place from 10 to 154 gets a rectangle from 8 to 156.
    constexpr int kHalf = kPenWidth / 2;
    dc.Rectangle(place.left - kHalf, place.top - kHalf, place.right + kHalf, place.bottom + kHalf);
    dc.SelectObject(oldBrush);
    // The pen must be out of the device context before its destructor deletes it.
    dc.SelectObject(oldPen);
}

}  // namespace

// The picture range runs from the right picture's id to the left one's, so the top and bottom ids
// have to lie between them for their clicks to arrive.
BEGIN_MESSAGE_MAP(CSignAppearance, CPropertyPage)
ON_BN_CLICKED(IDC_SHOW_LABELS, OnChange)
ON_BN_CLICKED(IDC_SHOW_TIME, OnChange)
ON_BN_CLICKED(IDC_SHOW_LOCATION, OnChange)
ON_BN_CLICKED(IDC_SHOW_REASON, OnChange)
ON_BN_CLICKED(IDC_SHOW_SIGN_BMP, OnChange)
ON_BN_CLICKED(IDC_SHOW_SIGN_TEXT, OnChange)
ON_BN_CLICKED(IDC_SHOW_BORDER, OnChange)
ON_CONTROL_RANGE(STN_CLICKED, IDC_PICTURE_RIGHT, IDC_PICTURE_LEFT, OnPicture)
ON_WM_PAINT()
END_MESSAGE_MAP()

CSignAppearance::CSignAppearance() : CPropertyPage(IDD_SIGN_APPEARANCE) {}

void CSignAppearance::DoDataExchange(CDataExchange* dx) {
    CPropertyPage::DoDataExchange(dx);
    DDX_Check(dx, IDC_SHOW_SIGN_BMP, showSignBmp_);
    DDX_Check(dx, IDC_SHOW_SIGN_TEXT, showSignText_);
    DDX_Check(dx, IDC_SHOW_LABELS, showLabels_);
    DDX_Check(dx, IDC_SHOW_TIME, showTime_);
    DDX_Check(dx, IDC_SHOW_REASON, showReason_);
    DDX_Check(dx, IDC_SHOW_LOCATION, showLocation_);
    DDX_Check(dx, IDC_SHOW_BORDER, showBorder_);
}

void CSignAppearance::ReadRegistry() {
    // Defaults go in before the key is opened, so a missing key or value still leaves a complete
    // set.
    position_ = "top";
    for (int* member : {&showSignBmp_, &showSignText_, &showLabels_, &showTime_, &showReason_,
                        &showLocation_, &showBorder_}) {
        *member = 1;
    }
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kPositionSubKey, KEY_READ) != ERROR_SUCCESS) return;
    // One to nine characters are taken, known word or not: "Middle" is kept and later written
    // back, the ten of "Upper left" are not.
    if (const win::RegValue<std::string> position = key.ReadString("strPosition");
        position && !position->empty() && position->size() <= kPositionLimit) {
        position_ = *position;
    }
    const Shown shown[] = {
        {"dwShowSignBmp", &CSignAppearance::showSignBmp_},
        {"dwShowSignText", &CSignAppearance::showSignText_},
        {"dwShowLabels", &CSignAppearance::showLabels_},
        {"dwShowTime", &CSignAppearance::showTime_},
        {"dwShowReason", &CSignAppearance::showReason_},
        {"dwShowLocation", &CSignAppearance::showLocation_},
        {"dwShowBorder", &CSignAppearance::showBorder_},
    };
    for (const Shown& value : shown) {
        if (const win::RegValue<DWORD> stored = key.ReadDword(value.name)) {
            this->*value.member = static_cast<int>(*stored);
        }
    }
}

bool CSignAppearance::UpdateRegistry() const {
    win::RegKey key;
    if (CreateUserKey(kPositionKey, key) != ERROR_SUCCESS) return false;
    const Shown written[] = {
        {"dwShowSignText", &CSignAppearance::showSignText_},
        {"dwShowLabels", &CSignAppearance::showLabels_},
        {"dwShowBorder", &CSignAppearance::showBorder_},
        {"dwShowReason", &CSignAppearance::showReason_},
        {"dwShowLocation", &CSignAppearance::showLocation_},
        {"dwShowTime", &CSignAppearance::showTime_},
        {"dwShowSignBmp", &CSignAppearance::showSignBmp_},
    };
    // After the first failure the loop runs on without writing; values written before it are not
    // taken back.
    LONG error = ERROR_SUCCESS;
    for (const Shown& value : written) {
        if (error == ERROR_SUCCESS) {
            error = key.WriteDword(value.name, static_cast<DWORD>(this->*value.member));
        }
    }
    if (error == ERROR_SUCCESS) error = key.WriteString("strPosition", position_);
    if (error != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "Could not save the signature appearance: %ld",
                      static_cast<long>(error));
    }
    return error == ERROR_SUCCESS;
}

BOOL CSignAppearance::OnInitDialog() {
    for (size_t i = 0; i < std::size(kCells); ++i) {
        if (auto* picture = static_cast<CStatic*>(GetDlgItem(kCells[i].picture))) {
            bitmaps_[i] = picture->GetBitmap();
        }
    }
    ReadRegistry();
    UpdateData(FALSE);
    // TextRule comes first because it may turn showSignBmp_ on, which PictureRule reads.
    TextRule();
    {
        CClientDC dc(this);
        PictureRule(&dc);
    }
    CPropertyPage::OnInitDialog();
    return TRUE;
}

void CSignAppearance::TextRule() {
    const bool text = showSignText_ != 0;
    for (const int item : kTextItems) GetDlgItem(item)->EnableWindow(text);
    // With both switches at 0 the block would be empty, so the signature is switched on again and
    // the box shows it.
    if (!text && showSignBmp_ == 0) showSignBmp_ = 1;
    UpdateData(FALSE);
}

void CSignAppearance::PictureRule(CDC* dc) {
    // With only one part shown there is nothing to arrange. The position keeps its value for the
    // day both are shown again.
    const bool choosable = showSignBmp_ != 0 && showSignText_ != 0;
    for (const Cell& cell : kCells) GetDlgItem(cell.picture)->EnableWindow(choosable);
    if (choosable) return;
    for (const Cell& cell : kCells) Outline(*dc, PlaceOf(*this, cell.picture), kErased);
    GiveBackBitmaps();
}

void CSignAppearance::GiveBackBitmaps() {
    for (size_t i = 0; i < std::size(kCells); ++i) {
        if (auto* picture = static_cast<CStatic*>(GetDlgItem(kCells[i].picture))) {
            picture->SetBitmap(bitmaps_[i]);
        }
    }
}

BOOL CSignAppearance::OnCommand(WPARAM wParam, LPARAM lParam) {
    // Box clicks carry the code 0 as well; they match no picture and only cause the repaint.
    if (HIWORD(wParam) == 0) {
        for (const Cell& cell : kCells) {
            if (LOWORD(wParam) == cell.picture) position_ = cell.position;
        }
        Invalidate();
    }
    return CPropertyPage::OnCommand(wParam, lParam);
}

void CSignAppearance::OnChange() {
    // The boxes must be read first: TextRule writes the members back to them and would undo the
    // click.
    UpdateData(TRUE);
    TextRule();
    {
        CClientDC dc(this);
        PictureRule(&dc);
    }
    SetModified();
}

// OnCommand has taken the picture's position already.
void CSignAppearance::OnPicture(UINT) { OnChange(); }

void CSignAppearance::OnPaint() {
    CPaintDC dc(this);
    // Stays null for a stored word that names no cell; no frame is then marked.
    const Cell* chosen = nullptr;
    for (const Cell& cell : kCells) {
        if (strcasecmp(position_.c_str(), cell.position) == 0) chosen = &cell;
    }
    if (chosen != nullptr) {
        for (const Cell& cell : kCells) {
            // All four frames are drawn each time, so white covers the one chosen before.
            Outline(dc, PlaceOf(*this, cell.frame), &cell == chosen ? kChosen : kErased);
        }
    } else {
        PictureRule(&dc);
    }
    GiveBackBitmaps();
}

bool CSignAppearance::Save() {
    UpdateData(TRUE);
    TextRule();
    {
        CClientDC dc(this);
        PictureRule(&dc);
    }
    UpdateData(TRUE);
    return UpdateRegistry();
}

void CSignAppearance::OnOK() {
    // In MFC the base OnApply calls OnOK, so this result is set by the time OnApply tests it.
    saved_ = Save();
    CPropertyPage::OnOK();
}

BOOL CSignAppearance::OnApply() {
    const bool saved = Save();
    if (CPropertyPage::OnApply() && saved && saved_) return TRUE;
    // A save that failed is told and the page stays.
    ShowInternalError(this);
    // Marks the page changed again, so that Apply can be tried once more.
    SetModified();
    return FALSE;
}

}  // namespace qvt::zulcore
