// Global memory blocks: a handle table of byte vectors.
#include "win/memory.h"

#include <memory>
#include <new>
#include <vector>

#include "win/handle_table.h"

namespace {

using Block = std::vector<uint8_t>;

// One table serves the whole process, built on the first call.
qvt::win::HandleTable<Block, HANDLE>& Blocks() {
    static qvt::win::HandleTable<Block, HANDLE> table;
    return table;
}

// The shared pointer keeps the block alive while the caller uses it, even if its handle is removed
// meanwhile.
std::shared_ptr<Block> Lookup(HGLOBAL memory) {
    std::shared_ptr<Block> block = Blocks().Find(memory);
    if (!block) SetLastError(ERROR_INVALID_HANDLE);
    return block;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT /*uFlags*/, SIZE_T dwBytes) {
    try {
        // A request for 0 bytes gets one byte, so the block has an address to lock. The contents
        // are zeroed whatever the flags say.
        HGLOBAL memory =
            Blocks().Add(std::make_shared<Block>(dwBytes == 0 ? 1 : dwBytes, uint8_t{0}));
        if (!memory) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return memory;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    } catch (const std::length_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// The shared pointer ends here, so the address holds only until GlobalFree removes the handle.
LPVOID GlobalLock(HGLOBAL hMem) {
    std::shared_ptr<Block> block = Lookup(hMem);
    return block ? block->data() : nullptr;
}

// The result is FALSE either way; only the last error tells a good handle from a bad one.
BOOL GlobalUnlock(HGLOBAL hMem) {
    // No lock count is kept: every unlock is the last, as after one GlobalLock.
    if (Lookup(hMem)) SetLastError(ERROR_SUCCESS);
    return FALSE;
}

// Blocks hold at least one byte, so 0 means a bad handle.
SIZE_T GlobalSize(HGLOBAL hMem) {
    std::shared_ptr<Block> block = Lookup(hMem);
    return block ? block->size() : 0;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
    if (!Blocks().Remove(hMem)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return hMem;
    }
    return nullptr;
}
