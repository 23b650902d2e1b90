// The VQCREDC module: the credential download control and its empty property page in the
// object map, the logger's settings read at load, and the four standard exports.
#include "VqcredcCtrl.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "win/module.h"

namespace qvt::vqcredc {
namespace {

inline constexpr com::PropertyPageClassInfo kVqcredcPageClass = {
    CLSID_VQCREDCPropPage, kVqcredcPropPageProgId, IDS_VQCREDC_PPG};

// The property page: no controls, nothing exchanged.
class CVQCREDCPropPage : public COlePropertyPageImpl<CVQCREDCPropPage> {
public:
    CVQCREDCPropPage() : COlePropertyPageImpl(IDD_PROPPAGE_VQCREDC, IDS_VQCREDC_PPG_CAPTION) {}
};

const com::ObjectEntry kObjectMap[] = {
    activex::ControlMapEntry<CVQCREDCCtrl, kVqcredcClass>(),
    activex::PropertyPageMapEntry<CVQCREDCPropPage, kVqcredcPageClass>(),
};
const com::ServerModule g_module(kObjectMap, 1, com::Registration::Control);

BOOL VqcredcMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) LogReadSettings();
    return TRUE;
}

}  // namespace
}  // namespace qvt::vqcredc

QVT_DLLMAIN(qvt::vqcredc::VqcredcMain)
QVT_SERVER_EXPORTS(qvt::vqcredc::g_module)
