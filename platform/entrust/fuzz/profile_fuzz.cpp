// The profile reader over any bytes, with the password the corpus profiles were written with.
#include <cstddef>
#include <cstdint>
#include <span>

#include "Profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const qvt::win::SecretString password("pw");
    qvt::entkit::Profile profile;
    qvt::entkit::ReadProfile(std::span<const uint8_t>(data, size), password, 0, profile);
    return 0;
}
