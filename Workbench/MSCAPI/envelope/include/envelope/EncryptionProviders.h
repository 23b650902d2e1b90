// The installed CryptoAPI providers that can encrypt content, in catalogue order: the
// common routines' provider enumeration for the data-encryption class (providers with at
// least one data-encryption algorithm that has an OID).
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
