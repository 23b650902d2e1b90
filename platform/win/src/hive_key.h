// One key of a registry hive held in memory: its name, its values in the order they were
// first written, and its subkeys in the order Windows enumerates them.
//
// Names compare without regard to ASCII case and keep the case they were created with.
// Windows orders subkeys by their upper-cased names, so 'a' sorts before '_'; the same rule
// is used here (CompareRegistryNames). A HiveKey is a plain value: copying it copies the
// whole tree below it. It has no locking of its own; the registry shares finished trees
// read-only between threads and modifies private copies only (no const member changes
// anything).
//
// Lookups stay fast in big keys: subkeys are kept sorted (binary search), and a key with
// more than a few values keeps a hash index of their names, so that reading or writing a
// hive of n values costs time in proportion to n, not n squared.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace qvt::win::reg {

// Limits of Windows: 255 characters in a key name, 512 levels of keys below a root.
inline constexpr size_t kMaxKeyNameLength = 255;
inline constexpr size_t kMaxKeyDepth = 512;

// <0, 0 or >0 as a is before, equal to or after b, comparing the ASCII upper-case forms.
int CompareRegistryNames(std::string_view a, std::string_view b);

struct HiveValue {
    std::string name;  // empty for the key's default value
    DWORD type = 0;
    std::vector<BYTE> data;  // exactly the bytes written

    bool operator==(const HiveValue&) const = default;
};

class HiveKey {
public:
    HiveKey() = default;
    explicit HiveKey(std::string name) : name_(std::move(name)) {}

    const std::string& Name() const { return name_; }
    const std::vector<HiveKey>& Subkeys() const { return subkeys_; }
    const std::vector<HiveValue>& Values() const { return values_; }

    const HiveKey* FindSubkey(std::string_view name) const;
    HiveKey* FindSubkey(std::string_view name);
    // Opens or creates the subkey; *created tells which.
    HiveKey& CreateSubkey(std::string_view name, bool* created = nullptr);
    // Removes the subkey with its whole tree; false if there was none.
    bool RemoveSubkey(std::string_view name);

    // The key at path below this one (nullptr if any step is missing).
    const HiveKey* Find(const std::vector<std::string>& path) const;
    HiveKey* Find(const std::vector<std::string>& path);
    // Opens or creates every step of path; *created tells whether the last one was new.
    HiveKey& Create(const std::vector<std::string>& path, bool* created = nullptr);

    const HiveValue* FindValue(std::string_view name) const;
    // Sets a value; a value that exists keeps its place (and the case of its name).
    void SetValue(std::string_view name, DWORD type, std::vector<BYTE> data);
    void SetValue(HiveValue value);
    bool RemoveValue(std::string_view name);

    // Removes all values and subkeys.
    void Clear();

    // Equal names, values (in order) and subkeys.
    bool operator==(const HiveKey& other) const;

private:
    std::vector<HiveKey>::const_iterator LowerBound(std::string_view name) const;
    HiveValue* FindValueSlot(std::string_view name);
    void IndexLastValue();
    void RebuildValueIndex();

    std::string name_;
    std::vector<HiveValue> values_;
    std::vector<HiveKey> subkeys_;  // sorted by CompareRegistryNames, unique
    // Open addressing over values_: each slot holds a position + 1, or 0 when free. Empty
    // while the key has few values; otherwise a power of two at least twice their number.
    std::vector<uint32_t> valueIndex_;
};

}  // namespace qvt::win::reg
