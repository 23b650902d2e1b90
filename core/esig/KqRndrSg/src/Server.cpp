// The KqRndrSg module (CKqRndrSgApp): the rendering control and its empty property page in
// the object map, the log level mask read at load, and the four standard exports.
// Registration writes the type library first, then the classes.
#include "KqRndrSgCtrl.h"
#include "log/DirectLog.h"
#include "resource.h"
#include "win/module.h"

namespace qvt::kqrndrsg {
namespace {

inline constexpr com::PropertyPageClassInfo kKqRndrSgPageClass = {
    CLSID_KqRndrSgPropPage, kKqRndrSgPropPageProgId, IDS_KQRNDRSG_PPG};

// The property page: no controls, nothing exchanged.
class CKqRndrSgPropPage : public COlePropertyPageImpl<CKqRndrSgPropPage> {
public:
    CKqRndrSgPropPage() : COlePropertyPageImpl(IDD_PROPPAGE_KQRNDRSG, IDS_KQRNDRSG_PPG_CAPTION) {}
};

const com::ObjectEntry kObjectMap[] = {
    activex::ControlMapEntry<CKqRndrSgCtrl, kKqRndrSgClass>(),
    activex::PropertyPageMapEntry<CKqRndrSgPropPage, kKqRndrSgPageClass>(),
};
const com::ServerModule g_module(kObjectMap, 1, com::Registration::Control);

BOOL KqRndrSgMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) DirectLogSetLevel(kDirectLogRendering);
    return TRUE;
}

}  // namespace
}  // namespace qvt::kqrndrsg

QVT_DLLMAIN(qvt::kqrndrsg::KqRndrSgMain)
QVT_SERVER_EXPORTS(qvt::kqrndrsg::g_module)
