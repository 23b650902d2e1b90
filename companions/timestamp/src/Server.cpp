// The QvtTimeStamp server: its one class in the object map, the registry script and type
// library in its resources, and the four standard exports.
#include "TSPluginManager.h"
#include "win/module.h"

namespace {

const qvt::com::ObjectEntry kObjectMap[] = {
    qvt::com::ObjectMapEntry<qvt::timestamp::CTSPluginManager>(CLSID_TSPluginManager, 102),
};
const qvt::com::ServerModule g_module(kObjectMap, 1);

BOOL TimeStampMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) LogReadSettings();
    return TRUE;
}

}  // namespace

QVT_DLLMAIN(TimeStampMain)
QVT_SERVER_EXPORTS(g_module)
