// The routing rule of provider names.
#include "facades/ProviderPair.h"

#include <strings.h>

namespace qvt::facades {

bool IsStandAloneProvider(const char* cspName) {
    return cspName != nullptr && ::strcasecmp(cspName, kStandAloneProvider) == 0;
}

}  // namespace qvt::facades
