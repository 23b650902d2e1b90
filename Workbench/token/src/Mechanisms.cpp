// The tables from algorithm identifiers to the token's mechanisms.
#include "Mechanisms.h"

#include <utility>

#include "token/TokenCredential.h"

namespace qvt::token {
namespace {

// Ciphers, password-based ciphers and signatures, consulted in this order. A hash algorithm
// stands for RSA PKCS #1 v1.5 signing with it. AES (NIST's 2.16.840.1.101.3.4.1 arc): .1, .21
// and .41 are ECB for 128, 192 and 256 bits, .2, .22 and .42 CBC. The bare arc names no
// cipher (it says neither mode nor key length), so it has no mechanism.
constexpr OidMechanism kMechanisms[] = {
    {"1.2.840.113549.1.12.1.6", CKM_PBE_SHA1_RC2_40_CBC},
    {"1.2.840.113549.1.12.1.3", CKM_PBE_SHA1_DES3_EDE_CBC},
    {"1.2.840.113549.3.2", CKM_RC2_CBC_PAD},
    {"1.2.840.113549.3.4", CKM_RC4},
    {"1.2.840.113549.3.9", CKM_RC5_CBC_PAD},
    {"1.3.14.3.2.7", CKM_DES_CBC},
    {"1.2.840.113549.3.7", CKM_DES3_CBC_PAD},
    {"1.2.840.113549.2.2", CKM_MD2_RSA_PKCS},
    {"1.2.840.113549.2.5", CKM_MD5_RSA_PKCS},
    {"1.3.14.3.2.26", CKM_SHA1_RSA_PKCS},
    {"2.16.840.1.101.3.4.2.1", CKM_SHA256_RSA_PKCS},
    {"2.16.840.1.101.3.4.2.2", CKM_SHA384_RSA_PKCS},
    {"2.16.840.1.101.3.4.2.3", CKM_SHA512_RSA_PKCS},
    {"2.16.840.1.101.3.4.1.1", CKM_AES_ECB},
    {"2.16.840.1.101.3.4.1.21", CKM_AES_ECB},
    {"2.16.840.1.101.3.4.1.41", CKM_AES_ECB},
    {"2.16.840.1.101.3.4.1.2", CKM_AES_CBC_PAD},
    {"2.16.840.1.101.3.4.1.22", CKM_AES_CBC_PAD},
    {"2.16.840.1.101.3.4.1.42", CKM_AES_CBC_PAD},
};

constexpr OidMechanism kDigests[] = {
    {"1.2.840.113549.2.2", CKM_MD2},        {"1.2.840.113549.2.5", CKM_MD5},
    {"1.3.14.3.2.26", CKM_SHA_1},           {"2.16.840.1.101.3.4.2.1", CKM_SHA256},
    {"2.16.840.1.101.3.4.2.2", CKM_SHA384}, {"2.16.840.1.101.3.4.2.3", CKM_SHA512},
};

// Key types of the content ciphers; every identifier under the AES arc is an AES key.
constexpr std::pair<std::string_view, CK_KEY_TYPE> kKeyTypes[] = {
    {"1.2.840.113549.3.2", CKK_RC2},  {"1.2.840.113549.3.4", CKK_RC4},
    {"1.2.840.113549.3.9", CKK_RC5},  {"1.3.14.3.2.7", CKK_DES},
    {"1.2.840.113549.3.7", CKK_DES3},
};
constexpr std::string_view kAesArc = "2.16.840.1.101.3.4.1";

// The encryption provider's bulk-cipher table, in the order its mechanisms are looked for.
constexpr BulkCipher kBulkCiphers[] = {
    {CKM_RC2_CBC_PAD, "RC2", "1.2.840.113549.3.2"},
    {CKM_RC4, "RC4", "1.2.840.113549.3.4"},
    {CKM_DES_CBC, "DES", "1.3.14.3.2.7"},
    {CKM_DES3_CBC_PAD, "TRIPLE DES", "1.2.840.113549.3.7"},
    {CKM_RC5_CBC_PAD, "RC5", "1.2.840.113549.3.9"},
    {CKM_AES_CBC, "AES128_CBC", "2.16.840.1.101.3.4.1.2"},
    {CKM_AES_CBC, "AES192_CBC", "2.16.840.1.101.3.4.1.22"},
    {CKM_AES_CBC, "AES256_CBC", "2.16.840.1.101.3.4.1.42"},
    {CKM_AES_CBC_PAD, "AES128_CBC", "2.16.840.1.101.3.4.1.2"},
    {CKM_AES_CBC_PAD, "AES192_CBC", "2.16.840.1.101.3.4.1.22"},
    {CKM_AES_CBC_PAD, "AES256_CBC", "2.16.840.1.101.3.4.1.42"},
    {CKM_AES_ECB, "AES128_ECB", "2.16.840.1.101.3.4.1.1"},
    {CKM_AES_ECB, "AES192_ECB", "2.16.840.1.101.3.4.1.21"},
    {CKM_AES_ECB, "AES256_ECB", "2.16.840.1.101.3.4.1.41"},
};

CK_RV Lookup(std::span<const OidMechanism> table, const char* oid, CK_MECHANISM_TYPE& mechanism) {
    if (oid != nullptr) {
        for (const OidMechanism& row : table) {
            if (row.oid == oid) {
                mechanism = row.mechanism;
                return CKR_OK;
            }
        }
    }
    return CKR_MECHANISM_INVALID;
}

}  // namespace

std::span<const OidMechanism> DigestMechanisms() { return kDigests; }

std::span<const BulkCipher> BulkCiphers() { return kBulkCiphers; }

CK_RV GetMechanismTypeFromOID(const char* oid, CK_MECHANISM_TYPE& mechanism) {
    return Lookup(kMechanisms, oid, mechanism);
}

CK_RV GetKeyTypeFromOID(const char* oid, CK_KEY_TYPE& keyType) {
    if (oid == nullptr) {
        return CKR_MECHANISM_INVALID;
    }
    const std::string_view text(oid);
    for (const auto& [rowOid, rowType] : kKeyTypes) {
        if (rowOid == text) {
            keyType = rowType;
            return CKR_OK;
        }
    }
    if (text.starts_with(kAesArc) &&
        (text.size() == kAesArc.size() || text[kAesArc.size()] == '.')) {
        keyType = CKK_AES;
        return CKR_OK;
    }
    return CKR_MECHANISM_INVALID;
}

CK_RV GetDigestMechanism(const char* oid, CK_MECHANISM_TYPE& mechanism) {
    return Lookup(kDigests, oid, mechanism);
}

}  // namespace qvt::token
