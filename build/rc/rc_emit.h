// Writes a parsed resource script as a C++ source of qvt::res tables that registers itself
// with the module it is linked into.
#pragma once

#include <map>
#include <string>

#include "rc_script.h"

namespace qvt::rc {

// fileData: the bytes of every file resource, by the index of the resource in script.files.
std::string EmitResources(const Script& script, const std::map<size_t, std::string>& fileData,
                          const std::string& scriptName);

}  // namespace qvt::rc
