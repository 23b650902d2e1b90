// The MFC-style collections the system's dialogs hand across module boundaries.
//
// CMapStringToPtr: a map from texts (compared byte-wise) to pointers; the map never owns
// what the pointers point to. Walking: POSITION pos = map.GetStartPosition(); while (pos)
// map.GetNextAssoc(pos, key, value); the walk visits the keys in ascending order and stays
// valid while the map is not changed (a change means starting anew).
#pragma once

#include <map>
#include <string>

#include "ui/cstring.h"

struct __POSITION {};
using POSITION = __POSITION*;

class CMapStringToPtr {
public:
    CMapStringToPtr() = default;
    CMapStringToPtr(const CMapStringToPtr&) = delete;
    CMapStringToPtr& operator=(const CMapStringToPtr&) = delete;
    virtual ~CMapStringToPtr() = default;

    int GetCount() const { return static_cast<int>(entries_.size()); }
    int GetSize() const { return GetCount(); }
    bool IsEmpty() const { return entries_.empty(); }

    void SetAt(const char* key, void* value) { entries_[Key(key)] = value; }
    void*& operator[](const char* key) { return entries_[Key(key)]; }
    BOOL Lookup(const char* key, void*& value) const {
        const auto it = entries_.find(Key(key));
        if (it == entries_.end()) return FALSE;
        value = it->second;
        return TRUE;
    }
    BOOL RemoveKey(const char* key) { return entries_.erase(Key(key)) != 0 ? TRUE : FALSE; }
    void RemoveAll() { entries_.clear(); }

    POSITION GetStartPosition() const { return ToPosition(entries_.begin()); }
    void GetNextAssoc(POSITION& position, CString& key, void*& value) const {
        const auto* entry = reinterpret_cast<const Entry*>(position);
        key = CString(entry->first);
        value = entry->second;
        position = ToPosition(entries_.upper_bound(entry->first));
    }

private:
    using Map = std::map<std::string, void*>;
    using Entry = Map::value_type;
    static std::string Key(const char* key) { return key != nullptr ? key : ""; }
    // A position is the address of the entry it stands at (null at the end).
    POSITION ToPosition(Map::const_iterator it) const {
        return it == entries_.end() ? nullptr
                                    : reinterpret_cast<POSITION>(const_cast<Entry*>(&*it));
    }

    Map entries_;
};
