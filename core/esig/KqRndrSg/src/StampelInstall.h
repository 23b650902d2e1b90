// Installing the signature-image client from the rendering control: InstallClient fetches the
// client setup over https through the rendering control's download engine, checks that a
// pinned publisher signed it and starts it; the page then polls CheckInstallCompletion, which
// watches the values the setup writes under "Software\Quenda Technologies\Stampel Client"
// (StampelError of the user, clientinstallcompleted of the machine) and asks the user every
// fifth unfinished poll whether to go on waiting.
#pragma once

#include <string>

#include "win/types.h"

namespace qvt::kqrndrsg {

// Results of the rendering control's download engine (0 or one of the 0x83ff0bxx family).
namespace result {
inline constexpr HRESULT kHttpStatus = static_cast<HRESULT>(0x83ff0b34);
inline constexpr HRESULT kNoCredentials = static_cast<HRESULT>(0x83ff0b35);
inline constexpr HRESULT kForbidden = static_cast<HRESULT>(0x83ff0b36);
inline constexpr HRESULT kEmptyUrl = static_cast<HRESULT>(0x83ff0b37);
inline constexpr HRESULT kScheme = static_cast<HRESULT>(0x83ff0b39);
inline constexpr HRESULT kSession = static_cast<HRESULT>(0x83ff0b3a);
inline constexpr HRESULT kConnection = static_cast<HRESULT>(0x83ff0b3b);
inline constexpr HRESULT kOpenRequest = static_cast<HRESULT>(0x83ff0b3c);
inline constexpr HRESULT kSendRequest = static_cast<HRESULT>(0x83ff0b3d);
inline constexpr HRESULT kStatusCode = static_cast<HRESULT>(0x83ff0b3e);
inline constexpr HRESULT kServerError = static_cast<HRESULT>(0x83ff0b3f);
inline constexpr HRESULT kInternet = static_cast<HRESULT>(0x83ff0b41);
inline constexpr HRESULT kTargetFile = static_cast<HRESULT>(0x83ff0b42);
inline constexpr HRESULT kUnexpected = static_cast<HRESULT>(0x83ff0b43);
inline constexpr HRESULT kNotFoundAfterRetry = static_cast<HRESULT>(0x83ff0b44);
inline constexpr HRESULT kUntrustedAuthority = static_cast<HRESULT>(0x83ff0b45);
}  // namespace result

// The rendering control's download engine: the web-form client's engine for a plain GET
// whose body is written unchanged, through the system's Internet settings and without a user
// agent, with the codes of the table above.
HRESULT gDownLoadResource(const std::string& url, const std::string& fileName);

// The outcome of a member, for the control to keep: its description (a string id, or a text
// when `text` is set) and, after a failed download, the engine's code.
struct InstallOutcome {
    UINT description = 0;
    std::string text;
    bool hasText = false;
    HRESULT code = S_OK;
};

class CClientInstall {
public:
    BOOL InstallClient(const std::string& setupUrl, InstallOutcome* outcome);
    BOOL CheckInstallCompletion(InstallOutcome* outcome);

private:
    std::string setup_;  // the setup this control started
};

}  // namespace qvt::kqrndrsg
