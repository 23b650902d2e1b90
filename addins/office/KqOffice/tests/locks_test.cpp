// KqOffice's operation locks: the held type answers every request at once.
#include <gtest/gtest.h>

#include "OperationLocks.h"

namespace {

using qvt::kqoffice::OperationLocks;

struct LockStep {
    enum Kind { Get, Release } kind;
    int type;
    bool blocking;
    int result;      // Get's answer, or Release's 1 or 0
    bool verifying;  // the verification mark afterwards
};

TEST(KqOfficeLocksTest, FollowTheLockTable) {
    OperationLocks locks;
    ASSERT_TRUE(locks.Create());
    const LockStep steps[] = {
        {LockStep::Release, 0, false, 0, false},
        {LockStep::Get, 3, false, 0, false},
        // Another type while type 3 is held: 3, and a verification is marked.
        {LockStep::Get, 2, false, 3, true},
        {LockStep::Get, 5, true, -1, false},
        {LockStep::Get, 0, false, -1, false},
        {LockStep::Get, 2, true, 3, true},
        {LockStep::Release, 0, false, 1, true},
        {LockStep::Release, 0, false, 0, true},
        {LockStep::Get, 1, false, 0, false},
        // Held by this process: the held type at once, even for a blocking request of the
        // same type (a wait would never end).
        {LockStep::Get, 1, false, 1, false},
        {LockStep::Get, 1, true, 1, false},
        {LockStep::Get, 4, true, 1, false},
        {LockStep::Release, 0, false, 1, false},
        {LockStep::Get, 4, true, 0, false},
        {LockStep::Release, 0, false, 1, false},
    };
    int at = 0;
    for (const LockStep& step : steps) {
        const int result = step.kind == LockStep::Get ? locks.Get(step.type, step.blocking)
                                                      : (locks.Release() ? 1 : 0);
        EXPECT_EQ(result, step.result) << "step " << at;
        EXPECT_EQ(locks.Verifying(), step.verifying) << "step " << at;
        ++at;
    }
}

TEST(KqOfficeLocksTest, ClosedLocksHoldNothing) {
    OperationLocks locks;
    ASSERT_TRUE(locks.Create());
    EXPECT_EQ(locks.Get(2, false), 0);
    locks.Close();
    EXPECT_FALSE(locks.Release());
    EXPECT_EQ(locks.Get(2, false), -1);
}

}  // namespace
