// The small records of the signing pages: CKey (a signing key offered to the user), CHash
// (a hash algorithm of a provider) and CCSP (a provider). Copies copy every field.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace qvt::zulbnr {

struct CKey {
    DWORD provType = 0;
    std::string provName;
    std::string container;
    DWORD keySpec = 0;
    std::string keyName;  // the subject display name of the certificate
    std::vector<BYTE> certificate;
    std::string certDisplayText;
    std::string distinguishedName;
    DWORD expired = 0;    // set when the certificate has expired
    DWORD listIndex = 0;  // the row the certificate selection page gives the key
};

struct CHash {
    std::string provName;
    DWORD provType = 0;
    std::string hashName;
    std::string hashOID;
};

struct CCSP {
    std::string provName;
    DWORD provType = 0;
    DWORD reserved = 0;
};

}  // namespace qvt::zulbnr
