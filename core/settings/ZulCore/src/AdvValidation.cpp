#include "AdvValidation.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "Module.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "ui/user.h"
#include "win/reg_key.h"

namespace qvt::zulcore {
namespace {

// A policy value is read from a buffer of this many bytes, its terminator included.
constexpr size_t kPolicyBuffer = 128;
// The CRL server is read with at most this many characters.
constexpr size_t kServerLimit = 255;
constexpr DWORD kDefaultLdapPort = 389;

std::string PolicyValueName(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "InitialPolicy%d", number);
    return name;
}

int Checked(DWORD on) { return on != 0 ? BST_CHECKED : BST_UNCHECKED; }
DWORD Flag(int check) { return check == BST_CHECKED ? 1 : 0; }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The port typed: its decimal value, 0 when empty or not a number.
DWORD PortOf(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    return value > 0xFFFFFFFFul ? 0 : static_cast<DWORD>(value);
}

}  // namespace

BEGIN_MESSAGE_MAP(CAdvValidationSettings, CDialog)
ON_BN_CLICKED(IDC_POLICY_PROCESSING, OnPolicyProcessing)
ON_BN_CLICKED(IDC_POLICY_ADD, OnAdd)
ON_BN_CLICKED(IDC_POLICY_REMOVE, OnRemove)
ON_BN_CLICKED(IDC_ADVANCED_HELP, OnHelp)
END_MESSAGE_MAP()

CAdvValidationSettings::CAdvValidationSettings(CWnd* parent)
    : CDialog(IDD_ADVANCED_VALIDATION, parent) {}

bool CAdvValidationSettings::IsPolicyOid(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos &&
           text.front() != '.' && text.back() != '.';
}

void CAdvValidationSettings::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Check(dx, IDC_IGNORE_BASIC_CONSTRAINTS, ignoreBasicConstraintsBox_);
    DDX_Check(dx, IDC_POLICY_PROCESSING, policyProcessingBox_);
    DDX_Check(dx, IDC_EXPLICIT_POLICY, explicitPolicyBox_);
    DDX_Check(dx, IDC_INHIBIT_ANY_POLICY, inhibitAnyPolicyBox_);
    DDX_Text(dx, IDC_POLICY_OID, oid_);
    DDX_Text(dx, IDC_CRL_SERVER, crlServerText_);
    DDX_Text(dx, IDC_CRL_PORT, crlPortText_);
    DDX_Control(dx, IDC_POLICY_LIST, list_);
}

void CAdvValidationSettings::ReadRegistry() {
    win::RegKey main;
    if (main.Open(HKEY_CURRENT_USER, kMainKey, KEY_READ) == ERROR_SUCCESS) {
        ignoreBasicConstraints_ =
            main.ReadDword("IgnoreBasicConstraints").ValueOr(ignoreBasicConstraints_);
        policyProcessing_ = main.ReadDword("EnablePolicyProcessing").ValueOr(policyProcessing_);
        inhibitAnyPolicy_ = main.ReadDword("InhibitAnyPolicy").ValueOr(inhibitAnyPolicy_);
        explicitPolicy_ = main.ReadDword("ExplicitPolicy").ValueOr(explicitPolicy_);
        // A missing number is passed over; reading goes on with the next.
        for (int n = 1; n <= kMaxPolicies; ++n) {
            const win::RegValue<std::string> oid = main.ReadString(PolicyValueName(n).c_str());
            if (oid && !oid->empty() && oid->size() < kPolicyBuffer) policies_.push_back(*oid);
        }
    }
    win::RegKey crl;
    const std::string crlPath = std::string(kMainKey) + "\\" + kCrlKey;
    if (crl.Open(HKEY_CURRENT_USER, crlPath.c_str(), KEY_READ) == ERROR_SUCCESS) {
        const win::RegValue<std::string> server = crl.ReadString("ServerName");
        if (server && server->size() <= kServerLimit) {
            crlServer_ = *server;
            crlPort_ = crl.ReadDword("PortNumber").ValueOr(kDefaultLdapPort);
        }
    }
}

BOOL CAdvValidationSettings::OnInitDialog() {
    CDialog::OnInitDialog();
    ReadRegistry();
    ignoreBasicConstraintsBox_ = Checked(ignoreBasicConstraints_);
    policyProcessingBox_ = Checked(policyProcessing_);
    inhibitAnyPolicyBox_ = Checked(inhibitAnyPolicy_);
    explicitPolicyBox_ = Checked(explicitPolicy_);
    crlServerText_ = crlServer_.c_str();
    crlPortText_ = crlPort_ != 0 ? std::to_string(crlPort_).c_str() : "";
    CListBox* list = &list_;
    for (const std::string& oid : policies_) list->AddString(oid.c_str());
    if (list->GetCount() > 0) list->SetCurSel(0);
    PolicyRule();
    UpdateData(FALSE);
    return TRUE;
}

void CAdvValidationSettings::PolicyRule() {
    const BOOL on = policyProcessingBox_ == BST_CHECKED;
    for (const int control : {IDC_POLICY_OID, IDC_INHIBIT_ANY_POLICY, IDC_EXPLICIT_POLICY,
                              IDC_POLICY_REMOVE, IDC_POLICY_LIST, IDC_POLICY_LIST_LABEL}) {
        GetDlgItem(control)->EnableWindow(on);
    }
    GetDlgItem(IDC_POLICY_ADD)->EnableWindow(on && list_.GetCount() < kMaxPolicies);
}

void CAdvValidationSettings::OnPolicyProcessing() {
    UpdateData(TRUE);
    PolicyRule();
    UpdateData(FALSE);
}

void CAdvValidationSettings::OnAdd() {
    UpdateData(TRUE);
    oid_.Trim();
    const std::string oid = static_cast<const char*>(oid_);
    if (oid.empty()) return;
    if (!IsPolicyOid(oid)) {
        const std::string text = LoadText(IDS_BAD_POLICY_FORMAT);
        MessageBox(text.c_str(), nullptr, MB_OK | MB_ICONERROR);
        return;
    }
    CListBox* list = &list_;
    if (list->GetCount() >= kMaxPolicies) return;
    for (int i = 0; i < list->GetCount(); ++i) {
        CString listed;
        list->GetText(i, listed);
        if (SameIgnoringCase(static_cast<const char*>(listed), oid)) return;
    }
    list->SetCurSel(list->AddString(oid.c_str()));
    PolicyRule();
    UpdateData(FALSE);
}

void CAdvValidationSettings::OnRemove() {
    CListBox* list = &list_;
    const int selected = list->GetCurSel();
    if (selected < 0) return;
    list->DeleteString(static_cast<UINT>(selected));
    if (list->GetCount() > 0) list->SetCurSel(selected > 0 ? selected - 1 : 0);
    PolicyRule();
}

void CAdvValidationSettings::OnHelp() {
    SetHelpContext(kHelpAdvancedValidation);
    ShowHelp();
}

bool CAdvValidationSettings::UpdateRegistry() const {
    win::RegKey main;
    if (CreateUserKey(nullptr, main) != ERROR_SUCCESS) return false;
    LONG error = main.WriteDword("IgnoreBasicConstraints", ignoreBasicConstraints_);
    if (error == ERROR_SUCCESS)
        error = main.WriteDword("EnablePolicyProcessing", policyProcessing_);
    if (error == ERROR_SUCCESS) error = main.WriteDword("InhibitAnyPolicy", inhibitAnyPolicy_);
    if (error == ERROR_SUCCESS) error = main.WriteDword("ExplicitPolicy", explicitPolicy_);
    for (int n = 1; n <= kMaxPolicies && error == ERROR_SUCCESS; ++n) {
        const LONG removed = main.DeleteValue(PolicyValueName(n).c_str());
        if (removed != ERROR_FILE_NOT_FOUND) error = removed;
    }
    for (size_t i = 0; i < policies_.size() && error == ERROR_SUCCESS; ++i) {
        error = main.WriteString(PolicyValueName(static_cast<int>(i) + 1).c_str(), policies_[i]);
    }
    win::RegKey crl;
    if (error == ERROR_SUCCESS && !crlServer_.empty()) {
        error = CreateUserKey(kCrlKey, crl);
        if (error == ERROR_SUCCESS) error = crl.WriteString("ServerName", crlServer_);
        if (error == ERROR_SUCCESS) error = crl.WriteDword("PortNumber", crlPort_);
    } else if (error == ERROR_SUCCESS) {
        const std::string crlPath = std::string(kMainKey) + "\\" + kCrlKey;
        // Without the key there is no server to forget.
        if (crl.Open(HKEY_CURRENT_USER, crlPath.c_str(), KEY_SET_VALUE) == ERROR_SUCCESS) {
            for (const char* name : {"ServerName", "PortNumber"}) {
                const LONG removed = crl.DeleteValue(name);
                if (removed != ERROR_FILE_NOT_FOUND && error == ERROR_SUCCESS) error = removed;
            }
        }
    }
    if (error != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "Could not save the advanced validation settings: %ld",
                      static_cast<long>(error));
    }
    return error == ERROR_SUCCESS;
}

void CAdvValidationSettings::OnOK() {
    UpdateData(TRUE);
    ignoreBasicConstraints_ = Flag(ignoreBasicConstraintsBox_);
    policyProcessing_ = Flag(policyProcessingBox_);
    inhibitAnyPolicy_ = Flag(inhibitAnyPolicyBox_);
    explicitPolicy_ = Flag(explicitPolicyBox_);
    crlServer_ = static_cast<const char*>(crlServerText_);
    crlPort_ = PortOf(static_cast<const char*>(crlPortText_));
    policies_.clear();
    CListBox* list = &list_;
    for (int i = 0; i < list->GetCount(); ++i) {
        CString listed;
        list->GetText(i, listed);
        policies_.emplace_back(static_cast<const char*>(listed));
    }
    if (!UpdateRegistry()) {
        // A save that failed is told and the dialog stays.
        ShowInternalError(this);
        return;
    }
    CDialog::OnOK();
}

}  // namespace qvt::zulcore
