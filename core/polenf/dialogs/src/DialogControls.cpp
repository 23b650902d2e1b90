// White statics, the banner painter and the reasons combo boxes.
#include <algorithm>

#include "polenf/DialogControls.h"
#include "win/reg_key.h"

namespace qvt::polenf {

// ---- CColorStatic, CPlainColorStatic ---------------------------------------------------------

BEGIN_MESSAGE_MAP(CColorStatic, CStatic)
ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

CColorStatic::CColorStatic() : CColorStatic(FW_BOLD) {}

// The public default constructor passes FW_BOLD here and CPlainColorStatic passes FW_NORMAL, so
// weight is the one thing in which the two kinds of static differ.
CColorStatic::CColorStatic(int weight) : brush_(RGB(255, 255, 255)), weight_(weight) {}

HBRUSH CColorStatic::CtlColor(CDC* dc, UINT) {
    // The font lives for this answer only: the text is drawn with it at once.
    CFont font;
    font.CreateFont(8, 0, 0, 0, weight_, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "MS Sans Serif");
    dc->SelectObject(&font);
    dc->SetBkColor(RGB(255, 255, 255));
    // The brush is a member because the control's background is filled with it after this method
    // has returned.
    return brush_;
}

// ---- PaintBannerBitmap -----------------------------------------------------------------------

void PaintBannerBitmap(CWnd* window, HBITMAP bitmap) {
    if (window == nullptr || bitmap == nullptr) return;
    CPaintDC dc(window);
    CRect client;
    window->GetClientRect(&client);
    CBrush white(RGB(255, 255, 255));
    dc.FillRect(&client, &white);

    CBitmap picture;
    // The wrapper only borrows the handle. Its destructor would delete the bitmap, so the Detach
    // at the end must be reached on each path from here.
    picture.Attach(bitmap);
    BITMAP size{};
    picture.GetBitmap(&size);
    CDC memory;
    memory.CreateCompatibleDC(&dc);
    CBitmap* previous = memory.SelectObject(&picture);
    // The left edge is counted back from the right side: a client area 400 wide and a bitmap 120
    // wide give 400 - 120 - 5 = 275. In a window narrower than the bitmap the result is negative
    // and the left part is cut off.
    dc.BitBlt(client.right - size.bmWidth - 5, 5, size.bmWidth, size.bmHeight, &memory, 0, 0,
              SRCCOPY);
    // GDI does not delete a bitmap that is still selected into a device context, so the old one
    // goes back before the caller gets its handle again.
    memory.SelectObject(previous);
    picture.Detach();  // the caller deletes it
}

// ---- CListComboBox ---------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CListComboBox, CComboBox)
ON_CONTROL_REFLECT(CBN_SELCHANGE, OnSelChange)
ON_CONTROL_REFLECT(CBN_EDITCHANGE, OnEditChange)
END_MESSAGE_MAP()

std::string CListComboBox::Fill() {
    // Clearing the box also clears its edit, so the current text is set after this and not before.
    ResetContent();
    SetWindowText(text_.c_str());
    for (const std::string& entry : entries_) {
        if (!entry.empty()) AddString(entry.c_str());
    }
    return text_;
}

void CListComboBox::SetEntries(int count, const char* const* texts) {
    // A negative count would turn into a huge size_t, hence the clamp to 0. The old entries are
    // gone even when texts is null: SetEntries(2, nullptr) leaves two empty slots.
    entries_.assign(static_cast<size_t>(std::max(count, 0)), std::string());
    for (size_t i = 0; texts != nullptr && i < entries_.size(); ++i) {
        if (texts[i] != nullptr) entries_[i] = texts[i];
    }
}

// Takes the text from the list, because the edit still shows the previous text when CBN_SELCHANGE
// arrives.
void CListComboBox::OnSelChange() {
    const int selected = GetCurSel();
    if (selected < 0) return;
    CString text;
    GetLBText(selected, text);
    text_ = text.GetString();
}

void CListComboBox::OnEditChange() {
    CString text;
    GetWindowText(text);
    text_ = text.GetString();
}

// ---- CHistoryComboBox ------------------------------------------------------------------------

std::string CHistoryComboBox::ValueName(size_t index) const {
    // "Reason" and the entry's number from 1 as one character.
    return std::string("Reason") + static_cast<char>('1' + index);
}

// Once the key is open each slot is overwritten, and a value that cannot be read makes its slot
// empty.
void CHistoryComboBox::Load() {
    win::RegKey key;
    if (key.Create(root_, keyPath_.c_str(), KEY_READ) != ERROR_SUCCESS) return;
    for (size_t i = 0; i < entries_.size(); ++i) {
        entries_[i] = key.ReadString(ValueName(i).c_str()).ValueOr({});
    }
}

void CHistoryComboBox::AddToFront() {
    constexpr const char* kSpace = " \t\r\n\v\f";
    const size_t first = text_.find_first_not_of(kSpace);
    // The trimmed text replaces the current one even when the entries then stay as they are. With
    // "  A  " first is 2 and the last non-space is 2, so one character is kept.
    text_ = first == std::string::npos
                ? std::string()
                : text_.substr(first, text_.find_last_not_of(kSpace) - first + 1);
    if (text_.empty() || entries_.empty() || text_ == entries_.front()) return;
    auto found = std::find(entries_.begin(), entries_.end(), text_);
    if (found == entries_.end()) found = entries_.end() - 1;  // the oldest entry falls off
    // Only the entries before the found slot move, each down by one, and the found slot is
    // overwritten. With C, A, B and the text B, found is slot 2: C and A go to slots 1 and 2, and
    // B goes to the front. The number of entries never changes.
    std::move_backward(entries_.begin(), found, found + 1);
    entries_.front() = text_;
}

LONG CHistoryComboBox::Write() const {
    win::RegKey key;
    LONG result = key.Create(root_, keyPath_.c_str(), KEY_WRITE);
    // The first value that fails ends the loop and its code is returned; the values written before
    // it stay.
    for (size_t i = 0; result == ERROR_SUCCESS && i < entries_.size(); ++i) {
        // The data is the text without a terminating zero: an empty entry has length zero.
        const auto* text = reinterpret_cast<const BYTE*>(entries_[i].data());
        result = key.WriteData(ValueName(i).c_str(), REG_SZ, {text, entries_[i].size()});
    }
    return result;
}

std::string CHistoryComboBox::Initialize() {
    // Load must come first, since it would overwrite a text already put in front. Nothing is
    // written to the registry until Store.
    Load();
    AddToFront();
    return Fill();
}

void CHistoryComboBox::Store() {
    AddToFront();
    Write();
}

}  // namespace qvt::polenf
