// Certificates and CRLs come from outside (files, messages, directories): decode arbitrary
// bytes as both, and encode and release whatever decodes.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "asnkit/asnkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (uint32_t code : {AUT_X509_Cert, AUT_X509_CertLst}) {
        void* value = nullptr;
        if (AU_DecodeObject(code, static_cast<uint32_t>(size), data, nullptr, &value) != AU_SUCCESS)
            continue;
        uint32_t len = 0;
        unsigned char* der = nullptr;
        if (AU_EncodeObject(code, value, &len, &der, nullptr) == AU_SUCCESS) AU_Free(der);
        AU_ReleaseObject(code, value);
    }
    return 0;
}
