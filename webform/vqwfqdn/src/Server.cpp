// The vqwfqdn module: the web-form client control and its property page in the object map,
// the log level read at load, and the four standard exports. Registration writes the type
// library first, then the classes.
#include <cstring>

#include "VqwfqdnCtrl.h"
#include "log/DirectLog.h"
#include "resource.h"
#include "win/module.h"

namespace qvt::vqwfqdn {
namespace {

inline constexpr com::PropertyPageClassInfo kVqwfqdnPageClass = {
    CLSID_VQWFQDNPropPage, kVqwfqdnPropPageProgId, IDS_VQWFQDN_PPG};

// A text in task memory, as IPropertyPage hands texts over; null when memory ran out.
LPOLESTR TaskText(std::u16string_view text) {
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
    copy[text.size()] = u'\0';
    return copy;
}

// The property page: one placeholder text, nothing exchanged; its help names the control's
// help file.
class CVQWFQDNPropPage : public COlePropertyPageImpl<CVQWFQDNPropPage> {
public:
    CVQWFQDNPropPage() : COlePropertyPageImpl(IDD_PROPPAGE_VQWFQDN, IDS_VQWFQDN_PPG_CAPTION) {}

    STDMETHODIMP GetPageInfo(PROPPAGEINFO* pPageInfo) override {
        const HRESULT hr = COlePropertyPageImpl::GetPageInfo(pPageInfo);
        if (FAILED(hr)) return hr;
        pPageInfo->pszDocString = TaskText(u"Names to appear in the control");
        pPageInfo->pszHelpFile = TaskText(u"VQWFQDN.HLP");
        if (pPageInfo->pszDocString == nullptr || pPageInfo->pszHelpFile == nullptr) {
            CoTaskMemFree(pPageInfo->pszTitle);
            CoTaskMemFree(pPageInfo->pszDocString);
            CoTaskMemFree(pPageInfo->pszHelpFile);
            *pPageInfo = PROPPAGEINFO{};
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
};

const com::ObjectEntry kObjectMap[] = {
    activex::ControlMapEntry<CVQWFQDNCtrl, kVqwfqdnClass>(),
    activex::PropertyPageMapEntry<CVQWFQDNPropPage, kVqwfqdnPageClass>(),
};
const com::ServerModule g_module(kObjectMap, 1, com::Registration::Control);

BOOL VqwfqdnMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) DirectLogSetLevel(kDirectLogWebForm);
    return TRUE;
}

}  // namespace
}  // namespace qvt::vqwfqdn

QVT_DLLMAIN(qvt::vqwfqdn::VqwfqdnMain)
QVT_SERVER_EXPORTS(qvt::vqwfqdn::g_module)
