// The fixture of KQWBUtil's tests: a fresh system root with the utility registered, and one
// utility object created through the component runtime.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "com/com_ptr.h"
#include "com/runtime.h"
#include "testing/Registry.h"
#include "testing/Servers.h"
#include "workbench/IVqWBUtil.h"

namespace kqwbutil::test {

class UtilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_.emplace();
        ASSERT_EQ(qvt::test::RegisterServer(KQWBUTIL_SERVER), S_OK);
        Prepare();
        if (HasFatalFailure()) return;
        ASSERT_EQ(CoCreateInstance(CLSID_KQWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                                   util_.OutVoid()),
                  S_OK);
    }
    void TearDown() override {
        util_ = nullptr;
        root_.reset();
    }
    // What must be in the system root before the utility is created (it reads the token
    // providers' registry when it is made).
    virtual void Prepare() {}

    std::optional<qvt::test::ComSystemRoot> root_;
    qvt::com::ComPtr<IVqWBUtil> util_;
};

}  // namespace kqwbutil::test
