// The part of the suite that could not be had, as object creation last found it in this
// process: a host names it beside a failure that says a component is unavailable, so that a
// missing or broken file of an installation is told by its name.
#pragma once

#include <string>

#include "com/guid.h"

namespace qvt::com {

// "<server path> cannot be loaded" for the last server whose module did not load or lacks its
// class-object entry; "" while none failed.
QVT_COM_API std::string LastUnavailablePart();

}  // namespace qvt::com
