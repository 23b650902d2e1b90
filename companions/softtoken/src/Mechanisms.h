// The mechanisms the token offers: what C_GetMechanismList lists and C_GetMechanismInfo
// answers. Key sizes are in bits for RSA, RC2, RC4, RC5, DES and DES3 and in bytes for AES,
// the units PKCS #11 v2.40 gives each mechanism.
#pragma once

#include <span>

#include "softtoken/cryptoki.h"

namespace qvt::softtoken {

struct MechanismEntry {
    CK_MECHANISM_TYPE type;
    CK_ULONG minKeySize;
    CK_ULONG maxKeySize;
    CK_FLAGS flags;
};

std::span<const MechanismEntry> Mechanisms();
// The entry of a mechanism, or null when the token does not offer it.
const MechanismEntry* FindMechanism(CK_MECHANISM_TYPE type);

}  // namespace qvt::softtoken
