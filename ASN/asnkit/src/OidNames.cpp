// The OID display-name table.
//
// The table is filled once, on the first lookup of the process, under the library lock; a
// lookup that arrives while another thread fills it waits for the lock. Once filled the
// table never changes, so later lookups read it without the lock.
#include "OidNames.h"

#include <atomic>
#include <map>
#include <string>

#include "Library.h"

namespace asnkit {

namespace {

struct OidName {
    const char* oid;
    const char* name;
};

// Keys and names are unique. Note "RSA_data" (lower-case d), "RSA_hashedData" and the
// space in "TRIPLE DES": callers look these texts up exactly.
constexpr OidName kOidNames[] = {
    {"1.2.840.113549", "RSA"},
    {"1.2.840.113549.1", "PKCS"},
    {"1.2.840.113549.2", "RSA_HASH"},
    {"1.2.840.113549.3", "RSA_ENCRYPT"},
    {"1.2.840.113549.1.1", "PKCS_1"},
    {"1.2.840.113549.1.2", "PKCS_2"},
    {"1.2.840.113549.1.3", "PKCS_3"},
    {"1.2.840.113549.1.4", "PKCS_4"},
    {"1.2.840.113549.1.5", "PKCS_5"},
    {"1.2.840.113549.1.6", "PKCS_6"},
    {"1.2.840.113549.1.7", "PKCS_7"},
    {"1.2.840.113549.1.8", "PKCS_8"},
    {"1.2.840.113549.1.9", "PKCS_9"},
    {"1.2.840.113549.1.10", "PKCS_10"},
    {"1.2.840.113549.1.12", "PKCS_12"},
    {"1.2.840.113549.1.1.1", "RSA_RSA"},
    {"1.2.840.113549.1.1.2", "MD2RSA"},
    {"1.2.840.113549.1.1.3", "MD4RSA"},
    {"1.2.840.113549.1.1.4", "MD5RSA"},
    {"1.2.840.113549.1.1.5", "SHA1RSA"},
    {"1.2.840.113549.1.1.6", "RSA_SETOAEP_RSA"},
    {"1.2.840.113549.1.3.1", "RSA_DH"},
    {"1.2.840.113549.1.7.1", "RSA_data"},
    {"1.2.840.113549.1.7.2", "RSA_signedData"},
    {"1.2.840.113549.1.7.3", "RSA_envelopedData"},
    {"1.2.840.113549.1.7.4", "RSA_signEnvData"},
    {"1.2.840.113549.1.7.5", "RSA_hashedData"},
    {"1.2.840.113549.1.7.6", "RSA_encryptedData"},
    {"1.2.840.113549.1.9.1", "RSA_emailAddr"},
    {"1.2.840.113549.1.9.2", "RSA_unstructName"},
    {"1.2.840.113549.1.9.3", "RSA_contentType"},
    {"1.2.840.113549.1.9.4", "RSA_messageDigest"},
    {"1.2.840.113549.1.9.5", "RSA_signingTime"},
    {"1.2.840.113549.1.9.6", "RSA_counterSign"},
    {"1.2.840.113549.1.9.7", "RSA_challengePwd"},
    {"1.2.840.113549.1.9.8", "RSA_unstructAddr"},
    {"1.2.840.113549.1.9.9", "RSA_extCertAttrs"},
    {"1.2.840.113549.1.9.15", "RSA_SMIMECapabilities"},
    {"1.2.840.113549.1.9.15.1", "RSA_preferSignedData"},
    {"1.2.840.113549.2.2", "MD2"},
    {"1.2.840.113549.2.4", "MD4"},
    {"1.2.840.113549.2.5", "MD5"},
    {"1.2.840.113549.3.2", "RC2"},
    {"1.2.840.113549.3.4", "RC4"},
    {"1.2.840.113549.3.7", "TRIPLE DES"},
    {"1.2.840.113549.3.9", "RC5"},
    {"1.2.840.10046", "ANSI_X942"},
    {"1.2.840.10046.2.1", "ANSI_X942_DH"},
    {"1.2.840.10040", "X957"},
    {"1.2.840.10040.4.1", "X957_DSA"},
    {"1.2.840.10040.4.3", "X957_SHA1DSA"},
    {"1.3.14.3.2.26", "SHA-1"},
    {"1.3.14.3.2.7", "DES"},
    {"1.2.840.113533.7.66.10", "CAST"},
    {"1.3.6.1.4.1.188.7.1.1.2", "IDEA"},
    {"2.16.840.1.101.3.4.1", "AES"},
    {"2.16.840.1.101.3.4.1.1", "AES128_ECB"},
    {"2.16.840.1.101.3.4.1.2", "AES128_CBC"},
    {"2.16.840.1.101.3.4.1.3", "AES128_OFB"},
    {"2.16.840.1.101.3.4.1.4", "AES128_CFB"},
    {"2.16.840.1.101.3.4.1.21", "AES192_ECB"},
    {"2.16.840.1.101.3.4.1.22", "AES192_CBC"},
    {"2.16.840.1.101.3.4.1.23", "AES192_OFB"},
    {"2.16.840.1.101.3.4.1.24", "AES192_CFB"},
    {"2.16.840.1.101.3.4.1.41", "AES256_ECB"},
    {"2.16.840.1.101.3.4.1.42", "AES256_CBC"},
    {"2.16.840.1.101.3.4.1.43", "AES256_OFB"},
    {"2.16.840.1.101.3.4.1.44", "AES256_CFB"},
};
static_assert(std::size(kOidNames) == kOidNameCount);

// Ordered by byte-wise comparison of the keys.
using NameTable = std::map<std::string, std::string, std::less<>>;

NameTable g_table;
std::atomic<bool> g_filled{false};

const NameTable& Table() {
    if (!g_filled.load(std::memory_order_acquire)) {
        LibraryLock lock;
        if (!g_filled.load(std::memory_order_relaxed)) {
            NameTable table;
            for (const OidName& entry : kOidNames) table.emplace(entry.oid, entry.name);
            g_table = std::move(table);
            g_filled.store(true, std::memory_order_release);
        }
    }
    return g_table;
}

}  // namespace

std::optional<std::string_view> OidDisplayName(std::string_view oidText) {
    const NameTable& table = Table();
    if (auto it = table.find(oidText); it != table.end()) return it->second;
    return std::nullopt;
}

std::optional<std::string_view> OidForDisplayName(std::string_view name) {
    for (const auto& [oid, entryName] : Table()) {
        if (entryName == name) return oid;
    }
    return std::nullopt;
}

}  // namespace asnkit
