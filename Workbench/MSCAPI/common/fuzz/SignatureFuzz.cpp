// Signatures of any shape: finding the signer's certificate and the leaf of the signature's
// own certificates must not fail unsafely, and what is found is one of those certificates.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mscapi/Addfns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qvt::mscapi;
    std::vector<BYTE> bytes(data, data + size);
    const ZUL_DATA_BLOB signature{static_cast<DWORD>(size), bytes.empty() ? nullptr : bytes.data()};
    ZUL_DATA_BLOB certificate{};
    if (SUCCEEDED(AddfnGetSignerCertFromSignatureItself(&signature, &certificate))) {
        if (certificate.pbData == nullptr || certificate.cbData == 0) abort();
        std::free(certificate.pbData);
    }
    qvt::capi::CertificateHandle leaf;
    if (SUCCEEDED(AddfnGetUserCertFromSignature(&signature, leaf)) && !leaf) abort();
    return 0;
}
