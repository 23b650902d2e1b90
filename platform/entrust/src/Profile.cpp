/*
 * Reads a PKCS#12 profile into DER certificates, the kind of the private key and expiry flags.
 * ReadProfileFile loads the bytes and passes them to ReadProfile, which decodes them, limits the
 * iteration count, checks the password and only then parses the bags. The private key is used just
 * to learn its kind and is freed on return. The OpenSSL calls in ReadProfile depend on the
 * ContextScope that is alive around them.
 */
#include "Profile.h"

#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "entrust/entapi.h"
#include "pkcs12/Limits.h"
#include "win/paths.h"

namespace qvt::entkit {

namespace {

// Turns an OpenSSL free function into a deleter type without state, so the smart pointers stay as
// small as raw ones.
template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* value) const noexcept {
        Free(value);
    }
};
using Pkcs12Ptr = std::unique_ptr<PKCS12, FreeWith<PKCS12_free>>;
using X509Ptr = std::unique_ptr<X509, FreeWith<X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY_free>>;
// Frees the certificates together with the stack, so pointers taken from it are valid only as long
// as the stack.
struct CertStackFree {
    void operator()(STACK_OF(X509) * stack) const noexcept { sk_X509_pop_free(stack, X509_free); }
};
using CertStack = std::unique_ptr<STACK_OF(X509), CertStackFree>;

// Thirty days in seconds, that is 2,592,000.
constexpr std::time_t kSoon = 30 * 24 * 60 * 60;

// OpenSSL's default and legacy providers, for the life of the process (profiles written by
// older tools protect their bags with RC2 or 3DES, which only the legacy provider has).
OSSL_LIB_CTX* ProfileContext() {
    static OSSL_LIB_CTX* const context = [] {
        OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
        if (made != nullptr) {
            OSSL_PROVIDER_load(made, "default");
            OSSL_PROVIDER_load(made, "legacy");
        }
        return made;
    }();
    return context;
}

// While alive, OpenSSL's calls on this thread that take no context use the profile context
// (PKCS12 values read by d2i_PKCS12 carry none of their own).
class ContextScope {
public:
    ContextScope() : previous_(OSSL_LIB_CTX_set0_default(ProfileContext())) {}
    ~ContextScope() { OSSL_LIB_CTX_set0_default(previous_); }
    // A copy would restore the previous context a second time, possibly while another scope is
    // active.
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    OSSL_LIB_CTX* previous_;
};

std::vector<uint8_t> DerOf(X509* cert) {
    // Must start as null: i2d_X509 then allocates the buffer itself, which has to be released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert, &der);
    if (length <= 0) return {};
    std::vector<uint8_t> bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

bool ExpiresSoon(X509* cert, std::time_t now) {
    std::time_t limit = now + kSoon;
    // A certificate with 20 days left counts, one with 31 does not, and one already expired counts
    // too. X509_cmp_time returns 0 for a time it cannot read, which gives false.
    return X509_cmp_time(X509_get0_notAfter(cert), &limit) < 0;
}

bool NamedEncryption(X509* cert) {
    int length = 0;
    const unsigned char* alias = X509_alias_get0(cert, &length);
    constexpr char kName[] = "encryption";
    // The alias is counted, so its length is compared first: only a name of exactly 10 bytes can
    // match, in upper or lower case.
    return alias != nullptr && length == static_cast<int>(sizeof kName - 1) &&
           strncasecmp(reinterpret_cast<const char*>(alias), kName, sizeof kName - 1) == 0;
}

// Whether the password (or, for an empty one, no password at all) verifies the file's MAC.
bool PasswordOpens(PKCS12* pfx, const win::SecretString& password) {
    if (!PKCS12_mac_present(pfx)) return true;
    if (PKCS12_verify_mac(pfx, password.c_str(), static_cast<int>(password.size())) == 1) {
        return true;
    }
    // PKCS#12 derives different keys from an empty password and from none, and writers use either,
    // so both are tried.
    return password.empty() && PKCS12_verify_mac(pfx, nullptr, 0) == 1;
}

}  // namespace

short ReadProfile(std::span<const uint8_t> bytes, const win::SecretString& password,
                  std::time_t now, Profile& profile) {
    profile = Profile{};
    if (bytes.empty()) return ENT_PROFILE_UNREADABLE;
    const ContextScope scope;
    const unsigned char* data = bytes.data();
    // d2i_PKCS12 advances the pointer it is given, hence the separate variable data.
    Pkcs12Ptr pfx(d2i_PKCS12(nullptr, &data, static_cast<long>(bytes.size())));
    // A file that would have each try of a password cost minutes is no profile.
    if (!pfx || !pkcs12::IterationsWithin(pfx.get())) return ENT_PROFILE_UNREADABLE;
    // Checked before the parse, so that a wrong password is told apart from a file without a
    // usable key or certificate.
    if (!PasswordOpens(pfx.get(), password)) return ENT_BAD_PASSWORD;
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* extra = nullptr;
    const int parsed = PKCS12_parse(pfx.get(), password.c_str(), &key, &cert, &extra);
    // Owned before parsed is tested, so the returns below free whatever was handed out.
    const KeyPtr ownedKey(key);
    const X509Ptr signing(cert);
    const CertStack extras(extra);
    if (parsed != 1) return ENT_BAD_PASSWORD;
    if (!ownedKey || !signing) return ENT_PROFILE_UNREADABLE;

    // Without an extra certificate named "encryption", the signing certificate serves for both
    // purposes. This pointer and issuer only borrow from signing and extras.
    X509* encryption = signing.get();
    X509* issuer = nullptr;
    for (int i = 0; extras && i < sk_X509_num(extras.get()); ++i) {
        X509* candidate = sk_X509_value(extras.get(), i);
        // Equality with the signing certificate means that none was found yet, so the first named
        // one wins.
        if (encryption == signing.get() && NamedEncryption(candidate)) encryption = candidate;
        if (issuer == nullptr && X509_check_issued(candidate, signing.get()) == X509_V_OK) {
            issuer = candidate;
        }
    }
    profile.signing = DerOf(signing.get());
    profile.encryption = DerOf(encryption);
    if (issuer != nullptr) profile.issuer = DerOf(issuer);
    if (profile.signing.empty()) return ENT_PROFILE_UNREADABLE;
    switch (EVP_PKEY_get_base_id(ownedKey.get())) {
        case EVP_PKEY_DSA:
            profile.key = KeyKind::Dsa;
            break;
        case EVP_PKEY_EC:
            profile.key = KeyKind::Ecdsa;
            break;
        default:
            profile.key = KeyKind::Other;
            break;
    }
    profile.signingExpiresSoon = ExpiresSoon(signing.get(), now);
    profile.encryptionExpiresSoon = ExpiresSoon(encryption, now);
    profile.issuerExpiresSoon = issuer != nullptr && ExpiresSoon(issuer, now);
    return ENT_SUCCESS;
}

short ReadProfileFile(const std::string& path, const win::SecretString& password, std::time_t now,
                      Profile& profile) {
    profile = Profile{};
    const std::string mapped = win::MapPath(path);
    // An empty file gets the same code as an empty mapped path, through the check on bytes in
    // ReadProfile.
    if (mapped.empty()) return ENT_PROFILE_UNREADABLE;
    std::ifstream file(mapped, std::ios::binary);
    if (!file) return ENT_PROFILE_UNREADABLE;
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                     std::istreambuf_iterator<char>()};
    return ReadProfile(bytes, password, now, profile);
}

}  // namespace qvt::entkit
