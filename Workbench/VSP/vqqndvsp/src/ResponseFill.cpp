/*
 * Extracts the OCSP response from a CAM reply and accepts it only if it can be tied to the
 * certificate in question. The path runs from the raw reply to the embedded OCSPResponse, then to
 * the re-encoded ResponseBytes, and last to a check against the decoded certificate and issuer.
 * Each stage that fails ends the path with an empty result, so a caller sees a response either
 * with its status or not at all.
 */
#include "ResponseFill.h"

#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <utility>

#include "asnkit/asnkit.h"
#include "asnkit/owners.h"
#include "asnkit_schema/OCSP.h"
#include "camwire/CamExchange.h"
#include "log/QvtLog.h"
#include "ocspmatch/OcspMatch.h"

namespace qvt::vqqndvsp {

namespace {

namespace ocsp = asnkit::schema::OCSP;

constexpr LONG kOcspSuccessful = 0;

// The ResponseBytes DER of a successful OCSPResponse; nothing for any other bytes.
std::optional<std::vector<BYTE>> ResponseBytesOf(camwire::ByteView ocspResponse) {
    void* decoded = nullptr;
    if (ocspResponse.empty() ||
        AU_DecodeObject(AUT_OCSP_OCSPResponse, static_cast<uint32_t>(ocspResponse.size()),
                        ocspResponse.data(), nullptr, &decoded) != AU_SUCCESS) {
        QVT_LOG_WARNING(QVT_LOG_TAG, "responseFill : not an OCSP response");
        return std::nullopt;
    }
    // Takes ownership at once, so the decoded structure is released on each return below.
    const asnkit::Decoded<ocsp::OCSPResponse, AUT_OCSP_OCSPResponse> response(
        static_cast<ocsp::OCSPResponse*>(decoded));
    // The responseBytes field is optional in the OCSP syntax, so a successful status alone does
    // not promise that it is there.
    if (response->responseStatus == nullptr || *response->responseStatus != kOcspSuccessful ||
        response->responseBytes == nullptr) {
        QVT_LOG_WARNING(QVT_LOG_TAG, "responseFill : OCSP response not successful");
        return std::nullopt;
    }
    uint32_t length = 0;
    unsigned char* bytes = nullptr;
    if (AU_EncodeObject(AUT_OCSP_ResponseBytes, response->responseBytes, &length, &bytes,
                        nullptr) != AU_SUCCESS) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "Copying AUT_OCSP_ResponseBytes failed");
        return std::nullopt;
    }
    // Frees the encoder's buffer after the copy below, also when making the vector throws.
    const asnkit::AuMemory owned(bytes);
    return std::vector<BYTE>(bytes, bytes + length);
}

StatedStatus StatedStatusOf(int ocspStatus) {
    switch (ocspStatus) {
        case V_OCSP_CERTSTATUS_GOOD:
            return StatedStatus::Good;
        case V_OCSP_CERTSTATUS_REVOKED:
            return StatedStatus::Revoked;
        default:
            return StatedStatus::Unknown;
    }
}

// Accepts exactly one certificate: d2i_X509 moves the cursor past what it parsed, so 900 bytes
// holding an 880-byte certificate leave it 20 short of the end and give null.
ocspmatch::X509Ptr DecodeCertificate(std::span<const BYTE> der) {
    if (der.empty()) return nullptr;
    const unsigned char* cursor = der.data();
    ocspmatch::X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (certificate == nullptr || cursor != der.data() + der.size()) return nullptr;
    return certificate;
}

}  // namespace

std::optional<CarriedResponse> CarriedResponseAbout(camwire::ByteView response,
                                                    std::span<const BYTE> certificate,
                                                    std::span<const BYTE> issuer) {
    const std::optional<camwire::ByteView> ocspResponse = camwire::FindOcspResponse(response);
    if (!ocspResponse) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "responseFill : NO HTML header present ");
        return std::nullopt;
    }
    std::optional<std::vector<BYTE>> responseBytes = ResponseBytesOf(*ocspResponse);
    if (!responseBytes) return std::nullopt;
    // The reply travels in clear and nothing signs what a container stores later, so only a
    // response that proves itself about this certificate counts: named by its CertID and
    // signed for its issuer.
    const ocspmatch::X509Ptr subject = DecodeCertificate(certificate);
    const ocspmatch::X509Ptr authority = DecodeCertificate(issuer);
    // A certificate or issuer that does not decode gives no status, and so ends in the same
    // refusal as a response that does not cover the certificate.
    const std::optional<int> status =
        subject != nullptr && authority != nullptr
            ? ocspmatch::CoveredStatus(*responseBytes, subject.get(), authority.get())
            : std::nullopt;
    if (!status) {
        QVT_LOG_WARNING(QVT_LOG_TAG,
                        "responseFill : OCSP response does not cover the certificate: not used");
        return std::nullopt;
    }
    // The bytes are moved out only now, after CoveredStatus has read them.
    return CarriedResponse{std::move(*responseBytes), StatedStatusOf(*status)};
}

}  // namespace qvt::vqqndvsp
