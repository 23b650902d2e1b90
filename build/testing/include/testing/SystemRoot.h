// A fresh system root for a test: its own registry, drive folders and temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/Files.h"

namespace qvt::test {

// Creates an empty folder and points the system at it for the object's life: QVT_ROOT (the
// user's hive, the drives), QVT_MACHINE_ROOT (HKEY_LOCAL_MACHINE's hive), TMPDIR (the
// private temporary folder) and XDG_DATA_HOME ("<root>/data": the desktop's menus and
// trash). DBUS_SESSION_BUS_ADDRESS is unset: no test reaches the keyring of the desktop
// session it runs in (a test of the keyring sets up a session of its own). The process's
// cached hives are dropped when it starts and ends, and every variable gets its old value
// back; the folder is removed.
class SystemRoot {
public:
    enum class Machine {
        Shared,    // QVT_MACHINE_ROOT is the root itself
        Separate,  // QVT_MACHINE_ROOT is "<root>/machine", so each hive has its own folder
    };
    explicit SystemRoot(Machine machine = Machine::Shared);
    ~SystemRoot();
    SystemRoot(const SystemRoot&) = delete;
    SystemRoot& operator=(const SystemRoot&) = delete;

    const std::filesystem::path& Path() const { return folder_.Path(); }
    std::filesystem::path MachinePath() const { return machine_; }

private:
    TempDir folder_;
    std::filesystem::path machine_;
    ScopedEnv root_;
    ScopedEnv machineRoot_;
    ScopedEnv tmpdir_;
    ScopedEnv dataHome_;
    ScopedEnv sessionBus_;
};

// A test fixture whose tests each run in their own system root, `root_`.
class SystemRootTest : public ::testing::Test {
protected:
    SystemRoot systemRoot_;
    const std::filesystem::path root_ = systemRoot_.Path();
};

}  // namespace qvt::test
