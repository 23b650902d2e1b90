#include "Mechanisms.h"

#include <algorithm>

namespace qvt::softtoken {
namespace {

constexpr CK_FLAGS kDigest = CKF_DIGEST;

constexpr MechanismEntry kMechanisms[] = {
    {CKM_MD2, 0, 0, kDigest},
    {CKM_MD5, 0, 0, kDigest},
    {CKM_SHA_1, 0, 0, kDigest},
};

}  // namespace

std::span<const MechanismEntry> Mechanisms() { return kMechanisms; }

const MechanismEntry* FindMechanism(CK_MECHANISM_TYPE type) {
    auto it = std::find_if(std::begin(kMechanisms), std::end(kMechanisms),
                           [type](const MechanismEntry& m) { return m.type == type; });
    return it == std::end(kMechanisms) ? nullptr : it;
}

}  // namespace qvt::softtoken
