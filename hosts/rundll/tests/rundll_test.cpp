// qvt-rundll runs a library's entry point with the command line, and says why it cannot.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/SystemRoot.h"
#include "testing/Tool.h"

namespace {

using qvt::test::RunTool;
using ToolRun = qvt::test::ToolResult;

// Runs qvt-rundll on the small entry module and checks the exit code and messages. The entry's
// effect is read back from a file, because the entry runs in the tool's process and not in the
// test's.
class RundllTest : public ::testing::Test {
protected:
    ToolRun Rundll(std::vector<std::string> args) {
        args.insert(args.begin(), QVT_RUNDLL);
        return RunTool(args);
    }

    qvt::test::SystemRoot scratch_;
};

TEST_F(RundllTest, RunsTheEntryWithTheCommandLine) {
    const std::string out = (scratch_.Path() / "line.txt").string();
    // The output path comes first because WriteCommandLine takes the text up to the first space as
    // its file name, so the path itself must hold no space. The remaining "sign" and "a b" arrive
    // as "sign a b": the border between arguments is lost in the joining.
    const ToolRun run =
        Rundll({std::string(ENTRY_MODULE) + ",WriteCommandLine", out, "sign", "a b"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    // The arguments joined by spaces, shown normally, no window, the module given.
    EXPECT_EQ(qvt::test::ReadText(out), "sign a b|1|1|1");
}

TEST_F(RundllTest, ReportsWhatItCannotRun) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    // A comma at the very end counts as no entry name, hence 1; a name the loaded module does not
    // export gives 4.
    const Case cases[] = {
        {"nothing to run", {}, 1, "usage: qvt-rundll <module>,<entry>"},
        {"no entry named", {ENTRY_MODULE}, 1, "usage:"},
        {"empty entry", {std::string(ENTRY_MODULE) + ","}, 1, "usage:"},
        {"missing module",
         {(scratch_.Path() / "none.so,Go").string()},
         3,
         "qvt-rundll: the module \"" + (scratch_.Path() / "none.so").string() +
             "\" could not be loaded"},
        {"missing entry",
         {std::string(ENTRY_MODULE) + ",Nothing"},
         4,
         "qvt-rundll: the module \"" ENTRY_MODULE "\" has no entry point \"Nothing\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = Rundll(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.errors.substr(0, c.message.size()), c.message) << run.errors;
    }
}

}  // namespace
