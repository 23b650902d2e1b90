// The credential manager: its lists, the preview of the selected credential, and the
// commands New, Import, Export, Remove and Details.
#include "ManagerDialog.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "CredentialPages.h"
#include "Dialogs.h"
#include "Folders.h"
#include "SoftToken.h"
#include "StamporApp.h"
#include "asnkit/asnkit.h"
#include "asnkit/owners.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "ui/gdi.h"
#include "ui/user.h"
#include "vqcreds/Vqcreds.h"
#include "win/find.h"

namespace qvt::stampor {
namespace {

// Must match the index at which OnInitDialog inserts the "Personal" tab, since PersonalShown
// compares the current selection with it.
constexpr int kPersonalTab = 0;
constexpr COLORREF kWhite = 0xFFFFFF;
// The content type of RenderElectronicSign for a signature given as bytes.
constexpr LONG kContentBytes = 1;

// Rows by name, ascending, without regard to case.
int CALLBACK CompareByName(LPARAM first, LPARAM second, LPARAM) {
    // The two values are the item data that InsertRow stored, so the entry behind each row must
    // still be alive whenever the list is sorted.
    const auto* a = reinterpret_cast<const CredentialEntry*>(first);
    const auto* b = reinterpret_cast<const CredentialEntry*>(second);
    return ::strcasecmp(a->name.c_str(), b->name.c_str());
}

// Labelled name parts that free their texts.
struct RdnInfo : AU_RDN_INFO {
    // The parts start zeroed so that the destructor can run even when AU_GetRDNDisplayString
    // failed and filled in nothing.
    RdnInfo() : AU_RDN_INFO{} {}
    ~RdnInfo() { AU_RDNFree(this); }
    // A copy would hold the same text pointers, and both destructors would free them.
    RdnInfo(const RdnInfo&) = delete;
    RdnInfo& operator=(const RdnInfo&) = delete;
};

// The value of a display text "<label> = <value>": the text after the label and one more
// character; the whole text when it has no such label. A missing part changes nothing.
void TakeValue(const char* text, const char* label, CString* out) {
    // A null text leaves *out untouched, so a certificate without an organisation keeps the field
    // empty as the caller made it.
    if (text == nullptr) return;
    const std::string whole = text;
    const size_t at = whole.find(label);
    if (at == std::string::npos) {
        *out = CString(whole);
        return;
    }
    // The extra character is the space after the equals sign. For "CN = Alice" the label "CN =" is
    // found at 0, so from is 0 + 4 + 1 = 5 and the value is "Alice". When from reaches the end of
    // the text, the value is empty.
    const size_t from = at + std::strlen(label) + 1;
    *out = CString(from < whole.size() ? whole.substr(from) : std::string());
}

}  // namespace

BEGIN_MESSAGE_MAP(CDlgManagerCtrls, CDialog)
ON_NOTIFY(TCN_SELCHANGE, IDC_MANAGER_TABS, OnSelchangeTab)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_MANAGER_LIST, OnItemchangedListCtrlCredsMgr)
ON_BN_CLICKED(IDC_MANAGER_NEW, OnNew)
ON_BN_CLICKED(IDC_MANAGER_IMPORT, OnImport)
ON_BN_CLICKED(IDC_MANAGER_EXPORT, OnExport)
ON_BN_CLICKED(IDC_MANAGER_REMOVE, OnButtonRemoveManager)
ON_BN_CLICKED(IDC_MANAGER_DETAILS, OnDetails)
ON_BN_CLICKED(IDHELP, OnHelp)
END_MESSAGE_MAP()

CDlgManagerCtrls::CDlgManagerCtrls(CWnd* parent) : CDialog(IDD_MANAGER, parent) {}

CDlgManagerCtrls::~CDlgManagerCtrls() = default;

BOOL CDlgManagerCtrls::OnInitDialog() {
    CDialog::OnInitDialog();
    m_strTitle = LoadText(IDS_MANAGER_TITLE);
    // Both paths are copied once and used for as long as the dialog lives, for loading, adding,
    // importing and the export check alike.
    m_credentialFolder = TheApp().CredentialFolder().str();
    m_othersFolder = TheApp().OthersFolder().str();
    m_tabs.SubclassDlgItem(IDC_MANAGER_TABS, this);
    m_list.SubclassDlgItem(IDC_MANAGER_LIST, this);
    // Without the renderer the dialog still opens and its lists and commands stay in use, so the
    // failure is only logged.
    if (!m_renderer.Attach(IDC_RENDERER, this)) {
        QVT_LOG_ERROR(kLogTag, "CDlgManagerCtrls: the rendering control is not available");
    }

    m_tabs.InsertItem(0, "Personal");
    m_tabs.InsertItem(1, "Other People");
    m_images.Create(16, 16, ILC_COLORDDB, 1, 1);
    m_images.SetBkColor(GetSysColor(COLOR_ACTIVEBORDER));
    if (HICON icon = static_cast<HICON>(LoadImage(
            AfxGetResourceHandle(), MAKEINTRESOURCE(IDI_CREDENTIAL), IMAGE_ICON, 16, 16, 0))) {
        // This image gets index 0, the one InsertRow gives to each row. The image list keeps its
        // own copy, so the icon can be destroyed right after.
        m_images.Add(icon);
        DestroyIcon(icon);
    }
    m_list.SetImageList(&m_images, LVSIL_SMALL);
    RECT client{};
    m_list.GetClientRect(&client);
    const int width = client.right - client.left;
    // The two columns take half and three eighths of the width: a list 400 wide gives 200 and 200
    // - 50 = 150, leaving 50 unused.
    m_list.InsertColumn(0, LoadText(IDS_CREDENTIAL_NAME_COLUMN), LVCFMT_LEFT, width / 2);
    m_list.InsertColumn(1, LoadText(IDS_COUNTER_SIGNED_BY_COLUMN), LVCFMT_LEFT,
                        width / 2 - width / 8);
    m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_FULLROWSELECT);

    // Both folders are read up front because a change of tab only redisplays entries from memory.
    // LoadFolder appends without clearing, so a second call for the same folder would list its
    // credentials twice.
    LoadFolder(true);
    LoadFolder(false);
    ShowList();
    // Comes last because it needs the list, the buttons and the renderer, and puts all three into
    // the state of no selection.
    Deselect();
    return TRUE;
}

bool CDlgManagerCtrls::PersonalShown() const { return m_tabs.GetCurSel() == kPersonalTab; }

const std::string& CDlgManagerCtrls::FolderOf(bool personal) const {
    return personal ? m_credentialFolder : m_othersFolder;
}

// ---- Entries -------------------------------------------------------------------------------

std::optional<CredentialEntry> CDlgManagerCtrls::ReadEntry(const std::string& folder,
                                                           const std::string& fileName,
                                                           bool personal) {
    CVqcredsDispatch& control = TheApp().Credentials();
    const std::string path = JoinPath(folder, fileName);
    CredentialEntry entry;
    entry.fileName = fileName;
    // A file whose user certificate gives no name is not treated as a credential: the empty result
    // makes LoadFolder and AddEntry pass over it without a message.
    if (ExtractCredentialName(control, path, &entry.name, vqcreds::USER_CERTIFICATE) != 0) {
        return std::nullopt;
    }
    if (entry.name.empty()) entry.name = LoadText(IDS_UNDEFINED).str();
    if (personal) {
        std::string counterSigner;
        // A counter-signer is looked for only among the user's own credentials. Failing to find
        // one is the normal case of a credential that was not counter-signed, not an error.
        if (ExtractCredentialName(control, path, &counterSigner,
                                  vqcreds::COUNTER_SIGNER_CERTIFICATE) == 0) {
            entry.kind = kOwnCounterSigned;
            entry.counterSigner = counterSigner;
        } else {
            entry.kind = kOwnCredential;
        }
    } else {
        entry.kind = kOthersCredential;
    }
    std::string preview;
    // The preview is optional: when it cannot be read, the entry is still listed with the preview
    // unset, and selecting it clears the display.
    if (control.GetElement(vqcreds::PREVIEW_BITMAP, path, nullptr, &preview) == 0) {
        entry.preview = std::move(preview);
    }
    return entry;
}

void CDlgManagerCtrls::LoadFolder(bool personal) {
    const std::string& folder = FolderOf(personal);
    EntryList& list = ListOf(personal);
    WIN32_FIND_DATA found{};
    HANDLE search = FindFirstFile(JoinPath(folder, "*.eid").c_str(), &found);
    // An empty or missing folder ends here and leaves the list empty.
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        // In a do-while loop, continue goes on to the condition, so FindNextFile still advances
        // past the folder.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        if (auto entry = ReadEntry(folder, found.cFileName, personal)) {
            // Each entry has its own allocation because the rows keep raw pointers to it: the list
            // may grow or shift without moving the entry itself.
            list.push_back(std::make_unique<CredentialEntry>(std::move(*entry)));
        }
    } while (FindNextFile(search, &found));
    FindClose(search);
}

// Only the file name is taken from the path; the folder comes from the personal flag. The file
// must therefore already lie in that folder, as the ones written by the wizard and the import do.
void CDlgManagerCtrls::AddEntry(bool personal, const std::string& path) {
    const size_t last = path.find_last_of("\\/");
    const std::string fileName = last == std::string::npos ? path : path.substr(last + 1);
    auto entry = ReadEntry(FolderOf(personal), fileName, personal);
    if (!entry) return;
    EntryList& list = ListOf(personal);
    list.push_back(std::make_unique<CredentialEntry>(std::move(*entry)));
    // When the other tab is in front, the entry only joins its list, and ShowList makes its row at
    // the next change of tab.
    if (PersonalShown() == personal) {
        InsertRow(list.back().get());
        SortRows();
    }
}

// The row borrows the entry: its item data is the raw pointer that the sort, the selection and the
// removal read back. It is appended at the end, so callers sort after inserting.
void CDlgManagerCtrls::InsertRow(CredentialEntry* entry) {
    const int row =
        m_list.InsertItem(LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM, m_list.GetItemCount(),
                          entry->name.c_str(), 0, 0, 0, reinterpret_cast<LPARAM>(entry));
    if (entry->kind == kOwnCounterSigned) m_list.SetItemText(row, 1, entry->counterSigner.c_str());
}

void CDlgManagerCtrls::SortRows() { m_list.SortItems(CompareByName, 0); }

void CDlgManagerCtrls::ShowList() {
    // The old rows point into the list of the other tab, so they all go before the new ones are
    // made.
    m_list.DeleteAllItems();
    for (const auto& entry : ListOf(PersonalShown())) InsertRow(entry.get());
    SortRows();
}

void CDlgManagerCtrls::FreeEntries() {
    // Points into one of the two lists, so it is cleared before they free their entries.
    m_selected = nullptr;
    m_own.clear();
    m_others.clear();
}

// ---- Selection and preview -----------------------------------------------------------------

void CDlgManagerCtrls::ClearPreview() {
    m_renderer.SetBackColor(GetSysColor(COLOR_ACTIVEBORDER));
    m_renderer.ClearDisplay(0);
    m_previewShown = false;
}

// Returns the dialog to the state without a selection: pointer, name, path, buttons, preview and
// highlighted rows. The commands end with it, so the user selects again before the next one.
void CDlgManagerCtrls::Deselect() {
    m_selected = nullptr;
    m_strSelectedName.Empty();
    m_strSelectedPath.Empty();
    for (int id : {IDC_MANAGER_EXPORT, IDC_MANAGER_REMOVE, IDC_MANAGER_DETAILS}) {
        GetDlgItem(id)->EnableWindow(FALSE);
    }
    ClearPreview();
    // Each pass searches again from the start, since the row just handled no longer counts as
    // selected; the loop ends when none is left. The change handler ignores a row that loses its
    // selection, so this does not call back into it.
    for (int row = m_list.GetNextItem(-1, LVNI_SELECTED); row >= 0;
         row = m_list.GetNextItem(-1, LVNI_SELECTED)) {
        m_list.SetItemState(row, 0, LVIS_SELECTED | LVIS_FOCUSED);
    }
}

void CDlgManagerCtrls::OnItemchangedListCtrlCredsMgr(NMHDR* notify, LRESULT* result) {
    *result = 0;
    const auto* change = reinterpret_cast<const NMLISTVIEW*>(notify);
    // Only a row that becomes selected; the focus moving or a row losing its selection
    // changes nothing.
    if ((change->uNewState & LVIS_SELECTED) == 0 || (change->uOldState & LVIS_SELECTED) != 0) {
        return;
    }
    auto* entry = reinterpret_cast<CredentialEntry*>(m_list.GetItemData(change->iItem));
    if (entry == nullptr) {
        MessageBox(LoadText(IDS_CREDENTIAL_NOT_FOUND), m_strTitle, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    m_selected = entry;
    m_strSelectedName = CString(entry->name);
    // The entry holds only a file name, and the folder follows from the tab in front. Export,
    // Remove and Details work on this stored path rather than building it again.
    m_strSelectedPath = CString(JoinPath(FolderOf(PersonalShown()), entry->fileName));
    for (int id : {IDC_MANAGER_EXPORT, IDC_MANAGER_REMOVE, IDC_MANAGER_DETAILS}) {
        GetDlgItem(id)->EnableWindow(TRUE);
    }
    if (entry->preview) {
        m_renderer.SetBackColor(kWhite);
        m_renderer.RenderElectronicSign(0, std::string(), *entry->preview, kContentBytes);
        // A negative code means that the signature could not be drawn; whatever was left on the
        // display is then cleared.
        m_previewShown = m_renderer.GetErrorCode() >= 0;
        if (!m_previewShown) m_renderer.ClearDisplay(0);
    } else {
        ClearPreview();
    }
}

void CDlgManagerCtrls::OnSelchangeTab(NMHDR*, LRESULT* result) {
    *result = 0;
    // The wizard creates personal credentials, so New is offered only while the personal tab is in
    // front.
    GetDlgItem(IDC_MANAGER_NEW)->EnableWindow(PersonalShown() ? TRUE : FALSE);
    // The rows are rebuilt before the selection is dropped, because m_selected and the stored path
    // still belong to the tab that was left.
    ShowList();
    Deselect();
}

// ---- Commands ------------------------------------------------------------------------------

void CDlgManagerCtrls::OnNew() {
    CString created;
    TheApp().RunCredentialWizard(kManagerMode, &created);
    // A wizard that ends without a credential leaves the path empty. The file is checked as well,
    // so that no row appears for one that was not written.
    if (!created.IsEmpty() && FileExists(created.str())) AddEntry(true, created.str());
    Deselect();
}

void CDlgManagerCtrls::OnImport() {
    CMyFileDialog dialog(TRUE, "eid", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                         LoadText(IDS_CREDENTIAL_FILTER), this);
    dialog.m_strOkText = LoadText(IDS_IMPORT_BUTTON);
    dialog.m_strTitle = LoadText(IDS_SELECT_IMPORT);
    dialog.m_strInitialFolder = ReadFolderSetting(kImportFromDirectory);
    if (dialog.DoModal() != IDOK) return;
    const CString chosen = dialog.GetPathName();
    if (!CheckChosenPath(FALSE, chosen, m_strTitle, kImportFromDirectory)) return;
    // The imported file gets a newly made name in the credential folder instead of the name it was
    // chosen under.
    const CString newName = MakeCredentialFileName();
    if (newName.IsEmpty()) return;

    CVqcredsDispatch& control = TheApp().Credentials();
    const LONG type = control.GetCredentialType(chosen.str());
    QVT_LOG_TRACE(kLogTag, "Import: credential type is : %ld", static_cast<long>(type));
    // Three ways on from here: a type outside 1 to PUBLIC_CREDENTIAL is refused, PUBLIC_CREDENTIAL
    // itself goes to the folder of other people, and the types below it are imported as personal
    // with a password.
    if (type <= 0 || type > vqcreds::PUBLIC_CREDENTIAL) {
        // The general message appears only when ShowCredentialError returns false, so the user
        // does not get two messages for one error.
        if (!TheApp().ShowCredentialError(type)) {
            MessageBox(LoadText(IDS_NOT_A_CREDENTIAL), m_strTitle, MB_OK);
        }
    } else if (type == vqcreds::PUBLIC_CREDENTIAL) {
        if (MessageBox(LoadText(IDS_IMPORT_AS_PUBLIC), m_strTitle, MB_YESNO) == IDYES) {
            const CString target = CString(JoinPath(m_othersFolder, newName.str() + ".eid"));
            // The result has three values: 1 copied, 0 failed, -1 when the user declined to
            // replace a file. The last passes without a message, because it was the user's own
            // choice.
            const int copied = CopyCredentialFile(newName, target, chosen, m_strTitle);
            if (copied == 0) {
                MessageBox(LoadText(IDS_IMPORT_FAILED), m_strTitle, MB_OK);
            } else if (copied == 1) {
                AddEntry(false, target.str());
                MessageBox(LoadText(IDS_IMPORTED_PUBLIC), m_strTitle, MB_OK);
            }
        }
    } else if (MessageBox(LoadText(IDS_IMPORT_AS_PERSONAL), m_strTitle, MB_YESNO) == IDYES) {
        CDlgCredentialPassword password(this);
        if (password.DoModal() == IDOK) {
            const std::string target = JoinPath(m_credentialFolder, newName.str() + ".eid");
            // Two steps must both succeed before the credential is listed: ImportCredential is
            // given the target file, then KeepOnSoftToken puts that file on the token. Both get
            // the same password, and an empty one is passed as null.
            const LONG code = control.ImportCredential(
                chosen.str(), password.m_password.empty() ? nullptr : &password.m_password, target);
            std::string why;
            if (code != 0) {
                if (!TheApp().ShowCredentialError(code)) {
                    MessageBox(LoadText(IDS_IMPORT_FAILED), m_strTitle, MB_OK);
                }
            } else if (FAILED(KeepOnSoftToken(
                           target, password.m_password.empty() ? nullptr : &password.m_password,
                           &why))) {
                // A personal credential signs from the token: one the token does not hold
                // would be listed here and offered nowhere else.
                DeleteCredentialFile(target);
                CString refusal;
                refusal.Format(LoadText(IDS_NOT_ON_TOKEN).GetString(), why.c_str());
                MessageBox(refusal, m_strTitle, MB_OK | MB_ICONEXCLAMATION);
            } else {
                AddEntry(true, target);
                MessageBox(LoadText(IDS_IMPORTED_PERSONAL), m_strTitle, MB_OK);
            }
        }
    }
    Deselect();
}

void CDlgManagerCtrls::OnExport() {
    if (m_selected == nullptr) return;
    if (PersonalShown()) {
        ExportPersonal();
    } else {
        ExportOthers();
    }
    // Runs after each outcome of the export, including a cancelled or refused one.
    Deselect();
}

bool CDlgManagerCtrls::RefuseExportInto(const CString& destination) {
    const std::string folder = FolderOfPath(destination.str());
    const std::string target = folder.empty() ? std::string(".") : folder;
    // Folders are compared by identity, not by spelling, so a link or another way of writing the
    // path into the credential folders is refused too.
    if (!SameFolder(target, m_credentialFolder) && !SameFolder(target, m_othersFolder)) {
        return false;
    }
    CString refusal;
    refusal.Format(LoadText(IDS_EXPORT_OVER_CREDENTIAL).GetString(), destination.str().c_str());
    MessageBox(refusal, m_strTitle, MB_OK | MB_ICONEXCLAMATION);
    return true;
}

void CDlgManagerCtrls::ExportPersonal() {
    CDlgExportCredential where(this);
    if (where.DoModal() != IDOK) return;
    // The destination is settled before the password is asked, so a refused folder does not cost
    // the user a password entry.
    if (RefuseExportInto(where.m_strLocation)) return;
    CDlgCredentialPassword password(this);
    if (password.DoModal() != IDOK) return;
    const win::SecretString* secret = password.m_password.empty() ? nullptr : &password.m_password;
    CVqcredsDispatch& control = TheApp().Credentials();
    if (where.m_bPrivate) {
        // Zero here means that the password was not accepted, the opposite of GetElement and
        // ImportCredential, where zero is success.
        if (control.VerifyCredential(m_strSelectedPath.str(), secret) == 0) {
            MessageBox(LoadText(IDS_INCORRECT_PASSWORD), m_strTitle, MB_OK);
            return;
        }
        // The private export copies the file as it is; the password only decides whether that may
        // happen.
        const int copied =
            CopyCredentialFile(where.m_strName, where.m_strLocation, m_strSelectedPath, m_strTitle);
        if (copied == 0) MessageBox(LoadText(IDS_EXPORT_FAILED), m_strTitle, MB_OK);
        if (copied == 1) MessageBox(LoadText(IDS_EXPORTED), m_strTitle, MB_OK);
        return;
    }
    // Gives the path of a new file with the public credential, or an empty string on failure. That
    // file is this method's to delete, whatever the copy returns.
    const std::string temporary = control.CreatePublicCredential(m_strSelectedPath.str(), secret);
    QVT_LOG_TRACE(kLogTag, "Public creds name returned is : %s", temporary.c_str());
    if (temporary.empty()) {
        MessageBox(LoadText(IDS_EXPORT_FAILED), m_strTitle, MB_OK);
        return;
    }
    const int copied =
        CopyCredentialFile(where.m_strName, where.m_strLocation, CString(temporary), m_strTitle);
    // The temporary copy serves this export only.
    DeleteCredentialFile(temporary);
    if (copied == 0) MessageBox(LoadText(IDS_EXPORT_FAILED), m_strTitle, MB_OK);
    if (copied == 1) MessageBox(LoadText(IDS_EXPORTED), m_strTitle, MB_OK);
}

// Unlike the personal export, this asks neither for a password nor for private or public. The
// chosen path gets its check here, which CDlgExportCredential does in its own OnOK.
void CDlgManagerCtrls::ExportOthers() {
    CMyFileDialog dialog(TRUE, "eid", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                         LoadText(IDS_CREDENTIAL_FILTER), this);
    dialog.m_strOkText = LoadText(IDS_EXPORT_BUTTON);
    dialog.m_strTitle = LoadText(IDS_SELECT_EXPORT);
    dialog.m_strInitialFolder = ReadFolderSetting(kExportToDirectory);
    if (dialog.DoModal() != IDOK) return;
    const CString path = dialog.GetPathName();
    if (!CheckChosenPath(TRUE, path, m_strTitle, kExportToDirectory)) return;
    if (RefuseExportInto(path)) return;
    const int copied =
        CopyCredentialFile(dialog.GetFileTitle(), path, m_strSelectedPath, m_strTitle);
    if (copied == 0) MessageBox(LoadText(IDS_EXPORT_FAILED), m_strTitle, MB_OK);
    if (copied == 1) MessageBox(LoadText(IDS_EXPORTED), m_strTitle, MB_OK);
}

void CDlgManagerCtrls::OnButtonRemoveManager() {
    if (m_selected == nullptr) return;
    // Read once, so that the password check, the token and the list to shrink all follow the same
    // tab to the end of the removal.
    const bool personal = PersonalShown();
    // Declared outside the personal branch because the password is needed again further down, when
    // the file cannot be deleted and the credential goes back on the token.
    CDlgCredentialPassword password(this);
    if (personal) {
        if (password.DoModal() != IDOK) {
            Deselect();
            return;
        }
        if (TheApp().Credentials().VerifyCredential(
                m_strSelectedPath.str(),
                password.m_password.empty() ? nullptr : &password.m_password) == 0) {
            MessageBox(LoadText(IDS_INCORRECT_PASSWORD), m_strTitle, MB_OK | MB_ICONEXCLAMATION);
            Deselect();
            return;
        }
    }
    if (MessageBox(LoadText(IDS_DELETE_CREDENTIAL), m_strTitle, MB_YESNO | MB_ICONEXCLAMATION) ==
        IDYES) {
        CredentialEntry* removed = m_selected;
        // unlink is a system call and needs the mapped path, while the token functions are given
        // the path as stored.
        const std::string path = MappedPath(m_strSelectedPath.str());
        // Off the token first (the token could not sign with a credential whose file is
        // gone): a removal that stops half-way leaves a credential that still signs, listed.
        if (personal && FAILED(ForgetOnSoftToken(m_strSelectedPath.str()))) {
            QVT_LOG_ERROR(kLogTag, "OnButtonRemoveManager: %s stays on the token",
                          m_strSelectedPath.str().c_str());
        } else if (::unlink(path.c_str()) != 0) {
            QVT_LOG_ERROR(kLogTag, "OnButtonRemoveManager: %s could not be deleted",
                          m_strSelectedPath.str().c_str());
            // The file stays, and so does its place on the token.
            std::string why;
            // Another person's credential was not taken off the token above, so there is nothing
            // to put back for it.
            if (personal) {
                KeepOnSoftToken(m_strSelectedPath.str(),
                                password.m_password.empty() ? nullptr : &password.m_password, &why);
            }
        } else {
            // The row of that entry, wherever the sort put it.
            for (int row = 0; row < m_list.GetItemCount(); ++row) {
                if (reinterpret_cast<CredentialEntry*>(m_list.GetItemData(row)) == removed) {
                    m_list.DeleteItem(row);
                    break;
                }
            }
            // The row is already gone and the selection is cleared before the erase frees the
            // entry, so neither is left pointing at it.
            m_selected = nullptr;
            EntryList& list = ListOf(personal);
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [removed](const auto& e) { return e.get() == removed; }),
                       list.end());
            ClearPreview();
            MessageBox(LoadText(IDS_CREDENTIAL_DELETED), m_strTitle, MB_OK);
        }
    }
    Deselect();
}

void CDlgManagerCtrls::OnDetails() {
    if (m_selected == nullptr) return;
    CCredentialDetailsDlg details(this);
    // The certificate is read without a password, so details are available for both tabs without
    // asking for one.
    if (ExtractDetailsFromSubjectDN(m_strSelectedPath.str(), &details.m_strCommonName,
                                    &details.m_strOrganisation, &details.m_strCountry) != 0) {
        MessageBox(LoadText(IDS_DETAILS_FAILED), m_strTitle, MB_OK);
    } else {
        details.DoModal();
    }
    Deselect();
}

void CDlgManagerCtrls::OnHelp() { TheApp().WinHelp(CStamporApp::kHelpManager); }

void CDlgManagerCtrls::OnOK() {
    FreeEntries();
    // The rows still carry pointers to the entries just freed, so they are removed before the base
    // class closes the dialog.
    m_list.DeleteAllItems();
    CDialog::OnOK();
}

void CDlgManagerCtrls::OnCancel() {
    FreeEntries();
    m_list.DeleteAllItems();
    CDialog::OnCancel();
}

// ---- Credential files ----------------------------------------------------------------------

int CDlgManagerCtrls::CopyCredentialFile(const CString& /*name*/, const CString& destination,
                                         const CString& source, const CString& caption) {
    // Asks only when something is there to replace. No is the default button, so pressing Enter
    // keeps the existing file, and the -1 lets callers tell a refusal from a failed copy.
    if (FileExists(destination.str())) {
        CString question;
        question.Format(LoadText(IDS_REPLACE_FILE).GetString(), destination.str().c_str());
        if (::MessageBox(nullptr, question, caption, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) !=
            IDYES) {
            return -1;
        }
    }
    return CopyCredentialBytes(source.str(), destination.str()) ? 1 : 0;
}

// Goes from the credential file to its certificate, the encoded subject, the decoded name and the
// display texts. Each step can end it with a non-zero result, and the three outputs are written
// only after the last one, so a failure leaves them unchanged.
int CDlgManagerCtrls::ExtractDetailsFromSubjectDN(const std::string& path, CString* commonName,
                                                  CString* organisation, CString* country) {
    std::string certificate;
    const LONG code =
        TheApp().Credentials().GetElement(vqcreds::USER_CERTIFICATE, path, nullptr, &certificate);
    if (code != 0) {
        QVT_LOG_ERROR(kLogTag,
                      "ExtractDetailsFromSubjectDN: ERROR in retriving certificate from Eid "
                      "file. return code : %ld",
                      static_cast<long>(code));
        return static_cast<int>(code);
    }
    AU_CERT_CONTEXT* made = nullptr;
    if (AU_CreateCertContext(reinterpret_cast<const unsigned char*>(certificate.data()),
                             static_cast<uint32_t>(certificate.size()), &made) != AU_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "ExtractDetailsFromSubjectDN: the certificate cannot be read");
        return -1;
    }
    // Each raw pointer gets its owner right after the call that made it succeeded, so the later
    // returns free what exists so far. The owners are destroyed in reverse order: display texts,
    // decoded name, encoded subject, certificate.
    const asnkit::CertContextPtr context(made);
    uint32_t length = 0;
    unsigned char* subject = nullptr;
    if (AU_GetCertValues(AUCV_SUBJECT_NAME, context.get(), &length, &subject) != AU_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "ExtractDetailsFromSubjectDN: the certificate has no subject");
        return -1;
    }
    const asnkit::AuMemory subjectDer(subject);
    void* name = nullptr;
    // The length and bytes come from AU_GetCertValues above, and the type given here must match
    // the one in the Decoded owner below, which frees the name by it.
    if (AU_DecodeObject(AUT_X501_Name, length, subject, nullptr, &name) != AU_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "ExtractDetailsFromSubjectDN: the subject name cannot be read");
        return -1;
    }
    const asnkit::Decoded<void, AUT_X501_Name> decoded(name);
    RdnInfo parts;
    if (AU_GetRDNDisplayString(decoded.get(), &parts) != AU_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "ExtractDetailsFromSubjectDN: no display strings of the subject");
        return -1;
    }
    // Each label is written as it stands in the display text, with the space before the equals
    // sign; TakeValue returns the whole text if it does not find the label.
    TakeValue(parts.CN, "CN =", commonName);
    TakeValue(parts.O, "O =", organisation);
    TakeValue(parts.C, "C =", country);
    return 0;
}

}  // namespace qvt::stampor
