// The security-framework gate of the CryptoAPI provider servers.
//
// The installation names its security framework in the DWORD `Sec_Frk` under
// HKEY_LOCAL_MACHINE "Software\Quenda Technologies": 1 is the CryptoAPI framework, 4 an
// installation without public-key infrastructure, 2 and 3 other frameworks. The CryptoAPI
// servers start only under 1 or 4. The gate only reads the value, at every call, and keeps
// no state.
#pragma once

#include "win/types.h"

namespace qvt::workbench {

// What an unset or unreadable value reads as.
inline constexpr LONG kSecurityFrameworkUnset = 5;

// The `Sec_Frk` value, or 5 when the key or the value cannot be read or the value is longer
// than four bytes. The value's registry type is not checked: shorter data is laid over the
// bytes of 5 (a one-character text "1" reads as 0x31).
LONG ReadSecurityFramework();

// 0 when the value read equals `wanted` and both lie in 0..4; 1 in every other case.
int CheckSecurityFramework(LONG wanted);

}  // namespace qvt::workbench
