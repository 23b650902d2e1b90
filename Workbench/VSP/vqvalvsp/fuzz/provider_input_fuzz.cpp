// Bytes from outside, read as a responder's OCSPResponse and as a certificate.
#include <cstddef>
#include <cstdint>
#include <span>

#include "CertificateFacts.h"
#include "OcspResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qvt::vqvalvsp::Der bytes(data, size);
    qvt::vqvalvsp::SuccessfulResponseBytes(bytes);
    qvt::vqvalvsp::OcspLocation(bytes);
    qvt::vqvalvsp::IfCrldpPresent(bytes);
    qvt::vqvalvsp::CertificateName(bytes);
    return 0;
}
