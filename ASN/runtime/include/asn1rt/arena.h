// A region of memory for the elements of one decode or one encode: memory is handed out by
// moving a cursor through blocks (4 KiB at first, doubling up to 64 KiB) and goes back all at
// once when the arena is destroyed: to the C heap, or up to 1 MiB in all to the blocks kept
// for the next arenas. It saves the allocation and release of each element of a large tree.
//
// Ownership: the code that runs a decode or an encode owns the arena (a local object) and
// releases the trees it reads or builds in it (pe_free) before the arena goes. Nothing made
// in an arena outlives it: values that a decode hands out are made on the C heap, and an
// element that a value keeps (an ANY member) is copied out of the arena first. An element
// made in an arena carries `in_arena` (pe.h); pe_free releases what it holds (its children,
// its file record, contents of its own on the C heap) but leaves its record to the arena.
//
// Not thread-safe, like the rest of the runtime.
#pragma once

#include <cstddef>
#include <cstdint>

namespace asn1rt {

class Arena {
public:
    Arena() = default;
    ~Arena();
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // `size` bytes aligned for any object, not initialised; null with "Out of memory" when
    // the C heap is short. A request larger than a block gets a block of its own.
    void* allocate(size_t size);

    // Bytes of the blocks taken so far (block headers included).
    size_t reserved() const { return reserved_; }

private:
    struct Block;
    // A new block of `size` bytes: the newest, or with `behind` linked behind the newest.
    uint8_t* take_block(size_t size, bool behind);

    Block* blocks_ = nullptr;    // the newest block; each links to the one before
    uint8_t* cursor_ = nullptr;  // next free byte of the newest block
    uint8_t* end_ = nullptr;     // end of the newest block
    size_t next_size_ = 0;       // size of the next block (0: the first size)
    size_t reserved_ = 0;
};

}  // namespace asn1rt
