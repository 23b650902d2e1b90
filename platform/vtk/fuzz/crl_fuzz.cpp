// CRLs as a distribution point may serve them: DER or PEM.
#include <cstddef>
#include <cstdint>
#include <span>

#include "Crl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvt::vtk::DecodeCrl(std::span<const uint8_t>(data, size));
    return 0;
}
