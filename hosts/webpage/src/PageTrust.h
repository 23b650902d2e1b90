// Which pages the host trusts, and what that means for their controls.
//
// The trusted sites are the REG_SZ `TrustedSites` under "Software\Quenda Technologies\Quenda
// WFQ", read from HKEY_CURRENT_USER and, when the user has none, HKEY_LOCAL_MACHINE: origins
// separated by ";" ("https://forms.example.com;http://127.0.0.1:8080"). A page is trusted
// when its origin is one of them; a local file never is.
//
// A page that is not trusted gets each control only after the control enabled
// INTERFACESAFE_FOR_UNTRUSTED_CALLER and INTERFACESAFE_FOR_UNTRUSTED_DATA through
// IObjectSafety, as the browsers asked; a control without IObjectSafety, or one that refuses
// them, is not given to the page. A trusted page's controls get no option enabled.
#pragma once

#include <string>
#include <vector>

#include "com/com.h"

namespace qvt::webpage {

inline constexpr const char* kTrustKey = "Software\\Quenda Technologies\\Quenda WFQ";
inline constexpr const char* kTrustedSitesValue = "TrustedSites";

// The trusted origins, normalised as OriginOf gives them.
std::vector<std::string> ReadTrustedSites();

bool IsTrustedOrigin(const std::string& origin, const std::vector<std::string>& sites);

// S_OK when the control may serve the page; the refusal's code otherwise.
HRESULT ApplySafety(IUnknown* control, bool trusted);

}  // namespace qvt::webpage
