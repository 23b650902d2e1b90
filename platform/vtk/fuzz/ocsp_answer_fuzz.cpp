// OCSP answers as a responder may send them, checked against the request they answer and a
// certificate trusted for responses. The input is three parts, each of the first two led
// by its length in two bytes (big-endian): the request, the certificate, the answer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "Ocsp.h"

namespace {

std::optional<std::span<const uint8_t>> TakePart(std::span<const uint8_t>& input) {
    if (input.size() < 2) return std::nullopt;
    const size_t length = static_cast<size_t>(input[0] << 8 | input[1]);
    if (length > input.size() - 2) return std::nullopt;
    const std::span<const uint8_t> part = input.subspan(2, length);
    input = input.subspan(2 + length);
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qvt::vtk;
    std::span<const uint8_t> input(data, size);
    const auto request = TakePart(input);
    const auto certificate = TakePart(input);
    if (!request || !certificate) return 0;
    Context context;
    context.options.nonceRequired = false;
    std::vector<X509Ptr> trusted;
    if (X509Ptr decoded = DecodeCertificate(certificate->data(), certificate->size())) {
        trusted.push_back(std::move(decoded));
    }
    try {
        const OcspAnswer answer = CheckOcspAnswer(context, *request, input, trusted);
        VTK_SINGLE_DETAILS details{};
        for (int i = 0; i < OCSP_resp_count(answer.basic.get()); ++i) {
            SingleDetails(context, answer.basic.get(), i, details);
        }
    } catch (const KitError&) {
    }
    return 0;
}
