// The configuration of the time-stamp providers (see timestamp/ITSPluginManager.h).
#include "TSPluginManager.h"
#include "win/paths.h"
#include "win/reg_key.h"

namespace qvt::timestamp {

namespace {
constexpr char kSettingsKey[] = "Software\\Quenda Technologies\\quenda QVT\\TimeStamp";
}

HRESULT ReadProviderSettings(const std::string& provider, ProviderSettings* settings) {
    win::RegKey key;
    const std::string providerKey = std::string(kSettingsKey) + "\\Providers\\" + provider;
    // A backslash would reach into a deeper key, so such a name, like an empty one or one whose
    // key does not open, gets the shared TimeStamp key. The choice is per key, not per value: a
    // provider key that lacks URL fails and borrows nothing.
    if (provider.empty() || provider.find('\\') != std::string::npos ||
        key.Open(HKEY_LOCAL_MACHINE, providerKey.c_str(), KEY_READ) != ERROR_SUCCESS) {
        if (key.Open(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_READ) != ERROR_SUCCESS) {
            return TS_E_NOT_CONFIGURED;
        }
    }
    *settings = ProviderSettings{};
    settings->url = key.ReadString("URL").ValueOr({});
    const std::string anchors = key.ReadString("TrustAnchors").ValueOr({});
    if (settings->url.empty() || anchors.empty()) return TS_E_NOT_CONFIGURED;
    settings->trustAnchors = win::MapPath(anchors);
    settings->policy = key.ReadString("Policy").ValueOr({});
    // A missing Timeout and a stored 0 both keep the default of 30 seconds; a stored 10 gives 10.
    const DWORD timeout = key.ReadDword("Timeout").ValueOr(0);
    if (timeout != 0) settings->timeoutSeconds = timeout;
    return S_OK;
}

}  // namespace qvt::timestamp
