/*
 * Turns a DER certificate into a kit context, asks the kit for one part of it, and copies that
 * part into a plain vector that the caller owns.
 */
#include "CertificateValue.h"

#include "asnkit/asnkit.h"
#include "asnkit/owners.h"

namespace qvt::vsp {

std::optional<std::vector<BYTE>> CertificateValue(std::span<const BYTE> certificate,
                                                  uint32_t selector) {
    ::AU_CERT_CONTEXT* made = nullptr;
    if (certificate.empty() ||
        AU_CreateCertContext(certificate.data(), static_cast<uint32_t>(certificate.size()),
                             &made) != AU_SUCCESS) {
        return std::nullopt;
    }
    const asnkit::CertContextPtr context(made);
    uint32_t length = 0;
    unsigned char* bytes = nullptr;
    if (AU_GetCertValues(selector, context.get(), &length, &bytes) != AU_SUCCESS) {
        return std::nullopt;
    }
    // Takes the kit's buffer before the copy is made, so it is released even when allocating the
    // vector throws.
    const asnkit::AuMemory owned(bytes);
    return std::vector<BYTE>(bytes, bytes + length);
}

}  // namespace qvt::vsp
