/*
 * Restarts the helper's enumeration and collects names until a call returns something other than
 * CAPI_SUCCESS; a failure therefore ends the list just as its end does.
 */
#include "envelope/EncryptionProviders.h"

#include "mscapi/Common.h"

namespace qvt::envelope {

std::vector<ProviderName> EncryptionProviders() {
    std::vector<ProviderName> providers;
    mscapi::CCapiHelper helper;
    helper.ResetProviderEnum();
    ProviderName next;
    while (helper.EnumProviders(next.name, next.type, ALG_CLASS_DATA_ENCRYPT) ==
           mscapi::CAPI_SUCCESS) {
        providers.push_back(next);
    }
    return providers;
}

}  // namespace qvt::envelope
