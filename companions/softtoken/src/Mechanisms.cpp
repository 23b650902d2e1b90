#include "Mechanisms.h"

#include <algorithm>

namespace qvt::softtoken {
namespace {

constexpr CK_FLAGS kDigest = CKF_DIGEST;
constexpr CK_FLAGS kSignVerify = CKF_SIGN | CKF_VERIFY;
constexpr CK_FLAGS kRsaAll =
    CKF_SIGN | CKF_VERIFY | CKF_ENCRYPT | CKF_DECRYPT | CKF_WRAP | CKF_UNWRAP;
// RSA keys come from credential files and callers' public keys: any size OpenSSL takes.
constexpr CK_ULONG kRsaMin = 512, kRsaMax = 16384;

constexpr MechanismEntry kMechanisms[] = {
    {CKM_MD2, 0, 0, kDigest},
    {CKM_MD5, 0, 0, kDigest},
    {CKM_SHA_1, 0, 0, kDigest},
    {CKM_MD2_RSA_PKCS, kRsaMin, kRsaMax, kSignVerify},
    {CKM_MD5_RSA_PKCS, kRsaMin, kRsaMax, kSignVerify},
    {CKM_SHA1_RSA_PKCS, kRsaMin, kRsaMax, kSignVerify},
    {CKM_RSA_PKCS, kRsaMin, kRsaMax, kRsaAll},
};

}  // namespace

std::span<const MechanismEntry> Mechanisms() { return kMechanisms; }

const MechanismEntry* FindMechanism(CK_MECHANISM_TYPE type) {
    auto it = std::find_if(std::begin(kMechanisms), std::end(kMechanisms),
                           [type](const MechanismEntry& m) { return m.type == type; });
    return it == std::end(kMechanisms) ? nullptr : it;
}

}  // namespace qvt::softtoken
