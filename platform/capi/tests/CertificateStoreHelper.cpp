// A second process for the certificate store tests: prints the SHA-1 hash (hex) of each
// certificate of the current user's system store argv[1], one a line, in store order.
#include <cstdio>

#include "capi/wincrypt.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    HCERTSTORE store = CertOpenSystemStore(0, argv[1]);
    if (store == nullptr) return 1;
    PCCERT_CONTEXT context = nullptr;
    while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
        BYTE hash[20];
        DWORD size = sizeof hash;
        if (!CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, hash, &size))
            return 1;
        for (BYTE b : hash) std::printf("%02X", b);
        std::printf("\n");
    }
    return CertCloseStore(store, 0) ? 0 : 1;
}
