// A second process for the container tests: it acts on the key containers of the system
// root it inherits and reports on standard output.
//   capi_test_helper create <container>     makes an empty container
//   capi_test_helper genkey <container>     makes a container with a key exchange pair (not
//                                           exportable) and prints its PUBLICKEYBLOB in hex
// Exit status 0 on success; otherwise the CryptoAPI error on standard error.
#include <cstdio>
#include <cstring>
#include <string>

#include "capi/wincrypt.h"

namespace {

int Fail(const char* what) {
    std::fprintf(stderr, "%s failed: 0x%08X\n", what, static_cast<unsigned>(GetLastError()));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "create") == 0) {
        HCRYPTPROV provider = 0;
        if (!CryptAcquireContext(&provider, argv[2], MS_DEF_PROV, PROV_RSA_FULL, CRYPT_NEWKEYSET)) {
            return Fail("CryptAcquireContext");
        }
        CryptReleaseContext(provider, 0);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "genkey") == 0) {
        HCRYPTPROV provider = 0;
        HCRYPTKEY key = 0;
        if (!CryptAcquireContext(&provider, argv[2], MS_DEF_PROV, PROV_RSA_FULL, CRYPT_NEWKEYSET)) {
            return Fail("CryptAcquireContext");
        }
        if (!CryptGenKey(provider, AT_KEYEXCHANGE, 1024 << 16, &key)) return Fail("CryptGenKey");
        BYTE blob[1024];
        DWORD size = sizeof blob;
        if (!CryptExportKey(key, 0, PUBLICKEYBLOB, 0, blob, &size)) return Fail("CryptExportKey");
        for (DWORD i = 0; i < size; ++i) std::printf("%02x", blob[i]);
        std::printf("\n");
        CryptDestroyKey(key);
        CryptReleaseContext(provider, 0);
        return 0;
    }
    std::fprintf(stderr, "usage: capi_test_helper create|genkey <container>\n");
    return 2;
}
