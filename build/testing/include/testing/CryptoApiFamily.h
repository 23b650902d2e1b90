// The CryptoAPI provider family as an installed machine offers it to policy enforcement: the
// security framework value that lets its servers load (Sec_Frk 1 under the vendor's key of
// HKEY_LOCAL_MACHINE) and the catalogue of CryptoAPI providers. For tests in a fresh system
// root; the servers themselves are registered by each test. Library qvt_test_support_capi.
#pragma once

#include "win/types.h"

namespace qvt::test {

// S_OK, or the first failure (a registry error as its HRESULT).
HRESULT AdmitCryptoApiProviders();

}  // namespace qvt::test
