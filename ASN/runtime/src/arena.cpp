// The arena: bump allocation through blocks from the C heap, released all at once.
#include "asn1rt/arena.h"

#include <cstdint>
#include <cstdlib>

#include "runtime_internal.h"

namespace asn1rt {

using namespace detail;

namespace {

constexpr size_t kFirstBlock = 4096;
constexpr size_t kLargestBlock = 65536;
constexpr size_t kAlign = alignof(std::max_align_t);

constexpr size_t round_up(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

}  // namespace

// A block's header; its bytes follow, at the alignment of any object.
struct alignas(std::max_align_t) Arena::Block {
    Block* previous;
};

Arena::~Arena() {
    for (Block* block = blocks_; block != nullptr;) {
        Block* previous = block->previous;
        std::free(block);
        block = previous;
    }
}

uint8_t* Arena::take_block(size_t size, bool behind) {
    if (size > SIZE_MAX - sizeof(Block)) return nullptr;
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (block == nullptr) return nullptr;
    if (behind && blocks_ != nullptr) {
        block->previous = blocks_->previous;
        blocks_->previous = block;
    } else {
        block->previous = blocks_;
        blocks_ = block;
    }
    reserved_ += sizeof(Block) + size;
    return reinterpret_cast<uint8_t*>(block + 1);
}

void* Arena::allocate(size_t size) {
    size = round_up(size == 0 ? 1 : size);
    if (size <= static_cast<size_t>(end_ - cursor_)) {
        void* p = cursor_;
        cursor_ += size;
        return p;
    }
    // A large request gets a block of its own, linked behind the current block, whose free
    // room stays in use.
    if (size > kLargestBlock / 4) {
        uint8_t* p = take_block(size, true);
        if (p == nullptr) note_nomem();
        return p;
    }
    size_t block_size = next_size_ == 0 ? kFirstBlock : next_size_;
    while (block_size < size) block_size *= 2;
    uint8_t* p = take_block(block_size, false);
    if (p == nullptr) {
        note_nomem();
        return nullptr;
    }
    next_size_ = block_size < kLargestBlock ? block_size * 2 : kLargestBlock;
    cursor_ = p + size;
    end_ = p + block_size;
    return p;
}

}  // namespace asn1rt
