// The mechanisms the token offers: what C_GetMechanismList lists and C_GetMechanismInfo
// answers. Key sizes are in bits, except AES (bytes, as PKCS #11 v2.40 gives it) and the
// HMAC key (bytes). RC5's are in bits too, so that the providers show all the variable-length
// ciphers alike.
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
