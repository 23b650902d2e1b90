// The viewer's texts from the module's string table, and "%s" filling.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "ui/texts.h"
#include "ui/windef.h"

namespace qvt::certview {

using qvt::ui::LoadText;
// The text of `id` with each "%s" replaced, in order, by the next argument (a missing
// argument is empty). The arguments are never read as formats.
std::string FillText(UINT id, std::initializer_list<std::string_view> arguments);

}  // namespace qvt::certview
