// The "Select Certificate" page: the keys as rows, the choice written into the signer
// settings, the certificate shown, and credentials brought in from the credential server or a
// credential file.
#include "dialogs/SignerCertSelection.h"

#include <cstdint>
#include <vector>

#include "asnkit/owners.h"
#include "com/bstr.h"
#include "com/dispatch_driver.h"
#include "dialogs/CredentialDlg.h"
#include "dialogs/HelpOwner.h"
#include "engine/CertHelpers.h"
#include "engine/SigningKeys.h"
#include "WizardBanner.h"
#include "log/QvtLog.h"
#include "ui/afxdlgs.h"
#include "ui/gdi.h"
#include "ui/user.h"
#include "win/paths.h"
#include "win/strings.h"
#include "ui/texts.h"

namespace qvt::zulbnr {

namespace {

constexpr char kTokenProvider[] = "Quenda Stand Alone Cryptographic Provider";
constexpr char kDownloadControl[] = "VQCREDC.VQCREDCCtrl.1";
constexpr char kCredentialFileControl[] = "VQCREDS.VqcredsCtrl.1";
constexpr DISPID kImportEIDFile = 2;
constexpr DISPID kGetStatus = 3;
constexpr DISPID kGetCredentialType = 7;
constexpr LONG kPublicCredential = 8;
constexpr LONG kNoCredential = 0;
constexpr LONG kOwnCredentialType = static_cast<LONG>(0x80000001);
constexpr LONG kPreviewElement = 8;
constexpr LONG kCounterSignatureElement = 9;
constexpr uint32_t kIssuerName = AUCV_ISSUER_NAME;
constexpr uint32_t kSubjectName = AUCV_SUBJECT_NAME;
constexpr LONG kCapiOnly = 2;
constexpr LONG kTokenOnly = 1;

using qvt::ui::LoadText;

// A variant of another type, such as the VT_EMPTY left by a call that returned nothing, reads as
// an empty string. The variant stays the caller's to clear.
std::string VariantText(const VARIANT& value) {
    return value.vt == VT_BSTR ? com::BstrToUtf8(value.bstrVal) : std::string();
}

}  // namespace

BEGIN_MESSAGE_MAP(CSignerCertSelection, CDialog)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_KEY_LIST, OnItemChanged)
ON_NOTIFY(NM_DBLCLK, IDC_KEY_LIST, OnDoubleClick)
ON_BN_CLICKED(IDC_KEY_VIEW, OnView)
ON_BN_CLICKED(IDC_GET_FROM_SERVER, OnGetFromServer)
ON_BN_CLICKED(IDC_GET_FROM_FILE, OnGetFromFile)
ON_BN_CLICKED(IDC_KEY_HELP, OnHelp)
ON_WM_PAINT()
ON_WM_QUERYNEWPALETTE()
END_MESSAGE_MAP()

CSignerCertSelection::CSignerCertSelection(std::list<CKey>& keys, facades::CUnionSign& sign,
                                           facades::CUnionWbUtil& util, CSignSettings& settings,
                                           CWnd* parent)
    : CDialog(IDD_SIGNER_CERT_SELECTION, parent),
      keys_(keys),
      sign_(sign),
      util_(util),
      settings_(settings),
      opened_(settings) {}

void CSignerCertSelection::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_KEY_LIST, list_);
    DDX_Control(dx, IDC_KEY_BANNER, banner_);
    DDX_Control(dx, IDC_KEY_TITLE, title_);
    DDX_Control(dx, IDC_KEY_SUBTITLE, subtitle_);
}

// The base call attaches list_ through DoDataExchange, so it must come before the columns and
// rows. Rows must exist before SelectInitialRow, which searches them.
BOOL CSignerCertSelection::OnInitDialog() {
    CDialog::OnInitDialog();
    if (CWnd* server = GetDlgItem(IDC_GET_FROM_SERVER)) server->ShowWindow(SW_SHOW);

    RECT client{};
    list_.GetClientRect(&client);
    // Three equal columns; a client width of 400 gives 133 each and leaves one pixel over.
    const int third = (client.right - client.left) / 3;
    list_.InsertColumn(0, LoadText(IDS_COLUMN_CERTIFICATE_NAME).c_str(), LVCFMT_LEFT, third);
    list_.InsertColumn(1, LoadText(IDS_FIELD_ISSUER).c_str(), LVCFMT_LEFT, third);
    list_.InsertColumn(2, LoadText(IDS_COLUMN_PROVIDER).c_str(), LVCFMT_LEFT, third);

    // Keys already in the list are shown as they are; enumeration runs only for an empty one.
    if (keys_.empty()) {
        engine::EnumerateSigningKeys(&keys_, nullptr, settings_.SigningKeyCriteria(), sign_);
    }
    FillRows();
    list_.SetFocus();
    SelectInitialRow();

    // With this setting credentials cannot be brought in. Both button handlers test it again
    // themselves.
    if (settings_.secFrk == kCapiOnly) {
        GetDlgItem(IDC_GET_FROM_SERVER)->EnableWindow(FALSE);
        GetDlgItem(IDC_GET_FROM_FILE)->EnableWindow(FALSE);
    }
    return FALSE;  // the list has the focus
}

// Rebuilds the rows from keys_ and renumbers the keys. listIndex and the row's item data get the
// same number, and that pair is how OnItemChanged and SelectInitialRow get from a row to its key
// and back.
void CSignerCertSelection::FillRows() {
    list_.DeleteAllItems();
    for (CKey& key : keys_) {
        const std::string issuer = engine::CertificateName(key.certificate, kIssuerName);
        const int row = list_.GetItemCount();
        key.listIndex = static_cast<DWORD>(row);
        const int at = list_.InsertItem(LVIF_TEXT | LVIF_PARAM, row, key.keyName.c_str(), 0, 0, 0,
                                        static_cast<LPARAM>(row));
        list_.SetItemText(at, 1, issuer.c_str());
        list_.SetItemText(at, 2, key.provName.c_str());
    }
}

// Picks the row to start on. Selecting it raises LVN_ITEMCHANGED, and OnItemChanged then copies
// that key into the settings, so a signer can be set without a click by the user.
void CSignerCertSelection::SelectInitialRow() {
    if (keys_.empty()) return;
    int row = 0;  // nothing held: the first row
    if (!settings_.certificate.empty()) {
        const CKey* chosen = &keys_.back();  // held but not offered: the last key's row
        for (const CKey& key : keys_) {
            // Certificates are matched by their full encoded bytes, not by name, since two keys
            // may carry the same name.
            if (key.certificate == settings_.certificate) {
                chosen = &key;
                break;
            }
        }
        // The row is looked up by its item data instead of taking listIndex as the position.
        // FindItem gives -1 when nothing matches, which the test below catches.
        LVFINDINFO find{};
        find.flags = LVFI_PARAM;
        find.lParam = static_cast<LPARAM>(chosen->listIndex);
        row = list_.FindItem(&find);
    }
    if (row >= 0)
        list_.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

// Copies the selected key's provider, container and certificate into the settings at once, not
// when the page closes. OnOK, OnView and CertificateChosen all read the settings, not the list.
void CSignerCertSelection::OnItemChanged(NMHDR* header, LRESULT* result) {
    *result = 0;
    const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
    // The selection is asked of the list because one click notifies for the row losing the
    // selection as well as for the one gaining it. While no row is selected the settings keep the
    // last choice.
    const int row = list_.GetNextItem(-1, LVNI_SELECTED);
    // Skips a notification about a row that had the focus alone. The test is for equality: a row
    // that was focused and selected has both bits set and passes.
    if (row < 0 || change->uOldState == LVIS_FOCUSED) return;
    const auto index = static_cast<DWORD>(list_.GetItemData(row));
    for (const CKey& key : keys_) {
        if (key.listIndex != index) continue;
        settings_.provType = key.provType;
        settings_.provName = key.provName;
        settings_.container = key.container;
        settings_.keySpec = key.keySpec;
        settings_.keyName = key.keyName;
        settings_.certificate = key.certificate;
        settings_.fullDistinguishedName = key.distinguishedName;
        certDisplayText_ = key.certDisplayText;
        // View is offered only for a key that came with display text.
        GetDlgItem(IDC_KEY_VIEW)->EnableWindow(certDisplayText_.empty() ? FALSE : TRUE);
        UpdateData(FALSE);
        return;
    }
}

void CSignerCertSelection::OnDoubleClick(NMHDR* /*header*/, LRESULT* result) {
    *result = 0;
    // As Next: the page never closes without a signer.
    if (CertificateChosen()) {
        ReleaseWizardBanner();
        CDialog::OnOK();
    }
}

// Tests the settings, not the list, so a certificate held since the page opened also counts. Tells
// the user when there is none, so callers simply stay on the page.
bool CSignerCertSelection::CertificateChosen() {
    if (!settings_.certificate.empty()) return true;
    MessageBox(LoadText(IDS_NO_CERTIFICATE_SELECTED).c_str(), LoadText(IDS_QUENDA).c_str(),
               MB_OK | MB_ICONEXCLAMATION);
    return false;
}

void CSignerCertSelection::OnOK() {
    if (!CertificateChosen()) return;
    ReleaseWizardBanner();
    CDialog::OnOK();
}

// OnItemChanged writes to the settings on each selection, so leaving the page unchanged means
// putting back the whole copy taken in the constructor.
void CSignerCertSelection::OnCancel() {
    // The signer stays what it was when the page opened.
    settings_ = opened_;
    ReleaseWizardBanner();
    CDialog::OnCancel();
}

// Shows the chosen certificate in one of two ways. A certificate of the token provider opens the
// credential dialog with its subject, signature image and counter signer; one of another provider
// goes to ValidateSignerCertificate.
void CSignerCertSelection::OnView() {
    // The blob points into the settings' own bytes without copying them, so the certificate must
    // not be reassigned while it is in use here.
    ZUL_DATA_BLOB certificate{static_cast<DWORD>(settings_.certificate.size()),
                              settings_.certificate.data()};
    if (!win::EqualsNoCase(settings_.provName, kTokenProvider)) {
        const st_VQ_ENCODED_CERT_STATUS shown{certificate, 0};
        engine::ValidateSignerCertificate(shown, nullptr);
        return;
    }
    CCredentialDlg dialog(this);
    QVT_LOG_TRACE(QVT_LOG_TAG, "before GetCredentialInformation getting counter Signature");
    AU_CERT_INFO info{};
    AU_BLOB blob{certificate.cbData, certificate.pbData};
    if (AU_CertInfo(&blob, &info) == AU_SUCCESS && info.subject != nullptr) {
        dialog.subjectDN = info.subject;
    } else {
        QVT_LOG_TRACE(QVT_LOG_TAG, "CertInfo could not be found");
    }
    // Runs after a failed AU_CertInfo too; info starts zeroed, so it holds no stray pointers then.
    // The subject has been handed to the dialog by now.
    asnkit::ReleaseCertInfo(&info);

    ZUL_DATA_BLOB preview{0, nullptr};
    // Both the result and the pointer are tested. Without a preview the signature block stays
    // empty and the dialog still opens.
    if (SUCCEEDED(
            util_.GetCredentialInformation(kPreviewElement, &certificate, nullptr, &preview)) &&
        preview.pbData != nullptr) {
        // Assigned with its length because image bytes may contain zeros, and copied so that the
        // buffer can be freed before the dialog runs.
        dialog.signatureBlock.assign(reinterpret_cast<const char*>(preview.pbData), preview.cbData);
    }
    util_.VqWBUtilFree(eByteArr, reinterpret_cast<LPSTR>(preview.pbData));

    ZUL_DATA_BLOB counterSignature{0, nullptr};
    // Two steps lead to the counter signer: the counter signature is read from the credential,
    // then the signer's certificate from that signature. If either fails, counterSigner stays
    // empty and the dialog reports the credential as not counter-signed.
    if (SUCCEEDED(util_.GetCredentialInformation(kCounterSignatureElement, &certificate, nullptr,
                                                 &counterSignature)) &&
        counterSignature.pbData != nullptr) {
        ZUL_DATA_BLOB signer{0, nullptr};
        if (SUCCEEDED(util_.GetSignerCertFromSignature(&counterSignature, nullptr, 0, &signer)) &&
            signer.pbData != nullptr) {
            dialog.counterSigner =
                engine::CertificateName({signer.pbData, signer.cbData}, kSubjectName);
        }
        util_.VqWBUtilFree(eByteArr, reinterpret_cast<LPSTR>(signer.pbData));
    }
    // Freed only here because the signer lookup above still reads from this buffer.
    util_.VqWBUtilFree(eByteArr, reinterpret_cast<LPSTR>(counterSignature.pbData));
    dialog.DoModal();
}

// Has the download control fetch a credential into a file, imports that file and then decides
// whether the file stays on disk.
void CSignerCertSelection::OnGetFromServer() {
    if (settings_.secFrk == kCapiOnly) return;
    QVT_LOG_TRACE(QVT_LOG_TAG, " Credential server url %s ", settings_.credServerURL.c_str());
    com::DispatchDriver download;
    if (FAILED(download.CreateDispatch(kDownloadControl))) {
        MessageBox(LoadText(IDS_NO_CREDENTIAL_DOWNLOAD_CONTROL).c_str(),
                   LoadText(IDS_QUENDA).c_str(), MB_OK);
        return;
    }
    // Passed on as 1 when the settings fix the server address, otherwise as 0.
    const int mandatory = (settings_.fixedFlags & kSetCredServerURL) != 0 ? 1 : 0;
    VARIANT file{};
    download.InvokeMethod(kImportEIDFile, &file, settings_.credServerURL,
                          static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
                          mandatory);
    // Copied out before VariantClear frees the string.
    const std::string fileName = VariantText(file);
    VariantClear(&file);
    // An empty name means there is no file to import. The reason is asked of the same control
    // object and shown to the user.
    if (fileName.empty()) {
        VARIANT status{};
        download.InvokeMethod(kGetStatus, &status);
        const std::string text = VariantText(status);
        VariantClear(&status);
        MessageBox(text.c_str(), LoadText(IDS_IMPORT_RESULT).c_str(), MB_OK);
        QVT_LOG_ERROR(QVT_LOG_TAG, "Error downloading credential. Error = %s", text.c_str());
        return;
    }
    // The import returns no result. It sets credentialFileName only once it has succeeded, and the
    // comparison below reads that. By then it has also called CDialog::OnOK, but that merely ends
    // the modal loop, so the members can still be used here.
    ImportCredentialFile(fileName);
    // A downloaded file is deleted after use once the signing has it, and at once when its
    // import failed.
    if (settings_.credentialFileName == fileName) {
        settings_.credentialImported = 1;
    } else {
        DeleteFile(fileName.c_str());
    }
}

// The file belongs to the user, so unlike a downloaded one it is neither deleted nor marked as
// imported.
void CSignerCertSelection::OnGetFromFile() {
    if (settings_.secFrk == kCapiOnly) return;
    const std::string filter = LoadText(IDS_CREDENTIAL_FILE_FILTER);
    const std::string title = LoadText(IDS_IMPORT_CREDENTIAL_TITLE);
    CFileDialog dialog(TRUE, "p12", nullptr,
                       OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST, filter.c_str(),
                       nullptr);
    // The dialog structure keeps only the pointer, so title has to be a named string that lives
    // until DoModal returns.
    dialog.m_ofn.lpstrTitle = title.c_str();
    if (dialog.DoModal() != IDOK) return;
    ImportCredentialFile(dialog.GetPathName().GetString());
}

// Checks the kind of credential, imports it through the utility, looks up the key that belongs to
// the returned certificate, fills the settings from it and closes the page as Next would. Every
// early return comes before the first write to the settings, so a failed import leaves the earlier
// choice in place.
void CSignerCertSelection::ImportCredentialFile(const std::string& fileName) {
    QVT_LOG_TRACE(QVT_LOG_TAG, "%s File imported", fileName.c_str());
    com::DispatchDriver credentials;
    if (FAILED(credentials.CreateDispatch(kCredentialFileControl))) {
        MessageBox(LoadText(IDS_NO_CREDENTIAL_FILE_CONTROL).c_str(), LoadText(IDS_QUENDA).c_str(),
                   MB_OK);
        return;
    }
    VARIANT type{};
    credentials.InvokeMethod(kGetCredentialType, &type, fileName);
    // An answer that is not a VT_I4 counts as no credential and ends in the invalid-credential
    // message.
    const LONG kind = type.vt == VT_I4 ? type.lVal : kNoCredential;
    VariantClear(&type);
    if (kind == kPublicCredential || kind == kNoCredential) {
        MessageBox(
            LoadText(kind == kPublicCredential ? IDS_PUBLIC_CREDENTIAL : IDS_INVALID_CREDENTIAL)
                .c_str(),
            LoadText(IDS_QUENDA).c_str(), MB_OK);
        return;
    }
    // The token asks the user for the credential's password itself.
    ZUL_DATA_BLOB certificate{0, nullptr};
    const HRESULT imported = util_.ImportCredential(reinterpret_cast<LPCWSTR>(fileName.c_str()),
                                                    nullptr, 1, kOwnCredentialType, &certificate);
    if (FAILED(imported)) {
        QVT_LOG_TRACE(QVT_LOG_TAG, "ImportCredential failed hr %x",
                      static_cast<unsigned>(imported));
        // The utility allocates the text, so it is freed through the utility as well. If none is
        // given, an empty message is shown.
        LPSTR text = nullptr;
        util_.FormatErrorMessage(static_cast<DWORD>(imported), &text);
        MessageBox(text != nullptr ? text : "", LoadText(IDS_IMPORT_RESULT).c_str(), MB_OK);
        util_.VqWBUtilFree(eByteArr, text);
        util_.VqWBUtilFree(eByteArr, reinterpret_cast<LPSTR>(certificate.pbData));
        return;
    }
    // Success without a certificate leaves nothing to look up; the page stays open with its
    // settings unchanged.
    if (certificate.pbData == nullptr) return;
    // An own copy lets the utility's buffer go now, before the further returns. The copy serves
    // the key lookup, the subject name and the settings.
    std::vector<BYTE> bytes(certificate.pbData, certificate.pbData + certificate.cbData);
    util_.VqWBUtilFree(eByteArr, reinterpret_cast<LPSTR>(certificate.pbData));

    ZUL_DATA_BLOB lookup{static_cast<DWORD>(bytes.size()), bytes.data()};
    _KEYINFO key{};
    const HRESULT found = util_.GetCertCSPInfo(&lookup, &key);
    if (FAILED(found)) {
        QVT_LOG_TRACE(QVT_LOG_TAG, "GetCertCSPInfo failed hr %x", static_cast<unsigned>(found));
        return;
    }
    // The strings in key belong to the utility and are copied here. Null ones become empty, since
    // a std::string must not be built from a null pointer.
    settings_.provType = static_cast<DWORD>(key.cspType);
    settings_.provName = key.cspName != nullptr ? key.cspName : "";
    settings_.container = key.keyContainer != nullptr ? key.keyContainer : "";
    settings_.keySpec = key.dwKeyUsage;
    settings_.keyName = key.keyName != nullptr ? key.keyName : "";
    // The certificate's subject replaces the key name from the lookup, unless the subject is
    // empty.
    if (const std::string subject = engine::CertificateName(bytes, kSubjectName);
        !subject.empty()) {
        settings_.keyName = subject;
    }
    settings_.certificate = bytes;
    settings_.fullDistinguishedName = key.keyDNName != nullptr ? key.keyDNName : "";
    settings_.credentialFileName = fileName;
    settings_.secFrk = kTokenOnly;
    // Comes after the last read of key, whose strings are released here.
    util_.VqWBUtilFree(eKeyInfo, reinterpret_cast<LPSTR>(&key));
    ReleaseWizardBanner();
    CDialog::OnOK();
}

void CSignerCertSelection::OnHelp() { ShowDialogHelp(IDD_SIGNER_CERT_SELECTION); }

void CSignerCertSelection::OnPaint() {
    // Constructing the CPaintDC validates the update region; without it Windows would go on
    // sending WM_PAINT.
    CPaintDC dc(this);
    PaintWizardBanner(banner_);
}

BOOL CSignerCertSelection::OnQueryNewPalette() {
    RealizeWizardBannerPalette(*this, banner_, false);
    return TRUE;
}

}  // namespace qvt::zulbnr
