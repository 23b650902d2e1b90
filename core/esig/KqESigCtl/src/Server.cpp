// The KqESigCtl module: the class KqESig in the object map with its registry script, the type
// library KQESIGCTLLib, and the four standard exports.
#include "KqESig.h"
#include "resource.h"
#include "win/module.h"

namespace qvt::esig {
namespace {

const com::ObjectEntry kObjectMap[] = {
    com::ObjectMapEntry<CKqESig>(CLSID_KqESig, IDR_KQESIG),
};
const com::ServerModule g_module(kObjectMap, 1);

BOOL KqESigCtlMain(HINSTANCE, DWORD, LPVOID) {
    // The log mask stays 0 until the first capture dialog opens.
    return TRUE;
}

}  // namespace
}  // namespace qvt::esig

QVT_DLLMAIN(qvt::esig::KqESigCtlMain)
QVT_SERVER_EXPORTS(qvt::esig::g_module)
