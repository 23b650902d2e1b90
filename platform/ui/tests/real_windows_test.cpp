// Programs that showed real windows end as they mean to: on an X server the test starts, a
// program shows a message box and a file dialog, keys sent as a person types them answer
// both, and the program ends with its status and its output on a redirected standard output
// (once it was the Qt application destroyed by the exit handlers, which crashed).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/Files.h"
#include "testing/Tool.h"

extern char** environ;

namespace {

using qvt::test::ToolResult;

bool Installed(const char* program) {
    return qvt::test::RunTool({"sh", "-c", std::string("command -v ") + program}).exitCode == 0;
}

// An X server of the test's own, on a display number it chooses itself.
class XServer {
public:
    XServer() {
        int pipe[2];
        if (::pipe(pipe) != 0) return;
        const std::string fd = std::to_string(pipe[1]);
        std::vector<std::string> words = {"Xvfb", "-displayfd",  fd,          "-screen",
                                          "0",    "1024x768x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        argv.reserve(words.size() + 1);
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        // Its complaints about display numbers already taken go nowhere.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        // The server writes its display number once it accepts connections.
        std::string number;
        char c = 0;
        while (::read(pipe[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        ::close(pipe[0]);
        if (pid_ != 0 && c == '\n' && !number.empty()) display_ = ":" + number;
    }
    ~XServer() {
        if (pid_ == 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = 0;
    std::string display_;
};

// Waits for the shown window of that name and presses the key in it (with no window manager
// there is no focus to give: the key is sent to the window). The window answers the key's
// press and is gone before a release could reach it. A window that never comes fails after a
// minute instead of holding the test.
ToolResult Press(const std::string& window, const std::string& key) {
    return qvt::test::RunTool({"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible",
                               "--name", "^" + window + "$", "keydown", "--window", "%1", key});
}

class RealWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Installed("Xvfb") || !Installed("xdotool"))
            GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/setup.sh installs them)";
        server_.emplace();
        ASSERT_FALSE(server_->Display().empty());
        display_.emplace("DISPLAY", server_->Display());
    }

    std::optional<XServer> server_;
    std::optional<qvt::test::ScopedEnv> display_;
    const qvt::test::ScopedEnv platform_{"QT_QPA_PLATFORM", "xcb"};
    const qvt::test::ScopedEnv backend_{"QVT_UI_BACKEND", "qt"};
};

TEST_F(RealWindowsTest, AProgramEndsWithItsStatusAndItsOutputAfterAMessageBoxAndAFileDialog) {
    for (int run = 0; run < 3; ++run) {
        ToolResult program;
        std::thread running([&program] { program = qvt::test::RunTool({REAL_WINDOWS_PROGRAM}); });
        const ToolResult box = Press("Real windows message", "Return");
        const ToolResult file = Press("Real windows file", "Escape");
        running.join();
        EXPECT_EQ(box.exitCode, 0) << box.errors;
        EXPECT_EQ(file.exitCode, 0) << file.errors;
        EXPECT_EQ(program.exitCode, 0) << "run " << run << "\n" << program.errors;
        EXPECT_EQ(program.output, "answer 1, no file\n") << "run " << run;
    }
}

}  // namespace

// A dialog that posts itself a message when it is shown, as the process's first window and
// with no script to play: the message arrives (the caption says "started"), and Escape ends
// the dialog.
TEST_F(RealWindowsTest, ADialogShownFirstReceivesWhatItPostsItselfWhenShown) {
    ToolResult program;
    std::thread running([&program] {
        program = qvt::test::RunTool({REAL_WINDOWS_PROGRAM, "dialog"});
    });
    const ToolResult started = Press("Data: started", "Escape");
    // Without the message the dialog would wait for ever: it is ended here, unstarted.
    if (started.exitCode != 0) Press("Data", "Escape");
    running.join();
    EXPECT_EQ(started.exitCode, 0) << started.errors;
    EXPECT_EQ(program.exitCode, 0) << program.errors;
    EXPECT_EQ(program.output, "dialog 2\n");
}
