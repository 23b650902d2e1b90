// zulshellext: the file manager's shell extension, an in-process server with one class
// (KVRShSgn) that is the context-menu, property-sheet and icon handler of the desktop
// add-in. Hosts create it through the registry (HKCR "*\shellex\ContextMenuHandlers\KVRShSgn",
// the class's InprocServer32) and call it on their user-interface thread.
#pragma once

#include "com/guid.h"

inline constexpr CLSID CLSID_KVRShSgn =
    qvt::com::MakeGuid("{03C1C4D0-79E6-11D0-BBEE-0040052145FC}");
