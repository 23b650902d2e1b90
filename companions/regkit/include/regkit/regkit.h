// regkit: the product family's registry library, as the Entrust profile manager imports it.
//
// Values are exchanged as VARIANTs. Reads give REG_SZ and REG_EXPAND_SZ values as VT_BSTR
// and REG_DWORD values as VT_I4; writes store VT_BSTR as REG_SZ and the integer variants
// VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT and VT_BOOL as REG_DWORD (a 16-bit integer
// becomes the DWORD of its value, so readers that accept only REG_DWORD read it). Every call
// answers 0 on success and one of the negative codes below on failure. Roots are the
// predefined keys, except for CreateRegKey, which takes the root's name as text
// ("HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT").
//
// Threading: any thread; the registry underneath is thread-safe.
#pragma once

#include "com/variant.h"
#include "win/registry.h"

#define REGKIT_API __attribute__((visibility("default")))

inline constexpr long REGKIT_E_INVALIDARG = -1;  // a missing argument or an unknown root
inline constexpr long REGKIT_E_NOKEY = -2;       // the key cannot be opened or created
inline constexpr long REGKIT_E_NOVALUE = -3;     // the value is missing or cannot be read
inline constexpr long REGKIT_E_BADTYPE = -4;     // a stored type or a variant type not handled
inline constexpr long REGKIT_E_WRITE = -5;       // the value cannot be written
inline constexpr long REGKIT_E_OUTOFMEMORY = -6;
inline constexpr long REGKIT_E_INTERNAL = -7;  // an unexpected failure

// The vendor key and the main key of the suite, under any root.
inline constexpr char REGKIT_VENDOR_KEY[] = "Software\\Quenda Technologies";
inline constexpr char REGKIT_QVT_KEY[] = "Software\\Quenda Technologies\\quenda QVT";

extern "C" {

// Reads value `name` of `keyPath` under `root` into *value (cleared first).
REGKIT_API long GetAttributeFromReg(HKEY root, const char* keyPath, const char* name,
                                    VARIANT* value);
// Writes *value as value `name` of the existing key `keyPath` under `root`.
REGKIT_API long SetAttributeToReg(HKEY root, const char* keyPath, const char* name,
                                  const VARIANT* value);
// Creates `keyPath` (and the keys above it) under the root named by `rootName`.
REGKIT_API long CreateRegKey(const char* rootName, const char* keyPath);
// Creates the vendor key, or the main key, under `root`.
REGKIT_API long CreateQuendraRegKey(HKEY root);
REGKIT_API long CreateQVTRegKey(HKEY root);

}  // extern "C"
