/*
 * Edits the basic settings on a property page, with CCoreRegEntry holding the registry values and
 * CQvtCorePage the controls. Opening the page reads the registry into the record, copies the
 * record to the page's members and lets the data exchange move those to the controls. Applying
 * goes the other way: OnOK reads the controls into the record and saves it, and OnApply reports
 * the result through saved_. The LDAP port is moved by hand, outside the data exchange, because it
 * needs parsing and a range check.
 */
#include "QvtCorePage.h"

#include <cstdlib>

#include "Module.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "ui/cstring.h"
#include "ui/user.h"
#include "win/reg_key.h"

namespace qvt::zulcore {
namespace {

constexpr long kHighestPort = 65535;
// The port field is read from its first line, at most this many characters.
constexpr size_t kPortDigits = 10;

// The page's controls bound to the record's flags (checked or not) and their values.
struct Flag {
    // The value name is paired with a pointer to the record's field, so reading and writing run
    // over the same table and a new flag needs one row.
    const char* name;
    DWORD CCoreRegEntry::*field;
};
constexpr Flag kFlags[] = {
    {"EnablePolicySelection", &CCoreRegEntry::policySelection},
    {"EnableProfileSelection", &CCoreRegEntry::profileSelection},
    {"EnableSigningPreferences", &CCoreRegEntry::signingPreferences},
    {"EnableEncryptionPreferences", &CCoreRegEntry::encryptionPreferences},
    {"SecureDelete", &CCoreRegEntry::secureDelete},
};

// On an installation without public-key infrastructure: the controls hidden, and where the
// shred box and the proxy controls move (pixels of the page's client area).
constexpr int kPkiOnly[] = {IDC_NO_POLICY_SELECTION,  IDC_NO_PROFILE_SELECTION,
                            IDC_ENCRYPTION_PREFS,     IDC_SIGNING_PREFS_NEVER,
                            IDC_SIGNING_PREFS_ALWAYS, IDC_SIGNING_PREFS_IF_REQUIRED,
                            IDC_SIGNING_PREFS_GROUP};
struct Move {
    int control;
    RECT place;  // left, top, width, height
};
constexpr Move kNonPkiMoves[] = {
    {IDC_SHRED_FILES, {11, 90, 189, 25}},
    {IDC_HTTP_PROXY_LABEL, {11, 123, 59, 17}},
    {IDC_HTTP_PROXY, {70, 123, 250, 17}},
};

// A text of the LDAP settings: not read when longer than its stored form (*tooLong tells).
std::string ReadLdapText(const win::RegKey& key, const char* name, bool* tooLong) {
    // A text of 259 characters is returned; one of 260 gives an empty string with *tooLong set. An
    // absent value gives an empty string with *tooLong clear, which lets UpdateRegistry tell the
    // two cases apart.
    const win::RegValue<std::string> text = key.ReadString(name);
    *tooLong = text && text->size() > CCoreRegEntry::kLdapTextLimit;
    if (!text || *tooLong) return {};
    return *text;
}

// Maps everything outside 1 to 65535 to kNoPort: 389 stays 389, while 0, -5 and 65536 become -1.
long ValidPort(long port) {
    return port >= 1 && port <= kHighestPort ? port : CCoreRegEntry::kNoPort;
}

int Checked(bool on) { return on ? BST_CHECKED : BST_UNCHECKED; }

}  // namespace

void CCoreRegEntry::ReadRegistry() {
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kMainKey, KEY_READ) != ERROR_SUCCESS) {
        QVT_LOG_TRACE(kLogTag, "No basic settings stored: the defaults stand");
        return;
    }
    // ValueOr is given the field's present value, so a flag that cannot be read keeps its default.
    for (const Flag& flag : kFlags)
        this->*flag.field = key.ReadDword(flag.name).ValueOr(this->*flag.field);
    // Only the presence of ProxyInfo counts.
    proxyAuthDialog = key.ReadData("ProxyInfo").status == ERROR_FILE_NOT_FOUND;
    httpProxy = key.ReadString("HTTP Proxy").ValueOr(httpProxy);
    ldapServer = ReadLdapText(key, "LDAP Server", &ldapServerTooLong);
    ldapBaseDn = ReadLdapText(key, "LDAP Base DN", &ldapBaseDnTooLong);
    ldapSecure = key.ReadDword("LDAP Secure").ValueOr(ldapSecure);
    if (const win::RegValue<DWORD> port = key.ReadDword("LDAP Port")) {
        // Going through LONG makes a stored 0xFFFFFFFF read as -1, which is kNoPort. The range is
        // not checked here but in UpDateControls.
        ldapPort = static_cast<long>(static_cast<LONG>(*port));
    }
}

// Each step runs only while no earlier one has failed, so error keeps the first failure. The
// values are written one by one, without undoing those already stored.
bool CCoreRegEntry::UpdateRegistry() const {
    win::RegKey key;
    if (CreateUserKey(nullptr, key) != ERROR_SUCCESS) return false;
    LONG error = ERROR_SUCCESS;
    for (const Flag& flag : kFlags) {
        if (error == ERROR_SUCCESS) error = key.WriteDword(flag.name, this->*flag.field);
    }
    if (error == ERROR_SUCCESS) error = key.WriteString("HTTP Proxy", httpProxy);
    // A text that was too long to show (the page showed it empty) is left as it is stored
    // unless the user typed one.
    if (error == ERROR_SUCCESS && !(ldapServerTooLong && ldapServer.empty())) {
        error = key.WriteString("LDAP Server", ldapServer);
    }
    if (error == ERROR_SUCCESS && !(ldapBaseDnTooLong && ldapBaseDn.empty())) {
        error = key.WriteString("LDAP Base DN", ldapBaseDn);
    }
    if (error == ERROR_SUCCESS) error = key.WriteDword("LDAP Secure", ldapSecure);
    // A port that is not set leaves the stored one as it is.
    if (error == ERROR_SUCCESS && ldapPort != kNoPort) {
        error = key.WriteDword("LDAP Port", static_cast<DWORD>(ldapPort));
    }
    if (error == ERROR_SUCCESS) {
        // The existence of ProxyInfo is the setting: turning the dialog on deletes the value, and
        // a value already absent counts as success. Turning it off creates the value; its content
        // does not matter, because ReadRegistry looks only at whether it exists.
        if (proxyAuthDialog) {
            const LONG removed = key.DeleteValue("ProxyInfo");
            error = removed == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : removed;
        } else {
            error = key.WriteDword("ProxyInfo", 0);
        }
    }
    if (error != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "Could not save the basic settings: %ld", static_cast<long>(error));
    }
    return error == ERROR_SUCCESS;
}

BEGIN_MESSAGE_MAP(CQvtCorePage, CPropertyPage)
ON_BN_CLICKED(IDC_NO_POLICY_SELECTION, OnModified)
ON_BN_CLICKED(IDC_NO_PROFILE_SELECTION, OnModified)
ON_BN_CLICKED(IDC_ENCRYPTION_PREFS, OnModified)
ON_BN_CLICKED(IDC_SHRED_FILES, OnModified)
ON_BN_CLICKED(IDC_SIGNING_PREFS_NEVER, OnModified)
ON_BN_CLICKED(IDC_SIGNING_PREFS_ALWAYS, OnModified)
ON_BN_CLICKED(IDC_SIGNING_PREFS_IF_REQUIRED, OnModified)
ON_BN_CLICKED(IDC_PROXY_AUTH_DIALOG, OnModified)
ON_BN_CLICKED(IDC_LDAP_SSL, OnModified)
ON_BN_DOUBLECLICKED(IDC_LDAP_SSL, OnModified)
ON_EN_CHANGE(IDC_HTTP_PROXY, OnModified)
ON_EN_CHANGE(IDC_LDAP_SERVER, OnModified)
ON_EN_CHANGE(IDC_LDAP_BASE_DN, OnModified)
ON_EN_CHANGE(IDC_LDAP_PORT, OnModified)
END_MESSAGE_MAP()

CQvtCorePage::CQvtCorePage() : CPropertyPage(IDD_BASIC_SETTINGS) {}

void CQvtCorePage::DoDataExchange(CDataExchange* dx) {
    CPropertyPage::DoDataExchange(dx);
    DDX_Check(dx, IDC_NO_POLICY_SELECTION, noPolicySelection_);
    DDX_Check(dx, IDC_NO_PROFILE_SELECTION, noProfileSelection_);
    DDX_Check(dx, IDC_ENCRYPTION_PREFS, encryptionPreferences_);
    // The radio group is exchanged as a zero-based index from its first button, which matches the
    // stored 0, 1 and 2; -1 means that no button is checked.
    DDX_Radio(dx, IDC_SIGNING_PREFS_NEVER, signingPreferences_);
    DDX_Check(dx, IDC_SHRED_FILES, secureDelete_);
    DDX_Text(dx, IDC_HTTP_PROXY, httpProxy_);
    DDX_Check(dx, IDC_PROXY_AUTH_DIALOG, proxyAuthDialog_);
    DDX_Check(dx, IDC_LDAP_SSL, ldapSecure_);
    DDX_Text(dx, IDC_LDAP_SERVER, ldapServer_);
    DDX_Text(dx, IDC_LDAP_BASE_DN, ldapBaseDn_);
}

BOOL CQvtCorePage::OnInitDialog() {
    entry_.ReadRegistry();
    CPropertyPage::OnInitDialog();
    // Typing is held to the length that ReadLdapText accepts, so a text entered here can be shown
    // again the next time.
    for (const int edit : {IDC_LDAP_SERVER, IDC_LDAP_BASE_DN}) {
        GetDlgItem(edit)->SendMessage(EM_LIMITTEXT, CCoreRegEntry::kLdapTextLimit, 0);
    }
    UpDateControls();
    // Must follow UpDateControls, which for most settings only fills the members; the other way
    // round, the controls would show the members' earlier values.
    UpdateData(FALSE);
    return TRUE;
}

void CQvtCorePage::UpDateControls() {
    // The policy and profile boxes are worded the other way round from the record: a stored 0
    // gives a ticked box, and ReadControls turns a ticked box back into 0.
    noPolicySelection_ = Checked(entry_.policySelection == 0);
    noProfileSelection_ = Checked(entry_.profileSelection == 0);
    encryptionPreferences_ = Checked(entry_.encryptionPreferences != 0);
    secureDelete_ = Checked(entry_.secureDelete != 0);
    // The value is passed on unchecked. A stored 5 matches no button, comes back from the group as
    // -1, and ReadControls then leaves the 5 in the record.
    signingPreferences_ = static_cast<int>(entry_.signingPreferences);
    httpProxy_ = entry_.httpProxy.c_str();
    proxyAuthDialog_ = Checked(entry_.proxyAuthDialog);
    ldapSecure_ = Checked(entry_.ldapSecure != 0);
    ldapServer_ = entry_.ldapServer.c_str();
    ldapBaseDn_ = entry_.ldapBaseDn.c_str();

    // The record itself is corrected, so a port out of range is treated like one that is not set
    // and the field is left without a number.
    entry_.ldapPort = ValidPort(entry_.ldapPort);
    if (entry_.ldapPort != CCoreRegEntry::kNoPort) {
        SetDlgItemText(IDC_LDAP_PORT, std::to_string(entry_.ldapPort).c_str());
    }

    if (CheckNPKI() == 0) {
        // The controls are hidden, not destroyed, so the data exchange still finds them and their
        // values go through a save unchanged.
        for (const int control : kPkiOnly) GetDlgItem(control)->ShowWindow(SW_HIDE);
        for (const Move& move : kNonPkiMoves) {
            // The right and bottom members are passed as width and height: {11, 90, 189, 25}
            // reaches from x = 11 to x = 200.
            GetDlgItem(move.control)
                ->MoveWindow(move.place.left, move.place.top, move.place.right, move.place.bottom);
        }
    }
}

void CQvtCorePage::ReadControls() {
    // Brings the members up to date with the controls; the assignments below would otherwise store
    // what was last exchanged.
    UpdateData(TRUE);
    entry_.encryptionPreferences = encryptionPreferences_ == BST_CHECKED ? 1 : 0;
    entry_.policySelection = noPolicySelection_ == BST_CHECKED ? 0 : 1;
    entry_.profileSelection = noProfileSelection_ == BST_CHECKED ? 0 : 1;
    // A stored choice the group cannot show stays as it was.
    if (signingPreferences_ >= 0)
        entry_.signingPreferences = static_cast<DWORD>(signingPreferences_);
    entry_.secureDelete = secureDelete_ == BST_CHECKED ? 1 : 0;
    entry_.httpProxy = static_cast<const char*>(httpProxy_);
    entry_.proxyAuthDialog = proxyAuthDialog_ == BST_CHECKED;
    entry_.ldapServer = static_cast<const char*>(ldapServer_);
    entry_.ldapBaseDn = static_cast<const char*>(ldapBaseDn_);
    entry_.ldapSecure = ldapSecure_ == BST_CHECKED ? 1 : 0;

    CString field;
    GetDlgItemText(IDC_LDAP_PORT, field);
    std::string port(static_cast<const char*>(field));
    // Cuts at the first line break, then to ten characters. "389" followed by a line break and
    // "636" gives "389"; text without a line break passes whole, since find_first_of then returns
    // npos.
    port = port.substr(0, port.find_first_of("\r\n")).substr(0, kPortDigits);
    // strtol gives 0 for text without leading digits, and ValidPort turns that into kNoPort;
    // "389x" is read as 389. With kNoPort in the record, UpdateRegistry does not touch the stored
    // port.
    entry_.ldapPort =
        port.empty() ? CCoreRegEntry::kNoPort : ValidPort(std::strtol(port.c_str(), nullptr, 10));
}

// The base OnApply calls this method, which can't return a result, so the outcome is left in
// saved_.
void CQvtCorePage::OnOK() {
    ReadControls();
    saved_ = entry_.UpdateRegistry();
    CPropertyPage::OnOK();
}

BOOL CQvtCorePage::OnApply() {
    // The base call has to come first in the condition: it runs OnOK, and only then does saved_
    // tell about this save.
    if (CPropertyPage::OnApply() && saved_) return TRUE;
    // A save that failed is told and the page stays.
    ShowInternalError(this);
    // Marks the page as changed so that Apply stays available for another try.
    SetModified();
    return FALSE;
}

BOOL CQvtCorePage::OnSetActive() {
    // Set on every activation, so that help opened from this page leads to its own topic after
    // another page has been active.
    SetHelpContext(kHelpBasicSettings);
    return CPropertyPage::OnSetActive();
}

void CQvtCorePage::OnModified() { SetModified(); }

}  // namespace qvt::zulcore
