// The zulbnr module: the signing control and its empty property page in the object map,
// the module's start and end, and the four standard exports. Registration writes the type
// library first, then the classes.
#include "NrapiCtrl.h"
#include "ZulbnrApp.h"
#include "resource.h"
#include "log/QvtLog.h"
#include "win/module.h"

namespace qvt::zulbnr {
namespace {

inline constexpr com::PropertyPageClassInfo kDidovPageClass = {CLSID_CnrapiPropPage,
                                                               kDidovPropPageProgId, IDS_DIDOV_PPG};

// The property page: no controls, nothing exchanged.
class CnrapiPropPage : public COlePropertyPageImpl<CnrapiPropPage> {
public:
    CnrapiPropPage() : COlePropertyPageImpl(IDD_PROPPAGE_DIDOV, IDS_DIDOV_PPG_CAPTION) {}
};

const com::ObjectEntry kObjectMap[] = {
    activex::ControlMapEntry<CnrapiCtrl, kDidovClass>(),
    activex::PropertyPageMapEntry<CnrapiPropPage, kDidovPageClass>(),
};
const com::ServerModule g_module(kObjectMap, 1, com::Registration::Control);

BOOL ZulbnrMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        ZulbnrApp().m_hInstance = instance;
        return ZulbnrApp().InitInstance();
    }
    // The application object may already be gone while the module is unloaded: the end is
    // only logged.
    if (reason == DLL_PROCESS_DETACH) QVT_LOG_TRACE(kLogTag, "ExitInstance()");
    return TRUE;
}

}  // namespace
}  // namespace qvt::zulbnr

QVT_DLLMAIN(qvt::zulbnr::ZulbnrMain)
QVT_SERVER_EXPORTS(qvt::zulbnr::g_module)
