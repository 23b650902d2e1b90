// The log tags of KqESigCtl (it writes the older log form itself): its object, dialogs and
// GDI work under "KQESIGNCTL", its drawing window under "QVTESIG".
#pragma once

#include "log/DirectLog.h"

namespace qvt::esig {

inline constexpr char kCtlTag[] = "KQESIGNCTL";
inline constexpr char kViewTag[] = "QVTESIG";

}  // namespace qvt::esig
