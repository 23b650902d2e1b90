// The registration of zulshellext: the icon handler of the Word and Excel document classes,
// the class key, the handlers for every file, and the file managers' menus that stand in
// for the context-menu handler on the Linux desktop.
#pragma once

#include "shell/filemanager.h"
#include "win/types.h"

namespace qvt::zulshellext {

HRESULT RegisterServer();
HRESULT UnregisterServer();

// The file managers' menu of this installation: its texts from the string table, the host
// program beside the module (bin/qvt-shell of the install directory), and the send actions
// only when simple MAPI loads.
shell::FileManagerMenu FileManagerMenu();
// The container files' type ("application/x-qvt", "*.qvt"), opened by qvt-rundll (beside
// qvt-shell) with this module's OnClickDecryptVerify.
shell::FileTypeHandler ContainerFileType();

}  // namespace qvt::zulshellext
