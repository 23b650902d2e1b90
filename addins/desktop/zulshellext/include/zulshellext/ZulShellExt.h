// zulshellext: the file manager's shell extension, an in-process server with one class
// (KVRShSgn) that is the context-menu, property-sheet and icon handler of the desktop
// add-in. Hosts create it through the registry (HKCR "*\shellex\ContextMenuHandlers\KVRShSgn",
// the class's InprocServer32) and call it on their user-interface thread.
#pragma once

#include "com/guid.h"
#include "ui/windef.h"

inline constexpr CLSID CLSID_KVRShSgn =
    qvt::com::MakeGuid("{03C1C4D0-79E6-11D0-BBEE-0040052145FC}");

// Decrypts or verifies the one file the command line names (in double quotes or not) and
// shows the result dialog; started through the DLL runner ("qvt-rundll
// <lib>/zulshellext.so,OnClickDecryptVerify <file>"), with its signature.
extern "C" __attribute__((visibility("default"))) void OnClickDecryptVerify(HWND window,
                                                                            HINSTANCE instance,
                                                                            LPSTR commandLine,
                                                                            int show);
