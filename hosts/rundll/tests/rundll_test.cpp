// qvt-rundll runs a library's entry point with the command line, and says why it cannot.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "com/testing/system_root.h"
#include "run_tool.h"

namespace {

using hosts::test::RunTool;
using hosts::test::ToolRun;

class RundllTest : public ::testing::Test {
protected:
    ToolRun Rundll(std::vector<std::string> args) {
        args.insert(args.begin(), QVT_RUNDLL);
        return RunTool(args, scratch_.path());
    }

    qvt::com::testing::TemporarySystemRoot scratch_{"qvt_rundll_test", false};
};

TEST_F(RundllTest, RunsTheEntryWithTheCommandLine) {
    const std::string out = (scratch_.path() / "line.txt").string();
    const ToolRun run = Rundll({std::string(ENTRY_MODULE) + ",WriteCommandLine", out, "sign", "a b"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The arguments joined by spaces, shown normally, no window, the module given.
    EXPECT_EQ(hosts::test::ReadAll(out), "sign a b|1|1|1");
}

TEST_F(RundllTest, ReportsWhatItCannotRun) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {"nothing to run", {}, 1, "usage: qvt-rundll <module>,<entry>"},
        {"no entry named", {ENTRY_MODULE}, 1, "usage:"},
        {"empty entry", {std::string(ENTRY_MODULE) + ","}, 1, "usage:"},
        {"missing module", {(scratch_.path() / "none.so,Go").string()}, 3,
         "qvt-rundll: the module \"" + (scratch_.path() / "none.so").string() + "\" could not be loaded"},
        {"missing entry", {std::string(ENTRY_MODULE) + ",Nothing"}, 4,
         "qvt-rundll: the module \"" ENTRY_MODULE "\" has no entry point \"Nothing\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = Rundll(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.err.substr(0, c.message.size()), c.message) << run.err;
    }
}

}  // namespace
