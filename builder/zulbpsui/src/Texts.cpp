// The server's string-table entries (Texts.h).
#include "Texts.h"

#include "ui/cstring.h"

namespace qvt::psui::texts {

std::string Load(UINT id) {
    CString text;
    if (!text.LoadString(id)) return {};
    return std::string(static_cast<const char*>(text));
}

}  // namespace qvt::psui::texts
