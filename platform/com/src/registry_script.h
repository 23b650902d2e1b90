// The registry-script model and its reader (see com/registrar.h for the language).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "com/registrar.h"
#include "win/registry.h"

namespace qvt::com::detail {

struct ScriptValue {
    std::string name;  // "" for the default value
    DWORD type = REG_SZ;
    std::string data;  // the bytes to store (texts with their terminator)
};

enum class KeyMode { Normal, ForceRemove, NoRemove, Delete };

struct ScriptKey {
    std::string name;
    KeyMode mode = KeyMode::Normal;
    std::optional<ScriptValue> defaultValue;
    std::vector<ScriptValue> values;
    std::vector<ScriptKey> subkeys;
};

struct ScriptRoot {
    HKEY root;
    std::vector<ScriptKey> keys;
};

struct RegistryScript {
    std::vector<ScriptRoot> roots;
};

// Reads a script; false with a message (and the line) when it does not parse.
bool ParseRegistryScript(std::string_view text, std::span<const RegistrarReplacement> replacements,
                         RegistryScript& script, std::string& error);

}  // namespace qvt::com::detail
