// The ten provider servers as the tests know them: file, class identifier, ProgID, interface
// and type library, and whether the security-framework gate guards them.
#pragma once

#include <string>
#include <vector>

#include "workbench/IVqDecrypt.h"
#include "workbench/IVqEncrypt.h"
#include "workbench/IVqSign.h"
#include "workbench/IVqVerify.h"
#include "workbench/IVqWBUtil.h"

namespace workbench::test {

// One row of the table below. The strings are bare pointers, so they must outlive the row, as
// string literals do.
struct ProviderServer {
    const char* name;
    const char* path;
    CLSID clsid;
    const char* progId;
    // Shared by a Vq server and its KQ counterpart, so the same test code can drive both; clsid,
    // progId and libid tell them apart.
    IID iid;
    GUID libid;
    bool gated;  // a CryptoAPI server
};

// The order is part of the contract, because fixtures pick servers by index: 0 is VqWBUtil, 3
// VqEncr and 4 VqDecr. The gated five come first, and the counterpart of row i is row i + 5. Add
// new rows at the end.
inline const std::vector<ProviderServer>& ProviderServers() {
    // Built on the first call and kept until the program ends, so references to rows, such as
    // those in ProviderTest::Creation, stay valid.
    static const std::vector<ProviderServer> servers = {
        {"VqWBUtil", VQWBUTIL_SERVER, CLSID_VqWBUtil, PROGID_VqWBUtil, IID_IVqWBUtil,
         LIBID_VQWBUTILLib, true},
        {"VqSign", VQSIGN_SERVER, CLSID_VqSign, PROGID_VqSign, IID_IVqSign, LIBID_VQSIGNLib, true},
        {"VqVerf", VQVERF_SERVER, CLSID_VqVerify, PROGID_VqVerify, IID_IVqVerify, LIBID_VQVERFLib,
         true},
        {"VqEncr", VQENCR_SERVER, CLSID_VqEncrypt, PROGID_VqEncrypt, IID_IVqEncrypt,
         LIBID_VQENCRLib, true},
        {"VqDecr", VQDECR_SERVER, CLSID_VqDecrypt, PROGID_VqDecrypt, IID_IVqDecrypt,
         LIBID_VQDECRLib, true},
        {"KQWBUtil", KQWBUTIL_SERVER, CLSID_KQWBUtil, PROGID_KQWBUtil, IID_IVqWBUtil,
         LIBID_KQWBUTILLib, false},
        {"KQSign", KQSIGN_SERVER, CLSID_KQSign, PROGID_KQSign, IID_IVqSign, LIBID_KQSIGNLib, false},
        {"KQVerf", KQVERF_SERVER, CLSID_KQVerify, PROGID_KQVerify, IID_IVqVerify, LIBID_KQVERFLib,
         false},
        {"KQEncr", KQENCR_SERVER, CLSID_KQEncrypt, PROGID_KQEncrypt, IID_IVqEncrypt,
         LIBID_KQENCRLib, false},
        {"KQDecr", KQDECR_SERVER, CLSID_KQDecrypt, PROGID_KQDecrypt, IID_IVqDecrypt,
         LIBID_KQDECRLib, false},
    };
    return servers;
}

}  // namespace workbench::test
