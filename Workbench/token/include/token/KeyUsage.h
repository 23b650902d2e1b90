// The key usage the token providers report in a _KEYINFO, from a certificate's key-usage
// extension (RFC 5280 §4.2.1.3).
#pragma once

#include <span>

#include "win/types.h"

namespace qvt::token {

inline constexpr DWORD kKeyUsageExchange = 1;  // keyEncipherment (bit 2)
inline constexpr DWORD kKeyUsageSigning = 2;   // digitalSignature (bit 0)

// The usage of a DER certificate's key: kKeyUsageSigning for digitalSignature plus
// kKeyUsageExchange for keyEncipherment; 0 when the certificate has no key-usage extension.
// AU_SUCCESS, or AU_ERR_DECODE when the certificate or its extension cannot be read.
int ReadKeyUsage(std::span<const BYTE> certificate, DWORD* usage);

}  // namespace qvt::token
