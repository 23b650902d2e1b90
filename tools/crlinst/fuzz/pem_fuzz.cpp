// A file as crlinst reads it: as a CRL message, a PEM certificate or CRL, each section decoded
// from base64, and as base64 text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "PemText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qvt::crlinst;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto sections = FindPemCrlSections(text)) {
        DecodeBase64(sections->crl);
        if (sections->originatorCertificate) DecodeBase64(*sections->originatorCertificate);
    }
    const PemCertificateSection certificate = FindPemCertificate(text);
    if (certificate.body) DecodeBase64(*certificate.body);
    for (const std::string_view label : {"X509 CRL", "CERTIFICATE", "X509 CERTIFICATE"}) {
        if (const auto body = FindPemSection(text, label)) DecodeBase64(*body);
    }
    if (!HasPemArmour(text)) DecodeBase64(text);
    return 0;
}
