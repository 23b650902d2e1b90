// ResponseBytes from outside: decoded, every CertID read, and the signature checked against
// each certificate the response carries as if it were the issuer.
#include <openssl/ocsp.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "ocspmatch/OcspMatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    qvt::ocspmatch::BasicResponsePtr basic;
    if (qvt::ocspmatch::DecodeResponseBytes(bytes, basic) != qvt::ocspmatch::OcspFault::None) {
        return 0;
    }
    const STACK_OF(X509)* carried = OCSP_resp_get0_certs(basic.get());
    for (int i = 0; i < OCSP_resp_count(basic.get()); ++i) {
        const OCSP_CERTID* id = OCSP_SINGLERESP_get0_id(OCSP_resp_get0(basic.get(), i));
        for (int j = 0; j < sk_X509_num(carried); ++j) {
            X509* certificate = sk_X509_value(carried, j);
            bool names = false;
            qvt::ocspmatch::CertIdNames(id, certificate, certificate, names);
        }
    }
    for (int j = 0; j < sk_X509_num(carried); ++j) {
        qvt::ocspmatch::SignedByAuthorisedResponder(basic.get(), sk_X509_value(carried, j));
        qvt::ocspmatch::CoveredStatus(bytes, sk_X509_value(carried, j), sk_X509_value(carried, j));
    }
    return 0;
}
