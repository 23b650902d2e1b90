// The response bytes of a CAM reply as the provider reads them. The input is the certificate
// and its issuer, each as a 2-byte big-endian length and its DER, followed by the reply's
// response bytes (the text header, CR LF CR LF and the OCSPResponse).
#include <cstddef>
#include <cstdint>
#include <span>

#include "ResponseFill.h"

namespace {

// The next length-prefixed part of the input; empty when the input ends first.
std::span<const uint8_t> Take(std::span<const uint8_t>& input) {
    if (input.size() < 2) return {};
    const size_t length = static_cast<size_t>(input[0]) << 8 | input[1];
    if (input.size() - 2 < length) return {};
    const std::span<const uint8_t> part = input.subspan(2, length);
    input = input.subspan(2 + length);
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> input(data, size);
    const std::span<const uint8_t> certificate = Take(input);
    const std::span<const uint8_t> issuer = Take(input);
    qvt::vqqndvsp::CarriedResponseAbout(input, certificate, issuer);
    return 0;
}
