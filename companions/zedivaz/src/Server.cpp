// The zedivaz module: the encryption control in the object map, the logger's settings read
// at load, and the four standard exports. Registration writes the type library first, then
// the class.
#include "ZedivazCtrl.h"
#include "log/QvtLog.h"
#include "win/module.h"

namespace qvt::zedivaz {
namespace {

const com::ObjectEntry kObjectMap[] = {
    activex::ControlMapEntry<CZedivazCtrl, kZedivazClass>(),
};
const com::ServerModule g_module(kObjectMap, 1, com::Registration::Control);

BOOL ZedivazMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) LogReadSettings();
    return TRUE;
}

}  // namespace
}  // namespace qvt::zedivaz

QVT_DLLMAIN(qvt::zedivaz::ZedivazMain)
QVT_SERVER_EXPORTS(qvt::zedivaz::g_module)
