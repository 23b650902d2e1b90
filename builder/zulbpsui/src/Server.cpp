// The zulbpsui module: the class Common in the object map with its registry script, the
// type library COMMONAPILib, and the four standard exports.
#include "Common.h"
#include "resource.h"
#include "win/module.h"

namespace qvt::psui {
namespace {

const com::ObjectEntry kObjectMap[] = {
    com::ObjectMapEntry<CCommon>(CLSID_Common, IDR_COMMON),
};
const com::ServerModule g_module(kObjectMap, 1);

BOOL PsuiMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) LogReadSettings();
    return TRUE;
}

}  // namespace
}  // namespace qvt::psui

QVT_DLLMAIN(qvt::psui::PsuiMain)
QVT_SERVER_EXPORTS(qvt::psui::g_module)
