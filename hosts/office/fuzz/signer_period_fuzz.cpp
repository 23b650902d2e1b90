// A container's bytes, and the same bytes as container text, searched for the period of a
// signature's signer certificate: nothing may crash or read outside the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "officehost/signer_period.h"

namespace {

// The id the seed containers' signature carries (the issuer's name and the serial number).
constexpr std::string_view kSeedId = "O=QVT Tests,CN=Validation Authority; 1002";

void Check(std::string_view container) {
    static_cast<void>(qvt::office_host::SignerPeriod(container, kSeedId));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Check(bytes);
    Check(qvt::office_host::ContainerBytesOfText(bytes));
    return 0;
}
