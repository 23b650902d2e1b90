// A fresh, empty system root for one registry test: QVT_ROOT names a new folder under
// $TMPDIR, QVT_MACHINE_ROOT a folder of its own inside it, and the hive cache starts and
// ends empty. The folder is removed at the end.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "win/registry.h"

namespace qvt::win::test {

class ScratchRoot : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvt-reg-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        machineRoot_ = root_ / "machine";
        ::setenv("QVT_ROOT", root_.c_str(), 1);
        ::setenv("QVT_MACHINE_ROOT", machineRoot_.c_str(), 1);
        RegDropCache();
    }

    void TearDown() override {
        RegDropCache();
        ::unsetenv("QVT_ROOT");
        ::unsetenv("QVT_MACHINE_ROOT");
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::filesystem::path UserHive() const { return root_ / "user.reg"; }
    std::filesystem::path MachineHive() const { return machineRoot_ / "machine.reg"; }

    std::filesystem::path root_;
    std::filesystem::path machineRoot_;
};

}  // namespace qvt::win::test
