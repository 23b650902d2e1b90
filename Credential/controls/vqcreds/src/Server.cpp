// The vqcreds module: the credential file control and its empty property page in the object
// map, the logger's settings read at load, and the four standard exports. Registration
// writes the type library first, then the classes.
#include "VqcredsCtrl.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "win/module.h"

namespace qvt::vqcreds {
namespace {

inline constexpr com::PropertyPageClassInfo kVqcredsPageClass = {
    CLSID_VqcredsPropPage, kVqcredsPropPageProgId, IDS_VQCREDS_PPG};

// The property page: no controls, nothing exchanged.
class CVqcredsPropPage : public COlePropertyPageImpl<CVqcredsPropPage> {
public:
    CVqcredsPropPage() : COlePropertyPageImpl(IDD_PROPPAGE_VQCREDS, IDS_VQCREDS_PPG_CAPTION) {}
};

const com::ObjectEntry kObjectMap[] = {
    activex::ControlMapEntry<CVqcredsCtrl, kVqcredsClass>(),
    activex::PropertyPageMapEntry<CVqcredsPropPage, kVqcredsPageClass>(),
};
const com::ServerModule g_module(kObjectMap, 1, com::Registration::Control);

BOOL VqcredsMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) LogReadSettings();
    return TRUE;
}

}  // namespace
}  // namespace qvt::vqcreds

QVT_DLLMAIN(qvt::vqcreds::VqcredsMain)
QVT_SERVER_EXPORTS(qvt::vqcreds::g_module)
