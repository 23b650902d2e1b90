// Tables that turn handles into objects. Every table of the library draws its numbers from
// one counter, so a handle is never reused and never valid in two tables: a stale handle
// or a handle of the wrong kind is simply not found.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace qvt::ui::detail {

uintptr_t NextHandleValue();

template <typename T>
class HandleTable {
public:
    uintptr_t Add(std::unique_ptr<T> object) {
        const uintptr_t value = NextHandleValue();
        objects_.emplace(value, std::move(object));
        return value;
    }
    T* Find(const void* handle) const {
        auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
        return it == objects_.end() ? nullptr : it->second.get();
    }
    std::unique_ptr<T> Remove(const void* handle) {
        auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
        if (it == objects_.end()) return nullptr;
        std::unique_ptr<T> object = std::move(it->second);
        objects_.erase(it);
        return object;
    }
    size_t Size() const { return objects_.size(); }

private:
    std::unordered_map<uintptr_t, std::unique_ptr<T>> objects_;
};

template <typename H>
H ToHandle(uintptr_t value) {
    return reinterpret_cast<H>(value);
}

}  // namespace qvt::ui::detail
