#include "hive_key.h"

#include <algorithm>

namespace qvt::win::reg {

namespace {

unsigned char Upper(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 'a' + 'A') : u;
}

}  // namespace

int CompareRegistryNames(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = Upper(a[i]);
        const unsigned char y = Upper(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}

std::vector<HiveKey>::const_iterator HiveKey::LowerBound(std::string_view name) const {
    return std::lower_bound(subkeys_.begin(), subkeys_.end(), name,
                            [](const HiveKey& key, std::string_view n) {
                                return CompareRegistryNames(key.name_, n) < 0;
                            });
}

const HiveKey* HiveKey::FindSubkey(std::string_view name) const {
    auto it = LowerBound(name);
    if (it != subkeys_.end() && CompareRegistryNames(it->name_, name) == 0) {
        return &*it;
    }
    return nullptr;
}

HiveKey* HiveKey::FindSubkey(std::string_view name) {
    return const_cast<HiveKey*>(static_cast<const HiveKey*>(this)->FindSubkey(name));
}

HiveKey& HiveKey::CreateSubkey(std::string_view name, bool* created) {
    auto it = LowerBound(name);
    const bool exists = it != subkeys_.end() && CompareRegistryNames(it->name_, name) == 0;
    if (created != nullptr) {
        *created = !exists;
    }
    const auto index = static_cast<size_t>(it - subkeys_.begin());
    if (!exists) {
        subkeys_.insert(subkeys_.begin() + static_cast<ptrdiff_t>(index),
                        HiveKey(std::string(name)));
    }
    return subkeys_[index];
}

bool HiveKey::RemoveSubkey(std::string_view name) {
    auto it = LowerBound(name);
    if (it == subkeys_.end() || CompareRegistryNames(it->name_, name) != 0) {
        return false;
    }
    subkeys_.erase(it);
    return true;
}

const HiveKey* HiveKey::Find(const std::vector<std::string>& path) const {
    const HiveKey* key = this;
    for (const auto& step : path) {
        key = key->FindSubkey(step);
        if (key == nullptr) {
            return nullptr;
        }
    }
    return key;
}

HiveKey* HiveKey::Find(const std::vector<std::string>& path) {
    return const_cast<HiveKey*>(static_cast<const HiveKey*>(this)->Find(path));
}

HiveKey& HiveKey::Create(const std::vector<std::string>& path, bool* created) {
    HiveKey* key = this;
    bool last = false;
    for (const auto& step : path) {
        key = &key->CreateSubkey(step, &last);
    }
    if (created != nullptr) {
        *created = last;
    }
    return *key;
}

const HiveValue* HiveKey::FindValue(std::string_view name) const {
    for (const auto& value : values_) {
        if (CompareRegistryNames(value.name, name) == 0) {
            return &value;
        }
    }
    return nullptr;
}

void HiveKey::SetValue(std::string_view name, DWORD type, std::vector<BYTE> data) {
    for (auto& value : values_) {
        if (CompareRegistryNames(value.name, name) == 0) {
            value.type = type;
            value.data = std::move(data);
            return;
        }
    }
    values_.push_back(HiveValue{std::string(name), type, std::move(data)});
}

bool HiveKey::RemoveValue(std::string_view name) {
    auto it = std::find_if(values_.begin(), values_.end(), [&](const HiveValue& value) {
        return CompareRegistryNames(value.name, name) == 0;
    });
    if (it == values_.end()) {
        return false;
    }
    values_.erase(it);
    return true;
}

void HiveKey::Clear() {
    values_.clear();
    subkeys_.clear();
}

}  // namespace qvt::win::reg
