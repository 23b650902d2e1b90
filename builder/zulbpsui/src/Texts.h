// The string-table entries of the policy selection server (src/zulbpsui_texts.rc), loaded
// from the resource module of the deliverable that links the server's libraries.
#pragma once

#include <string>

#include "win/types.h"

namespace qvt::psui::texts {

inline constexpr UINT kCredentialFolder = 126;      // "QVT Credentials"
inline constexpr UINT kDefaultProfileBad = 147;     // the default profile's signature failed
inline constexpr UINT kSignerWarning = 148;         // "Warning: Validation of Policy signer ..."
inline constexpr UINT kSignerWarningCaption = 149;  // "Policy signer's certificate validation"
inline constexpr UINT kDescription = 150;           // "Description  :\r\n         "
inline constexpr UINT kNone = 151;                  // "None."
inline constexpr UINT kRules = 157;                 // "Rules:"
inline constexpr UINT kPolicyAttached = 158;        // "\n\rPolicy attached:\n\r"

// The entry's text; empty when the table lacks it.
std::string Load(UINT id);

}  // namespace qvt::psui::texts
