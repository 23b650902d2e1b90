// The installed CryptoAPI providers that can encrypt content: those of the catalogue with
// at least one data-encryption algorithm that has an OID (DSS providers and providers that
// cannot be opened are passed over), in catalogue order.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace qvt::envelope {

struct ProviderName {
    std::string name;
    DWORD type;
};

std::vector<ProviderName> EncryptionProviders();

}  // namespace qvt::envelope
