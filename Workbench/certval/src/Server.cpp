// The vqcertval server: the one class CertValidation in the object map, its registry script
// and type library in the resources, and the four standard exports.
#include "CertValidation.h"
#include "win/module.h"

namespace {

const qvt::com::ObjectEntry kObjectMap[] = {
    qvt::com::ObjectMapEntry<qvt::certval::CCertValidation>(CLSID_CertValidation, 102),
};
const qvt::com::ServerModule g_module(kObjectMap, 1);

BOOL CertValMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) LogReadSettings();
    return TRUE;
}

}  // namespace

QVT_DLLMAIN(CertValMain)
QVT_SERVER_EXPORTS(g_module)
