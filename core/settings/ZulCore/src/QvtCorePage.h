// "Basic Settings": the user's switches for the dialogs shown while signing and encrypting,
// secure deletion, the HTTP proxy and its authentication dialog, and the LDAP directory of
// recipients' certificates, in HKEY_CURRENT_USER "Software\Quenda Technologies\quenda QVT".
#pragma once

#include <string>

#include "ui/afxdlgs.h"
#include "win/types.h"

namespace qvt::zulcore {

// The page's settings record. The LDAP port is "none" (-1) when not set or out of range.
class CCoreRegEntry {
public:
    static constexpr long kNoPort = -1;
    // The stored form of the LDAP texts: at most this many characters.
    static constexpr size_t kLdapTextLimit = 259;

    // Every field keeps its default when the main key cannot be opened or a value is absent
    // or of another size.
    void ReadRegistry();
    // Writes every value again; false, and nothing written after the failing step, when the
    // key or a value cannot be written.
    bool UpdateRegistry() const;

    DWORD policySelection = 0;        // EnablePolicySelection
    DWORD profileSelection = 0;       // EnableProfileSelection
    DWORD signingPreferences = 0;     // EnableSigningPreferences: 0 never, 1 always, 2 if required
    DWORD encryptionPreferences = 0;  // EnableEncryptionPreferences
    DWORD secureDelete = 0;           // SecureDelete
    std::string httpProxy;            // "HTTP Proxy"
    std::string ldapServer;           // "LDAP Server"
    std::string ldapBaseDn;           // "LDAP Base DN"
    // A stored text too long to be shown stays stored unless a text was typed in its place.
    bool ldapServerTooLong = false;
    bool ldapBaseDnTooLong = false;
    DWORD ldapSecure = 0;         // "LDAP Secure"
    long ldapPort = kNoPort;      // "LDAP Port"
    bool proxyAuthDialog = true;  // while ProxyInfo does not exist
};

class CQvtCorePage : public CPropertyPage {
    DECLARE_MESSAGE_MAP()

public:
    CQvtCorePage();

    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnApply() override;
    BOOL OnSetActive() override;

protected:
    void DoDataExchange(CDataExchange* dx) override;

    afx_msg void OnModified();

private:
    // Record to controls (and, on an installation without public-key infrastructure, the
    // layout without the policy, profile and preference controls).
    void UpDateControls();
    // Controls to record.
    void ReadControls();

    CCoreRegEntry entry_;
    bool saved_ = true;
    int noPolicySelection_ = BST_CHECKED;
    int noProfileSelection_ = BST_CHECKED;
    int encryptionPreferences_ = BST_UNCHECKED;
    int signingPreferences_ = 0;
    int secureDelete_ = BST_UNCHECKED;
    int proxyAuthDialog_ = BST_CHECKED;
    int ldapSecure_ = BST_UNCHECKED;
    CString httpProxy_;
    CString ldapServer_;
    CString ldapBaseDn_;
};

}  // namespace qvt::zulcore
