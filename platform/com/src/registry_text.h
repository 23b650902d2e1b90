// Small helpers over the registry for the runtime and the registrar.
#pragma once

#include <optional>
#include <string>

#include "win/registry.h"

namespace qvt::com::detail {

// The text of a REG_SZ or REG_EXPAND_SZ value ("" names the default value), without its
// terminator; nothing when the key or value is missing or holds another type.
std::optional<std::string> ReadText(HKEY root, const std::string& subKey, const char* valueName);

// The path of a loaded module; empty when it cannot be told.
std::string ModulePath(HMODULE module);

}  // namespace qvt::com::detail
