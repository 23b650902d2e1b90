// Tables that turn the dialog layer's handles (windows, GDI objects, device contexts, icons,
// image lists, menus, tree items) into objects. They are the process's shared handle tables
// (win/handle_table.h): every handle is a number of the one number space of the process,
// shared with kernel and registry handles, so a handle is never reused, fits a 32-bit slot,
// and a stale handle or one of another kind is simply not found. The objects themselves are
// used on the user-interface thread only; an object found stays alive while its table
// holds it.
#pragma once

#include <cstdint>
#include <memory>

#include "win/handle_table.h"

namespace qvt::ui::detail {

// A number of the process's handle space for a handle that names no table entry (tree
// items); 0 once the space is used up.
uintptr_t NextHandleValue();

template <typename T>
class HandleTable {
public:
    // The new object's handle value; 0 when the number space is used up.
    uintptr_t Add(std::unique_ptr<T> object) {
        return reinterpret_cast<uintptr_t>(table_.Add(std::shared_ptr<T>(std::move(object))));
    }
    T* Find(const void* handle) const { return table_.Find(handle).get(); }
    // Takes the object out; it goes when the caller lets the answer go.
    std::shared_ptr<T> Remove(const void* handle) { return table_.Remove(handle); }
    size_t Size() const { return table_.Size(); }

private:
    qvt::win::HandleTable<T, const void*> table_;
};

template <typename H>
H ToHandle(uintptr_t value) {
    return reinterpret_cast<H>(value);
}

}  // namespace qvt::ui::detail
