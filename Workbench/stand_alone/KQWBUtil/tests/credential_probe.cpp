// credential_probe <DER certificate file> <element> [password]: reads one element of the own
// credential of the certificate through KQWBUtil, silently, in a process of its own (where
// the software token starts afresh and knows the kept credentials but none of their
// passwords). Prints the result code as "0x%08x" and the number of bytes read. Exit code 0
// when it ran, 1 for a wrong command line or an unreadable file.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "com/runtime.h"
#include "softtoken/cryptoki.h"
#include "workbench/IVqWBUtil.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: credential_probe <certificate> <element> [password]\n");
        return 1;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::vector<BYTE> certificate((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    if (certificate.empty()) {
        std::fprintf(stderr, "no certificate in %s\n", argv[1]);
        return 1;
    }
    CoInitialize(nullptr);
    IVqWBUtil* utility = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_KQWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                                  reinterpret_cast<void**>(&utility));
    DWORD length = 0;
    if (SUCCEEDED(hr)) {
        utility->SetSilentMode(1);
        ZUL_DATA_BLOB blob{static_cast<DWORD>(certificate.size()), certificate.data()};
        ZUL_DATA_BLOB element{};
        // The utility takes the password as 8-bit text in its wide-typed argument.
        const auto* password = argc == 4 ? reinterpret_cast<LPCWSTR>(argv[3]) : nullptr;
        hr = utility->GetCredentialInformation(std::atoi(argv[2]), &blob,
                                               static_cast<LONG>(CKC_QVT_OWN_CREDENTIAL), password,
                                               &element);
        length = element.cbData;
        utility->VqWBUtilFree(eZULDataBlob, reinterpret_cast<LPSTR>(&element));
        utility->Release();
    }
    std::printf("0x%08x %u\n", static_cast<unsigned>(hr), static_cast<unsigned>(length));
    CoFreeUnusedLibraries();
    CoUninitialize();
    return 0;
}
