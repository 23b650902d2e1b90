// Algorithm object identifiers (capi/oid_info.h).
#include <cstring>
#include <string_view>

#include "Library.h"
#include "capi/oid_info.h"

namespace qvt::capi {
namespace {

// The public-key algorithm of every signature entry (ExtraInfo points at it).
DWORD g_rsaSign = CALG_RSA_SIGN;

// Builds one table row. For a signature algorithm, id is the hash it uses, and the public-key
// algorithm goes into ExtraInfo instead.
constexpr CRYPT_OID_INFO Entry(LPCSTR oid, LPCWSTR name, DWORD group, ALG_ID id,
                               bool signature = false) {
    CRYPT_OID_INFO info{};
    info.cbSize = sizeof(CRYPT_OID_INFO);
    info.pszOID = oid;
    info.pwszName = name;
    info.dwGroupId = group;
    info.Algid = id;
    if (signature) {
        info.ExtraInfo.cbData = sizeof(DWORD);
        // Every signature row points at the same variable, so it must live as long as the table.
        // The cast cannot be part of a constant expression, which is why kEntries is const and not
        // constexpr.
        info.ExtraInfo.pbData = reinterpret_cast<BYTE*>(&g_rsaSign);
    }
    return info;
}

// The RFC 3279, RFC 4055, RFC 8018 and NIST identifiers (the OIW ones from the OIW's
// stable agreements), in lookup order.
const CRYPT_OID_INFO kEntries[] = {
    Entry("1.2.840.113549.2.2", u"md2", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_MD2),
    Entry("1.2.840.113549.2.4", u"md4", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_MD4),
    Entry("1.2.840.113549.2.5", u"md5", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_MD5),
    Entry("1.3.14.3.2.26", u"sha1", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_SHA1),
    Entry("2.16.840.1.101.3.4.2.1", u"sha256", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_SHA_256),
    Entry("2.16.840.1.101.3.4.2.2", u"sha384", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_SHA_384),
    Entry("2.16.840.1.101.3.4.2.3", u"sha512", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_SHA_512),
    Entry("1.2.840.113549.3.2", u"rc2", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, CALG_RC2),
    Entry("1.2.840.113549.3.4", u"rc4", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, CALG_RC4),
    Entry("1.3.14.3.2.7", u"des", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, CALG_DES),
    Entry("1.2.840.113549.3.7", u"3des", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, CALG_3DES),
    Entry("2.16.840.1.101.3.4.1.2", u"aes128", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, CALG_AES_128),
    Entry("2.16.840.1.101.3.4.1.22", u"aes192", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, CALG_AES_192),
    Entry("2.16.840.1.101.3.4.1.42", u"aes256", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, CALG_AES_256),
    Entry("1.2.840.113549.1.1.1", u"RSA", CRYPT_PUBKEY_ALG_OID_GROUP_ID, CALG_RSA_KEYX),
    Entry("1.3.14.3.2.11", u"RSA_SIGN", CRYPT_PUBKEY_ALG_OID_GROUP_ID, CALG_RSA_SIGN),
    Entry("1.3.14.3.2.22", u"RSA_KEYX", CRYPT_PUBKEY_ALG_OID_GROUP_ID, CALG_RSA_KEYX),
    Entry("1.2.840.113549.1.1.5", u"sha1RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA1, true),
    Entry("1.2.840.113549.1.1.4", u"md5RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_MD5, true),
    Entry("1.2.840.113549.1.1.11", u"sha256RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA_256, true),
    Entry("1.2.840.113549.1.1.12", u"sha384RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA_384, true),
    Entry("1.2.840.113549.1.1.13", u"sha512RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA_512, true),
    Entry("1.3.14.3.2.29", u"sha1RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA1, true),
    Entry("1.3.14.3.2.3", u"md5RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_MD5, true),
};

// ASCII case-insensitive comparison of UTF-16 names.
bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    // Only A to Z are folded, by adding 32 ('A' is 65, 'a' is 97), so "SHA256" finds "sha256" and
    // the result does not depend on the locale.
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The key type decides what key points to: a terminated char string, a terminated UTF-16 string,
// one ALG_ID, or two of them in a row. Nothing here can check that, so the caller must pass a
// matching pair.
bool Matches(const CRYPT_OID_INFO& entry, DWORD keyType, const void* key) {
    switch (keyType) {
        case CRYPT_OID_INFO_OID_KEY:
            return std::strcmp(entry.pszOID, static_cast<const char*>(key)) == 0;
        case CRYPT_OID_INFO_NAME_KEY:
            return SameName(entry.pwszName, static_cast<const char16_t*>(key));
        case CRYPT_OID_INFO_ALGID_KEY:
            return entry.Algid == *static_cast<const ALG_ID*>(key);
        case CRYPT_OID_INFO_SIGN_KEY: {
            const auto* ids = static_cast<const ALG_ID*>(key);
            // The pair is hash first, public-key algorithm second. The group test is needed
            // because a plain hash row has the same Algid: CALG_SHA1 stands in the sha1 row as
            // well as in both sha1RSA rows.
            return entry.dwGroupId == CRYPT_SIGN_ALG_OID_GROUP_ID && entry.Algid == ids[0] &&
                   g_rsaSign == ids[1];
        }
        // An unknown key type matches no row, so the lookup ends in null.
        default:
            return false;
    }
}

// Returns the first matching row, with group 0 meaning any group. Table order therefore decides
// between duplicates: CALG_SHA1 with group 0 gives the sha1 hash row, while with the signature
// group it gives 1.2.840.113549.1.1.5, ahead of 1.3.14.3.2.29. Moving rows changes these answers.
const CRYPT_OID_INFO* Find(DWORD keyType, const void* key, DWORD group) {
    // Matches dereferences the key without a test of its own, so null has to be stopped here.
    if (key == nullptr) return nullptr;
    for (const CRYPT_OID_INFO& entry : kEntries) {
        if ((group == 0 || entry.dwGroupId == group) && Matches(entry, keyType, key)) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace
}  // namespace qvt::capi

using namespace qvt::capi;

// The result points into the static table, so the caller must not free it.
PCCRYPT_OID_INFO CryptFindOIDInfo(DWORD dwKeyType, void* pvKey, DWORD dwGroupId) {
    return Find(dwKeyType, pvKey, dwGroupId);
}

LPCSTR CertAlgIdToOID(DWORD dwAlgId) {
    // The address of the parameter is enough, as Find uses the key only during the call. Group 0
    // means CALG_RSA_KEYX yields 1.2.840.113549.1.1.1, the earlier of its two rows.
    const CRYPT_OID_INFO* entry = Find(CRYPT_OID_INFO_ALGID_KEY, &dwAlgId, 0);
    return entry != nullptr ? entry->pszOID : nullptr;
}

DWORD CertOIDToAlgId(LPCSTR pszObjId) {
    // A signature OID yields its hash: 1.2.840.113549.1.1.11 gives CALG_SHA_256. An unknown or
    // null OID gives 0.
    const CRYPT_OID_INFO* entry = Find(CRYPT_OID_INFO_OID_KEY, pszObjId, 0);
    return entry != nullptr ? entry->Algid : 0;
}
