// Which backend runs dialogs: the program's choice, the environment, the user's registry
// setting, the display, in that order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>
#include <filesystem>
#include <string>

#include "ui/script.h"
#include "win/registry.h"

using namespace qvt::ui;
namespace fs = std::filesystem;

namespace {

// Checks which backend CurrentBackend() settles on when several sources name one. One test walks a
// table in which each row sets some of the program, environment, registry and display sources.
// SetUp and TearDown give a row a new root folder and a clean environment, and the test calls them
// by hand between rows. The registry text goes through the real registry functions into a key
// under that root, so it disappears with the folder.
constexpr const char* kDialogsKey = "Software\\Quenda Technologies\\Quenda QVT\\Dialogs";

// A fresh system root with an empty registry; the environment as the test sets it.
class BackendChoice : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvt-ui-backend-XXXXXX";
        // mkdtemp replaces the X's inside pattern itself, so pattern holds the real folder name
        // afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        setenv("QVT_ROOT", root_.c_str(), 1);
        setenv("QVT_MACHINE_ROOT", (root_ / "machine").c_str(), 1);
        // The cache goes once the roots have changed; otherwise keys read under an earlier root
        // could still answer.
        qvt::win::RegDropCache();
        for (const char* name : {"QVT_UI_BACKEND", "DISPLAY", "WAYLAND_DISPLAY"}) {
            // The value is copied before unsetenv, since getenv's pointer need not outlive the
            // change.
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
            unsetenv(name);
        }
        ClearBackend();
    }
    void TearDown() override {
        ClearBackend();
        for (const char* name : {"QVT_UI_BACKEND", "DISPLAY", "WAYLAND_DISPLAY"}) unsetenv(name);
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
        qvt::win::RegDropCache();
        unsetenv("QVT_ROOT");
        unsetenv("QVT_MACHINE_ROOT");
        // With an error_code, remove_all reports a failure instead of throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    static void SetRegistryBackend(const char* text) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kDialogsKey, 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size counts the terminating zero: "qt" is stored as 3 bytes.
        ASSERT_EQ(RegSetValueEx(key, "Backend", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                static_cast<DWORD>(std::strlen(text) + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    fs::path root_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace

TEST_F(BackendChoice, EachSourceOverridesTheNext) {
    struct Case {
        const char* what;
        std::optional<BackendKind> program;
        const char* environment;
        const char* registry;
        const char* display;
        BackendKind expected;
    };
    const std::vector<Case> cases = {
        {"nothing set, no display", std::nullopt, nullptr, nullptr, nullptr, BackendKind::Scripted},
        {"a display", std::nullopt, nullptr, nullptr, ":0", BackendKind::Qt},
        {"the registry over the display", std::nullopt, nullptr, "scripted", ":0",
         BackendKind::Scripted},
        {"the registry, any case", std::nullopt, nullptr, "QT", nullptr, BackendKind::Qt},
        {"an unknown registry text is ignored", std::nullopt, nullptr, "wx", nullptr,
         BackendKind::Scripted},
        {"the environment over the registry", std::nullopt, "scripted", "qt", nullptr,
         BackendKind::Scripted},
        {"an unknown environment text falls through", std::nullopt, "gtk", "qt", nullptr,
         BackendKind::Qt},
        {"the program over everything", BackendKind::Scripted, "qt", "qt", ":0",
         BackendKind::Scripted},
    };
    for (const Case& c : cases) {
        // GoogleTest has already run SetUp once, so a row first undoes the setup in force and then
        // builds its own. Without this, a registry text or DISPLAY from one row would decide the
        // next.
        TearDown();
        SetUp();
        if (c.program) SetBackend(*c.program);
        if (c.environment) setenv("QVT_UI_BACKEND", c.environment, 1);
        if (c.registry) SetRegistryBackend(c.registry);
        if (c.display) setenv("DISPLAY", c.display, 1);
        EXPECT_EQ(CurrentBackend(), c.expected) << c.what;
    }
}
