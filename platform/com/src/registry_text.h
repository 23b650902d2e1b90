// Small helpers over the registry for the runtime and the registrar.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "win/registry.h"

namespace qvt::com::detail {

// Owns an open key.
class Key {
public:
    Key() = default;
    explicit Key(HKEY key) : key_(key) {}
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    Key(Key&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
    Key& operator=(Key&& other) noexcept {
        std::swap(key_, other.key_);
        return *this;
    }
    ~Key() {
        if (key_ != nullptr) {
            RegCloseKey(key_);
        }
    }
    HKEY get() const { return key_; }
    HKEY* out() { return &key_; }

private:
    HKEY key_ = nullptr;
};

// The text of a REG_SZ or REG_EXPAND_SZ value ("" names the default value), without its
// terminator; nothing when the key or value is missing or holds another type.
std::optional<std::string> ReadText(HKEY root, const std::string& subKey, const char* valueName);

// The path of a loaded module; empty when it cannot be told.
std::string ModulePath(HMODULE module);

}  // namespace qvt::com::detail
