// Programs that showed real windows end as they mean to: on an X server the test starts, a
// program shows its windows and keys pressed as a person presses them answer them.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/RealWindows.h"
#include "testing/Tool.h"

namespace {

using qvt::test::KeysInWindow;
using qvt::test::PressInWindow;
using qvt::test::ToolResult;

// Runs the program with the word given while `answer` acts on its windows; the program's result.
// A program whose windows were left unanswered is ended after a minute (status 124).
ToolResult RunWhile(const std::string& mode, const std::function<void()>& answer) {
    ToolResult program;
    std::thread running([&program, &mode] {
        program = qvt::test::RunTool({"timeout", "60", REAL_WINDOWS_PROGRAM, mode});
    });
    answer();
    running.join();
    return program;
}

// Where the rows' boxes of the check list stand in its window, in pixels: the list's left edge
// at 7 dialog units (10 pixels), its boxes a few pixels in; rows of 14 pixels from its top
// edge at 7 dialog units (11 pixels) and its frame.
constexpr int kBoxLeft = 18;
constexpr int kFirstRowMiddle = 19;
constexpr int kRowHeight = 14;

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

// The check box of a row, clicked: the row is ticked or cleared through the list's model, whose
// handler enables OK while a row is ticked, and the dialog goes on (the view's row was once
// freed while the click still used it). A click on a box leaves the focus where it was.
TEST_F(RealWindowsTest, AClickOnARowsCheckBoxTicksItAndTheDialogGoesOn) {
    const struct {
        int row;
        const char* key;
        const char* printed;
    } cases[] = {
        {1, "Return", "ticked 0 1, focused 0\ndialog 1\n"},
        {4, "Return", "ticked 0 4, focused 0\ndialog 1\n"},
        {2, "Escape", "dialog 2\n"},
        {0, "Escape", "dialog 2\n"},  // the last tick cleared
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const ToolResult program = RunWhile("checklist", [&c] {
            const ToolResult clicked = qvt::test::ClickInWindow(
                "Check list", kBoxLeft, kFirstRowMiddle + c.row * kRowHeight);
            EXPECT_EQ(clicked.exitCode, 0) << clicked.errors;
            EXPECT_EQ(PressInWindow("Check list", c.key).exitCode, 0);
        });
        EXPECT_EQ(program.exitCode, 0) << program.errors;
        EXPECT_EQ(program.output, c.printed);
    }
}

// Keys reach every row of a check list as in any list view: arrows move one row, Home and
// End to the first and last, Space ticks or clears the focused row's box. The list starts
// with the first row ticked and focused.
TEST_F(RealWindowsTest, KeysReachEveryRowOfACheckListAndSpaceTicksTheFocusedOne) {
    const struct {
        std::vector<std::string> keys;
        const char* printed;
    } cases[] = {
        {{"Down", "Down", "space"}, "ticked 0 2, focused 2\n"},
        {{"End", "space"}, "ticked 0 4, focused 4\n"},
        {{"End", "Up", "space", "Home", "space"}, "ticked 3, focused 0\n"},
        {{"Down", "Down", "Down", "Down", "Down", "Down", "space"}, "ticked 0 4, focused 4\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        const ToolResult program = RunWhile("checklist", [&c] {
            EXPECT_EQ(KeysInWindow("Check list", c.keys).exitCode, 0);
            EXPECT_EQ(PressInWindow("Check list", "Return").exitCode, 0);
        });
        EXPECT_EQ(program.exitCode, 0) << program.errors;
        EXPECT_EQ(program.output, std::string(c.printed) + "dialog 1\n");
    }
}

// A check list that starts with no row focused (the choice of recipients): the first press of
// End reaches the last row and Home the first, as later presses do; only the arrows start at
// the first row (the first Down reaches it). End used to land on the first row, the user's own
// certificate, whose tick Space then cleared.
TEST_F(RealWindowsTest, WithNoRowFocusedTheFirstKeyMovesAsItSays) {
    const struct {
        std::vector<std::string> keys;
        const char* printed;
    } cases[] = {
        {{"End", "space"}, "ticked 0 4, focused 4\n"},
        {{"End", "Up", "space"}, "ticked 0 3, focused 3\n"},
        {{"Home", "Down", "space"}, "ticked 0 1, focused 1\n"},
        {{"Down", "Down", "space"}, "ticked 0 1, focused 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        const ToolResult program = RunWhile("recipients", [&c] {
            EXPECT_EQ(KeysInWindow("Check list", c.keys).exitCode, 0);
            EXPECT_EQ(PressInWindow("Check list", "Return").exitCode, 0);
        });
        EXPECT_EQ(program.exitCode, 0) << program.errors;
        EXPECT_EQ(program.output, std::string(c.printed) + "dialog 1\n");
    }
}

// A wizard's page opens with the focus on its first field: what is typed there lands in it.
TEST_F(RealWindowsTest, AWizardPageOpensWithTheFocusOnItsFirstField) {
    const ToolResult program = RunWhile("wizard", [] {
        EXPECT_EQ(KeysInWindow("Real windows wizard", {"Return"}).exitCode, 0);
        EXPECT_EQ(qvt::test::TypeInWindow("Real windows wizard", "Ann").exitCode, 0);
        EXPECT_EQ(PressInWindow("Real windows wizard", "Return").exitCode, 0);
    });
    EXPECT_EQ(program.exitCode, 0) << program.errors;
    EXPECT_EQ(program.output, "name Ann\nwizard 12325\n");
}

// A check box's mnemonic ticks it. When two boxes mark the same one, each press ticks the
// next of them after the focus, as the dialog manager does, so both are reached.
TEST_F(RealWindowsTest, ACheckBoxsMnemonicTicksItAndAMnemonicOfTwoReachesBoth) {
    const struct {
        int presses;
        const char* printed;
    } cases[] = {
        {1, "boxes 1 0\n"},
        {2, "boxes 1 1\n"},
        {3, "boxes 0 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.presses);
        const ToolResult program = RunWhile("mnemonics", [&c] {
            const std::vector<std::string> keys(static_cast<size_t>(c.presses), "alt+e");
            EXPECT_EQ(KeysInWindow("Mnemonics", keys).exitCode, 0);
            EXPECT_EQ(PressInWindow("Mnemonics", "Return").exitCode, 0);
        });
        EXPECT_EQ(program.exitCode, 0) << program.errors;
        EXPECT_EQ(program.output, std::string(c.printed) + "dialog 1\n");
    }
}

}  // namespace
