// Programs that showed real windows end as they mean to: on an X server the test starts, a
// program shows its windows and keys pressed as a person presses them answer them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "testing/RealWindows.h"
#include "testing/Tool.h"

namespace {

using qvt::test::PressInWindow;
using qvt::test::ToolResult;

class RealWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qvt::test::CanShowRealWindows())
            GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/setup.sh installs them)";
        windows_.emplace();
        ASSERT_TRUE(windows_->Started());
    }

    std::optional<qvt::test::RealWindows> windows_;
};

// After a message box and a file dialog the program ends with its status and its output on a
// redirected standard output (once the Qt application was destroyed by the exit handlers,
// after parts of Qt were gone, and crashed).
TEST_F(RealWindowsTest, AProgramEndsWithItsStatusAndItsOutputAfterAMessageBoxAndAFileDialog) {
    for (int run = 0; run < 3; ++run) {
        ToolResult program;
        std::thread running([&program] { program = qvt::test::RunTool({REAL_WINDOWS_PROGRAM}); });
        const ToolResult box = PressInWindow("Real windows message", "Return");
        const ToolResult file = PressInWindow("Real windows file", "Escape");
        running.join();
        EXPECT_EQ(box.exitCode, 0) << box.errors;
        EXPECT_EQ(file.exitCode, 0) << file.errors;
        EXPECT_EQ(program.exitCode, 0) << "run " << run << "\n" << program.errors;
        EXPECT_EQ(program.output, "answer 1, no file\n") << "run " << run;
    }
}

// A dialog that posts itself a message when it is shown, as the process's first window and
// with no script to play: the message arrives (the caption says "started"), and Escape ends
// the dialog.
TEST_F(RealWindowsTest, ADialogShownFirstReceivesWhatItPostsItselfWhenShown) {
    ToolResult program;
    std::thread running([&program] {
        program = qvt::test::RunTool({REAL_WINDOWS_PROGRAM, "dialog"});
    });
    const ToolResult started = PressInWindow("Data: started", "Escape");
    // Without the message the dialog would wait for ever: it is ended here, unstarted.
    if (started.exitCode != 0) PressInWindow("Data", "Escape");
    running.join();
    EXPECT_EQ(started.exitCode, 0) << started.errors;
    EXPECT_EQ(program.exitCode, 0) << program.errors;
    EXPECT_EQ(program.output, "dialog 2\n");
}

// Return in a message box presses its default button, the one its type names: a question
// whose Yes would destroy something has No as its default, so Return keeps what is there.
TEST_F(RealWindowsTest, ReturnInAMessageBoxPressesTheButtonItsTypeNames) {
    const struct {
        const char* type;
        const char* answer;
    } cases[] = {
        {"0x24", "answer 6\n"},   // MB_YESNO | MB_ICONQUESTION: Yes
        {"0x124", "answer 7\n"},  // ... | MB_DEFBUTTON2: No
        {"0x203", "answer 2\n"},  // MB_YESNOCANCEL | MB_DEFBUTTON3: Cancel
        {"0x101", "answer 2\n"},  // MB_OKCANCEL | MB_DEFBUTTON2: Cancel
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ToolResult program;
        std::thread running([&program, &c] {
            program = qvt::test::RunTool({REAL_WINDOWS_PROGRAM, "question", c.type});
        });
        const ToolResult pressed = PressInWindow("Real windows question", "Return");
        running.join();
        EXPECT_EQ(pressed.exitCode, 0) << pressed.errors;
        EXPECT_EQ(program.exitCode, 0) << program.errors;
        EXPECT_EQ(program.output, c.answer);
    }
}

}  // namespace
