#include "PageTrust.h"

#include "PageSource.h"
#include "com/com_ptr.h"
#include "com/ole.h"
#include "log/QvtLog.h"
#include "win/reg_key.h"

namespace qvt::webpage {
namespace {

constexpr char kLogTag[] = QVT_LOG_TAG;

std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> sites;
    size_t at = 0;
    while (at <= list.size()) {
        const size_t end = std::min(list.find(';', at), list.size());
        std::string entry = list.substr(at, end - at);
        const size_t first = entry.find_first_not_of(" \t");
        const size_t last = entry.find_last_not_of(" \t/");
        if (first != std::string::npos && last != std::string::npos && last >= first) {
            const std::string origin = OriginOf(entry.substr(first, last - first + 1));
            if (!origin.empty()) sites.push_back(origin);
        }
        at = end + 1;
    }
    return sites;
}

}  // namespace

std::vector<std::string> ReadTrustedSites() {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        win::RegKey key;
        if (key.Open(root, kTrustKey, KEY_READ) != ERROR_SUCCESS) continue;
        const win::RegValue<std::string> list = key.ReadString(kTrustedSitesValue);
        if (list) return Split(*list);
    }
    return {};
}

bool IsTrustedOrigin(const std::string& origin, const std::vector<std::string>& sites) {
    if (origin.empty()) return false;
    for (const std::string& site : sites) {
        if (site == origin) return true;
    }
    return false;
}

HRESULT ApplySafety(IUnknown* control, bool trusted) {
    if (trusted) return S_OK;
    com::ComPtr<IObjectSafety> safety;
    HRESULT hr = control->QueryInterface(IID_IObjectSafety, safety.OutVoid());
    if (FAILED(hr) || !safety) {
        QVT_LOG_WARNING(kLogTag, "a control without IObjectSafety is refused to an untrusted page");
        return E_ACCESSDENIED;
    }
    constexpr DWORD kUntrusted =
        INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
    hr = safety->SetInterfaceSafetyOptions(IID_IDispatch, kUntrusted, kUntrusted);
    if (FAILED(hr)) {
        QVT_LOG_WARNING(kLogTag, "a control refused to be safe for an untrusted page (0x%08x)",
                        static_cast<unsigned>(hr));
        return E_ACCESSDENIED;
    }
    return S_OK;
}

}  // namespace qvt::webpage
