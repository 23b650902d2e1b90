// The viewer's sheet (caption icon, Help, "Close" in OK's place, the pages' shared inputs and
// the current certificate) and its General page.
#include <dirent.h>

#include <string>

#include "CertViewPages.h"
#include "Texts.h"
#include "certview/CertViewResources.h"
#include "comres/QvtComRes.h"
#include "gdiutil/DibFiles.h"
#include "ui/afxcmn.h"
#include "ui/gdi.h"
#include "ui/user.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "win/strings.h"

namespace qvt::certview {

namespace {

// OnHelp opens this key under HKEY_LOCAL_MACHINE to learn the installation folder.
constexpr char kProductKey[] = "Software\\Quenda Technologies\\quenda QVT";
constexpr char kHelpFile[] = "qvt.CHM";

// Loads a square icon from the module's own resources. The load is not a shared one, so the caller
// owns the icon and must destroy it.
HICON LoadViewerIcon(UINT id, int size) {
    return static_cast<HICON>(
        LoadImage(AfxGetResourceHandle(), MAKEINTRESOURCE(id), IMAGE_ICON, size, size, 0));
}

// The icon of the resources as a picture of its size; the icon itself goes at once.
HBITMAP IconBitmap(UINT id, int size) {
    // The result is null when the icon is absent or cannot be converted, and otherwise a bitmap
    // the caller has to delete. CCertGeneral keeps its two in members for that purpose.
    HICON icon = LoadViewerIcon(id, size);
    if (icon == nullptr) return nullptr;
    HBITMAP bitmap = nullptr;
    if (FAILED(gdiutil::IconToBitmap(icon, size, size, &bitmap))) bitmap = nullptr;
    DestroyIcon(icon);
    return bitmap;
}

// Sets the text of a rich edit control and, with a format, restyles all of it; a null format keeps
// the control's own style. The text has to go in first, because the character format is applied to
// the selected range and an empty box has nothing to select.
void SetRichText(CWnd* page, int id, const std::string& text, const CHARFORMAT* format) {
    auto* box = static_cast<CRichEditCtrl*>(page->GetDlgItem(id));
    if (box == nullptr) return;
    box->SetWindowText(text.c_str());
    if (format != nullptr) {
        // The caller's format is const while the call takes a modifiable one, hence the copy.
        CHARFORMAT copy = *format;
        box->SetSel(0, -1);
        box->SetSelectionCharFormat(copy);
        // Drops the selection, which would otherwise leave the whole text highlighted.
        box->SetSel(-1, -1);
    }
}

// Describes weight, underline, size and colour. The mask names all four, so an effect missing from
// `effects` is switched off rather than left as it was. Heights are in twips, a twentieth of a
// point: 180 is 9 points.
CHARFORMAT Format(DWORD effects, LONG height, COLORREF colour) {
    CHARFORMAT format{};
    format.cbSize = sizeof format;
    format.dwMask = CFM_BOLD | CFM_UNDERLINE | CFM_SIZE | CFM_COLOR;
    format.dwEffects = effects;
    format.yHeight = height;
    format.crTextColor = colour;
    return format;
}

}  // namespace

// The help file's name in the installation folder, whatever its letter case there.
std::string HelpFileIn(const std::string& directory) {
    // This spelling remains the answer when the folder cannot be listed or holds no match, so
    // callers get a path even without a help file.
    std::string name = kHelpFile;
    // The mapped folder serves only for the listing; the returned path is built on `directory` as
    // it was passed in.
    const std::string folder = win::MapPath(directory);
    if (DIR* listing = folder.empty() ? nullptr : opendir(folder.c_str())) {
        while (const dirent* entry = readdir(listing)) {
            if (win::EqualsNoCase(entry->d_name, kHelpFile)) {
                name = entry->d_name;
                break;
            }
        }
        closedir(listing);
    }
    // Avoids a doubled separator: "C:\\Q\\" and "C:\\Q" both lead to "C:\\Q\\qvt.CHM".
    const bool separated =
        !directory.empty() && (directory.back() == '\\' || directory.back() == '/');
    return directory + (separated ? "" : "\\") + name;
}

// An icon's position in `icons` becomes its image index, so the order given by a page must agree
// with the indexes it uses, such as those of ChainTreeImage.
void AddIcons(CImageList& images, std::initializer_list<UINT> icons) {
    images.Create(16, 16, ILC_COLORDDB | ILC_MASK, static_cast<int>(icons.size()), 0);
    images.SetBkColor(GetSysColor(COLOR_WINDOW));
    for (UINT id : icons) {
        HICON icon = static_cast<HICON>(
            LoadImage(AfxGetResourceHandle(), MAKEINTRESOURCE(id), IMAGE_ICON, 16, 16, 0));
        images.Add(icon);
        // The image list keeps its own copy of the picture, so the loaded icon can go.
        if (icon != nullptr) DestroyIcon(icon);
    }
}

// ---- The sheet ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CCertPropSheet, CPropertySheet)
ON_COMMAND(IDHELP, OnHelp)
END_MESSAGE_MAP()

CCertPropSheet::CCertPropSheet(LPCSTR caption, CWnd* parent, UINT startPage,
                               CertViewInputs& viewInputs)
    : CPropertySheet(caption, parent, startPage), inputs(viewInputs) {
    // The order of these calls fixes the page indexes: 0 General, 1 Details, 2 Certification Path.
    // OnHelp picks its topic by the same numbers, so a new or moved page must be matched there.
    AddPage(&general_);
    AddPage(&details_);
    AddPage(&chain_);
    if (HMODULE library = ComResGetModuleHandle()) {
        icon_ = static_cast<HICON>(
            LoadImage(library, MAKEINTRESOURCE(IDI_CERT_SHEET), IMAGE_ICON, 16, 16, 0));
    }
    // The caption icon is optional; the flag is set only along with a valid handle.
    if (icon_ != nullptr) {
        m_psh.dwFlags |= PSH_USEHICON;
        m_psh.hIcon = icon_;
    }
    // Leaves out the Apply button and asks for Help. Each page also needs PSP_HASHELP for the
    // button to work while that page is active.
    m_psh.dwFlags |= PSH_NOAPPLYNOW | PSH_HASHELP;
    // Registers the rich edit window class. Dialogs with such controls cannot be created before
    // this, so it belongs ahead of DoModal.
    AfxInitRichEdit();
}

CCertPropSheet::~CCertPropSheet() {
    if (icon_ != nullptr) DestroyIcon(icon_);
}

// Hands the inputs to the pages. The General page gets copies of its values, while the other two
// get pointers into `inputs`, which therefore has to outlive the open sheet and keep its vectors
// in place.
BOOL CCertPropSheet::OnInitDialog() {
    const size_t count = inputs.entries.size();
    general_.notBefore = inputs.notBefore;
    general_.notAfter = inputs.notAfter;
    // Index 0 is the end entity. Without statuses the value 0 is classified as undetermined.
    general_.status = inputs.statuses.empty() ? 0 : inputs.statuses[0];
    general_.privateKey = inputs.privateKey;

    chain_.count = details_.count = count;
    chain_.statuses = details_.statuses = &inputs.statuses;
    chain_.entries = details_.entries = &inputs.entries;
    chain_.certificates = &inputs.certificates;
    chain_.shortSubjects.clear();
    chain_.shortIssuers.clear();
    // The short names stay parallel to the entries: one index serves entry, status, certificate
    // and both names.
    for (const CertViewEntry& entry : inputs.entries) {
        chain_.shortSubjects.push_back(ShortSubjectName(entry.info.subject));
        chain_.shortIssuers.push_back(ShortIssuerName(entry.info.issuer));
    }
    // An empty chain leaves the General page's names blank and the selection at its defaults;
    // otherwise the end entity starts as the current certificate.
    if (count > 0) {
        general_.subject = chain_.shortSubjects[0];
        general_.issuer = chain_.shortIssuers[0];
        selection = {0, chain_.shortSubjects[0], chain_.shortIssuers[0]};
    }

    // Nothing is applied: one "Close" button stands where Cancel was.
    CWnd* ok = GetDlgItem(IDOK);
    CWnd* cancel = GetDlgItem(IDCANCEL);
    if (ok != nullptr && cancel != nullptr) {
        RECT place{};
        // The rectangle arrives in screen coordinates, but a child window is moved in its parent's
        // client coordinates, hence the conversion before the move.
        cancel->GetWindowRect(&place);
        ScreenToClient(&place);
        ok->MoveWindow(&place);
        ok->SetWindowText("Close");
        cancel->ShowWindow(SW_HIDE);
    }
    return CPropertySheet::OnInitDialog();
}

// Opens the help topic of the active page. A missing product key, a missing folder value or one of
// MAX_PATH characters and more ends the command silently.
void CCertPropSheet::OnHelp() {
    win::RegKey product;
    if (product.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ) != ERROR_SUCCESS) return;
    const auto directory = product.ReadString("InstallDirectory");
    if (!directory || directory->size() >= MAX_PATH) return;
    DWORD topic = 0;
    // Maps the page index to the context number passed with HH_HELP_CONTEXT. In the call below,
    // the part after ">" names the help window to use.
    switch (GetActiveIndex()) {
        case 0:
            topic = 8004;
            break;
        case 1:
            topic = 8005;
            break;
        case 2:
            topic = 8006;
            break;
        default:
            return;
    }
    ::HtmlHelp(nullptr, (HelpFileIn(*directory) + ">$global_show").c_str(), HH_HELP_CONTEXT, topic);
}

// Returns only when the user has closed the sheet. The sheet refers to `inputs` throughout and
// copies only parts of it.
void RunCertificateViewer(CertViewInputs& inputs) {
    CCertPropSheet sheet("Certificate", nullptr, 0, inputs);
    sheet.DoModal();
}

// ---- The General page --------------------------------------------------------------------------

CCertGeneral::CCertGeneral() : CPropertyPage(IDD_CERT_GENERAL) { m_psp.dwFlags |= PSP_HASHELP; }

// The picture controls do not take over bitmaps given to them, so the page deletes both here;
// either may still be null if the page was never shown or had no key.
CCertGeneral::~CCertGeneral() {
    if (statusBitmap_ != nullptr) DeleteObject(statusBitmap_);
    if (keyBitmap_ != nullptr) DeleteObject(keyBitmap_);
}

BOOL CCertGeneral::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // The status must be set by the sheet before this runs, as the picture and the text below are
    // chosen once.
    statusBitmap_ = IconBitmap(GeneralStatusIcon(status), 32);
    if (auto* picture = static_cast<CStatic*>(GetDlgItem(IDC_STATUS_PICTURE))) {
        picture->SetBitmap(statusBitmap_);
    }

    const CHARFORMAT title = Format(CFE_BOLD | CFE_UNDERLINE, 199, RGB(0, 64, 128));
    const CHARFORMAT label = Format(CFE_BOLD, 180, RGB(0, 0, 0));
    SetRichText(this, IDC_GENERAL_TITLE, LoadText(IDS_GENERAL_TITLE), &title);
    SetRichText(this, IDC_GENERAL_STATUS, GetCertStatusText(status), &label);
    SetRichText(this, IDC_ISSUED_TO_LABEL, LoadText(IDS_ISSUED_TO), &label);
    SetRichText(this, IDC_ISSUED_TO, subject, nullptr);
    SetRichText(this, IDC_ISSUED_BY_LABEL, LoadText(IDS_ISSUED_BY), &label);
    SetRichText(this, IDC_ISSUED_BY, issuer, nullptr);
    SetRichText(this, IDC_VALID_FROM_LABEL, LoadText(IDS_FIELD_VALID_FROM), &label);
    SetRichText(this, IDC_VALID_FROM, FormatCertDate(notBefore), nullptr);
    SetRichText(this, IDC_VALID_TO_LABEL, LoadText(IDS_TO), &label);
    SetRichText(this, IDC_VALID_TO, FormatCertDate(notAfter), nullptr);
    // Without a private key the picture and the note are left as the dialog template has them.
    if (privateKey) {
        keyBitmap_ = IconBitmap(IDI_PRIVATE_KEY, 16);
        if (auto* picture = static_cast<CStatic*>(GetDlgItem(IDC_KEY_PICTURE))) {
            picture->SetBitmap(keyBitmap_);
        }
        SetRichText(this, IDC_KEY_NOTE, LoadText(IDS_PRIVATE_KEY_NOTE), nullptr);
    }
    return TRUE;
}

}  // namespace qvt::certview
