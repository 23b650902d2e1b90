// The handle records of one QVTFileMgmt instance and the table that turns handles into them.
//
// A handle is a 32-bit number looked up here, never a pointer. Numbers come from one
// process-wide counter, so a handle of another instance (or a released one) names nothing in
// this table and is refused. Records live until released or until the instance goes.
//
// A record reaches its value through a slot: its own `owned` field while the handle owns the
// value, else the parent's field or list element that holds it. Reading through the slot
// means a member handle follows changes that other handles make to the same member (a
// certificate replaced, a data list whose first element changed).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "qvtff/QVTFF.h"

namespace qvtff {

// The layout of every list of the container module: the element's pointer, then the link.
struct ListNode {
    void* element;
    ListNode* next;
};

// An enumeration cursor over one list: the element handed out last and the one before it.
struct Cursor {
    ListNode* current = nullptr;
    ListNode* previous = nullptr;
};

// The most lists that one kind has (a file: certificates, statuses, application attributes).
inline constexpr size_t kMaxListsPerKind = 3;

struct HandleRecord {
    DWORD kind = 0;
    bool owns = false;       // the handle owns its value (made or decoded, not yet inserted)
    DWORD version = 0;       // the node's version (files and datums keep theirs in the value)
    void* owned = nullptr;   // the value while the handle owns it
    void** slot = nullptr;   // where the value is: &owned, or a parent's field or list element
    std::array<Cursor, kMaxListsPerKind> cursors{};

    void* value() const { return slot != nullptr ? *slot : nullptr; }
    template <class T>
    T* as() const {
        return static_cast<T*>(value());
    }
    // Makes the handle the owner of `v`.
    void Own(void* v) {
        owns = true;
        owned = v;
        slot = &owned;
    }
    // Makes the handle a member handle of the value held at `where`.
    void Refer(void** where) {
        owns = false;
        owned = nullptr;
        slot = where;
    }
};

class HandleTable {
public:
    // A new record and its handle (never 0).
    QVT_HANDLE Add(std::unique_ptr<HandleRecord> record);
    // The record of a handle of this table, or null.
    HandleRecord* Find(QVT_HANDLE handle) const;
    // Takes the record out of the table (null when unknown).
    std::unique_ptr<HandleRecord> Take(QVT_HANDLE handle);

    template <class F>
    void ForEach(F&& f) {
        for (auto& [handle, record] : records_) f(handle, *record);
    }
    size_t size() const { return records_.size(); }

private:
    std::unordered_map<QVT_HANDLE, std::unique_ptr<HandleRecord>> records_;
};

}  // namespace qvtff
