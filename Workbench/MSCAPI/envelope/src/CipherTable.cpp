/*
 * Translates content-encryption OIDs into what CryptoAPI needs to use them: algorithm, mode, kind
 * of parameters and IV length. AES OIDs are answered from a fixed table, since there the OID also
 * selects the mode; other OIDs go to CryptoAPI's own OID registry, and a second table adds their
 * parameters. The reverse question, whether an algorithm can serve an OID, uses the same AES
 * table.
 */
#include "envelope/CipherTable.h"

#include <string>

#include "win/strings.h"

namespace qvt::envelope {
namespace {

struct NamedCipher {
    std::string_view oid;
    Cipher cipher;
};

// IV lengths in bytes, one cipher block each: 64 bits and 128 bits.
constexpr DWORD kDesIv = 8;
constexpr DWORD kAesIv = 16;

// The AES OIDs by mode (NIST CSOR). 2.16.840.1.101.3.4.1.44 is AES-256 in CFB mode like
// .4 and .24, so it is written and read in CFB.
constexpr NamedCipher kAesCiphers[] = {
    {"2.16.840.1.101.3.4.1.1", {CALG_AES_128, CRYPT_MODE_ECB, CipherParameters::None, 0}},
    {"2.16.840.1.101.3.4.1.2", {CALG_AES_128, CRYPT_MODE_CBC, CipherParameters::Iv, kAesIv}},
    {"2.16.840.1.101.3.4.1.3", {CALG_AES_128, CRYPT_MODE_OFB, CipherParameters::None, 0}},
    {"2.16.840.1.101.3.4.1.4", {CALG_AES_128, CRYPT_MODE_CFB, CipherParameters::Iv, kAesIv}},
    {"2.16.840.1.101.3.4.1.21", {CALG_AES_192, CRYPT_MODE_ECB, CipherParameters::None, 0}},
    {"2.16.840.1.101.3.4.1.22", {CALG_AES_192, CRYPT_MODE_CBC, CipherParameters::Iv, kAesIv}},
    {"2.16.840.1.101.3.4.1.23", {CALG_AES_192, CRYPT_MODE_OFB, CipherParameters::None, 0}},
    {"2.16.840.1.101.3.4.1.24", {CALG_AES_192, CRYPT_MODE_CFB, CipherParameters::Iv, kAesIv}},
    {"2.16.840.1.101.3.4.1.41", {CALG_AES_256, CRYPT_MODE_ECB, CipherParameters::None, 0}},
    {"2.16.840.1.101.3.4.1.42", {CALG_AES_256, CRYPT_MODE_CBC, CipherParameters::Iv, kAesIv}},
    {"2.16.840.1.101.3.4.1.43", {CALG_AES_256, CRYPT_MODE_OFB, CipherParameters::None, 0}},
    {"2.16.840.1.101.3.4.1.44", {CALG_AES_256, CRYPT_MODE_CFB, CipherParameters::Iv, kAesIv}},
};

// The parameters of the other ciphers; their algorithm comes from CryptoAPI.
constexpr std::pair<std::string_view, CipherParameters> kParameterRows[] = {
    {"1.2.840.113549.3.2", CipherParameters::Rc2},
    {"1.2.840.113549.3.7", CipherParameters::Iv},
    {"1.3.14.3.2.7", CipherParameters::Iv},
};

// The result points into the static table, so it stays valid; null means the OID is not one of the
// AES rows.
const Cipher* FindAes(std::string_view oid) {
    for (const NamedCipher& row : kAesCiphers) {
        if (row.oid == oid) return &row.cipher;
    }
    return nullptr;
}

}  // namespace

std::optional<Cipher> FindCipher(std::string_view oid) {
    if (const Cipher* aes = FindAes(oid)) return *aes;
    // CryptFindOIDInfo expects a terminated string, which a string_view does not promise.
    std::string text(oid);
    PCCRYPT_OID_INFO info =
        CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, text.data(), CRYPT_ENCRYPT_ALG_OID_GROUP_ID);
    if (info == nullptr || info->Algid == 0) return std::nullopt;
    // Mode 0 means the OID selects none. An algorithm without a row in kParameterRows keeps no
    // parameters and an IV length of 0.
    Cipher cipher{info->Algid, 0, CipherParameters::None, 0};
    for (const auto& [rowOid, parameters] : kParameterRows) {
        if (rowOid == oid) {
            cipher.parameters = parameters;
            cipher.ivBytes = kDesIv;
        }
    }
    return cipher;
}

ALG_ID AesAlgorithmOf(std::string_view oid) {
    const Cipher* aes = FindAes(oid);
    return aes != nullptr ? aes->algorithm : 0;
}

// CertAlgIdToOID gives at most one OID for an algorithm, while an AES algorithm has one for each
// mode. The table therefore decides last: CALG_AES_256 serves both the .42 and the .44 OID. An OID
// outside the table yields 0 there, which cannot match, because the class check has already ruled
// out algorithm 0.
bool AlgorithmServes(ALG_ID algorithm, std::string_view oid) {
    if (GET_ALG_CLASS(algorithm) != ALG_CLASS_DATA_ENCRYPT) return false;
    const char* own = CertAlgIdToOID(algorithm);
    if (own != nullptr && win::EqualsNoCase(own, oid)) return true;
    return AesAlgorithmOf(oid) == algorithm;
}

}  // namespace qvt::envelope
