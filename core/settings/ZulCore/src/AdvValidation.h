// "Advanced Validation Settings": the path-processing switches of certificate validation,
// the acceptable certificate policies ("InitialPolicy1" and on, at most ten, as the
// validation provider reads them) in HKEY_CURRENT_USER "Software\Quenda Technologies\quenda
// QVT", and the LDAP server CRLs are fetched from, in its "QVT Validation\crl" key. Saved at
// its own OK.
#pragma once

#include <string>
#include <vector>

#include "ui/afxwin.h"
#include "ui/cstring.h"
#include "win/types.h"

namespace qvt::zulcore {

inline constexpr char kCrlKey[] = "QVT Validation\\crl";

class CAdvValidationSettings : public CDialog {
    DECLARE_MESSAGE_MAP()

public:
    // The policies the list holds at most.
    static constexpr int kMaxPolicies = 10;

    explicit CAdvValidationSettings(CWnd* parent = nullptr);

    BOOL OnInitDialog() override;
    void OnOK() override;

    // Whether a text (already trimmed) is a policy OID: decimal digits and dots, neither
    // first nor last a dot.
    static bool IsPolicyOid(const std::string& text);

protected:
    void DoDataExchange(CDataExchange* dx) override;

    afx_msg void OnPolicyProcessing();
    afx_msg void OnAdd();
    afx_msg void OnRemove();
    afx_msg void OnHelp();

private:
    void ReadRegistry();
    bool UpdateRegistry() const;
    // The policy controls follow the policy processing box; Add also stops at a full list.
    void PolicyRule();

    DWORD ignoreBasicConstraints_ = 1;
    DWORD policyProcessing_ = 0;
    DWORD inhibitAnyPolicy_ = 0;
    DWORD explicitPolicy_ = 0;
    std::vector<std::string> policies_;
    std::string crlServer_;
    DWORD crlPort_ = 0;

    int ignoreBasicConstraintsBox_ = BST_CHECKED;
    int policyProcessingBox_ = BST_UNCHECKED;
    int inhibitAnyPolicyBox_ = BST_UNCHECKED;
    int explicitPolicyBox_ = BST_UNCHECKED;
    CString oid_;
    CString crlServerText_;
    CString crlPortText_;
    CListBox list_;
};

}  // namespace qvt::zulcore
