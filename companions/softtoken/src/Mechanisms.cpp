/*
 * Holds the fixed table of mechanisms with their key size limits and allowed uses, and answers
 * from it in two ways: the whole list as a span, or one entry by type. The table is constant and
 * lives as long as the process, so callers may keep the span or an entry pointer without owning
 * anything.
 */
#include "Mechanisms.h"

#include <algorithm>

namespace qvt::softtoken {
namespace {

constexpr CK_FLAGS kDigest = CKF_DIGEST;
constexpr CK_FLAGS kSignVerify = CKF_SIGN | CKF_VERIFY;
constexpr CK_FLAGS kCipher = CKF_ENCRYPT | CKF_DECRYPT;
constexpr CK_FLAGS kRsaAll =
    CKF_SIGN | CKF_VERIFY | CKF_ENCRYPT | CKF_DECRYPT | CKF_WRAP | CKF_UNWRAP;
// RSA keys come from credential files and callers' public keys: any size OpenSSL takes.
constexpr CK_ULONG kRsaMin = 512, kRsaMax = 16384;

// The limits should stay in step with CheckKeyLength, which counts bytes: RC4's 2048 bits are its
// 256 bytes, RC2's 1024 are 128, and RC5's 2040 are 255. Digests take no key and so show 0 for
// both sizes.
constexpr MechanismEntry kMechanisms[] = {
    {CKM_MD2, 0, 0, kDigest},
    {CKM_MD5, 0, 0, kDigest},
    {CKM_SHA_1, 0, 0, kDigest},
    {CKM_SHA256, 0, 0, kDigest},
    {CKM_SHA384, 0, 0, kDigest},
    {CKM_SHA512, 0, 0, kDigest},
    {CKM_MD2_RSA_PKCS, kRsaMin, kRsaMax, kSignVerify},
    {CKM_MD5_RSA_PKCS, kRsaMin, kRsaMax, kSignVerify},
    {CKM_SHA1_RSA_PKCS, kRsaMin, kRsaMax, kSignVerify},
    {CKM_SHA256_RSA_PKCS, kRsaMin, kRsaMax, kSignVerify},
    {CKM_SHA384_RSA_PKCS, kRsaMin, kRsaMax, kSignVerify},
    {CKM_SHA512_RSA_PKCS, kRsaMin, kRsaMax, kSignVerify},
    {CKM_RSA_PKCS, kRsaMin, kRsaMax, kRsaAll},
    {CKM_RC2_KEY_GEN, 8, 1024, CKF_GENERATE},
    {CKM_RC2_CBC_PAD, 8, 1024, kCipher},
    {CKM_RC4_KEY_GEN, 8, 2048, CKF_GENERATE},
    {CKM_RC4, 8, 2048, kCipher},
    {CKM_DES_KEY_GEN, 64, 64, CKF_GENERATE},
    {CKM_DES_CBC, 64, 64, kCipher},
    {CKM_DES3_KEY_GEN, 192, 192, CKF_GENERATE},
    {CKM_DES3_CBC_PAD, 192, 192, kCipher},
    {CKM_RC5_KEY_GEN, 8, 2040, CKF_GENERATE},
    {CKM_RC5_CBC_PAD, 8, 2040, kCipher},
    {CKM_AES_KEY_GEN, 16, 32, CKF_GENERATE},
    {CKM_AES_ECB, 16, 32, kCipher},
    {CKM_AES_CBC, 16, 32, kCipher},
    {CKM_AES_CBC_PAD, 16, 32, kCipher},
    {CKM_SHA_1_HMAC, 0, 512, kSignVerify},
    {CKM_PBE_SHA1_RC2_40_CBC, 40, 40, CKF_GENERATE | kCipher},
    {CKM_PBE_SHA1_DES3_EDE_CBC, 192, 192, CKF_GENERATE | kCipher},
    {CKM_PBA_SHA1_WITH_SHA1_HMAC, 160, 160, CKF_GENERATE},
};

}  // namespace

std::span<const MechanismEntry> Mechanisms() { return kMechanisms; }

const MechanismEntry* FindMechanism(CK_MECHANISM_TYPE type) {
    auto it = std::find_if(std::begin(kMechanisms), std::end(kMechanisms),
                           [type](const MechanismEntry& m) { return m.type == type; });
    // The iterator over a plain array is itself a pointer, so it can be returned as the entry's
    // address.
    return it == std::end(kMechanisms) ? nullptr : it;
}

}  // namespace qvt::softtoken
