// CRLs as a distribution point may serve them: DER or PEM, or inside an LDAP answer.
#include <cstddef>
#include <cstdint>
#include <span>

#include "Crl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    qvt::vtk::DecodeCrl(bytes);
    if (const auto value = qvt::vtk::CrlFromLdapAnswer(bytes)) qvt::vtk::DecodeCrl(*value);
    return 0;
}
