// Arenas: their blocks, and element trees read or built in them, which pe_free releases
// (file records, contents and shared C-heap children included) before the arena goes.
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "test_support.h"

namespace asn1rt::test {
namespace {

class ArenaTest : public RuntimeTest {};

// The BER header of an element with a definite length.
Bytes Header(uint8_t id, size_t len) {
    Bytes h = {id};
    if (len < 128) {
        h.push_back(static_cast<uint8_t>(len));
        return h;
    }
    Bytes digits;
    for (size_t v = len; v != 0; v >>= 8) digits.insert(digits.begin(), static_cast<uint8_t>(v));
    h.push_back(static_cast<uint8_t>(0x80 | digits.size()));
    h.insert(h.end(), digits.begin(), digits.end());
    return h;
}

Bytes Element(uint8_t id, const Bytes& contents) {
    Bytes e = Header(id, contents.size());
    e.insert(e.end(), contents.begin(), contents.end());
    return e;
}

Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

TEST_F(ArenaTest, AllocationsAreAlignedAndKeepTheirBytes) {
    // Small ones filling blocks, ones at and past the block sizes, and ones large enough to
    // get blocks of their own between the small ones.
    const size_t sizes[] = {1,  15,    16, 17,    100, 4000, 4096,  5000,   3,  16385,
                            24, 70000, 64, 65536, 1,   9000, 40000, 200000, 48, 7};
    Arena arena;
    struct Given {
        uint8_t* p;
        size_t n;
        uint8_t fill;
    };
    std::vector<Given> given;
    for (int round = 0; round < 3; ++round) {
        for (size_t n : sizes) {
            auto* p = static_cast<uint8_t*>(arena.allocate(n));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
            const auto fill = static_cast<uint8_t>(given.size() + 1);
            std::memset(p, fill, n);
            given.push_back({p, n, fill});
        }
    }
    size_t total = 0;
    for (const Given& g : given) {
        total += g.n;
        for (size_t i = 0; i < g.n; ++i) ASSERT_EQ(g.p[i], g.fill) << "allocation of " << g.n;
    }
    EXPECT_GE(arena.reserved(), total);
}

TEST_F(ArenaTest, TreeReadIntoAnArenaReleasesItsTemporaryFiles) {
    // A SEQUENCE of a small INTEGER and an OCTET STRING large enough for a temporary file.
    Bytes contents = Element(0x02, {0x05});
    Bytes big = Element(0x04, Pattern(70000));
    contents.insert(contents.end(), big.begin(), big.end());
    const Bytes ber = Element(0x30, contents);
    {
        Arena arena;
        PE* pe = str2pe(ber.data(), static_cast<int32_t>(ber.size()), &arena);
        ASSERT_NE(pe, nullptr);
        EXPECT_TRUE(pe->in_arena);
        ASSERT_NE(pe->cons, nullptr);
        ASSERT_NE(pe->cons->next, nullptr);
        EXPECT_TRUE(pe->cons->in_arena);
        EXPECT_EQ(pe->cons->next->form, PE_FORM_FILE);
        EXPECT_EQ(ZulFiles().size(), 1u);
        EXPECT_TRUE(Der(pe) == ber);
        pe_free(pe);
        EXPECT_TRUE(ZulFiles().empty());
    }
}

TEST_F(ArenaTest, SharedHeapChildOutlivesTheArenaTree) {
    PE* kept = Prim(PE_CLASS_UNIV, UNIV_INTEGER, {0x2A});
    {
        Arena arena;
        PE* parent = pe_alloc(PE_CLASS_UNIV, PE_FORM_CONS, UNIV_SEQUENCE, &arena);
        ASSERT_NE(parent, nullptr);
        ++kept->extra_owners;
        ASSERT_EQ(pe_seq_add(parent, kept), 0);
        ASSERT_EQ(pe_seq_add(parent, int2prim(7, PE_CLASS_UNIV, UNIV_INTEGER, &arena)), 0);
        EXPECT_EQ(ToHex(Der(parent)), "30 06 02 01 2A 02 01 07");
        pe_free(parent);
    }
    // The tree let go of its share and of its link to the sibling in the arena.
    EXPECT_EQ(kept->extra_owners, 0);
    EXPECT_EQ(kept->next, nullptr);
    EXPECT_EQ(ToHex(Der(kept)), "02 01 2A");
    pe_free(kept);
}

TEST_F(ArenaTest, CopyOutOfAnArenaSharesFilesAndOutlivesIt) {
    Bytes contents = Element(0x06, {0x2A, 0x03});
    Bytes big = Element(0x04, Pattern(70000));
    contents.insert(contents.end(), big.begin(), big.end());
    const Bytes ber = Element(0x30, contents);
    PE* copy = nullptr;
    {
        Arena arena;
        PE* pe = str2pe(ber.data(), static_cast<int32_t>(ber.size()), &arena);
        ASSERT_NE(pe, nullptr);
        copy = pe_cpy_out(pe);
        ASSERT_NE(copy, nullptr);
        ASSERT_NE(copy->cons, nullptr);
        ASSERT_NE(copy->cons->next, nullptr);
        EXPECT_EQ(copy->cons->next->file, pe->cons->next->file);
        pe_free(pe);
    }
    EXPECT_FALSE(copy->in_arena);
    EXPECT_FALSE(copy->cons->in_arena);
    EXPECT_EQ(ZulFiles().size(), 1u);
    EXPECT_TRUE(Der(copy) == ber);
    pe_free(copy);
    EXPECT_TRUE(ZulFiles().empty());
}

TEST_F(ArenaTest, StreamedStringSegmentsDoNotAccumulateInTheArena) {
    // 4 MiB in 1,000-byte OCTET STRING segments of an indefinite-length string: the segments
    // are joined into a file as they are read, so the arena holds little more than the
    // string's own element.
    Bytes ber = {0x24, 0x80};
    const Bytes segment = Element(0x04, Pattern(1000));
    for (int i = 0; i < 4096; ++i) ber.insert(ber.end(), segment.begin(), segment.end());
    ber.push_back(0x00);
    ber.push_back(0x00);
    Arena arena;
    PE* pe = str2pe(ber.data(), static_cast<int32_t>(ber.size()), &arena);
    ASSERT_NE(pe, nullptr);
    ASSERT_NE(pe->cons, nullptr);
    EXPECT_EQ(pe->cons->form, PE_FORM_FILE);
    EXPECT_LT(arena.reserved(), 64u * 1024);
    pe_free(pe);
    EXPECT_TRUE(ZulFiles().empty());
}

// Blocks of arenas gone are taken again by the next arenas, whole and aligned, whatever was
// written in them; a block that one large request filled is not kept.
TEST_F(ArenaTest, NextArenaTakesTheBlocksOfOneGone) {
    struct Round {
        size_t first;   // size of the first allocation
        size_t filled;  // bytes allocated and written in all
    };
    const Round rounds[] = {{16, 3000}, {5000, 20000}, {100, 300000}, {200000, 200000}};
    for (const Round& r : rounds) {
        void* before = nullptr;
        {
            Arena arena;
            before = arena.allocate(r.first);
            ASSERT_NE(before, nullptr);
            std::memset(before, 0xA5, r.first);
            for (size_t done = r.first; done < r.filled; done += 1000) {
                void* p = arena.allocate(1000);
                ASSERT_NE(p, nullptr);
                std::memset(p, 0x5A, 1000);
            }
        }
        Arena next;
        void* again = next.allocate(r.first);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(again) % alignof(std::max_align_t), 0u);
        std::memset(again, 0x3C, r.first);
        if (r.first <= 16384) {
            EXPECT_EQ(again, before) << "first allocation " << r.first;
        }
    }
}

// Arenas made and destroyed on several threads at once never get the same block: each
// thread finds in its memory what it wrote there.
TEST_F(ArenaTest, ArenasOnSeveralThreadsNeverShareABlock) {
    std::vector<std::thread> workers;
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([t, &bad] {
            const auto mark = static_cast<uint8_t>(t + 1);
            for (int round = 0; round < 50; ++round) {
                Arena arena;
                std::vector<uint8_t*> given;
                for (int i = 0; i < 100; ++i) {
                    auto* p = static_cast<uint8_t*>(arena.allocate(1000));
                    if (p == nullptr) {
                        ++bad[t];
                        return;
                    }
                    std::memset(p, mark, 1000);
                    given.push_back(p);
                }
                for (uint8_t* p : given) {
                    for (int i = 0; i < 1000; ++i) bad[t] += p[i] != mark ? 1 : 0;
                }
            }
        });
    }
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(bad, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace asn1rt::test
