// The QVTFF server: its one class in the object map, the registry script and type library
// in its resources, and the four standard exports.
#include "QVTFileMgmt.h"
#include "log/QvtLog.h"
#include "win/module.h"

namespace {

const qvt::com::ObjectEntry kObjectMap[] = {
    qvt::com::ObjectMapEntry<qvtff::CQVTFileMgmt>(CLSID_QVTFileMgmt, 102),
};
const qvt::com::ServerModule g_module(kObjectMap, 1);

BOOL QvtffMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) LogReadSettings();
    return TRUE;
}

}  // namespace

QVT_DLLMAIN(QvtffMain)
QVT_SERVER_EXPORTS(g_module)
