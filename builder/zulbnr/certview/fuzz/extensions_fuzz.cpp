// Extension rows of whatever certificate-shaped bytes arrive: the description is read by
// asnkit and every extension it lists is decoded and formatted as the Details page shows it.
#include <cstddef>
#include <cstdint>

#include "certview/CertView.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AU_BLOB blob{static_cast<uint32_t>(size), const_cast<uint8_t*>(data)};
    AU_CERT_INFO info{};
    if (AU_CertInfo(&blob, &info) == AU_SUCCESS) {
        qvt::certview::ExtensionRows nonCritical;
        qvt::certview::ExtensionRows critical;
        qvt::certview::getExtensions(&info, &nonCritical, &critical);
    }
    qvt::certview::FreeCertInfo(&info);
    return 0;
}
