// The bounds of an exchange with the CAM server, from the user's validation settings.
#pragma once

#include "camwire/CamExchange.h"

namespace qvt::vqqndvsp {

// HKEY_CURRENT_USER "Software\Quenda Technologies\quenda QVT": ValidationTimeout (DWORD,
// seconds the whole exchange may take, default 15) and MaxCAMResponseSize (DWORD, the largest
// reply body read, default 1 MiB). A value that is 0, absent or of another type keeps the
// default.
camwire::CamLimits ReadCamLimits();

}  // namespace qvt::vqqndvsp
