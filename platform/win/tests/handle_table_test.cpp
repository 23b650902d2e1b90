// Handle tables: the number space, lookups that keep objects alive, and the rules for stale
// and foreign handles.
#include "win/handle_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "win/registry.h"
#include "win/sync.h"

namespace win::test {
namespace {

using qvt::win::HandleNumbers;
using qvt::win::HandleTable;

// The value tells the tests which object a lookup gave back.
struct Tracked {
    explicit Tracked(int v) : value(v) {}
    int value;
};

TEST(HandleNumbers, MultiplesOfFourBelowTheRegistryRootsThenNone) {
    HandleNumbers numbers;
    EXPECT_EQ(numbers.Next(), 4u);
    EXPECT_EQ(numbers.Next(), 8u);

    // The argument is the first number handed out, not the last one used: starting at kLast - 4
    // leaves exactly two numbers, 0x7FFFFFF8 and 0x7FFFFFFC.
    HandleNumbers nearEnd(HandleNumbers::kLast - 4);
    EXPECT_EQ(nearEnd.Next(), 0x7FFFFFF8u);
    EXPECT_EQ(nearEnd.Next(), 0x7FFFFFFCu);
    EXPECT_EQ(nearEnd.Next(), 0u);
    EXPECT_EQ(nearEnd.Next(), 0u);  // used up stays used up: nothing is reused
}

TEST(HandleNumbers, WellFormedValues) {
    struct Case {
        // Wider than a handle on purpose: 0x100000004 cut to 32 bits would be 4 and pass as well
        // formed.
        uint64_t value;
        bool wellFormed;
    };
    const Case cases[] = {
        {0, false},           {4, true},           {6, false},
        {0x7FFFFFFC, true},   {0x80000000, false},  // HKEY_CLASSES_ROOT
        {0x80000002, false},                        // HKEY_LOCAL_MACHINE
        {0x100000004, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HandleNumbers::IsWellFormed(c.value), c.wellFormed) << c.value;
    }
}

TEST(HandleTable, RefusesWhenTheNumbersAreUsedUp) {
    // A number source of its own lets the table start at the last number without using up those
    // the other tables share.
    HandleNumbers numbers(HandleNumbers::kLast);
    HandleTable<Tracked> table(numbers);
    const uint32_t last = table.Add(std::make_shared<Tracked>(1));
    EXPECT_EQ(last, HandleNumbers::kLast);
    const uint32_t refused = table.Add(std::make_shared<Tracked>(2));
    EXPECT_EQ(refused, 0u);
    // A refused Add leaves no entry behind.
    EXPECT_EQ(table.Size(), 1u);
    // Closing a handle gives no number back.
    EXPECT_NE(table.Remove(last), nullptr);
    EXPECT_EQ(table.Add(std::make_shared<Tracked>(3)), 0u);
}

TEST(HandleTable, ClosedHandlesAreNeverFoundAgain) {
    // With a pointer type as the handle, "no handle" is nullptr rather than 0.
    HandleTable<Tracked, HANDLE> table;
    HANDLE first = table.Add(std::make_shared<Tracked>(1));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(table.Find(first)->value, 1);
    EXPECT_EQ(table.Remove(first)->value, 1);
    EXPECT_EQ(table.Find(first), nullptr);
    EXPECT_EQ(table.Remove(first), nullptr);
    HANDLE second = table.Add(std::make_shared<Tracked>(2));
    // Numbers only go up, so a stale handle cannot come to name a later object.
    EXPECT_NE(second, first);
    EXPECT_EQ(table.Find(first), nullptr);
}

TEST(HandleTable, HandlesOfOtherTablesAreNotFound) {
    // These tables draw on one number space. If each counted for itself from 4, inA and inOther
    // would both be 4, and a.Find(inOther) below would wrongly find an object.
    HandleTable<Tracked, uint32_t> a;
    HandleTable<Tracked, uint32_t> b;  // same kind, another instance
    HandleTable<int, uint32_t> other;  // another kind
    const uint32_t inA = a.Add(std::make_shared<Tracked>(1));
    const uint32_t inOther = other.Add(std::make_shared<int>(2));
    EXPECT_EQ(b.Find(inA), nullptr);
    EXPECT_EQ(b.Remove(inA), nullptr);
    EXPECT_EQ(a.Find(inOther), nullptr);
    EXPECT_NE(a.Find(inA), nullptr);  // untouched by the attempts above
}

TEST(HandleTable, MalformedValuesAreNotFound) {
    HandleTable<Tracked, HKEY> table;
    HKEY key = table.Add(std::make_shared<Tracked>(1));
    const auto number = reinterpret_cast<uintptr_t>(key);
    // Adding 1 or 2 breaks the multiple of four. Setting bit 32 keeps the low half equal to the
    // real handle, so a lookup that dropped the upper half would find the object; the shift needs
    // a 64-bit uintptr_t.
    for (uintptr_t value : {uintptr_t{0}, number + 1, number + 2, number | (uintptr_t{1} << 32),
                            uintptr_t{0x80000000u}, uintptr_t{0x80000001u}}) {
        EXPECT_EQ(table.Find(reinterpret_cast<HKEY>(value)), nullptr) << value;
    }
    EXPECT_EQ(table.Find(HKEY_LOCAL_MACHINE), nullptr);
    // A null object gets no handle: Find answers null for "not found", so a stored null could not
    // be told from a missing entry.
    EXPECT_EQ(table.Add(nullptr), nullptr);
}

// All tables of a process share one space: a handle of a private table names no kernel
// object, and a kernel handle names nothing in a private table.
TEST(HandleTable, KernelHandlesShareTheNumberSpace) {
    HandleTable<Tracked, HANDLE> table;
    HANDLE mine = table.Add(std::make_shared<Tracked>(1));
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_NE(mine, event);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(event) % 4, 0u);
    EXPECT_LT(reinterpret_cast<uintptr_t>(event), 0x80000000u);
    EXPECT_EQ(table.Find(event), nullptr);
    // The entry in the private table is unknown to CloseHandle, so the call fails and, as the last
    // check shows, leaves the entry in place.
    EXPECT_FALSE(CloseHandle(mine));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_NE(table.Find(mine), nullptr);
}

TEST(HandleTable, ALookedUpObjectOutlivesItsHandle) {
    HandleTable<Tracked> table;
    const uint32_t handle = table.Add(std::make_shared<Tracked>(5));
    std::shared_ptr<Tracked> held = table.Find(handle);
    // A weak pointer does not keep the object alive, so it can show when the last owner lets go.
    std::weak_ptr<Tracked> watch = held;
    std::thread closer([&] { table.Remove(handle); });
    // Joining first makes sure the removal is done before the lookup below.
    closer.join();
    EXPECT_EQ(table.Find(handle), nullptr);
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(held->value, 5);
    // The last owner: had the table kept a reference after Remove, the object would still be alive
    // below.
    held.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(HandleTable, RemoveAllEmptiesTheTableAndHandsTheObjectsOver) {
    HandleTable<Tracked> table;
    const uint32_t h1 = table.Add(std::make_shared<Tracked>(1));
    table.Add(std::make_shared<Tracked>(2));
    // Snapshot leaves the entries where they are, which is why RemoveAll still hands over both.
    EXPECT_EQ(table.Snapshot().size(), 2u);
    EXPECT_EQ(table.RemoveAll().size(), 2u);
    EXPECT_EQ(table.Size(), 0u);
    EXPECT_EQ(table.Find(h1), nullptr);
}

TEST(HandleTable, ConcurrentUseGivesDistinctHandles) {
    HandleTable<Tracked> table;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    // Sized before the threads start and never resized, so each thread can fill its own inner
    // vector without a lock.
    std::vector<std::vector<uint32_t>> kept(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const uint32_t h = table.Add(std::make_shared<Tracked>(i));
                // In a thread, a failed ASSERT leaves only this lambda; the other threads run on.
                ASSERT_NE(h, 0u);
                ASSERT_EQ(table.Find(h)->value, i);
                // Even rounds close their handle and odd ones keep it, so removals mix with
                // additions and each thread keeps 250 of its 500.
                if (i % 2 == 0) {
                    ASSERT_NE(table.Remove(h), nullptr);
                } else {
                    kept[t].push_back(h);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<uint32_t> distinct;
    for (const auto& handles : kept) distinct.insert(handles.begin(), handles.end());
    // 4 * 500 / 2 = 1000 handles were kept; one number given out twice among them would make the
    // set smaller.
    EXPECT_EQ(distinct.size(), size_t{kThreads * kPerThread / 2});
    EXPECT_EQ(table.Size(), distinct.size());
}

}  // namespace
}  // namespace win::test
