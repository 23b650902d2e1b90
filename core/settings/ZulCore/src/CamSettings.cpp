/*
 * Loads the CAM connection settings from the registry into a dialog and writes them back at OK.
 * Opening the dialog reads the record and copies it to the controls; OK takes the controls back
 * into the same record, which trims its texts and stores them. The dialog closes once every value
 * is written.
 */
#include "CamSettings.h"

#include "Module.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "ui/cstring.h"
#include "win/reg_key.h"

namespace qvt::zulcore {
namespace {

std::string Trimmed(const std::string& text) {
    // Spaces alone are cut, so a tab stays. For "  a b " first is 2 and the last kept index is 4,
    // so 4 - 2 + 1 = 3 characters remain: "a b".
    const size_t first = text.find_first_not_of(' ');
    // A text of nothing but spaces ends here, before npos could enter the arithmetic.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string ControlText(const CWnd& dialog, int id) {
    CString text;
    dialog.GetDlgItemText(id, text);
    return static_cast<const char*>(text);
}

}  // namespace

void CCAMSettingsRegEntry::ReadRegistry() {
    win::RegKey key;
    const std::string path = std::string(kMainKey) + "\\" + kCamKey;
    if (key.Open(HKEY_CURRENT_USER, path.c_str(), KEY_READ) != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "No CAM settings stored: the defaults stand");
        return;
    }
    agencyId = key.ReadString("AA_ID").ValueOr(std::string());
    server = key.ReadString("ServerName").ValueOr(std::string());
    port = key.ReadString("PortNo").ValueOr(std::string());
    // A missing number keeps the value the record already holds, unlike the texts above.
    acesCheck = key.ReadDword("ACESCertCheck").ValueOr(acesCheck);
}

bool CCAMSettingsRegEntry::UpdateRegistry() {
    win::RegKey key;
    if (CreateUserKey(kCamKey, key) != ERROR_SUCCESS) return false;
    server = Trimmed(server);
    port = Trimmed(port);
    agencyId = Trimmed(agencyId);
    // Values written before a failing one stay: a failure at PortNo leaves the new ServerName
    // beside the old port.
    LONG error = key.WriteString("ServerName", server);
    if (error == ERROR_SUCCESS) error = key.WriteString("PortNo", port);
    if (error == ERROR_SUCCESS) error = key.WriteString("AA_ID", agencyId);
    if (error == ERROR_SUCCESS) error = key.WriteDword("ACESCertCheck", acesCheck);
    if (error != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "Could not save the CAM settings: %ld", static_cast<long>(error));
    }
    return error == ERROR_SUCCESS;
}

CCAMSettingsDlg::CCAMSettingsDlg(CWnd* parent) : CDialog(IDD_CAM_SETTINGS, parent) {}

BOOL CCAMSettingsDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    entry_.ReadRegistry();
    SetDlgItemText(IDC_CAM_SERVER, entry_.server.c_str());
    SetDlgItemText(IDC_CAM_PORT, entry_.port.c_str());
    SetDlgItemText(IDC_CAM_AA_ID, entry_.agencyId.c_str());
    CheckDlgButton(IDC_CAM_ACES, entry_.acesCheck != 0 ? BST_CHECKED : BST_UNCHECKED);
    return TRUE;
}

void CCAMSettingsDlg::OnOK() {
    entry_.acesCheck = IsDlgButtonChecked(IDC_CAM_ACES) == BST_CHECKED ? 1 : 0;
    entry_.server = ControlText(*this, IDC_CAM_SERVER);
    entry_.port = ControlText(*this, IDC_CAM_PORT);
    entry_.agencyId = ControlText(*this, IDC_CAM_AA_ID);
    if (!entry_.UpdateRegistry()) {
        // A save that failed is told and the dialog stays.
        ShowInternalError(this);
        return;
    }
    CDialog::OnOK();
}

}  // namespace qvt::zulcore
