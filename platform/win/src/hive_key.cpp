/*
 * Keeps a registry key as a tree node that owns its subkeys and values and finds both by name
 * without regard to ASCII case. Subkeys are held in name order and found by binary search, while
 * values stay in the order they were added. A key with more than eight values also carries a hash
 * index of positions, which has to be brought up to date after values are added or removed.
 * Lookups return pointers into the vectors, so adding or removing entries can invalidate them.
 * Nothing here locks; callers that share a tree must not change it at the same time.
 */
#include "hive_key.h"

#include <algorithm>
#include <bit>

namespace qvt::win::reg {

namespace {

// Folds ASCII letters only and ignores the locale, so the sort order and hashes are the same in
// every environment. Bytes above 0x7F pass unchanged and sort after ASCII.
unsigned char Upper(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 'a' + 'A') : u;
}

// Keys with at most this many values are searched one by one.
constexpr size_t kIndexAbove = 8;

// FNV-1a over the upper-case form, so that names equal without case hash alike.
size_t HashName(std::string_view name) {
    uint64_t hash = 14695981039346656037ull;
    for (const char c : name) {
        hash = (hash ^ Upper(c)) * 1099511628211ull;
    }
    // Callers mask off the low bits, so the high half is folded into them first.
    return static_cast<size_t>(hash ^ (hash >> 32));
}

}  // namespace

// The order is that of the upper-case forms: "a_" follows "ab", because '_' (95) is above 'B'
// (66). A name that is a prefix of another comes first.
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

// Gives the first subkey not below name, which is either the match or the place to insert it. It
// relies on subkeys_ being sorted by the same comparison.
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
    // Kept as an index because the insertion may reallocate and leave the iterator invalid. An
    // existing key keeps the spelling it was created with.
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
    // The key's whole subtree goes with it.
    subkeys_.erase(it);
    return true;
}

// An empty path yields this key itself.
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
        // Overwritten at each step, so created tells of the final key alone. If A exists, creating
        // A, B, C reports true; an empty path reports false.
        key = &key->CreateSubkey(step, &last);
    }
    if (created != nullptr) {
        *created = last;
    }
    return *key;
}

const HiveValue* HiveKey::FindValue(std::string_view name) const {
    if (valueIndex_.empty()) {
        for (const auto& value : values_) {
            if (CompareRegistryNames(value.name, name) == 0) {
                return &value;
            }
        }
        return nullptr;
    }
    const size_t mask = valueIndex_.size() - 1;
    // Linear probing: a slot holds a position in values_ plus one, and 0 marks it free. The loop
    // ends because the index is kept at most half full; the mask works because its size is a power
    // of two.
    for (size_t slot = HashName(name) & mask; valueIndex_[slot] != 0; slot = (slot + 1) & mask) {
        const HiveValue& value = values_[valueIndex_[slot] - 1];
        if (CompareRegistryNames(value.name, name) == 0) {
            return &value;
        }
    }
    return nullptr;
}

HiveValue* HiveKey::FindValueSlot(std::string_view name) {
    return const_cast<HiveValue*>(static_cast<const HiveKey*>(this)->FindValue(name));
}

void HiveKey::SetValue(std::string_view name, DWORD type, std::vector<BYTE> data) {
    if (HiveValue* value = FindValueSlot(name)) {
        // Replaced in place, so the value keeps its position and spelling and the index stays
        // correct.
        value->type = type;
        value->data = std::move(data);
        return;
    }
    values_.push_back(HiveValue{std::string(name), type, std::move(data)});
    IndexLastValue();
}

void HiveKey::SetValue(HiveValue value) {
    if (HiveValue* old = FindValueSlot(value.name)) {
        old->type = value.type;
        old->data = std::move(value.data);
        return;
    }
    values_.push_back(std::move(value));
    IndexLastValue();
}

bool HiveKey::RemoveValue(std::string_view name) {
    const HiveValue* value = FindValue(name);
    if (value == nullptr) {
        return false;
    }
    values_.erase(values_.begin() + (value - values_.data()));
    RebuildValueIndex();  // positions after it have moved
    return true;
}

void HiveKey::IndexLastValue() {
    if (values_.size() <= kIndexAbove) {
        return;
    }
    // Rebuilds before the index is more than half full: 9 values get 64 slots, which serve up to
    // 32, and the 33rd value causes a rebuild to 256.
    if (values_.size() * 2 > valueIndex_.size()) {
        RebuildValueIndex();
        return;
    }
    const size_t mask = valueIndex_.size() - 1;
    size_t slot = HashName(values_.back().name) & mask;
    while (valueIndex_[slot] != 0) {
        slot = (slot + 1) & mask;
    }
    valueIndex_[slot] = static_cast<uint32_t>(values_.size());
}

void HiveKey::RebuildValueIndex() {
    valueIndex_.clear();
    if (values_.size() <= kIndexAbove) {
        valueIndex_.shrink_to_fit();
        return;
    }
    // Four slots per value, rounded up to a power of two: 9 values ask for 36 and get 64.
    valueIndex_.assign(std::bit_ceil(values_.size() * 4), 0);
    const size_t mask = valueIndex_.size() - 1;
    for (size_t i = 0; i < values_.size(); ++i) {
        size_t slot = HashName(values_[i].name) & mask;
        while (valueIndex_[slot] != 0) {
            slot = (slot + 1) & mask;
        }
        valueIndex_[slot] = static_cast<uint32_t>(i + 1);
    }
}

// valueIndex_ is left out, as its size depends on past changes and not only on content. The order
// of values counts.
bool HiveKey::operator==(const HiveKey& other) const {
    return name_ == other.name_ && values_ == other.values_ && subkeys_ == other.subkeys_;
}

// The key keeps its name. The index must be emptied too, or lookups would follow positions that no
// longer exist.
void HiveKey::Clear() {
    values_.clear();
    subkeys_.clear();
    valueIndex_.clear();
}

}  // namespace qvt::win::reg
