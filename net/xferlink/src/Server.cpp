// The xferlink module: the class HtransCtl in the object map with its registry script, the
// type library XFERLINKLib, and the four standard exports.
#include "HtransCtl.h"
#include "resource.h"
#include "win/module.h"

namespace qvt::xferlink {
namespace {

const com::ObjectEntry kObjectMap[] = {
    com::ObjectMapEntry<CHtransCtl>(CLSID_HtransCtl, IDR_HTRANSCTL),
};
const com::ServerModule g_module(kObjectMap, 1);

BOOL XferlinkMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) LogReadSettings();
    return TRUE;
}

}  // namespace
}  // namespace qvt::xferlink

QVT_DLLMAIN(qvt::xferlink::XferlinkMain)
QVT_SERVER_EXPORTS(qvt::xferlink::g_module)
