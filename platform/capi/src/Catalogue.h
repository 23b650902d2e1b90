// The provider catalogue in the registry: which providers are installed, of which type,
// and which is the default of a type.
#pragma once

#include "Algorithms.h"
#include "Library.h"

namespace qvt::capi {

inline constexpr char kProvidersKey[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider";
inline constexpr char kProviderTypesKey[] =
    "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider Types";

// The provider a CryptAcquireContext call names: by name (null: the default of the type),
// checked against the catalogue and the type asked for. ERROR_SUCCESS with *provider set,
// or the CryptoAPI code (see capi/provider.h).
Status ResolveProvider(LPCSTR name, DWORD type, const ProviderDefinition** provider);

// Writes and removes the catalogue entries of this library's providers (see
// DllRegisterServer in capi/provider.h); ERROR_SUCCESS or the registry's error.
LONG RegisterProviders();
LONG UnregisterProviders();

}  // namespace qvt::capi
