// The operation locks: one operation at a time, the held type reported to a caller that does
// not wait, and a waiting caller let in by the release of another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "OperationLocks.h"

namespace qvt::zuloffice {
namespace {

TEST(OperationLocksTest, OneOperationAtATime) {
    OperationLocks locks;
    ASSERT_TRUE(locks.Create());
    constexpr int kRelease = -1;  // the step releases instead of taking a type
    struct Step {
        const char* what;
        int type;
        int expected;
    };
    const Step steps[] = {
        {"release with nothing held", kRelease, 0},
        {"type 0 refused", 0, -1},
        {"type 5 refused", 5, -1},
        {"type 2 taken", 2, 0},
        {"type 3 finds type 2 held", 3, 2},
        {"type 2 again finds itself held", 2, 2},
        {"the release gives type 2 back", kRelease, 1},
        {"a second release has nothing to give", kRelease, 0},
        {"type 3 taken", 3, 0},
        {"type 1 finds type 3 held", 1, 3},
        {"released", kRelease, 1},
        {"type 4 taken", 4, 0},
        {"released again", kRelease, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.type == kRelease) {
            EXPECT_EQ(locks.Release() ? 1 : 0, step.expected);
        } else {
            EXPECT_EQ(locks.Get(step.type, false), step.expected);
        }
    }
}

TEST(OperationLocksTest, ABlockingRequestWaitsForTheReleaseOfAnotherThread) {
    OperationLocks locks;
    ASSERT_TRUE(locks.Create());
    ASSERT_EQ(locks.Get(1, true), 0);
    std::atomic<int> got{-2};
    std::thread waiter([&] { got = locks.Get(4, true); });
    // The waiter cannot get in while type 1 is held.
    for (int i = 0; i < 20 && got == -2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(got, -2);
    EXPECT_TRUE(locks.Release());
    waiter.join();
    EXPECT_EQ(got, 0);
    EXPECT_EQ(locks.Get(2, false), 4);
    EXPECT_TRUE(locks.Release());
    EXPECT_EQ(locks.Get(2, false), 0);
}

}  // namespace
}  // namespace qvt::zuloffice
