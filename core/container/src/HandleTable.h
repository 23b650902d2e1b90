// The handle records of the container objects and the table that turns handles into them.
//
// A handle is a 32-bit number looked up here, never a pointer. Every QVTFileMgmt object of
// the process resolves the same handles: a client and the components it hands its handles
// to (policy enforcement makes a container object of its own) work on the same records.
// Numbers come from the process's one handle number space (win/handle_table.h) and are never
// issued twice, so a handle of another kind of table, or a released one, names nothing here
// and is refused. A record lives until it is released, through any object, or until the
// object that made it goes.
//
// A record reaches its value through a slot: its own owner's field while the handle owns
// the value, else the parent's field or list element that holds it. Reading through the
// slot means a member handle follows changes that other handles make to the same member (a
// certificate replaced, a data list whose first element changed).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "qvtff/QVTFF.h"
#include "win/handle_table.h"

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

// The value of one kind that a handle owns, released by its kind's routine when the owner
// goes unless it was handed to a parent first. It may hold nothing (an empty data list, an
// event token not yet set) and still owns what a setter later stores through Where().
class OwnedValue {
public:
    using Release = void (*)(void* value) noexcept;

    OwnedValue() = default;
    OwnedValue(Release release, void* value) noexcept : release_(release), value_(value) {}
    ~OwnedValue() { Reset(); }
    OwnedValue(const OwnedValue&) = delete;
    OwnedValue& operator=(const OwnedValue&) = delete;
    OwnedValue(OwnedValue&& other) noexcept
        : release_(other.release_), value_(std::exchange(other.value_, nullptr)) {}
    OwnedValue& operator=(OwnedValue&& other) noexcept {
        if (this != &other) {
            Reset();
            release_ = other.release_;
            value_ = std::exchange(other.value_, nullptr);
        }
        return *this;
    }

    void* Get() const { return value_; }
    // Where the value is kept; setters replace it through this.
    void** Where() { return &value_; }
    const void* const* Where() const { return &value_; }
    // Gives the value up without releasing it: a parent holds it now.
    void* HandOver() noexcept { return std::exchange(value_, nullptr); }

private:
    void Reset() noexcept {
        if (value_ != nullptr && release_ != nullptr) release_(std::exchange(value_, nullptr));
    }

    Release release_ = nullptr;
    void* value_ = nullptr;
};

class HandleTable;

struct HandleRecord {
    const HandleTable* maker = nullptr;  // the object's table that made it (set by Add)
    DWORD kind = 0;
    DWORD version = 0;      // the node's version (files and datums keep theirs in the value)
    OwnedValue owned;       // the value while the handle owns it (made or decoded, not inserted)
    void** slot = nullptr;  // where the value is: owned.Where(), or a parent's field or element
    std::array<Cursor, kMaxListsPerKind> cursors{};

    // Whether the handle owns its value (else it names a member of a parent's value).
    bool owns() const { return slot != nullptr && slot == owned.Where(); }
    void* value() const { return slot != nullptr ? *slot : nullptr; }
    template <class T>
    T* as() const {
        return static_cast<T*>(value());
    }
    // Makes the handle the owner of `v`.
    void Own(OwnedValue v) {
        owned = std::move(v);
        slot = owned.Where();
    }
    // Makes the handle a member handle of the value held at `where`.
    void Refer(void** where) { slot = where; }
    // Moves the owned value into a parent's field or list element; the handle then names it
    // there as a member.
    template <class T>
    void MoveTo(T** where) {
        *where = static_cast<T*>(owned.HandOver());
        slot = reinterpret_cast<void**>(where);
    }
};

// One container object's view of the process's records. Add tags a record with the view
// that made it; Find and Take reach every record, whichever view made it. Records are taken
// out only under Mutex(), which every view shares, so a record found stays valid for the rest
// of the method's run, and two objects never change one value at once.
class HandleTable {
public:
    HandleTable();
    // Takes out the records this view made and still holds, releasing what they own.
    ~HandleTable();
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // A new record's handle; 0 when the process has no handle numbers left (nothing is
    // added then). Throws std::bad_alloc when memory is short.
    QVT_HANDLE Add(std::unique_ptr<HandleRecord> record);
    // The record of a handle, or null.
    HandleRecord* Find(QVT_HANDLE handle) const;
    // Takes the record out of the table; an owning record releases its value as it goes.
    void Take(QVT_HANDLE handle);
    // The lock of every container object of the process (recursive: a method may call
    // another through the interface).
    std::recursive_mutex& Mutex() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    // The handles of the records this view made that are still in the table (kept under
    // Mutex(); a record taken through another view leaves its maker's set then).
    mutable std::unordered_set<QVT_HANDLE> made_;
};

}  // namespace qvtff
