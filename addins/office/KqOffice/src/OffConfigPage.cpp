/*
 * Carries the Office settings between the registry, the settings_ record and the controls of a
 * property page. Opening the page fills the lists, loads the record and shows it; the click
 * handlers mostly enable controls and mark the page as modified, and only OnOK reads all controls
 * back and writes the registry. The signature block box governs the placement buttons, and the
 * search phrase button in turn governs the phrase, insertion and occurrence lists.
 */
#include "OffConfigPage.h"

#include "Messages.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "ui/cstring.h"
#include "win/reg_key.h"

namespace qvt::kqoffice {
namespace {

constexpr char kSettingsKey[] = "Software\\Quenda Technologies\\quenda QVT\\Office Settings";

enum Placement : DWORD { kAtCursor = 0, kAtPhrase = 1 };

}  // namespace

void LoadOfficeSettings(OfficeSettings* settings) {
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kSettingsKey, KEY_READ) != ERROR_SUCCESS) return;
    settings->signatureBlock = key.ReadDword("Bitmap").ValueOr(settings->signatureBlock);
    settings->autoVerify = key.ReadDword("AutoVerf").ValueOr(settings->autoVerify);
    settings->placement = key.ReadDword("BitmapPlacement").ValueOr(settings->placement);
    settings->insert =
        static_cast<int>(key.ReadDword("Insert").ValueOr(static_cast<DWORD>(settings->insert)));
    settings->occurrence = key.ReadDword("ReplaceOccurence").ValueOr(settings->occurrence);
    settings->searchPhrase = key.ReadString("SearchPhrase").ValueOr(settings->searchPhrase);
}

bool SaveOfficeSettings(const OfficeSettings& settings) {
    win::RegKey key;
    if (key.Create(HKEY_CURRENT_USER, kSettingsKey, KEY_WRITE) != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "Could not create the Office settings key");
        return false;
    }
    // The values are written one by one with no rollback: if BitmapPlacement fails, Bitmap and
    // AutoVerf already have their new values in the registry.
    if (key.WriteDword("Bitmap", settings.signatureBlock) != ERROR_SUCCESS ||
        key.WriteDword("AutoVerf", settings.autoVerify) != ERROR_SUCCESS ||
        key.WriteDword("BitmapPlacement", settings.placement) != ERROR_SUCCESS) {
        return false;
    }
    // For the cursor placement the phrase values are neither written nor deleted, so those from an
    // earlier save stay in the registry and are loaded again next time.
    if (settings.placement == kAtCursor) return true;
    // -1 means that nothing is selected in the insertion list; the value is then left out, and an
    // Insert stored before remains.
    if (settings.insert != -1 &&
        key.WriteDword("Insert", static_cast<DWORD>(settings.insert)) != ERROR_SUCCESS) {
        return false;
    }
    return key.WriteDword("ReplaceOccurence", settings.occurrence) == ERROR_SUCCESS &&
           key.WriteString("SearchPhrase", settings.searchPhrase) == ERROR_SUCCESS;
}

BEGIN_MESSAGE_MAP(COffConfigPage, CPropertyPage)
ON_BN_CLICKED(IDC_SIGNATURE_BLOCK, OnSignatureBlock)
ON_BN_CLICKED(IDC_SEARCH_PHRASE, OnSearchPhrase)
ON_BN_CLICKED(IDC_AT_CURSOR, OnAtCursor)
ON_BN_CLICKED(IDC_AUTO_VERIFY, OnModified)
ON_CBN_SELCHANGE(IDC_OCCURRENCE, OnModified)
ON_CONTROL(CBN_SETFOCUS, IDC_PHRASE, OnModified)
ON_WM_QUERYNEWPALETTE()
ON_WM_PALETTECHANGED()
END_MESSAGE_MAP()

COffConfigPage::COffConfigPage()
    : CPropertyPage(IDD_OFFICE_SETTINGS),
      phrases_(officemru::kSearchPhraseKey, officemru::kSearchPhraseCount) {}

void COffConfigPage::DoDataExchange(CDataExchange* dx) {
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_INSERT, insert_);
    DDX_Control(dx, IDC_OCCURRENCE, occurrence_);
    DDX_Control(dx, IDC_PHRASE, phrases_);
}

BOOL COffConfigPage::OnInitDialog() {
    // The base call runs DoDataExchange, which attaches the three list members to their controls.
    // It has to come first, since refilling or selecting needs an attached window.
    CPropertyPage::OnInitDialog();
    phrases_.RefillBeforeFixedItems();
    LoadOfficeSettings(&settings_);
    ShowSettings();
    return TRUE;
}

void COffConfigPage::ShowSettings() {
    CheckDlgButton(IDC_SIGNATURE_BLOCK, settings_.signatureBlock != 0 ? BST_CHECKED : 0);
    CheckDlgButton(IDC_AUTO_VERIFY, settings_.autoVerify != 0 ? BST_CHECKED : 0);
    const bool block = settings_.signatureBlock != 0;
    GetDlgItem(IDC_AT_CURSOR)->EnableWindow(block);
    GetDlgItem(IDC_SEARCH_PHRASE)->EnableWindow(block);
    GetDlgItem(IDC_PLACEMENT_GROUP)->EnableWindow(block);
    // The two placement buttons are set only while the block is on. With the block off they keep
    // the state they had, which on a newly opened page is neither one checked.
    if (block) {
        const bool atPhrase = settings_.placement == kAtPhrase;
        CheckDlgButton(IDC_SEARCH_PHRASE, atPhrase ? BST_CHECKED : 0);
        CheckDlgButton(IDC_AT_CURSOR, atPhrase ? 0 : BST_CHECKED);
        EnablePhrase(atPhrase);
    } else {
        EnablePhrase(false);
    }
    // An index of -1 clears the selection, so a record without an insertion choice shows an empty
    // list box.
    insert_.SetCurSel(settings_.insert);
    occurrence_.SetCurSel(static_cast<int>(settings_.occurrence));
    SelectStoredPhrase();
}

void COffConfigPage::EnablePhrase(bool enable) {
    for (const int control : {IDC_PHRASE, IDC_INSERT, IDC_OCCURRENCE}) {
        GetDlgItem(control)->EnableWindow(enable);
    }
}

// The entry that begins with the stored phrase, or the first entry when there is none.
void COffConfigPage::SelectStoredPhrase() {
    if (settings_.searchPhrase.empty() ||
        phrases_.SelectString(-1, settings_.searchPhrase.c_str()) == CB_ERR) {
        phrases_.SetCurSel(0);
    }
    // The text is read back because the match is by prefix and ignores case: a stored "sign" can
    // select an entry "Signature", and SetCurrent then gets the entry's full text.
    CString shown;
    phrases_.GetWindowText(shown);
    phrases_.SetCurrent(static_cast<const char*>(shown));
}

void COffConfigPage::OnSignatureBlock() {
    const bool block = IsDlgButtonChecked(IDC_SIGNATURE_BLOCK) == BST_CHECKED;
    GetDlgItem(IDC_PLACEMENT_GROUP)->EnableWindow(block);
    GetDlgItem(IDC_AT_CURSOR)->EnableWindow(block);
    GetDlgItem(IDC_SEARCH_PHRASE)->EnableWindow(block);
    const bool atPhrase = IsDlgButtonChecked(IDC_SEARCH_PHRASE) == BST_CHECKED;
    // Neither button may be checked yet if the page opened with the block off; the cursor is then
    // chosen, so that an enabled block has a placement.
    if (block && !atPhrase) CheckDlgButton(IDC_AT_CURSOR, BST_CHECKED);
    EnablePhrase(block && atPhrase);
    // The insertion and phrase choices go back to what settings_ holds, that is, the values last
    // loaded or taken over by OnOK, not a choice made in the lists since.
    if (block && atPhrase) {
        insert_.SetCurSel(settings_.insert);
        SelectStoredPhrase();
    }
    SetModified();
}

void COffConfigPage::OnSearchPhrase() {
    // This changes the record in memory only; the registry follows in OnOK, which reads the
    // placement again from the buttons.
    settings_.placement = kAtPhrase;
    EnablePhrase(true);
    SelectStoredPhrase();
    insert_.SetCurSel(settings_.insert);
    occurrence_.SetCurSel(static_cast<int>(settings_.occurrence));
    SetModified();
}

void COffConfigPage::OnAtCursor() {
    settings_.placement = kAtCursor;
    EnablePhrase(false);
    SetModified();
}

void COffConfigPage::OnModified() { SetModified(); }

// The page has no palette of its own to realise.
BOOL COffConfigPage::OnQueryNewPalette() { return TRUE; }
void COffConfigPage::OnPaletteChanged(CWnd*) {}

// The framework calls this for Apply as well as for OK, so the page may stay open afterwards; that
// is why the lists and controls are brought up to date at the end.
void COffConfigPage::OnOK() {
    settings_.autoVerify = IsDlgButtonChecked(IDC_AUTO_VERIFY) == BST_CHECKED ? 1 : 0;
    settings_.signatureBlock = IsDlgButtonChecked(IDC_SIGNATURE_BLOCK) == BST_CHECKED ? 1 : 0;
    CString phrase;
    // The phrase is read whether or not the block is on, because the list of recent phrases below
    // takes it in both cases, and it is read before the refill can change the control.
    phrases_.GetWindowText(phrase);
    // With the block off, the placement, insertion, occurrence and phrase fields keep their
    // values, so switching the block off does not lose them.
    if (settings_.signatureBlock != 0) {
        settings_.placement =
            IsDlgButtonChecked(IDC_SEARCH_PHRASE) == BST_CHECKED ? kAtPhrase : kAtCursor;
        settings_.insert = insert_.GetCurSel();
        settings_.occurrence = static_cast<DWORD>(occurrence_.GetCurSel());
        settings_.searchPhrase = static_cast<const char*>(phrase);
    }
    if (!SaveOfficeSettings(settings_)) {
        // A failed write is told, never passed over as saved.
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        // The module state set just above lasts to the end of this block; the text is looked up in
        // this module's resources rather than in those of the host.
        ShowString(IDS_SETTINGS_NOT_CREATED);
    }
    phrases_.SetCurrent(static_cast<const char*>(phrase));
    phrases_.Store();
    phrases_.RefillBeforeFixedItems();
    // Runs after the refill, so that the stored phrase is selected among the new entries.
    ShowSettings();
    CPropertyPage::OnOK();
}

}  // namespace qvt::kqoffice
