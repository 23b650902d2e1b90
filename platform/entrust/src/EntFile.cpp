// The toolkit's classes over the profile reader, the INI settings, the login prompt and the
// directory searches.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "Directory.h"
#include "EntProfileDesk/CertNames.h"
#include "LoginPrompt.h"
#include "Profile.h"
#include "Settings.h"
#include "entrust/entapi.h"
#include "log/QvtLog.h"
#include "win/guard.h"
#include "win/secret.h"
#include "win/strings.h"

namespace {

constexpr char kLogTag[] = QVT_LOG_TAG;
constexpr qvt::win::GuardCodes<short> kGuard{ENT_INTERNAL_ERROR, ENT_INTERNAL_ERROR,
                                             LogGuardFailure<kLogTag>};

// The codes that RemoveWarning turns into ENT_SUCCESS. A new warning has to be added here as well,
// or RemoveWarning passes it through like an error.
constexpr short kWarnings[] = {ENT_WARN_CERT_EXPIRES_SOON, ENT_WARN_ENC_CERT_EXPIRES_SOON,
                               ENT_WARN_CA_CERT_EXPIRES_SOON, ENT_WARN_RECIPIENTS_REJECTED,
                               ENT_WARN_OFFLINE_LOGIN};

// The toolkit's names of its algorithm numbers.
constexpr const char* kAlgorithmNames[] = {"CAST",    "DES",     "CAST-128",   "CAST-80",
                                           "CAST-64", "CAST-40", "TRIPLE DES", "RC2",
                                           "RC2-128", "RC2-40",  "IDEA",       "AES"};

// Each EntFile constructor calls this, but call_once lets the settings be read once per process,
// also when several threads construct objects at the same time.
void StartLogging() {
    static std::once_flag once;
    std::call_once(once, [] { LogReadSettings(); });
}

// Stores the bytes even when they are empty, so on ENT_NO_CERTIFICATE the target holds no leftover
// certificate from an earlier call.
short CopyCertificate(const std::vector<unsigned char>& der, EntCertificate& certificate) {
    certificate.SetDer(der);
    return der.empty() ? ENT_NO_CERTIFICATE : ENT_SUCCESS;
}

}  // namespace

// The data behind one EntFile, allocated separately so that its address stays fixed: g_sessions
// keeps that address from a successful login until the destructor removes it.
struct EntFile::State {
    std::string profile;
    std::string iniFile;
    int form = 0;
    short error = ENT_SUCCESS;
    bool loggedIn = false;
    // Set apart from loggedIn, because the directory and settings queries need only the INI file
    // and also work when the login failed or was never tried.
    bool settingsRead = false;
    qvt::entkit::Settings settings;
    qvt::entkit::Profile certificates;
    qvt::win::SecretString password;  // kept for the silent logins of later objects
};

namespace {

// The logged-in objects of the process: the session that a silent login joins.
std::mutex g_sessionLock;
// In order of login, latest last, and guarded by g_sessionLock. The pointers are not owned; each
// must be removed before its State is destroyed.
std::vector<const EntFile::State*> g_sessions;

// The profile and password of the latest live login with the same INI file.
bool JoinSession(const std::string& iniFile, std::string& profile,
                 qvt::win::SecretString& password) {
    // Held until the profile and password are copied, since the destructor of the other object
    // needs the same lock before its State can go away.
    const std::lock_guard<std::mutex> lock(g_sessionLock);
    // Walks backwards so that the latest login wins. With logins A and B on the same INI file, B's
    // profile is taken; once B is destroyed, A's is. The INI paths are compared as text without
    // regard to case, so two spellings of one path count as different files.
    for (auto it = g_sessions.rbegin(); it != g_sessions.rend(); ++it) {
        if (qvt::win::EqualsNoCase((*it)->iniFile, iniFile)) {
            profile = (*it)->profile;
            password = (*it)->password.Clone();
            return true;
        }
    }
    return false;
}

// Only one code can be returned, so the order sets the priority: the signing certificate, then the
// encryption certificate, then the issuer, and last the missing directory server. A profile with
// both user certificates near their end reports only ENT_WARN_CERT_EXPIRES_SOON.
short FirstWarning(const EntFile::State& state) {
    if (state.certificates.signingExpiresSoon) return ENT_WARN_CERT_EXPIRES_SOON;
    if (state.certificates.encryptionExpiresSoon) return ENT_WARN_ENC_CERT_EXPIRES_SOON;
    if (state.certificates.issuerExpiresSoon) return ENT_WARN_CA_CERT_EXPIRES_SOON;
    if (state.settings.server.empty()) return ENT_WARN_OFFLINE_LOGIN;
    return ENT_SUCCESS;
}

// Picks the source of the credentials, then reads the profile with them. A given password is used
// directly. Without one, an empty profile path means a silent login that joins an existing
// session, and a given path brings up the prompt. The result may be a warning although the login
// succeeded, so callers must not take each nonzero code for a failure.
short LogIn(EntFile::State& state, const char* password) {
    qvt::win::SecretString secret(password != nullptr ? password : "");
    if (secret.empty()) {
        if (state.profile.empty()) {
            if (!JoinSession(state.iniFile, state.profile, secret)) {
                return ENT_SILENT_LOGIN_FAILED;
            }
        } else if (!qvt::entkit::AskLogin(state.profile, secret)) {
            return ENT_LOGIN_CANCELLED;
        }
    }
    // A joined session is not taken on trust: the profile file is opened again with the copied
    // password, so a file that has since been moved or given another password fails here.
    const short read =
        qvt::entkit::ReadProfileFile(state.profile, secret, std::time(nullptr), state.certificates);
    if (read != ENT_SUCCESS) return read;
    // The password and the flag are set before the State is put in g_sessions, because from then
    // on another thread may copy them from it.
    state.password = std::move(secret);
    state.loggedIn = true;
    {
        const std::lock_guard<std::mutex> lock(g_sessionLock);
        g_sessions.push_back(&state);
    }
    return FirstWarning(state);
}

}  // namespace

// ---- GString -------------------------------------------------------------------------------

int GString::CompareNoCase(const char* other) const {
    return strcasecmp(text_.c_str(), other != nullptr ? other : "");
}

// Returns the position of the first match or -1. A null part is treated as the empty string, which
// is found at position 0.
int GString::Find(const char* part) const {
    const size_t at = text_.find(part != nullptr ? part : "");
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

// ---- EntCertificate ------------------------------------------------------------------------

short EntCertificate::GetCertificate(BinData& der, int) const {
    if (der_.empty()) return ENT_NO_CERTIFICATE;
    der.Assign(der_.data(), static_cast<uint32_t>(der_.size()));
    return ENT_SUCCESS;
}

// The text is built in a local and assigned only at the end, so the caller's issuer keeps its old
// value when there is no certificate or it cannot be read.
short EntCertificate::GetIssuer(GString& issuer) const {
    return qvt::win::Guard(kGuard, [&]() -> short {
        std::string serial;
        std::string text;
        if (der_.empty()) return ENT_NO_CERTIFICATE;
        if (!qvt::entprofile::GetIssuerAndSerialTexts(static_cast<DWORD>(der_.size()), der_.data(),
                                                      serial, text)) {
            return ENT_NO_CERTIFICATE;
        }
        issuer = GString(std::move(text));
        return ENT_SUCCESS;
    });
}

// Gives the serial number as text, not as the raw bytes of the integer. GetSerialNumber builds on
// this and relies on the terminator being included.
short EntCertificate::GetLongSerialNumber(BinData& serial) const {
    return qvt::win::Guard(kGuard, [&]() -> short {
        std::string text;
        std::string issuer;
        if (der_.empty() ||
            !qvt::entprofile::GetIssuerAndSerialTexts(static_cast<DWORD>(der_.size()), der_.data(),
                                                      text, issuer) ||
            text.empty()) {
            return ENT_NO_CERTIFICATE;
        }
        // Read as a C string by its callers: the terminator belongs to the buffer.
        serial.Assign(reinterpret_cast<const unsigned char*>(text.c_str()),
                      static_cast<uint32_t>(text.size() + 1));
        return ENT_SUCCESS;
    });
}

short EntCertificate::GetSerialNumber(unsigned long& serial) const {
    BinData text;
    const short result = GetLongSerialNumber(text);
    if (result != ENT_SUCCESS) return result;
    std::string digits(static_cast<const char*>(text));
    // Strips leading zeros so that padding does not count towards the length: "0000A1" becomes
    // "A1", which yields 161. For "00" the search finds nothing and min limits the count to the
    // size, which leaves an empty string and the serial 0.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    // Eight hex digits are 32 bits, all that an unsigned long holds on Windows. Longer serials are
    // refused rather than cut off; GetLongSerialNumber delivers those.
    if (digits.size() > 8) return ENT_INVALID_ARGUMENT;
    serial = digits.empty() ? 0 : std::stoul(digits, nullptr, 16);
    return ENT_SUCCESS;
}

// ---- Names ---------------------------------------------------------------------------------

short EntrustName::GetEncryptionCertificate(EntCertificate& cert) const {
    return CopyCertificate(certificate, cert);
}

short EntrustNameList::GetUniqueName(int index, GString& name) const {
    // Valid indexes run from 0 to GetNumberOfNames() - 1, so an empty list refuses each index and
    // leaves the name untouched.
    if (index < 0 || index >= GetNumberOfNames()) return ENT_INVALID_ARGUMENT;
    name = GString(names_[static_cast<size_t>(index)].uniqueName);
    return ENT_SUCCESS;
}

short EntrustNameList::GetEntrustName(int index, EntrustName& name) const {
    if (index < 0 || index >= GetNumberOfNames()) return ENT_INVALID_ARGUMENT;
    name = names_[static_cast<size_t>(index)];
    return ENT_SUCCESS;
}

// ---- EntFile -------------------------------------------------------------------------------

EntFile::EntFile(const char* profile, const char* password, const char* iniFile, int flag)
    : state_(std::make_unique<State>()) {
    StartLogging();
    state_->profile = profile != nullptr ? profile : "";
    state_->iniFile = iniFile != nullptr ? iniFile : "";
    state_->form = flag;
    // A constructor has no return value, so the outcome is kept for GetConstructorError. The
    // object exists even after a failure, and its methods check settingsRead or loggedIn for
    // themselves.
    state_->error = qvt::win::Guard(kGuard, [&]() -> short {
        state_->settingsRead = qvt::entkit::ReadSettings(state_->iniFile, state_->settings);
        if (!state_->settingsRead) return ENT_INI_UNREADABLE;
        // With a nonzero flag the object only carries the INI settings: the password is ignored,
        // no prompt appears and the object does not join g_sessions.
        if (flag != 0) return ENT_SUCCESS;
        return LogIn(*state_, password);
    });
    QVT_LOG_TRACE(kLogTag, "EntFile %s with %s, form %d: %d", state_->profile.c_str(),
                  state_->iniFile.c_str(), flag, state_->error);
}

EntFile::~EntFile() {
    // Waits for a JoinSession that may be reading this State right now. The entry is gone before
    // the state_ member is destroyed; for an object that never logged in, the erase removes
    // nothing.
    const std::lock_guard<std::mutex> lock(g_sessionLock);
    g_sessions.erase(std::remove(g_sessions.begin(), g_sessions.end(), state_.get()),
                     g_sessions.end());
}

short EntFile::GetConstructorError() const { return state_->error; }

short EntFile::QueryCurrentProfile(GString& profile) const {
    profile = GString(state_->profile);
    return ENT_SUCCESS;
}

short EntFile::QueryCurrentIniFile(GString& iniFile) const {
    iniFile = GString(state_->iniFile);
    return ENT_SUCCESS;
}

short EntFile::IsLoggedIn(int& loggedIn) const {
    loggedIn = state_->loggedIn ? 1 : 0;
    return ENT_SUCCESS;
}

short EntFile::GetUserVerificationCertificate(EntCertificate& certificate) const {
    // Cleared before the login check, so a caller that ignores the return code does not go on with
    // the certificate of an earlier call.
    certificate.Reset();
    if (!state_->loggedIn) return ENT_NOT_LOGGED_IN;
    return CopyCertificate(state_->certificates.signing, certificate);
}

short EntFile::GetUserEncryptionCertificate(EntCertificate& certificate) const {
    certificate.Reset();
    if (!state_->loggedIn) return ENT_NOT_LOGGED_IN;
    return CopyCertificate(state_->certificates.encryption, certificate);
}

short EntFile::GetIssuerVerificationCertificate(EntCertificate& certificate) const {
    certificate.Reset();
    if (!state_->loggedIn) return ENT_NOT_LOGGED_IN;
    return CopyCertificate(state_->certificates.issuer, certificate);
}

// Searches the directory, adds the user's own certificate on request, and moves the hits into
// names. The list is cleared first, so it is empty after a failed search. No login is needed
// except for adding the own certificate.
short EntFile::DirectorySearch(const char* filter, const char* base, const char* attribute,
                               EntrustNameList& names, SEARCH_LOCATION location,
                               SEARCH_DEPTH depth) {
    return qvt::win::Guard(kGuard, [&]() -> short {
        names.Clear();
        if (!state_->settingsRead) return ENT_INI_UNREADABLE;
        const std::string text = filter != nullptr ? filter : "";
        // With the attribute "gn" the filter is not LDAP syntax but a unique name. The directory
        // is then asked for all entries under the base, and the comparison is made here in the
        // loop over found.
        const bool addressBook = attribute != nullptr && strcasecmp(attribute, "gn") == 0;
        qvt::entkit::DirectoryQuery query;
        query.filter = addressBook ? std::string() : text;
        // A null or empty base falls back to the search base of the INI file.
        query.base = base != nullptr && *base != '\0' ? base : state_->settings.searchBase;
        query.oneLevel = depth == SEARCH_ONE_LEVEL;
        std::vector<EntrustName> found;
        const short result = qvt::entkit::SearchCertificates(state_->settings, query, found);
        if (result != ENT_SUCCESS) return result;
        if (location == SEARCH_DIRECTORY_AND_USER && state_->loggedIn) {
            const std::vector<unsigned char>& own = state_->certificates.encryption;
            // The own certificate may already have come from the directory; comparing the full DER
            // bytes keeps it from being listed twice.
            if (std::none_of(found.begin(), found.end(),
                             [&](const EntrustName& name) { return name.certificate == own; })) {
                EntrustName user;
                user.certificate = own;
                std::string serial;
                std::string issuer;
                qvt::entprofile::GetSrNoNIssuerName(static_cast<DWORD>(own.size()), own.data(),
                                                    serial, issuer, user.uniqueName);
                found.push_back(std::move(user));
            }
        }
        // The name test runs after the user's entry was added, so that entry has to match as well.
        // For "Ann Lee", an entry "ann lee" is kept and "Ann Lee 2" is dropped; an empty text
        // keeps each entry.
        for (EntrustName& name : found) {
            if (addressBook && !text.empty() && !qvt::win::EqualsNoCase(name.uniqueName, text)) {
                continue;
            }
            names.Add(std::move(name));
        }
        // SearchCertificates reports success also without hits; the empty list becomes
        // ENT_NOT_FOUND only here, after the name test.
        return names.GetNumberOfNames() > 0 ? ENT_SUCCESS : ENT_NOT_FOUND;
    });
}

short EntFile::GetSearchBase(GString& base) const {
    if (!state_->settingsRead) return ENT_INI_UNREADABLE;
    base = GString(state_->settings.searchBase);
    return ENT_SUCCESS;
}

// Splits names in two by whether an entry carries a certificate; expiry and issuer are not
// examined. Entries without one are appended to rejected, which is not cleared first, and names
// keeps the others in their order.
short EntFile::ValidateRecipients(EntrustNameList& names, EntrustNameList& rejected) const {
    return qvt::win::Guard(kGuard, [&]() -> short {
        EntrustNameList kept;
        bool anyRejected = false;
        for (int i = 0; i < names.GetNumberOfNames(); ++i) {
            EntrustName name;
            names.GetEntrustName(i, name);
            if (name.certificate.empty()) {
                rejected.Add(std::move(name));
                anyRejected = true;
            } else {
                kept.Add(std::move(name));
            }
        }
        names = std::move(kept);
        return anyRejected ? ENT_WARN_RECIPIENTS_REJECTED : ENT_SUCCESS;
    });
}

short EntFile::GetLoginInformation(LOGIN_INFO item, GString* text) const {
    if (text == nullptr) return ENT_INVALID_ARGUMENT;
    if (!state_->settingsRead) return ENT_INI_UNREADABLE;
    // Stays null for an item other than the two below, which then gives the same code as a setting
    // absent from the INI file.
    const std::optional<std::string>* value = nullptr;
    if (item == LOGIN_INFO_BULK_ALGORITHMS) value = &state_->settings.bulkAlgorithms;
    if (item == LOGIN_INFO_SIGNING_ALGORITHMS) value = &state_->settings.signingAlgorithms;
    if (value == nullptr || !value->has_value()) return ENT_NO_LOGIN_INFORMATION;
    *text = GString(**value);
    return ENT_SUCCESS;
}

short EntFile::GetUpperAlgorithmEnum(ENCRYPTION_ALGORITHM& highest) const {
    if (!state_->settingsRead) return ENT_INI_UNREADABLE;
    highest = static_cast<ENCRYPTION_ALGORITHM>(state_->settings.highestAlgorithm);
    return ENT_SUCCESS;
}

short EntFile::GetAlgorithmAvailability(ENCRYPTION_ALGORITHM algorithm, int& available,
                                        GString& name) const {
    available = 0;
    if (!state_->settingsRead) return ENT_INI_UNREADABLE;
    const int number = static_cast<int>(algorithm);
    // The name table and the configured maximum both limit the number. With a highest algorithm of
    // 6, number 6 gives "TRIPLE DES", while 7 is refused although the table has a name for it.
    if (number < 0 || number >= static_cast<int>(std::size(kAlgorithmNames)) ||
        number > state_->settings.highestAlgorithm) {
        return ENT_INVALID_ARGUMENT;
    }
    name = GString(kAlgorithmNames[number]);
    const auto& listed = state_->settings.availableAlgorithms;
    // Without a list in the INI file, each algorithm up to the maximum is available. With the list
    // {1, 6}, number 3 still returns ENT_SUCCESS and its name, but available is 0.
    available = !listed || std::find(listed->begin(), listed->end(), number) != listed->end();
    return ENT_SUCCESS;
}

short EntFile::IsDSAUser(int& dsaUser) const {
    if (!state_->settingsRead) return ENT_INI_UNREADABLE;
    // A value in the INI file takes precedence; the kind of the profile's private key decides only
    // when the setting is absent. IsECDSAUser follows the same rule.
    dsaUser = state_->settings.dsaUser.value_or(
        state_->certificates.key == qvt::entkit::KeyKind::Dsa ? 1 : 0);
    return ENT_SUCCESS;
}

short EntFile::IsECDSAUser(int& ecdsaUser) const {
    if (!state_->settingsRead) return ENT_INI_UNREADABLE;
    ecdsaUser = state_->settings.ecdsaUser.value_or(
        state_->certificates.key == qvt::entkit::KeyKind::Ecdsa ? 1 : 0);
    return ENT_SUCCESS;
}

// ---- Free functions ------------------------------------------------------------------------

short RemoveWarning(short code) {
    // Lets a caller test for ENT_SUCCESS alone: ENT_WARN_OFFLINE_LOGIN becomes ENT_SUCCESS, while
    // ENT_BAD_PASSWORD comes back unchanged.
    return std::find(std::begin(kWarnings), std::end(kWarnings), code) != std::end(kWarnings)
               ? ENT_SUCCESS
               : code;
}

short GetNumberOfTokenProfiles(const char* iniFile, int& count) {
    return qvt::win::Guard(kGuard, [&]() -> short {
        // Set before the INI file is read, so the count is 0 when that fails.
        count = 0;
        qvt::entkit::Settings settings;
        if (!qvt::entkit::ReadSettings(iniFile != nullptr ? iniFile : "", settings)) {
            return ENT_INI_UNREADABLE;
        }
        count = static_cast<int>(settings.tokenProfiles.size());
        return ENT_SUCCESS;
    });
}

short GetTokenProfileName(const char* iniFile, int index, GString& name) {
    return qvt::win::Guard(kGuard, [&]() -> short {
        // The INI file is read anew on each call. If it changes after GetNumberOfTokenProfiles, an
        // index that was valid then may be refused or name another profile.
        qvt::entkit::Settings settings;
        if (!qvt::entkit::ReadSettings(iniFile != nullptr ? iniFile : "", settings)) {
            return ENT_INI_UNREADABLE;
        }
        if (index < 0 || index >= static_cast<int>(settings.tokenProfiles.size())) {
            return ENT_INVALID_ARGUMENT;
        }
        name = GString(settings.tokenProfiles[static_cast<size_t>(index)]);
        return ENT_SUCCESS;
    });
}
