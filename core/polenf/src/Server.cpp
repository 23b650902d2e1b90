// The QVTPOLENF server: its one class in the object map, the registry script and type
// library in its resources, the install directory its help is found under, and the four
// standard exports.
#include "QVTPolEnf.h"
#include "log/QvtLog.h"
#include "polenf/EnforcementDialogs.h"
#include "win/module.h"
#include "win/reg_key.h"

namespace {

const qvt::com::ObjectEntry kObjectMap[] = {
    qvt::com::ObjectMapEntry<qvt::polenf::CQVTPolEnf>(CLSID_QVTPolEnf, 102),
};
const qvt::com::ServerModule g_module(kObjectMap, 1);

BOOL PolEnfMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        LogReadSettings();
        qvt::win::RegKey key;
        if (key.Open(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\quenda QVT", KEY_READ) ==
            ERROR_SUCCESS) {
            const auto directory = key.ReadString("InstallDirectory");
            if (directory) qvt::polenf::SetInstallDirectory(*directory);
        }
    } else if (reason == DLL_PROCESS_DETACH) {
        qvt::polenf::SetInstallDirectory({});
    }
    return TRUE;
}

}  // namespace

QVT_DLLMAIN(PolEnfMain)
QVT_SERVER_EXPORTS(g_module)
