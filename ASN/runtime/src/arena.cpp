// The arena: bump allocation through blocks from the C heap, released all at once.
#include "asn1rt/arena.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <type_traits>

#include "runtime_internal.h"

namespace asn1rt {

using namespace detail;

namespace {

constexpr size_t kFirstBlock = 4096;
constexpr size_t kLargestBlock = 65536;
constexpr size_t kAlign = alignof(std::max_align_t);

// At most this many bytes of blocks are kept from arenas gone for the next ones.
constexpr size_t kSpareLimit = size_t{1} << 20;

constexpr size_t round_up(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

}  // namespace

// A block's header; its bytes follow, at the alignment of any object.
struct alignas(std::max_align_t) Arena::Block {
    Block* previous;
    size_t size;  // bytes behind the header
};

namespace {

// The blocks that arenas gone left for the next ones, so that a run of decodes and encodes
// does not take each block from the C heap and give it back (glibc merges every small block
// freed since before it serves a large request, and a decode paid for that on its first
// block). Each class holds blocks of one of the sizes that arenas grow through, up to
// kSpareLimit bytes in all; a kept block's memory holds a Spare in place of its header.
// Arenas may live on several threads: a lock guards the lists. The state is
// constant-initialised and never destroyed, so that an arena that goes while the process
// exits still finds it; the blocks go back to the C heap when the library is unloaded or the
// process exits (SpareRelease), and after that blocks are freed at once.
struct SpareBlocks {
    struct Spare {
        Spare* next;
    };
    static constexpr int kClasses = 5;  // 4, 8, 16, 32 and 64 KiB
    static_assert(kFirstBlock << (kClasses - 1) == kLargestBlock);

    std::mutex lock;
    Spare* classes[kClasses] = {};
    size_t kept = 0;
    bool closed = false;

    // 0 for the first block size, one more for each doubling up to the largest; -1 else.
    static int class_of(size_t size) {
        int c = 0;
        for (size_t s = kFirstBlock; s <= kLargestBlock; s *= 2, ++c) {
            if (s == size) return c;
        }
        return -1;
    }

    // The memory of a kept block of exactly `size` bytes (header not counted), or null.
    void* take(size_t size) {
        const int c = class_of(size);
        if (c < 0) return nullptr;
        const std::lock_guard<std::mutex> hold(lock);
        Spare* spare = classes[c];
        if (spare == nullptr) return nullptr;
        classes[c] = spare->next;
        kept -= size;
        return spare;
    }

    // Keeps the memory of a block of `size` bytes when it has one of the sizes and there is
    // room; false otherwise (the caller frees it).
    bool keep(void* memory, size_t size) {
        const int c = class_of(size);
        if (c < 0) return false;
        const std::lock_guard<std::mutex> hold(lock);
        if (closed || kept + size > kSpareLimit) return false;
        classes[c] = new (memory) Spare{classes[c]};
        kept += size;
        return true;
    }

    void release_all() {
        const std::lock_guard<std::mutex> hold(lock);
        closed = true;
        for (Spare*& first : classes) {
            while (first != nullptr) {
                Spare* next = first->next;
                std::free(first);
                first = next;
            }
        }
        kept = 0;
    }
};
static_assert(std::is_trivially_destructible_v<SpareBlocks>);

constinit SpareBlocks g_spare;

struct SpareRelease {
    SpareRelease() = default;
    SpareRelease(const SpareRelease&) = delete;
    SpareRelease& operator=(const SpareRelease&) = delete;
    ~SpareRelease() { g_spare.release_all(); }
} g_spare_release;

}  // namespace

Arena::~Arena() {
    for (Block* block = blocks_; block != nullptr;) {
        Block* previous = block->previous;
        const size_t size = block->size;
        block->~Block();
        if (!g_spare.keep(block, size)) std::free(block);
        block = previous;
    }
}

uint8_t* Arena::take_block(size_t size, bool behind) {
    if (size > SIZE_MAX - sizeof(Block)) return nullptr;
    void* memory = g_spare.take(size);
    if (memory == nullptr) memory = std::malloc(sizeof(Block) + size);
    if (memory == nullptr) return nullptr;
    auto* block = new (memory) Block{nullptr, size};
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
