// qvt-regsvr as a user runs it: on the container object's server, on files that are no
// server, and on a server whose registration fails.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "com/com.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "win/registry.h"

namespace {

using qvt::test::ExportClasses;
using qvt::test::RunTool;
using ToolRun = qvt::test::ToolResult;

// Starts qvt-regsvr with chosen arguments and compares its exit code, standard output and standard
// error with what a user should get. Each run goes through Regsvr; where the registration itself
// matters, the test then asks from its own process, with ExportClasses, CLSIDFromProgID or
// CoCreateInstance, what the tool left behind. The tool and the test must therefore see the same
// registry. GoogleTest builds a new fixture, and so a new root_, for each test.
class RegsvrTest : public ::testing::Test {
protected:
    // The list is taken by value, so the tool's path can go in front while callers name only what
    // a user would type.
    ToolRun Regsvr(std::vector<std::string> args) {
        args.insert(args.begin(), QVT_REGSVR);
        return RunTool(args);
    }

    qvt::test::ComSystemRoot root_;
};

TEST_F(RegsvrTest, RegistersTheContainerObjectAndUnregistersItToTheStateBefore) {
    // Taken before the first run, so that the comparison after /u finds keys left behind as well
    // as older keys removed by mistake.
    const std::string before = ExportClasses();
    ToolRun run = Regsvr({CONTAINER_SERVER});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.output, "DllRegisterServer in \"" CONTAINER_SERVER "\" succeeded.\n");
    EXPECT_EQ(run.errors, "");

    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"QVTFileMgmt.QVTFileMgmt.1", &clsid), S_OK);
    qvt::com::ComPtr<IUnknown> object;
    ASSERT_EQ(
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.OutVoid()),
        S_OK);
    // Gives the object up before the server is unregistered, so the test holds no reference to it
    // during the second run.
    object.Reset();

    run = Regsvr({"/u", CONTAINER_SERVER});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.output, "DllUnregisterServer in \"" CONTAINER_SERVER "\" succeeded.\n");
    EXPECT_EQ(ExportClasses(), before);
    CLSID gone{};
    EXPECT_EQ(CLSIDFromProgID(u"QVTFileMgmt.QVTFileMgmt.1", &gone), CO_E_CLASSSTRING);
}

TEST_F(RegsvrTest, SilentRunsPrintNothingAndKeepTheExitCode) {
    ToolRun run = Regsvr({"/s", CONTAINER_SERVER});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output + run.errors, "");
    // The same two options with a dash and in the other letter case, to hold the tool to both
    // spellings.
    run = Regsvr({"-U", "/S", CONTAINER_SERVER});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output + run.errors, "");
    // /s takes away the message only: the exit code is the 3 that a missing file also gives
    // without it.
    run = Regsvr({"/s", (root_.Path() / "missing.so").string()});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output + run.errors, "");
}

TEST_F(RegsvrTest, FailuresGiveTheirMessagesAndExitCodes) {
    const std::string missing = (root_.Path() / "missing.so").string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string message;  // the start of what goes to standard error
    };
    // Built at run time because one message contains the path below root_. The codes separate the
    // stages: 1 for the command line, 3 for loading, 4 for finding the entry point, 5 for the
    // entry point's own failure.
    const Case cases[] = {
        {"no server named", {}, 1, "usage: qvt-regsvr [/u] [/s] <server>"},
        {"unknown option", {"/x", CONTAINER_SERVER}, 1, "usage:"},
        {"missing file",
         {missing},
         3,
         "qvt-regsvr: the server \"" + missing +
             "\" could not be loaded: the file was not found (0x8007007E)."},
        {"not a library",
         {REGSVR_TEST_SOURCE},
         3,
         "qvt-regsvr: the server \"" REGSVR_TEST_SOURCE "\" could not be loaded:"},
        {"no server",
         {PLAIN_LIBRARY},
         4,
         "qvt-regsvr: \"" PLAIN_LIBRARY "\" was loaded, but it has no DllRegisterServer entry "
         "point: it is not a server that registers itself."},
        {"registration fails",
         {FAILING_SERVER},
         5,
         "qvt-regsvr: DllRegisterServer in \"" FAILING_SERVER
         "\" failed with error code 0x80040200."},
        {"unregistration fails",
         {"/u", FAILING_SERVER},
         5,
         "qvt-regsvr: DllUnregisterServer in \"" FAILING_SERVER
         "\" failed with error code 0x80040200."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = Regsvr(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // Cuts the real text to the expected length, so "usage:" compares six characters. Shorter
        // output is left whole by substr and fails the comparison.
        EXPECT_EQ(run.errors.substr(0, c.message.size()), c.message) << run.errors;
        EXPECT_EQ(run.output, "");
    }
}

// Several servers in one run, as an install registers them: each in turn, one that fails
// keeps none of the others from being (un)registered, and the run ends with the first
// failure's status.
TEST_F(RegsvrTest, SeveralServersAreEachRegisteredAndTheFirstFailureDecidesTheStatus) {
    // The failing server stands first, so the success line for the second proves that the run went
    // on after the failure.
    ToolRun run = Regsvr({FAILING_SERVER, CONTAINER_SERVER});
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(run.errors, "qvt-regsvr: DllRegisterServer in \"" FAILING_SERVER
                          "\" failed with error code 0x80040200.\n");
    EXPECT_EQ(run.output, "DllRegisterServer in \"" CONTAINER_SERVER "\" succeeded.\n");
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"QVTFileMgmt.QVTFileMgmt.1", &clsid), S_OK);

    // Now the failing server stands last: the 5 shows that an earlier success does not hide a
    // later failure.
    run = Regsvr({"/u", "/s", CONTAINER_SERVER, FAILING_SERVER});
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(run.output + run.errors, "");
    EXPECT_EQ(CLSIDFromProgID(u"QVTFileMgmt.QVTFileMgmt.1", &clsid), CO_E_CLASSSTRING);
}

}  // namespace
