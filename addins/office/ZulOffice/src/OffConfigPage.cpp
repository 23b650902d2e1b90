/*
 * Keeps the per-user Office signing settings in the registry and lets the user edit them on a
 * property page. LoadOfficeSettings fills a record over its defaults, ShowSettings paints the
 * controls from that record, and the click handlers adjust controls and mark the page modified.
 * OnOK rebuilds the record from the controls, so they decide what is saved, then writes it with
 * SaveOfficeSettings and paints the page again. The Excel placement buttons, their stored numbers
 * and their preview pictures are tied together by one table.
 */
#include "OffConfigPage.h"

#include <utility>

#include "Messages.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "ui/cstring.h"
#include "ui/gdi.h"
#include "ui/user.h"
#include "win/reg_key.h"

namespace qvt::zuloffice {
namespace {

constexpr char kSettingsKey[] = "Software\\Quenda Technologies\\quenda QVT\\Office Settings";
constexpr char kExcelKey[] = "Excel";

// These numbers are what the registry holds under BitmapPlacement, so renumbering them changes the
// meaning of settings already saved.
enum Placement : DWORD { kAtCursor = 0, kAtPhrase = 1, kAtEnd = 2 };
enum ExcelPlacement : DWORD { kFloat = 1, kFit = 2, kAdjust = 3, kMerge = 4 };

// The Excel placement buttons and their preview pictures, by placement style.
struct ExcelStyle {
    DWORD placement;
    int button;
    UINT picture;
};
constexpr ExcelStyle kExcelStyles[] = {
    {kFloat, IDC_FLOAT, IDB_PREVIEW_FLOAT},
    {kFit, IDC_FIT, IDB_PREVIEW_FIT},
    {kAdjust, IDC_ADJUST, IDB_PREVIEW_ADJUST},
    {kMerge, IDC_MERGE, IDB_PREVIEW_MERGE},
};

// Falls back on the first row of the table: 3 gives the kAdjust row, while an unlisted number such
// as 9 gives the kFloat row, so the returned reference is valid for any stored value.
const ExcelStyle& StyleOf(DWORD placement) {
    for (const ExcelStyle& style : kExcelStyles) {
        if (style.placement == placement) return style;
    }
    return kExcelStyles[0];
}

}  // namespace

// Each read falls back on the value the record already has, so a partly written key gives a mix of
// stored values and defaults.
OfficeSettings LoadOfficeSettings() {
    OfficeSettings settings;
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kSettingsKey, KEY_READ) != ERROR_SUCCESS) return settings;
    settings.autoVerify = key.ReadDword("AutoVerf").ValueOr(settings.autoVerify);
    settings.includeImages = key.ReadDword("TBSDataIncludeImages").ValueOr(settings.includeImages);
    settings.word97Signature = key.ReadDword("WORD97Signature").ValueOr(settings.word97Signature);
    settings.placement = key.ReadDword("BitmapPlacement").ValueOr(settings.placement);
    // The list index is signed but stored as a DWORD; the two casts let the default -1 pass
    // through ValueOr as 0xFFFFFFFF and come back as -1.
    settings.insert =
        static_cast<int>(key.ReadDword("Insert").ValueOr(static_cast<DWORD>(settings.insert)));
    settings.occurrence = key.ReadDword("ReplaceOccurence").ValueOr(settings.occurrence);
    settings.searchPhrase = key.ReadString("SearchPhrase").ValueOr(settings.searchPhrase);
    win::RegKey excel;
    if (excel.Open(key.Get(), kExcelKey, KEY_READ) == ERROR_SUCCESS) {
        settings.excelPlacement = excel.ReadDword("VQBmpPlacement").ValueOr(kFloat);
    }
    if (settings.excelPlacement == 0) settings.excelPlacement = kFloat;
    return settings;
}

// Writes in sequence without undoing anything, so a false return can leave the earlier values
// changed and the later ones old.
bool SaveOfficeSettings(const OfficeSettings& settings) {
    win::RegKey key;
    // KEY_CREATE_SUB_KEY is asked for because the Excel subkey is created through this same handle
    // at the end.
    if (key.Create(HKEY_CURRENT_USER, kSettingsKey, KEY_WRITE | KEY_CREATE_SUB_KEY) !=
        ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "Could not create the Office settings key");
        return false;
    }
    const std::pair<const char*, DWORD> always[] = {
        {"AutoVerf", settings.autoVerify},
        {"TBSDataIncludeImages", settings.includeImages},
        {"WORD97Signature", settings.word97Signature},
        {"BitmapPlacement", settings.placement},
    };
    for (const auto& [name, value] : always) {
        if (key.WriteDword(name, value) != ERROR_SUCCESS) return false;
    }
    // For the cursor placement the phrase values stay as they were in the registry, so the next
    // load still finds the ones saved before.
    if (settings.placement != kAtCursor) {
        if (settings.insert != -1 &&
            key.WriteDword("Insert", static_cast<DWORD>(settings.insert)) != ERROR_SUCCESS) {
            return false;
        }
        if (key.WriteDword("ReplaceOccurence", settings.occurrence) != ERROR_SUCCESS ||
            key.WriteString("SearchPhrase", settings.searchPhrase) != ERROR_SUCCESS) {
            return false;
        }
    }
    win::RegKey excel;
    return excel.Create(key.Get(), kExcelKey, KEY_WRITE) == ERROR_SUCCESS &&
           excel.WriteDword("VQBmpPlacement", settings.excelPlacement) == ERROR_SUCCESS;
}

// The Excel buttons share one range handler, which relies on IDC_FIT being the lowest and
// IDC_FLOAT the highest of their four identifiers in resource.h.
BEGIN_MESSAGE_MAP(COffConfigPage, CPropertyPage)
ON_BN_CLICKED(IDC_SEARCH_PHRASE, OnSearchPhrase)
ON_BN_CLICKED(IDC_AT_CURSOR, OnAtCursor)
ON_BN_CLICKED(IDC_AT_END, OnAtEnd)
ON_BN_CLICKED(IDC_AUTO_VERIFY, OnAutoVerify)
ON_BN_CLICKED(IDC_INCLUDE_IMAGES, OnIncludeImages)
ON_BN_CLICKED(IDC_WORD97, OnWord97)
ON_CONTROL_RANGE(BN_CLICKED, IDC_FIT, IDC_FLOAT, OnExcelStyle)
ON_CBN_SELCHANGE(IDC_OCCURRENCE, OnModified)
ON_CONTROL(CBN_SETFOCUS, IDC_PHRASE, OnModified)
ON_WM_QUERYNEWPALETTE()
ON_WM_PALETTECHANGED()
END_MESSAGE_MAP()

COffConfigPage::COffConfigPage()
    : CPropertyPage(IDD_OFFICE_SETTINGS),
      phrases_(officemru::kSearchPhraseKey, officemru::kSearchPhraseCount) {}

// The three check boxes travel through int members: UpdateData(FALSE) copies members to boxes and
// UpdateData(TRUE) boxes to members. The placement buttons are not exchanged here; they are read
// and set by identifier.
void COffConfigPage::DoDataExchange(CDataExchange* dx) {
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_OCCURRENCE, occurrence_);
    DDX_Control(dx, IDC_INSERT, insert_);
    DDX_Control(dx, IDC_PHRASE, phrases_);
    DDX_Control(dx, IDC_PREVIEW, preview_);
    DDX_Check(dx, IDC_AUTO_VERIFY, autoVerify_);
    DDX_Check(dx, IDC_INCLUDE_IMAGES, includeImages_);
    DDX_Check(dx, IDC_WORD97, word97_);
}

// The base call comes first because its data exchange attaches the combo boxes to their windows;
// filling phrases_ or showing settings before it would act on controls without a window.
BOOL COffConfigPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    phrases_.RefillBeforeFixedItems();
    settings_ = LoadOfficeSettings();
    ShowSettings();
    return TRUE;
}

void COffConfigPage::ShowSettings() {
    autoVerify_ = settings_.autoVerify != 0 ? BST_CHECKED : BST_UNCHECKED;
    word97_ = settings_.word97Signature != 0 ? BST_CHECKED : BST_UNCHECKED;
    includeImages_ = settings_.includeImages != 0 ? BST_CHECKED : BST_UNCHECKED;
    UpdateData(FALSE);
    // Pictures are not combined with the Office 97 form, so a stored includeImages of 1 is shown
    // unchecked and disabled when word97Signature is set; the next OnOK then saves 0.
    GetDlgItem(IDC_INCLUDE_IMAGES)->EnableWindow(settings_.word97Signature == 0);
    if (settings_.word97Signature != 0) CheckDlgButton(IDC_INCLUDE_IMAGES, BST_UNCHECKED);

    for (const int button : {IDC_AT_CURSOR, IDC_SEARCH_PHRASE, IDC_AT_END}) {
        GetDlgItem(button)->EnableWindow(TRUE);
    }
    // A stored number other than 0 or 1 counts as the end: 7 checks IDC_AT_END, and OnOK would
    // write it back as 2.
    PlaceAt(settings_.placement == kAtPhrase   ? kAtPhrase
            : settings_.placement == kAtCursor ? kAtCursor
                                               : kAtEnd);

    for (const ExcelStyle& style : kExcelStyles) {
        GetDlgItem(style.button)->EnableWindow(TRUE);
        CheckDlgButton(style.button, BST_UNCHECKED);
    }
    GetDlgItem(IDC_EXCEL_GROUP)->EnableWindow(TRUE);
    CheckDlgButton(StyleOf(settings_.excelPlacement).button, BST_CHECKED);
    ShowPreview(StyleOf(settings_.excelPlacement).placement);

    insert_.SetCurSel(settings_.insert);
    occurrence_.SetCurSel(static_cast<int>(settings_.occurrence));
    if (settings_.searchPhrase.empty() ||
        phrases_.SelectString(-1, settings_.searchPhrase.c_str()) == CB_ERR) {
        if (settings_.searchPhrase.empty()) {
            phrases_.SetCurSel(0);
        } else {
            phrases_.SetWindowText(settings_.searchPhrase.c_str());
        }
    }
    CString shown;
    phrases_.GetWindowText(shown);
    phrases_.SetCurrent(static_cast<const char*>(shown));
}

// Checks the placement's button; the phrase box and both lists are for a search phrase only.
void COffConfigPage::PlaceAt(DWORD placement) {
    CheckDlgButton(IDC_AT_CURSOR, placement == kAtCursor ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(IDC_SEARCH_PHRASE, placement == kAtPhrase ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(IDC_AT_END, placement == kAtEnd ? BST_CHECKED : BST_UNCHECKED);
    for (const int control : {IDC_PHRASE, IDC_INSERT, IDC_OCCURRENCE}) {
        GetDlgItem(control)->EnableWindow(placement == kAtPhrase);
    }
}

void COffConfigPage::ShowPreview(DWORD excelPlacement) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    HBITMAP picture =
        LoadBitmap(AfxGetResourceHandle(), MAKEINTRESOURCE(StyleOf(excelPlacement).picture));
    if (picture == nullptr) return;
    // The picture control borrows the handle it is given, so the page keeps the bitmap in
    // previews_; freeing it while shown would leave the control with a dead handle.
    previews_.emplace_back(picture);
    preview_.SetBitmap(picture);
    preview_.ShowWindow(SW_SHOW);
    GetDlgItem(IDC_PREVIEW_FRAME)->ShowWindow(SW_HIDE);
}

void COffConfigPage::OnSearchPhrase() {
    settings_.placement = kAtPhrase;
    PlaceAt(kAtPhrase);
    if (settings_.searchPhrase.empty() ||
        phrases_.SelectString(-1, settings_.searchPhrase.c_str()) == CB_ERR) {
        phrases_.SetCurSel(0);
    }
    insert_.SetCurSel(settings_.insert);
    occurrence_.SetCurSel(static_cast<int>(settings_.occurrence));
    SetModified();
}

void COffConfigPage::OnAtCursor() {
    settings_.placement = kAtCursor;
    PlaceAt(kAtCursor);
    SetModified();
}

void COffConfigPage::OnAtEnd() {
    settings_.placement = kAtEnd;
    PlaceAt(kAtEnd);
    SetModified();
}

void COffConfigPage::OnAutoVerify() {
    UpdateData(TRUE);
    SetModified();
}

void COffConfigPage::OnIncludeImages() {
    if (IsDlgButtonChecked(IDC_INCLUDE_IMAGES) == BST_CHECKED) {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        MessageBox(LoadText(IDS_NOT_FOR_OTHER_FILES).c_str(),
                   LoadText(IDS_CONFIGURATION_MANAGER).c_str(), MB_OK | MB_ICONINFORMATION);
    }
    UpdateData(TRUE);
    SetModified();
}

void COffConfigPage::OnWord97() {
    if (IsDlgButtonChecked(IDC_WORD97) == BST_CHECKED) {
        // The box is cleared before UpdateData so that includeImages_ takes the 0 too; settings_
        // itself changes only in OnOK.
        CheckDlgButton(IDC_INCLUDE_IMAGES, BST_UNCHECKED);
        GetDlgItem(IDC_INCLUDE_IMAGES)->EnableWindow(FALSE);
    } else {
        GetDlgItem(IDC_INCLUDE_IMAGES)->EnableWindow(TRUE);
    }
    UpdateData(TRUE);
    SetModified();
}

void COffConfigPage::OnExcelStyle(UINT button) {
    for (const ExcelStyle& style : kExcelStyles) {
        if (style.button != static_cast<int>(button)) continue;
        settings_.excelPlacement = style.placement;
        ShowPreview(style.placement);
        SetModified();
    }
}

void COffConfigPage::OnModified() { SetModified(); }

// The page has no palette of its own to realise.
BOOL COffConfigPage::OnQueryNewPalette() { return TRUE; }
void COffConfigPage::OnPaletteChanged(CWnd*) {}

void COffConfigPage::OnOK() {
    UpdateData(TRUE);
    settings_.autoVerify = autoVerify_ == BST_CHECKED ? 1 : 0;
    settings_.word97Signature = word97_ == BST_CHECKED ? 1 : 0;
    settings_.includeImages = includeImages_ == BST_CHECKED ? 1 : 0;
    // The end is tested first and the cursor is what remains, so with no button checked the
    // placement becomes 0.
    settings_.placement = IsDlgButtonChecked(IDC_AT_END) == BST_CHECKED          ? kAtEnd
                          : IsDlgButtonChecked(IDC_SEARCH_PHRASE) == BST_CHECKED ? kAtPhrase
                                                                                 : kAtCursor;
    settings_.insert = insert_.GetCurSel();
    // No selection gives CB_ERR, which is -1; as a DWORD that is 0xFFFFFFFF, and the cast back in
    // ShowSettings makes it -1 again, which clears the list's selection.
    settings_.occurrence = static_cast<DWORD>(occurrence_.GetCurSel());
    CString phrase;
    phrases_.GetWindowText(phrase);
    settings_.searchPhrase = officemru::TrimPhrase(static_cast<const char*>(phrase));
    settings_.excelPlacement = kFloat;
    for (const int button : {IDC_FIT, IDC_ADJUST, IDC_FLOAT, IDC_MERGE}) {
        if (IsDlgButtonChecked(button) == BST_CHECKED) {
            for (const ExcelStyle& style : kExcelStyles) {
                if (style.button == button) settings_.excelPlacement = style.placement;
            }
            break;
        }
    }
    if (!SaveOfficeSettings(settings_)) {
        // A failed write is told, never passed over as saved.
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        ShowString(IDS_SETTINGS_NOT_CREATED);
    }
    // This also runs after a failed save: the phrase still goes to the list, and the page shows
    // settings_ as just built from the controls.
    phrases_.SetCurrent(static_cast<const char*>(phrase));
    phrases_.Store();
    phrases_.RefillBeforeFixedItems();
    ShowSettings();
    CPropertyPage::OnOK();
}

}  // namespace qvt::zuloffice
