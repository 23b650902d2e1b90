/*
 * Loads message texts from the string table and shows them in a box; an unknown id gives an empty
 * text, not an error.
 */
#include "Messages.h"

#include "resource.h"
#include "ui/cstring.h"
#include "ui/user.h"

namespace qvt::kqoffice {

std::string LoadText(UINT id) {
    CString text;
    if (!text.LoadString(id)) return {};
    return std::string(static_cast<const char*>(text));
}

void ShowText(const std::string& text) {
    MessageBox(nullptr, text.c_str(), LoadText(IDS_CAPTION).c_str(), MB_OK);
}

void ShowString(UINT id) { ShowText(LoadText(id)); }

}  // namespace qvt::kqoffice
