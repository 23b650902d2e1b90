/*
 * Carries out the toolkit work of the profile manager: logging in, reading a profile's
 * certificates, searching the directory and letting the user choose files. An operation first
 * looks for the profile in the shared list of logged-in objects; logins append to that list, while
 * searches fall back on a temporary object that goes when they end. Judged toolkit calls leave
 * their code in the shared last error, and the functions turn it into a result code. For a search,
 * a subject name becomes a filter, the directory answers with candidates, and their encoded bytes
 * are compared with the wanted subject or issuer and serial number.
 */
#include "ToolkitOps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <utility>

#include "asnkit/owners.h"
#include "asnkit_schema/InformationFramework.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "regkit/regkit.h"
#include "res/resources.h"
#include "ui/afxdlgs.h"
#include "ui/user.h"
#include "win/memory.h"
#include "win/module.h"
#include "win/path_text.h"
#include "win/strings.h"
#include "win/paths.h"

namespace qvt::entprofile {

namespace {

namespace ifw = asnkit::schema::InformationFramework;
using DecodedName = asnkit::Decoded<ifw::Name, AUT_X501_Name>;

// The toolkit's code of a search that found nothing.
constexpr short kNothingFound = -498;
// The toolkit's code of a silent login without a session to join.
constexpr short kSilentLoginFailed = -8598;
// The name buffer of the file dialog.
constexpr DWORD kNameBufferSize = 1024;
// The bytes of a chosen INI file that must hold the Entrust section.
constexpr size_t kIniHeadSize = 260;

// A text the toolkit left null matches nothing.
bool SameText(const std::string& a, const char* b) {
    return b != nullptr && win::EqualsNoCase(a, b);
}

// The object that an operation works with: the profile's logged-in object, or a temporary
// object of its own that goes with it.
class WorkingObject {
public:
    // False when a temporary object cannot be made.
    bool Take(const EntrustProfile& profile, int form) {
        // A logged-in object is used as it stands, so the password and `form` matter only when a
        // temporary one is made. The raw pointer borrows from the list: the list entry must not be
        // erased while this object is in use.
        if (const std::optional<size_t> at = FindLoggedInObject(profile)) {
            object_ = LoggedInObjects()[*at].get();
            return true;
        }
        owned_ = MakeEntFile(profile.lpszProfile, profile.lpszPassword, profile.lpszIniFile, form);
        object_ = owned_.get();
        return object_ != nullptr;
    }
    EntFile& operator*() const { return *object_; }
    EntFile* operator->() const { return object_; }

private:
    EntFile* object_ = nullptr;
    std::unique_ptr<EntFile> owned_;
};

std::vector<BYTE> DerOf(const EntCertificate& certificate) {
    BinData der;
    // Failure and an empty certificate both give an empty vector, so callers need only test for
    // emptiness before they match.
    if (certificate.GetCertificate(der, 0) != 0 || der.IsEmpty()) return {};
    return std::vector<BYTE>(der.GetBuffer(), der.GetBuffer() + der.GetLength());
}

ZUL_DATA_BLOB BlobOf(std::vector<BYTE>& bytes) {
    // The blob borrows the vector's bytes without a copy; it is valid only until the vector is
    // changed, moved from or destroyed.
    return ZUL_DATA_BLOB{static_cast<DWORD>(bytes.size()), bytes.data()};
}

bool Given(const ZUL_DATA_BLOB* blob) {
    // A null blob, a null data pointer and a zero length all mean that the caller set no such
    // condition.
    return blob != nullptr && blob->pbData != nullptr && blob->cbData != 0;
}

// Appends a certificate unless its bytes are there already.
void AppendOnce(CertBufferList& certs, CertBuffer cert) {
    if (std::find(certs.begin(), certs.end(), cert) == certs.end()) {
        certs.push_back(std::move(cert));
    }
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    // A text of blanks only gives the empty text; without this return, `first` would be npos and
    // substr would throw.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Splits at every `separator`, trims each piece and joins them again.
std::string TrimAround(const std::string& text, char separator) {
    std::string out;
    size_t at = 0;
    for (;;) {
        // Example with '=': "cn = A" is cut into "cn " and " A" and comes back as "cn=A". The
        // separators themselves are kept, so empty pieces survive as two separators in a row.
        const size_t end = text.find(separator, at);
        out += Trim(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        out += separator;
        at = end + 1;
    }
    return out;
}

// Whether the head of a file holds the Entrust section.
bool HoldsEntrustSection(const std::string& path) {
    std::ifstream in(win::MapPath(path), std::ios::binary);
    if (!in) return false;
    std::string head(kIniHeadSize, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than the buffer is cut to the bytes really read. A section name that does not
    // lie wholly within the first 260 bytes is not found.
    head.resize(static_cast<size_t>(in.gcount()));
    return head.find(kEntrustSection) != std::string::npos;
}

}  // namespace

std::string LoadEntText(UINT id) {
    static const int anchor = 0;
    // The address of a static in this code identifies the module it was linked into, so the text
    // comes from that module's resources even when another module is the running program. An id
    // without a text gives the empty text.
    const res::StringResource* text = res::FindString(win::ModuleFromAddress(&anchor), id);
    return text != nullptr ? std::string(text->text) : std::string();
}

void ShowEntrustMessage(UINT id) {
    const std::string text = LoadEntText(id);
    const std::string caption = LoadEntText(IDS_ENT_CAPTION);
    MessageBox(nullptr, text.c_str(), caption.c_str(), MB_OK);
}

// ---- Logins ------------------------------------------------------------------------------

std::optional<size_t> FindLoggedInObject(const EntrustProfile& profile) {
    // A record without both names cannot identify a login. The index returned for a match holds
    // only until the list next changes, as an erase shifts the later entries.
    if (profile.lpszProfile == nullptr || profile.lpszIniFile == nullptr) return std::nullopt;
    const LoggedInList& list = LoggedInObjects();
    for (size_t i = 0; i < list.size(); ++i) {
        GString current;
        GString ini;
        // An object that cannot name its files is passed over, and the search goes on. These
        // judged calls also set or clear the last toolkit error, so a caller that still needs an
        // earlier code must read it before searching.
        if (!JudgeToolkitCode(list[i]->QueryCurrentProfile(current)) ||
            !JudgeToolkitCode(list[i]->QueryCurrentIniFile(ini))) {
            continue;
        }
        if (SameText(current.c_str(), profile.lpszProfile) &&
            SameText(ini.c_str(), profile.lpszIniFile)) {
            return i;
        }
    }
    return std::nullopt;
}

long LoginLoop(const EntrustProfile& profile, EntFile** object) {
    for (;;) {
        // The constructor does the login, and its outcome is read from GetConstructorError
        // afterwards. Until the object is moved into the list, `made` owns it, so each early
        // return destroys it.
        std::unique_ptr<EntFile> made =
            MakeEntFile(profile.lpszProfile, profile.lpszPassword, profile.lpszIniFile, 0);
        if (!made) return ENT_E_OUTOFMEMORY;
        // A cancelled or failed login ends the loop before the profile is compared, so a user
        // who cancels is not asked again and again.
        if (!JudgeToolkitCode(made->GetConstructorError())) {
            ENT_ERROR("LoginLoop: logging error %d", PeekLastToolkitError());
            return ENT_E_TOOLKIT;
        }
        GString current;
        if (!JudgeToolkitCode(made->QueryCurrentProfile(current))) return ENT_E_TOOLKIT;
        // The login may have ended with a different profile from the one asked for. That object is
        // destroyed before the message appears, and the next round starts a new login; only a
        // match, a failure or lack of memory leaves the loop.
        if (!SameText(current.c_str(), TextOf(profile.lpszProfile))) {
            made.reset();
            ShowEntrustMessage(IDS_ENT_OTHER_PROFILE);
            continue;
        }
        LoggedInList& list = LoggedInObjects();
        list.push_back(std::move(made));
        // The caller gets a borrowed pointer. It stays good when the list grows, because the list
        // holds pointers and not the objects, but it ends when the entry is erased or the list is
        // cleared.
        if (object != nullptr) *object = list.back().get();
        return 0;
    }
}

long EnsureProfileLogin(const EntrustProfile& profile) {
    if (const std::optional<size_t> at = FindLoggedInObject(profile)) {
        LoggedInList& list = LoggedInObjects();
        // Starting from 0 means that a query which leaves the flag alone counts as logged out, and
        // the profile is logged in again.
        int loggedIn = 0;
        list[*at]->IsLoggedIn(loggedIn);
        if (loggedIn != 0) return 0;
        // The stale entry must go before the new login is appended: FindLoggedInObject returns the
        // first match and would keep finding the old one. If the new login then fails, the profile
        // has no entry from this call.
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(*at));
    }
    return LoginLoop(profile);
}

long ExportCertificates(const EntrustProfile& profile, int loginAnew, CertIdentities& ids) {
    ids = CertIdentities{};
    EntFile* object = nullptr;
    // A non-zero `loginAnew` skips the lookup, so LoginLoop appends a further object even when the
    // profile is in the list already.
    if (loginAnew == 0) {
        if (const std::optional<size_t> at = FindLoggedInObject(profile)) {
            object = LoggedInObjects()[*at].get();
        }
    }
    if (object == nullptr) {
        const long result = LoginLoop(profile, &object);
        if (result == ENT_E_OUTOFMEMORY) {
            ENT_ERROR("ExportCertificates: out of memory");
            return result;
        }
        if (result != 0) {
            ENT_ERROR("ExportCertificates: EntFile constructor failed %lx",
                      static_cast<unsigned long>(result));
            return result;
        }
    }
    // The codes of the certificate calls are not judged: a certificate that cannot be had
    // leaves its texts empty.
    EntCertificate certificate(*object);
    GString issuer;
    object->GetUserVerificationCertificate(certificate);
    GetCertSerialText(certificate, ids.sgnSerial);
    if (certificate.GetIssuer(issuer) == 0) ids.sgnIssuer = issuer.c_str();
    // Reset keeps the signing certificate from being read a second time when the encryption
    // certificate cannot be had; the issuer text is emptied below for the same reason.
    certificate.Reset();
    object->GetUserEncryptionCertificate(certificate);
    GetCertSerialText(certificate, ids.encSerial);
    issuer = GString();
    if (certificate.GetIssuer(issuer) == 0) ids.encIssuer = issuer.c_str();
    return 0;
}

void DeleteProfileObjs() {
    LoggedInList& list = LoggedInObjects();
    if (list.empty()) return;
    ENT_TRACE("DeleteProfileObjs: Heap check returned %d", _heapchk());
    // Destroys the objects as well as the entries, so pointers and indexes taken from the list
    // earlier are no longer valid.
    list.clear();
    ENT_TRACE("DeleteProfileObjs: Heap check returned %d", _heapchk());
}

int GetAnyExistingProfile(std::vector<ProfileEntry>& profiles) {
    const LoggedInList& list = LoggedInObjects();
    if (list.empty()) return 0;
    GString ini;
    GString profile;
    // The first entry is the oldest login still in the list. The two codes are not judged, which
    // leaves the last toolkit error as it was.
    list.front()->QueryCurrentIniFile(ini);
    list.front()->QueryCurrentProfile(profile);
    profiles.push_back(ProfileEntry{ini.c_str(), profile.c_str()});
    return 1;
}

long GetProfileInSilentMode(std::vector<ProfileEntry>& profiles) {
    DWORD unused = 0;
    std::string ini;
    const long read = ReadProfileSetting("EntINIFile", REG_SZ, unused, ini);
    if (read != 0) return read;
    if (ini.empty()) return ENT_E_REGISTRY;
    std::string defaultProfile;
    // The result is ignored because the default profile is optional: without it the login is tried
    // with an empty profile name, whereas a missing INI file has already ended the call.
    ReadProfileSetting("EntDefProfile", REG_SZ, unused, defaultProfile);
    // A profile logged in already lets the toolkit log its session in silently.
    const std::string profile = LoggedInObjects().empty() ? defaultProfile : std::string();
    ENT_TRACE("GetProfileInSilentMode: about to login %s and %s", profile.c_str(), ini.c_str());
    std::unique_ptr<EntFile> made = MakeEntFile(profile.c_str(), "", ini.c_str(), 0);
    if (!made) return ENT_E_OUTOFMEMORY;
    if (!JudgeToolkitCode(made->GetConstructorError())) {
        const short code = PeekLastToolkitError();
        ENT_ERROR("GetProfileInSilentMode: logging error %d", code);
        // The stored code has its warnings removed, so it can be compared directly. Only the code
        // for a missing session becomes ENT_E_LOGIN; other failures send the caller to the last
        // toolkit error.
        return code == kSilentLoginFailed ? ENT_E_LOGIN : ENT_E_TOOLKIT;
    }
    GString current;
    // The object is asked for its profile because the name passed in may have been empty. This has
    // to happen before the next line moves `made` into the list.
    made->QueryCurrentProfile(current);
    LoggedInObjects().push_back(std::move(made));
    profiles.push_back(ProfileEntry{ini, current.c_str()});
    return 0;
}

void GetCertSerialText(const EntCertificate& certificate, std::string& text) {
    BinData serial;
    if (certificate.GetLongSerialNumber(serial) == 0) {
        // The buffer read as a C string, never past its end.
        const auto* bytes = reinterpret_cast<const char*>(serial.GetBuffer());
        text.assign(bytes, strnlen(bytes, serial.GetLength()));
        return;
    }
    // The short number is the fallback when no long serial number can be read. It is written in
    // lower-case hexadecimal without leading zeros, so 255 gives "ff". When both calls fail,
    // `text` keeps what it held.
    unsigned long number = 0;
    if (certificate.GetSerialNumber(number) == 0) {
        // Two digits for each byte and one for the closing NUL: 17 characters when unsigned long
        // has 8 bytes.
        char digits[2 * sizeof number + 1];
        std::snprintf(digits, sizeof digits, "%lx", number);
        text = digits;
    }
}

// ---- Searches ------------------------------------------------------------------------------

long SearchCertificateForProfile(CERT_TYPE type, const ZUL_DATA_BLOB* subject,
                                 const ZUL_DATA_BLOB* issuerSerial, const EntrustProfile& profile,
                                 CertBufferList& certs) {
    const bool userOrTrusted = type == VQ_USER_CERTS || type == VQ_TRUSTED_CERTS;
    WorkingObject object;
    // User and trusted certificates are searched for in the directory, which takes the login form;
    // the other types need only the query form. For an object from the list, the check below
    // judges its constructor code once more.
    if (!object.Take(profile, userOrTrusted ? 0 : 1)) return ENT_E_OUTOFMEMORY;
    if (!JudgeToolkitCode(object->GetConstructorError())) {
        ENT_ERROR("SearchCertificateForProfile: logging error %d", PeekLastToolkitError());
        return ENT_E_TOOLKIT;
    }
    std::string filter = "cn=*";
    // "cn=*" stands only when no subject is given. Otherwise BuildSearchFilter replaces it, with
    // the empty text when the subject cannot be decoded or gives no items.
    if (subject != nullptr) BuildSearchFilter(*object, *subject, filter);

    long result = 0;
    if (userOrTrusted) {
        // The user's own address book joins the search only for user certificates asked for
        // without any condition; with a subject or an issuer and serial number the directory alone
        // is searched.
        const SEARCH_LOCATION location =
            subject == nullptr && issuerSerial == nullptr && type == VQ_USER_CERTS
                ? SEARCH_DIRECTORY_AND_USER
                : SEARCH_DIRECTORY;
        result = SearchDirectory(*object, filter, subject, issuerSerial, "userCertificate",
                                 location, certs);
    }
    // A certificate the profile does not have (empty) is never a match.
    if (type == VQ_CA_CERTS || type == VQ_TRUSTED_CERTS) {
        EntCertificate certificate(*object);
        object->GetIssuerVerificationCertificate(certificate);
        std::vector<BYTE> der = DerOf(certificate);
        const ZUL_DATA_BLOB blob = BlobOf(der);
        bool matches = !der.empty();
        // For the issuer's certificate a subject takes precedence, and the issuer and serial
        // number are looked at only without one. The profile's own certificates further down must
        // meet both conditions when both are given.
        if (matches && subject != nullptr) {
            matches = CertMatches(MatchMode::SubjectName, subject, &blob) != 0;
        } else if (matches && issuerSerial != nullptr) {
            matches = CertMatches(MatchMode::IssuerAndSerial, issuerSerial, &blob) != 0;
        }
        if (matches) certs.push_back(std::move(der));
    }
    if (type == VQ_USER_CERTS || type == VQ_USER_CERTS_WITH_PVT_KEY) {
        EntCertificate certificate(*object);
        for (auto get :
             {&EntFile::GetUserVerificationCertificate, &EntFile::GetUserEncryptionCertificate}) {
            // Both getters fill the same object. Clearing it first makes a failed getter yield
            // empty bytes, not the certificate of the round before.
            certificate.Reset();
            ((*object).*get)(certificate);
            std::vector<BYTE> der = DerOf(certificate);
            const ZUL_DATA_BLOB blob = BlobOf(der);
            const bool matches =
                !der.empty() &&
                (subject == nullptr || CertMatches(MatchMode::SubjectName, subject, &blob) != 0) &&
                (issuerSerial == nullptr ||
                 CertMatches(MatchMode::IssuerAndSerial, issuerSerial, &blob) != 0);
            if (matches) certs.push_back(std::move(der));
        }
    }
    // The result is that of the directory search, or 0 when none was made. Certificates found in
    // the profile are added to `certs` even when that search failed.
    return result;
}

long SearchDirectory(EntFile& object, const std::string& filter, const ZUL_DATA_BLOB* subject,
                     const ZUL_DATA_BLOB* issuerSerial, const char* attribute,
                     SEARCH_LOCATION location, CertBufferList& certs) {
    EntrustNameList names;
    // `last` follows the most recent toolkit call, first the search and then the calls for each
    // name, because the final line decides on it.
    short last =
        object.DirectorySearch(filter.c_str(), "", attribute, names, location, SEARCH_SUBTREE);
    long result = 0;
    if (!JudgeToolkitCode(last)) {
        result = ENT_E_TOOLKIT;
    } else {
        EntrustNameList rejected;
        object.ValidateRecipients(names, rejected);
        for (int i = 0; i < names.GetNumberOfNames(); ++i) {
            EntrustName name;
            EntCertificate certificate;
            last = names.GetEntrustName(i, name);
            // The certificate is fetched only when the name could be read; the next test then
            // judges whichever of the two calls came last.
            if (JudgeToolkitCode(last)) last = name.GetEncryptionCertificate(certificate);
            if (!JudgeToolkitCode(last)) {
                result = ENT_E_TOOLKIT;
                continue;
            }
            // A readable entry sets the result back to 0 after an earlier failure, so the result
            // follows the last entry read. Certificates already added stay in the list.
            result = 0;
            std::vector<BYTE> der = DerOf(certificate);
            const ZUL_DATA_BLOB blob = BlobOf(der);
            if (Given(subject) && CertMatches(MatchMode::SubjectName, subject, &blob) == 0) {
                continue;
            }
            if (Given(issuerSerial) &&
                CertMatches(MatchMode::IssuerAndSerial, issuerSerial, &blob) == 0) {
                continue;
            }
            certs.push_back(std::move(der));
        }
    }
    // Finding nothing is no failure: -498 gives 0 with no certificate added by the search.
    // JudgeToolkitCode has stored the code by then, so the last toolkit error can still read -498
    // after a result of 0.
    return RemoveWarning(last) == kNothingFound ? 0 : result;
}

long GetCertificates(const ZUL_DATA_BLOB* subject, const ZUL_DATA_BLOB* issuerSerial,
                     CERT_TYPE type, CertBufferList& certs) {
    std::vector<ProfileEntry> profiles;
    if (LoggedInObjects().empty()) {
        // When the silent login fails, `profiles` stays empty, the loop below does nothing and the
        // call returns 0 without adding a certificate.
        GetProfileInSilentMode(profiles);
    } else {
        for (const std::unique_ptr<EntFile>& object : LoggedInObjects()) {
            GString ini;
            GString profile;
            object->QueryCurrentIniFile(ini);
            object->QueryCurrentProfile(profile);
            profiles.push_back(ProfileEntry{ini.c_str(), profile.c_str()});
        }
    }
    for (const ProfileEntry& entry : profiles) {
        // Each profile gets a list of its own, so the finds of a failed search are dropped whole.
        // AppendOnce then keeps a certificate that several profiles can see from appearing twice.
        CertBufferList found;
        if (SearchCertificateForProfile(type, subject, issuerSerial, ViewOf(entry), found) != 0) {
            continue;
        }
        for (CertBuffer& cert : found) AppendOnce(certs, std::move(cert));
    }
    return 0;
}

long SearchCertificate(const std::string& subjectDn, ProfileEntry& profile, int& notFound) {
    EntFile* holder = nullptr;
    for (const std::unique_ptr<EntFile>& object : LoggedInObjects()) {
        EntrustNameList names;
        // A failed search in one profile only moves on to the next object, so one unreachable
        // directory does not hide a match elsewhere.
        if (!JudgeToolkitCode(object->DirectorySearch(subjectDn.c_str(), "", "gn", names,
                                                      SEARCH_DIRECTORY, SEARCH_ONE_LEVEL))) {
            continue;
        }
        for (int i = 0; i < names.GetNumberOfNames() && holder == nullptr; ++i) {
            GString unique;
            // The unique name must equal the wanted text as a whole, without regard to case; a
            // search hit alone is not enough. The first object with such a name wins and ends both
            // loops.
            if (names.GetUniqueName(i, unique) == 0 && SameText(subjectDn, unique.c_str())) {
                holder = object.get();
            }
        }
        if (holder != nullptr) break;
    }
    if (holder == nullptr) {
        notFound = 1;
        ENT_TRACE("SearchCertificate: returning with no matching certificate");
        return ENT_E_NOTFOUND;
    }
    // From here on the certificate counts as found even if the queries below fail; `profile` is
    // written only once both names are known.
    notFound = 0;
    GString current;
    GString ini;
    const short profileCode = holder->QueryCurrentProfile(current);
    if (!JudgeToolkitCode(profileCode)) {
        ENT_ERROR("SearchCertificate: Query current profile returned %d", profileCode);
        return ENT_E_TOOLKIT;
    }
    const short iniCode = holder->QueryCurrentIniFile(ini);
    if (!JudgeToolkitCode(iniCode)) {
        ENT_ERROR("SearchCertificate: Query current ini returned %d", iniCode);
        return ENT_E_TOOLKIT;
    }
    profile = ProfileEntry{ini.c_str(), current.c_str()};
    return 0;
}

bool IsCertInProfileDirectory(const ZUL_DATA_BLOB& cert, const EntrustProfile& profile) {
    WorkingObject object;
    if (!object.Take(profile, 0) || !JudgeToolkitCode(object->GetConstructorError())) {
        // True also stands for a question that could not be put: no object, a failed login or,
        // below, a certificate without a readable subject. False means that the directory search
        // failed or found nothing.
        return true;
    }
    ZUL_DATA_BLOB subject{};
    if (GetSubjectNameDER(&cert, &subject) == 0) return true;
    // Takes over the subject's bytes, which must stay alive until the search below has compared
    // them.
    const win::MallocPtr<BYTE> owned(subject.pbData);
    CertBufferList found;
    // The comparison is by subject alone, so another certificate with the same subject also
    // counts.
    return SearchDirectory(*object, "", &subject, nullptr, "userCertificate", SEARCH_DIRECTORY,
                           found) == 0 &&
           !found.empty();
}

// ---- Filters -------------------------------------------------------------------------------

std::string NormalizeDN(const std::string& dn) {
    // Example: "cn = A , o = B" becomes "cn=A , o=B" after the '=' pass and "cn=A,o=B" after the
    // ',' pass. The filter code depends on this form, as it looks for the search base by exact
    // text.
    return TrimAround(TrimAround(TrimAround(dn, '='), ','), '+');
}

std::string EscapeFilterValue(const std::string& value) {
    // RFC 4515 §3: "*", "(", ")", "\" and NUL as a backslash and two hexadecimal digits.
    std::string out;
    // Escaping character by character keeps a written backslash from being escaped again. Example:
    // "a*(b)" becomes "a\2a\28b\29".
    for (const char c : value) {
        if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0') {
            // Room for the backslash, two digits and the closing NUL.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "\\%02x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

std::string SearchFilterFromTexts(const std::string& dn, const std::string& searchBase) {
    std::string rest = NormalizeDN(dn);
    const std::string base = NormalizeDN(searchBase);
    // Names outside the search base give the empty text. Both sides were normalised first, so
    // differences in blanks do not matter here, but case does.
    const size_t at = rest.find(base);
    if (at == std::string::npos) return {};
    rest.erase(at, base.size());
    std::string items;
    size_t start = 0;
    for (size_t i = 0; i < rest.size(); ++i) {
        // A piece is taken when the separator after it is reached. Example: "cn=A,ou=B,o=C" with
        // the base "o=C" leaves "cn=A,ou=B,", which gives "(&(cn=A)(ou=B))".
        if (rest[i] != ',' && rest[i] != '+') continue;
        const std::string piece = rest.substr(start, i - start);
        start = i + 1;
        // Two separators in a row leave an empty piece, which must not become an empty item "()".
        if (piece.empty()) continue;
        // Both sides of the first "=" escaped, so that no text of the name can end an item
        // or widen it.
        const size_t equals = piece.find('=');
        items += '(';
        items += equals == std::string::npos ? EscapeFilterValue(piece)
                                             : EscapeFilterValue(piece.substr(0, equals)) + '=' +
                                                   EscapeFilterValue(piece.substr(equals + 1));
        items += ')';
    }
    return items.empty() ? std::string() : "(&" + items + ")";
}

void BuildSearchFilter(EntFile& object, const ZUL_DATA_BLOB& subject, std::string& filter) {
    // Cleared before decoding, so a subject that cannot be read leaves an empty filter and not the
    // caller's earlier one.
    filter.clear();
    DecodedName name;
    if (subject.pbData == nullptr ||
        asnkit::DecodeInto({subject.pbData, subject.cbData}, nullptr, &name) != AU_SUCCESS) {
        return;
    }
    const std::string dn = NameToString(name.get());
    name.reset();
    GString base;
    object.GetSearchBase(base);
    filter = SearchFilterFromTexts(dn, base.c_str());
}

// ---- Choosing files ------------------------------------------------------------------------

int ChooseEntrustFiles(std::vector<std::string>& paths, const char* extension, int iniMode,
                       int several) {
    const std::string ext = extension != nullptr ? extension : "";
    // "*.ext" as both the filter's description and its pattern.
    std::string filter;
    if (!ext.empty()) {
        const std::string pattern = "*." + ext;
        // The dialog reads pairs of texts, each closed by a NUL, up to an extra NUL. For "epf"
        // this is "*.epf", NUL, "*.epf", NUL, NUL.
        filter = pattern + '\0' + pattern + '\0' + '\0';
    }
    const std::string title =
        LoadEntText(iniMode != 0 ? IDS_ENT_CHOOSE_INI : IDS_ENT_CHOOSE_PROFILES);
    for (;;) {
        std::string preset;
        std::string folder;
        if (iniMode != 0) {
            com::Variant value;
            // The stored path is used only when it is a text. It is read again in each round and
            // serves both as the preset name and as the source of the starting folder.
            if (GetAttributeFromReg(HKEY_CURRENT_USER, REGKIT_QVT_KEY, "EntINIFile", &value) >= 0 &&
                value.vt == VT_BSTR) {
                preset = com::BstrToUtf8(value.bstrVal);
                folder = win::FolderPart(preset, win::Separators::Either,
                                         win::TrailingSeparator::Dropped);
            }
        }
        // Without a stored path the dialog opens in the Windows directory. Profile choices always
        // take this way, as the setting is read only for INI files.
        if (preset.empty()) {
            char windows[MAX_PATH] = {};
            GetWindowsDirectory(windows, sizeof windows);
            folder = windows;
            const std::string defaultIni = folder + "\\entrust.ini";
            std::error_code error;
            if (iniMode != 0 && std::filesystem::exists(win::MapPath(defaultIni), error)) {
                preset = defaultIni;
            }
        }
        std::vector<char> names(kNameBufferSize, '\0');
        // At most 1023 bytes are copied, so the buffer keeps its closing NUL even for a longer
        // stored path.
        std::memcpy(names.data(), preset.c_str(), std::min(preset.size(), names.size() - 1));
        OPENFILENAME ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = GetActiveWindow();
        ofn.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
        ofn.lpstrDefExt = ext.empty() ? nullptr : ext.c_str();
        ofn.lpstrInitialDir = folder.c_str();
        ofn.lpstrTitle = title.c_str();
        ofn.Flags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_LONGNAMES;
        // The explorer style separates several names with NULs, which the splitting below relies
        // on; the old style would use blanks.
        if (several != 0) ofn.Flags |= OFN_ALLOWMULTISELECT | OFN_EXPLORER;
        ofn.lpstrFile = names.data();
        ofn.nMaxFile = static_cast<DWORD>(names.size());
        BOOL chosen = GetOpenFileName(&ofn);
        if (!chosen && CommDlgExtendedError() == FNERR_BUFFERTOOSMALL) {
            // The size needed is in the buffer's first two bytes: ask once more with it.
            WORD needed = 0;
            std::memcpy(&needed, names.data(), sizeof needed);
            names.assign(std::max<size_t>(needed, 2), '\0');
            // The new size may have moved the buffer, so pointer and length must both be set
            // again. The preset name is gone in this second dialog.
            ofn.lpstrFile = names.data();
            ofn.nMaxFile = static_cast<DWORD>(names.size());
            chosen = GetOpenFileName(&ofn);
        }
        if (!chosen) return 0;

        // One file: its path. Several: the folder, then each name, the list ending in an
        // empty text.
        const size_t firstAt = paths.size();
        const std::string first(names.data());
        const size_t next = first.size() + 1;
        // With several allowed, a single choice still comes back as one full path; the empty text
        // right after it tells this apart from a folder followed by names.
        if (several == 0 || next >= names.size() || names[next] == '\0') {
            paths.push_back(first);
        } else {
            // The folder's own separator: a Linux folder takes "/", a Windows one "\".
            const char separator = !first.empty() && first.front() == '/' ? '/' : '\\';
            // Example: "C:\p", "a.epf", "b.epf" and an empty text give "C:\p\a.epf" and
            // "C:\p\b.epf". Each step skips a name and its NUL, and the bound guards the end of
            // the buffer.
            for (size_t at = next; at < names.size() && names[at] != '\0';) {
                const std::string_view name(names.data() + at);
                std::string path = first;
                path += separator;
                path += name;
                paths.push_back(std::move(path));
                at += name.size() + 1;
            }
        }
        // Only an INI choice is checked for its content, and only the first path added by this
        // round; entries the caller already had in `paths` lie before `firstAt` and are not
        // touched.
        if (iniMode == 0 || paths.size() == firstAt || HoldsEntrustSection(paths[firstAt])) {
            return 1;
        }
        paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(firstAt));
        ShowEntrustMessage(IDS_ENT_WRONG_INI);
    }
}

}  // namespace qvt::entprofile
