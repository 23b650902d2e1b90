// A text of the resource module's string table as a std::string.
#pragma once

#include <string>

#include "ui/windef.h"

namespace qvt::ui {

// String `id` of the resource module (AfxGetResourceHandle), as CString::LoadString finds it;
// empty when the module has none.
QVT_UI_API std::string LoadText(UINT id);

}  // namespace qvt::ui
