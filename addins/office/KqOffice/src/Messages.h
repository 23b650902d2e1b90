// KqOffice's messages: every box has no owner, the caption "MS Office Add-In Message" and an
// OK button. Texts come from the resources current for the call (KqOffice's own, which each
// export makes current).
#pragma once

#include <string>

#include "win/types.h"

namespace qvt::kqoffice {

inline constexpr char kLogTag[] = "KqOffice";

// The text of a string-table id ("" when there is none).
std::string LoadText(UINT id);
void ShowText(const std::string& text);
void ShowString(UINT id);

}  // namespace qvt::kqoffice
