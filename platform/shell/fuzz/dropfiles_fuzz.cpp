// The dropped-file list reader over any block: the count and every name it hands out stay
// inside the block, and each name's length is what a query for it answers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "shell/shlext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HGLOBAL block = GlobalAlloc(GHND, size == 0 ? 1 : size);
    if (block == nullptr) return 0;
    if (size > 0) std::memcpy(GlobalLock(block), data, size);
    GlobalUnlock(block);
    const UINT count = DragQueryFile(block, 0xFFFFFFFF, nullptr, 0);
    if (count > size) __builtin_trap();
    for (UINT index = 0; index <= count; ++index) {
        const UINT length = DragQueryFile(block, index, nullptr, 0);
        if (length > size) __builtin_trap();
        std::vector<char> name(length + 1, 'x');
        if (DragQueryFile(block, index, name.data(), static_cast<UINT>(name.size())) != length ||
            std::strlen(name.data()) != length) {
            __builtin_trap();
        }
    }
    GlobalFree(block);
    return 0;
}
