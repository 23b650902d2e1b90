/*
 * Loads, shows and stores the user's settings for OCSP requests. COCSPSettingsRegEntry moves them
 * between its fields and the registry and turns certificate blobs into names and display texts
 * through a COM utility; COCSPSettingsDlg owns one such record and edits it. On opening, the
 * dialog lists certificates by subject, reads the registry into the record, copies the record to
 * the controls and applies the rules that enable them. Clicks run those rules again, and OnOK
 * checks the input, fills the record and has it saved. List entries refer to certificates by
 * number, so the record's list must stay unchanged while the dialog uses it.
 */
#include "OcspSettings.h"

#include <strings.h>

#include <cstring>

#include "Module.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "ui/cstring.h"
#include "ui/user.h"
#include "win/reg_key.h"

namespace qvt::zulcore {
namespace {

// A button's position is the stored mode: CheckedMode returns the index and OnInitDialog uses the
// mode as an index, so IDC_ALWAYS_SIGN at position 1 stands for mode 1. Another order would change
// the meaning of values already stored.
constexpr int kModeButtons[] = {IDC_NEVER_SIGN, IDC_ALWAYS_SIGN, IDC_SIGN_IF_REQUIRED};
// The controls that choose and describe the signer, usable while requests are signed.
constexpr int kSignerControls[] = {IDC_SIGNER_LIST, IDC_USE_FILTER, IDC_SIGNER_DETAILS,
                                   IDC_SIGNER_LIST_LABEL, IDC_SIGNER_DETAILS_LABEL};

std::string ControlText(const CWnd& dialog, int id) {
    CString text;
    dialog.GetDlgItemText(id, text);
    return static_cast<const char*>(text);
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// An empty byte vector matches nothing, not even an empty blob, so a record without a stored
// signer selects no entry here. The sizes are compared first, which keeps memcmp within both
// buffers.
bool SameBytes(const ZUL_DATA_BLOB& blob, const std::vector<BYTE>& bytes) {
    return blob.cbData == bytes.size() && !bytes.empty() &&
           std::memcmp(blob.pbData, bytes.data(), bytes.size()) == 0;
}

}  // namespace

COCSPSettingsRegEntry::COCSPSettingsRegEntry() {
    const std::string caption = LoadText(IDS_OCSP_SETTINGS);
    // Without an initialised apartment the object is not requested at all, and E_FAIL leads into
    // the same failure path. The record stays usable then: SubjectOf and DescriptionOf return
    // empty texts while utility_ is empty.
    HRESULT created = apartment_.Initialised() ? S_OK : E_FAIL;
    if (SUCCEEDED(created)) {
        created = CoCreateInstance(CLSID_VqWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                                   utility_.OutVoid());
    }
    if (FAILED(created)) {
        QVT_LOG_TRACE(kLogTag, "No certificate utility for the OCSP settings: 0x%08X",
                      static_cast<unsigned>(created));
        ShowInternalError(nullptr, caption.c_str());
    }
    if (const HRESULT listed = GetAllSigningCertsForAllCSPs(&certificates_); FAILED(listed)) {
        QVT_LOG_ERROR(kLogTag, "The signing certificates could not all be listed: 0x%08X",
                      static_cast<unsigned>(listed));
    }
}

// The utility is released in the body, while apartment_ still exists, because members are
// destroyed only after the body has run.
COCSPSettingsRegEntry::~COCSPSettingsRegEntry() {
    FreeCertificateList(&certificates_);
    utility_.Reset();
}

std::string COCSPSettingsRegEntry::SubjectOf(const ZUL_DATA_BLOB& certificate) const {
    if (!utility_) return {};
    // The copy gives the call a blob it can take by non-const pointer. Only the structure is
    // copied; pbData still points to the caller's bytes.
    ZUL_DATA_BLOB copy = certificate;
    LPSTR name = nullptr;
    std::string subject;
    if (SUCCEEDED(utility_->GetCertSubjName(&copy, &name)) && name != nullptr) subject = name;
    // The name is handed back to the utility that supplied it, after its text has been copied into
    // subject and whether or not the call succeeded.
    utility_->VqWBUtilFree(eByteArr, name);
    return subject;
}

std::string COCSPSettingsRegEntry::DescriptionOf(const ZUL_DATA_BLOB& certificate) const {
    if (!utility_) return {};
    ZUL_DATA_BLOB copy = certificate;
    LPSTR text = nullptr;
    std::string description;
    if (SUCCEEDED(utility_->GetCertDispString(&copy, &text)) && text != nullptr) description = text;
    utility_->VqWBUtilFree(eByteArr, text);
    return description;
}

void COCSPSettingsRegEntry::ReadRegistry() {
    win::RegKey key;
    const std::string path = std::string(kMainKey) + "\\" + kSigningOcspKey;
    if (key.Open(HKEY_CURRENT_USER, path.c_str(), KEY_READ) != ERROR_SUCCESS) {
        QVT_LOG_TRACE(kLogTag, "No OCSP settings stored: the defaults stand");
        return;
    }
    mode = key.ReadDword("EnableSigningOCSPRequest").ValueOr(0);
    filterUrl = key.ReadString("VAURL1").ValueOr(std::string());
    proxyUrl = key.ReadString("ProxyVAURL").ValueOr(std::string());
    sendAll = key.ReadDword("UseProxyVAURL").ValueOr(0);
    useFilter = key.ReadDword("UseFilterVAURL").ValueOr(0);
    if (const win::RegValue<std::vector<BYTE>> signer = key.ReadData("SignerCertData1");
        signer && !signer->empty()) {
        signerCertificate = *signer;
        // The blob borrows the vector's memory, so signerCertificate must not be resized before
        // SubjectOf returns.
        const ZUL_DATA_BLOB blob{static_cast<DWORD>(signerCertificate.size()),
                                 signerCertificate.data()};
        signerSubject = SubjectOf(blob);
    }
}

// Each write runs only while error is still ERROR_SUCCESS, so the first failure skips the rest and
// is the one logged. Values written before it are not rolled back.
bool COCSPSettingsRegEntry::UpdateRegistry() const {
    win::RegKey key;
    if (CreateUserKey(kSigningOcspKey, key) != ERROR_SUCCESS) return false;
    LONG error = key.WriteDword("EnableSigningOCSPRequest", mode);
    if (error == ERROR_SUCCESS) error = key.WriteDword("UseFilterVAURL", useFilter);
    if (error == ERROR_SUCCESS) error = key.WriteDword("UseProxyVAURL", sendAll);
    // Never signing also empties the stored validation URL, whatever filterUrl holds, just as it
    // empties the signer below.
    if (error == ERROR_SUCCESS) error = key.WriteString("VAURL1", mode != 0 ? filterUrl : "");
    if (error == ERROR_SUCCESS) error = key.WriteString("ProxyVAURL", proxyUrl);
    if (error == ERROR_SUCCESS && mode == 0) {
        error = key.WriteBinary("SignerCertData1", {});
    } else if (error == ERROR_SUCCESS && !signerCertificate.empty()) {
        error = key.WriteBinary("SignerCertData1", signerCertificate);
    }
    if (error != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "Could not save the OCSP settings: %ld", static_cast<long>(error));
    }
    return error == ERROR_SUCCESS;
}

BEGIN_MESSAGE_MAP(COCSPSettingsDlg, CDialog)
ON_LBN_SELCHANGE(IDC_SIGNER_LIST, OnSelectionChange)
ON_BN_CLICKED(IDC_NEVER_SIGN, OnMode)
ON_BN_CLICKED(IDC_ALWAYS_SIGN, OnMode)
ON_BN_CLICKED(IDC_SIGN_IF_REQUIRED, OnMode)
ON_BN_CLICKED(IDC_USE_FILTER, OnFilter)
ON_BN_CLICKED(IDC_SEND_ALL, OnSendAll)
END_MESSAGE_MAP()

COCSPSettingsDlg::COCSPSettingsDlg(CWnd* parent) : CDialog(IDD_OCSP_SETTINGS, parent) {}

void COCSPSettingsDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_SIGNER_LIST, list_);
}

BOOL COCSPSettingsDlg::OnInitDialog() {
    // The base call runs DoDataExchange, which attaches list_ to its control; the list can't be
    // filled before that.
    CDialog::OnInitDialog();
    CWaitCursor wait;
    // Each entry carries the number of its certificate in the record's list.
    const st_VQ_DATA_BLOB_LIST& certificates = entry_.Certificates();
    for (DWORD i = 0; i < certificates.dwSizeOfList; ++i) {
        const std::string subject = entry_.SubjectOf(certificates.pListOfBlob[i]);
        // A certificate without a readable subject gets no entry, so list positions and
        // certificate numbers can differ. With certificates 0, 1 and 2 and no name for 1, the
        // second entry added carries the number 2.
        if (subject.empty()) continue;
        const int index = list_.AddString(subject.c_str());
        if (index >= 0) list_.SetItemData(index, i);
    }
    entry_.ReadRegistry();

    CheckDlgButton(IDC_SEND_ALL, entry_.sendAll != 0 ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemText(IDC_PROXY_URL, entry_.proxyUrl.c_str());
    // This must follow the tick and the text: when the box is not ticked, the rule erases the
    // address just set, so a stored address shows only while sending all is on.
    SendAllRule();
    CheckDlgButton(IDC_USE_FILTER, entry_.useFilter != 0 ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemText(IDC_FILTER_URL, entry_.filterUrl.c_str());

    // The stored signer: its own certificate first, else an entry of its subject.
    int found = -1;
    for (int i = 0; i < list_.GetCount() && found < 0; ++i) {
        if (SameBytes(certificates.pListOfBlob[list_.GetItemData(i)], entry_.signerCertificate))
            found = i;
    }
    // This runs only when no entry has the same bytes, for instance when a different certificate
    // with the same subject has taken the stored one's place. The first entry whose subject
    // matches without regard to case is taken.
    for (int i = 0; i < list_.GetCount() && found < 0 && !entry_.signerSubject.empty(); ++i) {
        CString text;
        list_.GetText(i, text);
        if (SameIgnoringCase(static_cast<const char*>(text), entry_.signerSubject)) found = i;
    }
    if (found >= 0) {
        list_.SetCurSel(found);
        // SetCurSel sends no selection notification, so OnSelectionChange does not run and the
        // details are filled in here.
        ShowDetails();
    }

    // Keeps the index inside the three entries of kModeButtons: a stored 2 selects the third
    // button, a stored 5 the first.
    const int mode = entry_.mode <= 2 ? static_cast<int>(entry_.mode) : 0;
    CheckRadioButton(IDC_NEVER_SIGN, IDC_SIGN_IF_REQUIRED, kModeButtons[mode]);
    if (entry_.mode != 0) {
        if (found < 0) {
            const std::string text = entry_.signerSubject + LoadText(IDS_OCSP_CERT_GONE);
            const std::string caption = LoadText(IDS_OCSP_SETTINGS);
            MessageBox(text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
        }
        for (const int control : kSignerControls) GetDlgItem(control)->EnableWindow(TRUE);
    } else {
        for (const int control : kSignerControls) GetDlgItem(control)->EnableWindow(FALSE);
        CheckDlgButton(IDC_USE_FILTER, BST_UNCHECKED);
    }
    // Runs after either branch has settled the filter box, so unticking it above also clears and
    // disables the address.
    FilterRule();
    return TRUE;
}

int COCSPSettingsDlg::CheckedMode() const {
    for (int mode = 0; mode < 3; ++mode) {
        if (IsDlgButtonChecked(kModeButtons[mode]) == BST_CHECKED) return mode;
    }
    // With no button checked, the answer is the same as for never signing.
    return 0;
}

void COCSPSettingsDlg::SendAllRule() {
    const BOOL on = IsDlgButtonChecked(IDC_SEND_ALL) == BST_CHECKED;
    if (!on) SetDlgItemText(IDC_PROXY_URL, "");
    GetDlgItem(IDC_PROXY_URL)->EnableWindow(on);
    GetDlgItem(IDC_PROXY_URL_LABEL)->EnableWindow(on);
}

// Turning signing off unticks the filter box and then calls FilterRule, because a box changed by
// code sends no click. Turning signing on again enables the box but does not restore its tick or
// the address.
void COCSPSettingsDlg::ModeRule() {
    const BOOL signing = CheckedMode() != 0;
    for (const int control : kSignerControls) GetDlgItem(control)->EnableWindow(signing);
    if (!signing) {
        CheckDlgButton(IDC_USE_FILTER, BST_UNCHECKED);
        FilterRule();
    }
}

// Unticking erases the address instead of only disabling it, so OnOK reads an empty text and
// stores that.
void COCSPSettingsDlg::FilterRule() {
    const BOOL on = IsDlgButtonChecked(IDC_USE_FILTER) == BST_CHECKED;
    if (!on) SetDlgItemText(IDC_FILTER_URL, "");
    GetDlgItem(IDC_FILTER_URL)->EnableWindow(on);
    GetDlgItem(IDC_FILTER_URL_LABEL)->EnableWindow(on);
}

void COCSPSettingsDlg::ShowDetails() {
    const int selected = list_.GetCurSel();
    if (selected < 0) return;
    // The item data, not the list position, is the index into the certificates, since the two need
    // not agree.
    const ZUL_DATA_BLOB& certificate =
        entry_.Certificates().pListOfBlob[list_.GetItemData(selected)];
    SetDlgItemText(IDC_SIGNER_DETAILS, entry_.DescriptionOf(certificate).c_str());
}

void COCSPSettingsDlg::OnSelectionChange() { ShowDetails(); }

void COCSPSettingsDlg::OnMode() { ModeRule(); }

void COCSPSettingsDlg::OnFilter() { FilterRule(); }

void COCSPSettingsDlg::OnSendAll() { SendAllRule(); }

void COCSPSettingsDlg::Warn(UINT text) {
    const std::string message = LoadText(text);
    const std::string caption = LoadText(IDS_OCSP_SETTINGS);
    MessageBox(message.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
}

// Everything is checked before the record changes, so a refused OK leaves entry_ as it was and the
// dialog open. The first failed check alone is reported. Mode 1 with a certificate selected but
// neither box ticked gets the last warning, while mode 0 with neither box ticked passes.
void COCSPSettingsDlg::OnOK() {
    const bool sendAll = IsDlgButtonChecked(IDC_SEND_ALL) == BST_CHECKED;
    const bool useFilter = IsDlgButtonChecked(IDC_USE_FILTER) == BST_CHECKED;
    const std::string proxyUrl = ControlText(*this, IDC_PROXY_URL);
    const std::string filterUrl = ControlText(*this, IDC_FILTER_URL);
    const int mode = CheckedMode();
    const int selected = list_.GetCurSel();
    if (sendAll && proxyUrl.empty()) return Warn(IDS_ENTER_OCSP_VA_URL);
    if (useFilter && filterUrl.empty()) return Warn(IDS_ENTER_CERT_VA_URL);
    if (mode != 0 && selected < 0) return Warn(IDS_SELECT_CERTIFICATE);
    if (mode != 0 && !useFilter && !sendAll) return Warn(IDS_SELECT_VA_CHECKBOX);

    entry_.mode = static_cast<DWORD>(mode);
    entry_.proxyUrl = proxyUrl;
    entry_.filterUrl = filterUrl;
    entry_.sendAll = sendAll ? 1 : 0;
    entry_.useFilter = useFilter ? 1 : 0;
    // A selection can exist in mode 0 as well. The record then takes the certificate, but
    // UpdateRegistry stores an empty signer for that mode.
    if (selected >= 0) {
        // The chosen entry's own certificate, also among several of one subject.
        const ZUL_DATA_BLOB& certificate =
            entry_.Certificates().pListOfBlob[list_.GetItemData(selected)];
        entry_.signerCertificate.assign(certificate.pbData,
                                        certificate.pbData + certificate.cbData);
        CString text;
        list_.GetText(selected, text);
        entry_.signerSubject = static_cast<const char*>(text);
    }
    if (!entry_.UpdateRegistry()) {
        // A save that failed is told and the dialog stays.
        ShowInternalError(this, LoadText(IDS_OCSP_SETTINGS).c_str());
        return;
    }
    CDialog::OnOK();
}

}  // namespace qvt::zulcore
