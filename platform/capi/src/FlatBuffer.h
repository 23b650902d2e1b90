// Lays a structure with its pointed-to parts out in one caller's buffer, as CryptoAPI's
// decoding and property functions answer: the record first, then its arrays and texts,
// each aligned, all pointers into the same block.
//
// A layout runs twice: first measuring (into scratch memory of its own, so that the code
// that fills the parts runs unchanged), then, when the caller's buffer is big enough, for
// real into it.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "Library.h"

namespace qvt::capi {

class FlatBuffer {
public:
    // Measuring when base is null.
    explicit FlatBuffer(BYTE* base) : base_(base) {}

    // Room for n objects of T, zeroed.
    template <class T>
    T* Array(size_t n) {
        return static_cast<T*>(Take(n * sizeof(T), alignof(T)));
    }
    // A copy of the bytes.
    BYTE* Copy(std::span<const BYTE> bytes) {
        auto* at = static_cast<BYTE*>(Take(bytes.size(), 1));
        if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
        return at;
    }
    // A copy of the text with its terminator.
    char* Text(std::string_view text) {
        auto* at = static_cast<char*>(Take(text.size() + 1, 1));
        std::memcpy(at, text.data(), text.size());
        return at;
    }

    size_t Size() const { return used_; }

private:
    void* Take(size_t size, size_t alignment) {
        used_ = (used_ + alignment - 1) / alignment * alignment;
        void* at;
        if (base_ == nullptr) {
            scratch_.push_back(
                std::make_unique<std::max_align_t[]>(size / sizeof(std::max_align_t) + 1));
            at = scratch_.back().get();
        } else {
            at = base_ + used_;
        }
        std::memset(at, 0, size);
        used_ += size;
        return at;
    }

    BYTE* base_;
    size_t used_ = 0;
    std::vector<std::unique_ptr<std::max_align_t[]>> scratch_;
};

// Runs layout(FlatBuffer&) under the size-query protocol: a null output stores the size
// needed; a buffer too small stores it and answers ERROR_MORE_DATA; otherwise the layout is
// made in the buffer, which must be aligned for the record (as malloc'd memory is).
template <class Layout>
Status LayOut(Layout&& layout, void* output, DWORD* size) {
    if (size == nullptr) return ERROR_INVALID_PARAMETER;
    FlatBuffer measure(nullptr);
    layout(measure);
    const DWORD available = *size;
    *size = static_cast<DWORD>(measure.Size());
    if (output == nullptr) return ERROR_SUCCESS;
    if (available < measure.Size()) return ERROR_MORE_DATA;
    FlatBuffer real(static_cast<BYTE*>(output));
    layout(real);
    return ERROR_SUCCESS;
}

}  // namespace qvt::capi
