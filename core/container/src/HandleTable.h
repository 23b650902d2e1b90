// The handle records of one QVTFileMgmt instance and the table that turns handles into them.
//
// A handle is a 32-bit number looked up here, never a pointer. Numbers come from one
// process-wide counter, so a handle of another instance (or a released one) names nothing in
// this table and is refused. Records live until released or until the instance goes.
//
// A record reaches its value through a slot: its own owner's field while the handle owns
// the value, else the parent's field or list element that holds it. Reading through the
// slot means a member handle follows changes that other handles make to the same member (a
// certificate replaced, a data list whose first element changed).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>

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

struct HandleRecord {
    DWORD kind = 0;
    DWORD version = 0;       // the node's version (files and datums keep theirs in the value)
    OwnedValue owned;        // the value while the handle owns it (made or decoded, not inserted)
    void** slot = nullptr;   // where the value is: owned.Where(), or a parent's field or element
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

class HandleTable {
public:
    // A new record and its handle (never 0).
    QVT_HANDLE Add(std::unique_ptr<HandleRecord> record);
    // The record of a handle of this table, or null.
    HandleRecord* Find(QVT_HANDLE handle) const;
    // Takes the record out of the table (null when unknown).
    std::unique_ptr<HandleRecord> Take(QVT_HANDLE handle);

    size_t size() const { return records_.size(); }

private:
    std::unordered_map<QVT_HANDLE, std::unique_ptr<HandleRecord>> records_;
};

}  // namespace qvtff
