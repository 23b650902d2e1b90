// entkit: the Entrust toolkit stand-in (entapi32 and etfile32 of the Entrust firm, which
// Linux lacks), in the toolkit's class shape: profiles logged in from an INI file, their
// certificates, directory searches, algorithm answers and token profile names.
//
// Every call answers a signed 16-bit code: 0 success, a warning (RemoveWarning turns each
// into 0), or a failure (negative). The codes the toolkit's callers know are -498 (a search
// found nothing), -3796 (the profile carries no such login information) and -8598 (a silent
// login failed); the failure codes from ENT_BAD_PASSWORD on are this stand-in's own.
//
// A profile (".epf") is a PKCS #12 file (current or legacy algorithms): its key with the user
// verification (signing) certificate; the encryption certificate is the extra certificate
// whose friendly name is "encryption" (else the signing certificate serves); the issuer
// verification certificate is the extra certificate that issued the signing one.
//   openssl pkcs12 -export -name signing -certfile extra.pem -caname encryption -caname ca
// makes one.
//
// Objects are made in two forms: the login form (flag 0) logs the profile in with the
// password; with an empty password it asks through the login prompt (dialog
// IDD_ENTKIT_LOGIN, in which the user may also change the profile path), and with an empty
// password and an empty profile it logs in silently to the profile that another live object
// of the process logged in with the same INI file (-8598 when there is none). The query form
// (flag 1) reads no profile and answers the algorithm queries only.
//
// The INI file's section "[Entrust Settings]" holds the directory as "Server=host+port"
// (port 389 without '+') and the keys ENTKIT_INI_* below; it is read with
// GetPrivateProfileString. Numbers in lists are separated by blanks; token profile names
// by ';'.
//
// Directory searches go over LDAP (anonymous bind) to the INI's server. With the attribute
// "userCertificate" the first text is an LDAP filter ("cn=*", "(&(cn=A)(ou=B))", empty for
// all entries); with "gn" (the address book) it is a name, and the entries found are those
// whose unique name equals it without regard to case. An entry's unique name is the DN text
// of its certificate's subject (the profile manager's form), one list entry per
// "userCertificate;binary" value. The second text, when not empty, replaces the INI's search
// base.
//
// Threading: an object is used by one thread at a time; objects on different threads are
// independent. The login prompt is modal on the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#define ENTAPI_API __attribute__((visibility("default")))

// ---- Codes ---------------------------------------------------------------------------------
inline constexpr short ENT_SUCCESS = 0;
inline constexpr short ENT_NOT_FOUND = -498;              // a search found nothing
inline constexpr short ENT_NO_LOGIN_INFORMATION = -3796;  // no such login information
inline constexpr short ENT_SILENT_LOGIN_FAILED = -8598;   // no session to log in silently
// Warnings (success once RemoveWarning has removed them).
inline constexpr short ENT_WARN_CERT_EXPIRES_SOON = -1075;      // user verification certificate
inline constexpr short ENT_WARN_ENC_CERT_EXPIRES_SOON = -1089;  // user encryption certificate
inline constexpr short ENT_WARN_CA_CERT_EXPIRES_SOON = -1090;   // issuer certificate
inline constexpr short ENT_WARN_RECIPIENTS_REJECTED = -1263;    // ValidateRecipients left some
inline constexpr short ENT_WARN_OFFLINE_LOGIN = -3979;  // logged in; the INI names no server
// Failures of this stand-in.
inline constexpr short ENT_BAD_PASSWORD = -9001;           // the password does not open the profile
inline constexpr short ENT_PROFILE_UNREADABLE = -9002;     // missing, not PKCS #12, or no key
inline constexpr short ENT_LOGIN_CANCELLED = -9003;        // the login prompt was cancelled
inline constexpr short ENT_DIRECTORY_UNREACHABLE = -9004;  // no server, no connection, no bind
inline constexpr short ENT_SEARCH_FAILED = -9005;          // the server refused the search
inline constexpr short ENT_NOT_LOGGED_IN = -9006;          // the object holds no logged-in profile
inline constexpr short ENT_NO_CERTIFICATE = -9007;         // the certificate object is empty
inline constexpr short ENT_INI_UNREADABLE = -9008;         // no INI file or no Entrust section
inline constexpr short ENT_INVALID_ARGUMENT = -9009;       // an index or item out of range
inline constexpr short ENT_INTERNAL_ERROR = -9010;         // memory or an unexpected failure

// ---- The INI file --------------------------------------------------------------------------
inline constexpr char ENTKIT_INI_SECTION[] = "Entrust Settings";
inline constexpr char ENTKIT_INI_SERVER[] = "Server";                       // host+port
inline constexpr char ENTKIT_INI_SEARCH_BASE[] = "SearchBase";              // DN text of the base
inline constexpr char ENTKIT_INI_HIGHEST_ALGORITHM[] = "HighestAlgorithm";  // default 11
inline constexpr char ENTKIT_INI_AVAILABLE_ALGORITHMS[] = "AvailableAlgorithms";  // default all
inline constexpr char ENTKIT_INI_BULK_ALGORITHMS[] = "BulkAlgorithms";            // item 5 text
inline constexpr char ENTKIT_INI_SIGNING_ALGORITHMS[] = "SigningAlgorithms";      // item 6 text
inline constexpr char ENTKIT_INI_DSA_USER[] = "DSAUser";      // 0 or 1; default: the key's type
inline constexpr char ENTKIT_INI_ECDSA_USER[] = "ECDSAUser";  // 0 or 1; default: the key's type
inline constexpr char ENTKIT_INI_TOKEN_PROFILES[] = "TokenProfiles";  // names separated by ';'

// ---- The login prompt ----------------------------------------------------------------------
inline constexpr unsigned IDD_ENTKIT_LOGIN = 6101;
inline constexpr int IDC_ENTKIT_LOGIN_PROFILE = 6102;   // the profile path (editable)
inline constexpr int IDC_ENTKIT_LOGIN_PASSWORD = 6103;  // the password
// OK is IDOK (1), Cancel IDCANCEL (2).

// ---- Enumerations --------------------------------------------------------------------------
enum ENCRYPTION_ALGORITHM {
    ENT_ALG_CAST = 0,
    ENT_ALG_DES = 1,
    ENT_ALG_CAST_128 = 2,
    ENT_ALG_CAST_80 = 3,
    ENT_ALG_CAST_64 = 4,
    ENT_ALG_CAST_40 = 5,
    ENT_ALG_TRIPLE_DES = 6,
    ENT_ALG_RC2 = 7,
    ENT_ALG_RC2_128 = 8,
    ENT_ALG_RC2_40 = 9,
    ENT_ALG_IDEA = 10,
    ENT_ALG_AES = 11,
};

enum LOGIN_INFO {
    LOGIN_INFO_BULK_ALGORITHMS = 5,     // the profile's bulk algorithm numbers, as text
    LOGIN_INFO_SIGNING_ALGORITHMS = 6,  // the profile's signing hash numbers, as text
};

enum SEARCH_LOCATION {
    SEARCH_DIRECTORY = 1,           // the directory
    SEARCH_DIRECTORY_AND_USER = 2,  // the directory, then the user's own entry when not found
};

enum SEARCH_DEPTH {
    SEARCH_SUBTREE = 2,    // the base and every entry below it
    SEARCH_ONE_LEVEL = 3,  // the entries directly below the base
};

// ---- Texts and buffers ---------------------------------------------------------------------
class ENTAPI_API GString {
public:
    GString() = default;
    GString(const char* text) : text_(text != nullptr ? text : "") {}  // NOLINT: as the toolkit
    GString(std::string text) : text_(std::move(text)) {}              // NOLINT

    operator const char*() const { return text_.c_str(); }  // NOLINT: the toolkit's cast
    const char* c_str() const { return text_.c_str(); }
    size_t GetLength() const { return text_.size(); }
    bool IsEmpty() const { return text_.empty(); }
    // 0 when equal without regard to case, else the sign of the first difference.
    int CompareNoCase(const char* other) const;
    // The position of `part`, or -1.
    int Find(const char* part) const;
    GString& operator+=(const GString& other) {
        text_ += other.text_;
        return *this;
    }
    friend GString operator+(GString a, const GString& b) { return a += b; }
    bool operator==(const GString& other) const { return text_ == other.text_; }

private:
    std::string text_;
};

class ENTAPI_API BinData {
public:
    BinData() = default;
    BinData(const unsigned char* bytes, uint32_t length) : bytes_(bytes, bytes + length) {}

    uint32_t GetLength() const { return static_cast<uint32_t>(bytes_.size()); }
    uint32_t GetAllocatedLength() const { return static_cast<uint32_t>(bytes_.capacity()); }
    bool IsEmpty() const { return bytes_.empty(); }
    unsigned char& operator[](uint32_t index) { return bytes_[index]; }
    unsigned char operator[](uint32_t index) const { return bytes_[index]; }
    const unsigned char* GetBuffer() const { return bytes_.data(); }
    operator const unsigned char*() const { return bytes_.data(); }  // NOLINT: the toolkit's
    operator const char*() const {                                   // NOLINT
        return reinterpret_cast<const char*>(bytes_.data());
    }
    void ClrBufferPtr() { bytes_.clear(); }
    void Assign(const unsigned char* bytes, uint32_t length) {
        bytes_.assign(bytes, bytes + length);
    }

private:
    std::vector<unsigned char> bytes_;
};

class EntFile;
class EntrustName;

// One certificate, as DER. Empty until a call fills it.
class ENTAPI_API EntCertificate {
public:
    EntCertificate() = default;
    explicit EntCertificate(EntFile&) {}

    void Reset() { der_.clear(); }
    // The DER bytes (the flag is the toolkit's encoding choice; 0 is DER, the only one).
    short GetCertificate(BinData& der, int flag = 0) const;
    // The issuer's DN text, in the profile manager's form.
    short GetIssuer(GString& issuer) const;
    // The serial number's content octets as lowercase hexadecimal text, zero-terminated.
    short GetLongSerialNumber(BinData& serial) const;
    // The serial number when it fits in 32 bits.
    short GetSerialNumber(unsigned long& serial) const;

    // For the stand-in's own use: the certificate's bytes.
    void SetDer(std::vector<unsigned char> der) { der_ = std::move(der); }

private:
    std::vector<unsigned char> der_;
};

// One entry of a search result.
class ENTAPI_API EntrustName {
public:
    short GetEncryptionCertificate(EntCertificate& certificate) const;

    std::string uniqueName;
    std::vector<unsigned char> certificate;
};

class ENTAPI_API EntrustNameList {
public:
    int GetNumberOfNames() const { return static_cast<int>(names_.size()); }
    short GetUniqueName(int index, GString& name) const;
    short GetEntrustName(int index, EntrustName& name) const;

    void Clear() { names_.clear(); }
    void Add(EntrustName name) { names_.push_back(std::move(name)); }

private:
    std::vector<EntrustName> names_;
};

class ENTAPI_API EntFile {
public:
    // flag 0: the login form; 1: the query form. The outcome is GetConstructorError's.
    EntFile(const char* profile, const char* password, const char* iniFile, int flag);
    ~EntFile();
    EntFile(const EntFile&) = delete;
    EntFile& operator=(const EntFile&) = delete;

    short GetConstructorError() const;
    short QueryCurrentProfile(GString& profile) const;
    short QueryCurrentIniFile(GString& iniFile) const;
    short IsLoggedIn(int& loggedIn) const;

    short GetUserVerificationCertificate(EntCertificate& certificate) const;
    short GetUserEncryptionCertificate(EntCertificate& certificate) const;
    short GetIssuerVerificationCertificate(EntCertificate& certificate) const;

    short DirectorySearch(const char* filter, const char* base, const char* attribute,
                          EntrustNameList& names, SEARCH_LOCATION location, SEARCH_DEPTH depth);
    short GetSearchBase(GString& base) const;
    // Moves the names without a certificate to `rejected`: ENT_WARN_RECIPIENTS_REJECTED when
    // any was moved.
    short ValidateRecipients(EntrustNameList& names, EntrustNameList& rejected) const;

    // Items 5 and 6, as text; ENT_NO_LOGIN_INFORMATION when the INI file holds none.
    short GetLoginInformation(LOGIN_INFO item, GString* text) const;
    short GetUpperAlgorithmEnum(ENCRYPTION_ALGORITHM& highest) const;
    short GetAlgorithmAvailability(ENCRYPTION_ALGORITHM algorithm, int& available,
                                   GString& name) const;
    short IsDSAUser(int& dsaUser) const;
    short IsECDSAUser(int& ecdsaUser) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// 0 for success and for every warning; any other code unchanged.
ENTAPI_API short RemoveWarning(short code);
// The token profiles named by an INI file.
ENTAPI_API short GetNumberOfTokenProfiles(const char* iniFile, int& count);
ENTAPI_API short GetTokenProfileName(const char* iniFile, int index, GString& name);
