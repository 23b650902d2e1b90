// The counter-sign dialog: the counter-signer chosen among the user's credentials, the
// credential to counter-sign typed or browsed for and checked, and the counter-signature.
#include "CounterSignDialog.h"

#include <strings.h>

#include "CredentialPages.h"
#include "Dialogs.h"
#include "Folders.h"
#include "StamporApp.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "ui/gdi.h"
#include "ui/user.h"
#include "vqcreds/Vqcreds.h"
#include "win/find.h"
#include "win/paths.h"

namespace qvt::stampor {
namespace {

constexpr COLORREF kWhite = 0xFFFFFF;
constexpr LONG kContentBytes = 1;
constexpr char kCredentialEnding[] = ".eid";

// sizeof counts the terminating zero, so n is 4 for ".eid". The length test comes first because a
// path of three characters would put the pointer before its start. Letter case is ignored: "A.EID"
// matches.
bool EndsWithCredentialEnding(const std::string& path) {
    const size_t n = sizeof kCredentialEnding - 1;
    return path.size() >= n && ::strcasecmp(path.c_str() + path.size() - n, kCredentialEnding) == 0;
}

// A copy of a credential in the private temporary folder, removed with this object.
class TemporaryCredential {
public:
    TemporaryCredential() = default;
    // Runs at each return of CounterSignSealed, so the copy goes after a failure as well as after
    // a success.
    ~TemporaryCredential() {
        if (!path_.empty()) DeleteCredentialFile(path_);
    }
    // A second object with the same path would delete the file again, so copying is ruled out.
    TemporaryCredential(const TemporaryCredential&) = delete;
    TemporaryCredential& operator=(const TemporaryCredential&) = delete;

    bool CopyOf(const std::string& credential) {
        char folder[MAX_PATH] = {};
        char name[MAX_PATH] = {};
        if (GetTempPath(MAX_PATH, folder) == 0 || GetTempFileName(folder, "Zul", 0, name) == 0) {
            return false;
        }
        // Set before the bytes are copied: GetTempFileName has already created the file, and the
        // destructor must remove it even if the copying fails.
        path_ = name;
        return CopyCredentialBytes(credential, path_);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

// The counter-signature is added to a copy (which keeps the MAC it had, as the control
// writes a counter-signature), and the copy is then sealed anew under the credential's own
// password into the credential's place: the file a reader finds carries a MAC over all it
// holds, and is replaced once, by the whole new credential. A wrong password of the
// credential is refused before anything is written.
LONG CDlgCounterSign::CounterSignSealed(const std::string& credential,
                                        const std::string& counterSigner,
                                        const win::SecretString* counterSignerPassword,
                                        const win::SecretString* credentialPassword) {
    CVqcredsDispatch& control = TheApp().Credentials();
    // Here 0 means failure, the opposite of CounterSign and ImportCredential below, where 0 is
    // success.
    if (control.VerifyCredential(credential, credentialPassword) == 0) {
        return vqcreds::result::kInvalidPassword;
    }
    // Must stay in scope until ImportCredential has read it, since its destructor deletes the
    // file.
    TemporaryCredential copy;
    if (!copy.CopyOf(credential)) return vqcreds::result::kWriteFailed;
    // Only the copy is changed here, so an error leaves the credential itself untouched.
    const LONG code = control.CounterSign(copy.Path(), counterSigner, counterSignerPassword);
    if (code != 0) return code;
    return control.ImportCredential(copy.Path(), credentialPassword, credential);
}

BEGIN_MESSAGE_MAP(CDlgCounterSign, CDialog)
ON_CBN_SELCHANGE(IDC_COUNTER_SIGNERS, OnSelchangeCounterSigners)
ON_EN_SETFOCUS(IDC_TO_BE_COUNTER_SIGNED, OnSetfocusEdit)
ON_EN_CHANGE(IDC_TO_BE_COUNTER_SIGNED, OnChangeEdit)
ON_EN_UPDATE(IDC_TO_BE_COUNTER_SIGNED, OnUpdateEditTobeCounterSigned)
ON_BN_CLICKED(IDC_COUNTER_SIGN_BROWSE, OnBrowse)
ON_BN_CLICKED(IDHELP, OnHelp)
END_MESSAGE_MAP()

CDlgCounterSign::CDlgCounterSign(CWnd* parent) : CDialog(IDD_COUNTER_SIGN, parent) {}

// Collects the candidates first and then fills the list from them. A missing rendering control is
// only logged: the dialog works on without a preview.
BOOL CDlgCounterSign::OnInitDialog() {
    CDialog::OnInitDialog();
    m_credentialFolder = TheApp().CredentialFolder().str();
    if (!m_renderer.Attach(IDC_RENDERER, this)) {
        QVT_LOG_ERROR(kLogTag, "CDlgCounterSign: the rendering control is not available");
    }
    // Every credential of the folder that holds a key may counter-sign; a public credential
    // holds none.
    CVqcredsDispatch& control = TheApp().Credentials();
    WIN32_FIND_DATA found{};
    HANDLE search = FindFirstFile(JoinPath(m_credentialFolder, "*.eid").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            // A folder may also match "*.eid". In a do-while loop, continue goes on to the
            // FindNextFile condition, so skipping an entry still moves the search forward.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
            const std::string path = JoinPath(m_credentialFolder, found.cFileName);
            Candidate candidate{found.cFileName, {}};
            // A file whose name cannot be read is left out of the list without a message.
            if (ExtractCredentialName(control, path, &candidate.name, vqcreds::USER_CERTIFICATE) !=
                0) {
                continue;
            }
            if (control.GetCredentialType(path) == vqcreds::PUBLIC_CREDENTIAL) continue;
            // A credential without a name stays selectable and is shown under a general text.
            if (candidate.name.empty()) candidate.name = LoadText(IDS_UNDEFINED).str();
            m_candidates.push_back(std::move(candidate));
        } while (FindNextFile(search, &found));
        FindClose(search);
    }
    auto* list = static_cast<CComboBox*>(GetDlgItem(IDC_COUNTER_SIGNERS));
    for (size_t i = 0; i < m_candidates.size(); ++i) {
        const int row = list->InsertString(static_cast<int>(i), m_candidates[i].name.c_str());
        // The item data ties the row to its place in m_candidates; OnSelchangeCounterSigners uses
        // it to find the file.
        list->SetItemData(row, i);
    }
    GetDlgItem(IDOK)->EnableWindow(FALSE);
    list->SetFocus();
    m_strTitle = LoadText(IDS_COUNTER_SIGN_TITLE);
    m_renderer.SetBackColor(GetSysColor(COLOR_ACTIVEBORDER));
    // FALSE tells the dialog layer that the focus was already set, so it keeps the focus on the
    // list.
    return FALSE;
}

// Looks only at whether both entries are filled. Whether the credential is fit for counter-signing
// is checked in OnUpdateEditTobeCounterSigned, which empties the field when it refuses one.
void CDlgCounterSign::EnableSign() {
    CString text;
    GetDlgItemText(IDC_TO_BE_COUNTER_SIGNED, text);
    const bool ready = !m_strCounterSigner.IsEmpty() && !text.IsEmpty();
    GetDlgItem(IDOK)->EnableWindow(ready ? TRUE : FALSE);
}

void CDlgCounterSign::OnSelchangeCounterSigners() {
    auto* list = static_cast<CComboBox*>(GetDlgItem(IDC_COUNTER_SIGNERS));
    const int row = list->GetCurSel();
    if (row < 0) return;
    const size_t index = list->GetItemData(row);
    // Also catches an error answer from GetItemData: -1 becomes the largest size_t and fails this
    // test.
    if (index >= m_candidates.size()) return;
    m_strCounterSigner = CString(JoinPath(m_credentialFolder, m_candidates[index].fileName));
    EnableSign();
}

// Sends the focus back to the list until a counter-signer is chosen, so the user has to pick that
// first.
void CDlgCounterSign::OnSetfocusEdit() {
    if (m_strCounterSigner.IsEmpty()) GetDlgItem(IDC_COUNTER_SIGNERS)->SetFocus();
}

void CDlgCounterSign::OnChangeEdit() { EnableSign(); }

void CDlgCounterSign::ClearPreview() {
    m_preview.reset();
    m_renderer.SetBackColor(GetSysColor(COLOR_ACTIVEBORDER));
    m_renderer.ClearDisplay(0);
}

// Empties the field, the stored path and the preview together. Any change notice this causes finds
// an empty text, which the ending test in OnUpdateEditTobeCounterSigned turns away.
void CDlgCounterSign::ResetEdit() {
    SetDlgItemText(IDC_TO_BE_COUNTER_SIGNED, "");
    m_strToBeCounterSigned.Empty();
    GetDlgItem(IDC_TO_BE_COUNTER_SIGNED)->SetFocus();
    GetDlgItem(IDOK)->EnableWindow(FALSE);
    ClearPreview();
}

void CDlgCounterSign::Notice(UINT textId) {
    MessageBox(LoadText(textId), m_strTitle, MB_OK);
    ResetEdit();
}

// Runs while the user types, so the checks wait for a text that ends in ".eid": "/home/b.ei"
// returns at once, and the final "d" starts them. A credential that fails a check is reported and
// the field emptied.
void CDlgCounterSign::OnUpdateEditTobeCounterSigned() {
    // The path is kept as typed: the file system tells letter case apart.
    GetDlgItemText(IDC_TO_BE_COUNTER_SIGNED, m_strToBeCounterSigned);
    const std::string path = m_strToBeCounterSigned.str();
    if (!EndsWithCredentialEnding(path)) return;
    if (m_preview) ClearPreview();
    if (!FileExists(path)) {
        Notice(IDS_CREDENTIAL_NOT_FOUND);
        return;
    }
    // The file is rewritten by the counter-signature: its folder must be writable.
    if (!CheckChosenPath(TRUE, m_strToBeCounterSigned, m_strTitle, kToBeSignedDirectory)) {
        ResetEdit();
        return;
    }
    CVqcredsDispatch& control = TheApp().Credentials();
    const LONG type = control.GetCredentialType(path);
    // A value of 0 or less is passed on as an error code. If ShowCredentialError has no message
    // for it, the general one is shown.
    if (type <= 0 || type > vqcreds::PUBLIC_CREDENTIAL) {
        if (!TheApp().ShowCredentialError(type)) {
            MessageBox(LoadText(IDS_CREDENTIAL_INFO_ERROR), m_strTitle, MB_OK);
        }
        ResetEdit();
        return;
    }
    if (type == vqcreds::PUBLIC_CREDENTIAL) {
        Notice(IDS_PUBLIC_NOT_COUNTER_SIGNED);
        return;
    }
    // Public credentials were dealt with above, so only a private one goes on from here.
    if (type != vqcreds::PRIVATE_CREDENTIAL) {
        Notice(IDS_ALREADY_COUNTER_SIGNED);
        return;
    }
    std::string preview;
    // A missing preview is no obstacle: the path stays in the field and can still be
    // counter-signed.
    if (control.GetElement(vqcreds::PREVIEW_BITMAP, path, nullptr, &preview) != 0) {
        QVT_LOG_ERROR(kLogTag,
                      "OnUpdateEditTobeCounterSigned : No preview bitmap present or error in "
                      "retriving it");
        return;
    }
    m_renderer.SetBackColor(kWhite);
    // Held in the member so that the next path typed knows there is a drawing to clear.
    m_preview = std::move(preview);
    m_renderer.RenderElectronicSign(0, std::string(), *m_preview, kContentBytes);
    // The outcome is taken from GetErrorCode and not from the drawing call; without a control it
    // is -1, and the preview is dropped again.
    if (m_renderer.GetErrorCode() < 0) ClearPreview();
}

void CDlgCounterSign::OnBrowse() {
    CMyFileDialog dialog(TRUE, "eid", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                         LoadText(IDS_CREDENTIAL_FILTER), this);
    dialog.m_strOkText = LoadText(IDS_OPEN);
    dialog.m_strInitialFolder = ReadFolderSetting(kToBeSignedDirectory);
    if (dialog.DoModal() != IDOK) return;
    SetDlgItemText(IDC_TO_BE_COUNTER_SIGNED, dialog.GetPathName());
    // The handlers are called directly, checks first: they may empty the field, and EnableSign
    // must then see what is left.
    OnUpdateEditTobeCounterSigned();
    OnChangeEdit();
}

// Does not call the base class, so the dialog stays open for a further counter-signature. The
// counter-signer's password is asked for first, then that of the credential being signed;
// cancelling either one changes nothing.
void CDlgCounterSign::OnOK() {
    CString text;
    GetDlgItemText(IDC_TO_BE_COUNTER_SIGNED, text);
    m_strToBeCounterSigned = text;
    if (m_strCounterSigner.IsEmpty()) {
        GetDlgItem(IDC_COUNTER_SIGNERS)->SetFocus();
        GetDlgItem(IDOK)->EnableWindow(FALSE);
        return;
    }
    if (m_strToBeCounterSigned.IsEmpty()) {
        GetDlgItem(IDC_TO_BE_COUNTER_SIGNED)->SetFocus();
        GetDlgItem(IDOK)->EnableWindow(FALSE);
        return;
    }
    CDlgCredentialPassword password(this);
    password.m_strCaption = LoadText(IDS_COUNTER_SIGNER_PASSWORD);
    if (password.DoModal() != IDOK) return;
    CDlgCredentialPassword ownPassword(this);
    ownPassword.m_strCaption = LoadText(IDS_COUNTER_SIGNED_PASSWORD);
    if (ownPassword.DoModal() != IDOK) return;
    // An empty password is passed as null and not as a pointer to an empty secret.
    const LONG code =
        CounterSignSealed(m_strToBeCounterSigned.str(), m_strCounterSigner.str(),
                          password.m_password.empty() ? nullptr : &password.m_password,
                          ownPassword.m_password.empty() ? nullptr : &ownPassword.m_password);
    // When the error was shown, the entries stay as they are, so the user can try again without
    // choosing anew.
    if (code != 0 && TheApp().ShowCredentialError(code)) return;
    MessageBox(LoadText(code != 0 ? IDS_COUNTER_SIGN_FAILED : IDS_COUNTER_SIGNED), m_strTitle,
               MB_OK);

    auto* list = static_cast<CComboBox*>(GetDlgItem(IDC_COUNTER_SIGNERS));
    list->SetCurSel(0);
    m_strCounterSigner.Empty();
    // SetCurSel sends no selection notice, so the handler is called to make the first candidate
    // the counter-signer. With an empty list there is no row, and the name stays empty.
    OnSelchangeCounterSigners();
    SetDlgItemText(IDC_TO_BE_COUNTER_SIGNED, "");
    m_strToBeCounterSigned.Empty();
    list->SetFocus();
    // The handler above may have enabled the button while the old path was still in the field, so
    // it is disabled again after the field is emptied.
    GetDlgItem(IDOK)->EnableWindow(FALSE);
    ClearPreview();
}

void CDlgCounterSign::OnCancel() {
    m_preview.reset();
    CDialog::OnCancel();
}

void CDlgCounterSign::OnHelp() { TheApp().WinHelp(CStamporApp::kHelpCounterSign); }

}  // namespace qvt::stampor
