// The facades' log lines go under the tag of the deliverable that compiles them in
// ("DIDOV" in the signing control, "QVTPolEnf" in policy enforcement).
#pragma once

#include "log/QvtLog.h"

#ifndef QVT_LOG_TAG
#error "the deliverable compiling the facades defines QVT_LOG_TAG"
#endif

namespace qvt::facades {
inline constexpr const char* kFacadeLogTag = QVT_LOG_TAG;
}  // namespace qvt::facades
