// Handle tables: handles handed across a boundary are numbers looked up in a table, never
// pointers cast to a handle type.
//
// Numbers. Every table draws from one number space per process (ProcessHandleNumbers(),
// kept in qvt_win): 32-bit values, multiples of 4 from 4, below 0x80000000, so a handle
// never equals a predefined registry key (HKEY_CLASSES_ROOT is 0x80000000 and up) and
// survives a round trip through a 32-bit slot. A number is handed out once per process run
// and never again, whichever table took it. When the space is used up, Add refuses (answers
// the null handle) rather than reuse a number; the caller reports its own "no resources"
// code.
//
// Invalidation rules.
//   - Remove takes an object out at once: from then on the handle is not found, by any
//     thread. An object already looked up stays alive (it is held by a shared_ptr) until
//     the last user lets go, so one thread may close a handle while another is still using
//     the object; the object's destructor runs on whichever thread lets go last.
//   - A stale handle (removed earlier) is never found again, because its number is never
//     reused. A handle of another table, of another kind or of another instance of the same
//     table is not found either: its number was drawn into that other table. The null
//     handle, values that are not multiples of 4 and values outside the space are never
//     found.
//   - At process end a table is destroyed with its owner like any other object, releasing
//     what is still in it. A process-wide table that may be used from other modules' static
//     destructors (kernel handles, registry keys) is allocated once and deliberately never
//     destroyed, so a late close still finds a live table.
//
// Threading: every member may be called from any thread; each table has its own lock,
// taken only for the map operation, never while an object is destroyed or a callback runs.
//
// The handle type H is the one the API hands out: an integer type (QVT_HANDLE, uint32_t) or
// a pointer type (HANDLE, HKEY, HWND, HBITMAP...), which carries the number as its value.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "win/types.h"

namespace qvt::win {

// A source of handle numbers: 4, 8, 12, ... up to kLast, then none.
class HandleNumbers {
public:
    static constexpr uint32_t kFirst = 4;
    static constexpr uint32_t kStep = 4;
    static constexpr uint32_t kLast = 0x80000000u - kStep;

    // `first` exists for tests that need to reach the end of a space.
    explicit constexpr HandleNumbers(uint32_t first = kFirst) : next_(first) {}
    HandleNumbers(const HandleNumbers&) = delete;
    HandleNumbers& operator=(const HandleNumbers&) = delete;

    // The next number, or 0 once the space is used up (then always 0).
    uint32_t Next() noexcept {
        uint32_t current = next_.load(std::memory_order_relaxed);
        do {
            if (current == 0 || current > kLast) {
                return 0;
            }
        } while (!next_.compare_exchange_weak(current, current + kStep, std::memory_order_relaxed));
        return current;
    }

    // True for a value that this kind of space can hand out (non-zero, aligned, in range).
    static constexpr bool IsWellFormed(uint64_t value) noexcept {
        return value >= kFirst && value <= kLast && value % kStep == 0;
    }

private:
    std::atomic<uint32_t> next_;
};

// The one number space of the process, shared by every table of every module.
QVT_WIN_API HandleNumbers& ProcessHandleNumbers() noexcept;

template <class T, class H = uint32_t>
class HandleTable {
    static_assert(std::is_pointer_v<H> || std::is_integral_v<H>,
                  "a handle is an integer or a pointer-typed value");

public:
    using Handle = H;

    explicit HandleTable(HandleNumbers& numbers = ProcessHandleNumbers()) : numbers_(numbers) {}
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // Adds an object under a new handle; the null handle when the object is null or the
    // number space is used up (nothing is added then). May throw std::bad_alloc.
    H Add(std::shared_ptr<T> object) {
        if (object == nullptr) {
            return H{};
        }
        std::lock_guard lock(mutex_);
        const uint32_t number = numbers_.Next();
        if (number == 0) {
            return H{};
        }
        objects_.emplace(number, std::move(object));
        return FromNumber(number);
    }

    // The object of a handle of this table; null when the handle is not (or no longer) one.
    std::shared_ptr<T> Find(H handle) const {
        const uint64_t number = ToNumber(handle);
        if (!HandleNumbers::IsWellFormed(number)) {
            return nullptr;
        }
        std::lock_guard lock(mutex_);
        auto it = objects_.find(static_cast<uint32_t>(number));
        return it == objects_.end() ? nullptr : it->second;
    }

    // Takes the object out (see the rules above) and hands the table's reference to the
    // caller; null when the handle is not one of this table. Dropping the result releases
    // the object unless another thread still holds it.
    std::shared_ptr<T> Remove(H handle) {
        const uint64_t number = ToNumber(handle);
        if (!HandleNumbers::IsWellFormed(number)) {
            return nullptr;
        }
        std::lock_guard lock(mutex_);
        auto it = objects_.find(static_cast<uint32_t>(number));
        if (it == objects_.end()) {
            return nullptr;
        }
        std::shared_ptr<T> object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

    // The handles and objects in the table now, in no particular order.
    std::vector<std::pair<H, std::shared_ptr<T>>> Snapshot() const {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<H, std::shared_ptr<T>>> entries;
        entries.reserve(objects_.size());
        for (const auto& [number, object] : objects_) {
            entries.emplace_back(FromNumber(number), object);
        }
        return entries;
    }

    // Takes every object out at once (as Remove does for each), answering them.
    std::vector<std::shared_ptr<T>> RemoveAll() {
        std::unordered_map<uint32_t, std::shared_ptr<T>> taken;
        {
            std::lock_guard lock(mutex_);
            taken.swap(objects_);
        }
        std::vector<std::shared_ptr<T>> objects;
        objects.reserve(taken.size());
        for (auto& entry : taken) {
            objects.push_back(std::move(entry.second));
        }
        return objects;
    }

    size_t Size() const {
        std::lock_guard lock(mutex_);
        return objects_.size();
    }

    // The number a handle carries (0 for the null handle).
    static uint64_t ToNumber(H handle) noexcept {
        if constexpr (std::is_pointer_v<H>) {
            return reinterpret_cast<uintptr_t>(handle);
        } else {
            return static_cast<uint64_t>(handle);
        }
    }

    static H FromNumber(uint32_t number) noexcept {
        if constexpr (std::is_pointer_v<H>) {
            return reinterpret_cast<H>(static_cast<uintptr_t>(number));
        } else {
            return static_cast<H>(number);
        }
    }

private:
    HandleNumbers& numbers_;
    mutable std::mutex mutex_;
    std::unordered_map<uint32_t, std::shared_ptr<T>> objects_;
};

}  // namespace qvt::win
