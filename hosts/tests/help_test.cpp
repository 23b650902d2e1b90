// Every host program's command line as a newcomer first tries it: "--help" and "-h" print the
// usage on standard output and end with 0; a wrong command line prints it on standard error
// and ends with the program's usage status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/Files.h"
#include "testing/SystemRoot.h"
#include "testing/Tool.h"

namespace {

struct Program {
    const char* path;
    const char* name;
    std::vector<std::string> wrong;  // a command line the program refuses
    int usageStatus;
};

const std::vector<Program>& Programs() {
    static const std::vector<Program> programs = {
        {QVT_REG_PROGRAM, "qvt-reg", {"query"}, 1},
        {QVT_REGSVR_PROGRAM, "qvt-regsvr", {"/x"}, 1},
        {QVT_RUNDLL_PROGRAM, "qvt-rundll", {"--bogus"}, 1},
        {QVT_CERTUTIL_PROGRAM, "qvt-certutil", {"--bogus"}, 1},
        {QVT_CREDENTIAL_PROGRAM, "qvt-credential", {"--bogus"}, 1},
        {QVT_SHELL_PROGRAM, "qvt-shell", {"--"}, 1},
        {QVT_OFFICE_PROGRAM, "qvt-office", {"--bogus"}, 1},
        {QVT_PDF_PROGRAM, "qvt-pdf", {"--bogus"}, 1},
        // Their status 1 is a script's error, so a wrong command line ends with 2.
        {QVT_SCRIPT_PROGRAM, "qvt-script", {"--bogus"}, 2},
        {QVT_WEBPAGE_PROGRAM, "qvt-webpage", {"--bogus"}, 2},
    };
    return programs;
}

class HelpTest : public qvt::test::SystemRootTest {};

TEST_F(HelpTest, HelpGoesToStandardOutputAndAWrongLineToStandardError) {
    for (const Program& program : Programs()) {
        SCOPED_TRACE(program.name);
        const std::string usage = std::string("usage: ") + program.name;
        for (const char* help : {"--help", "-h"}) {
            SCOPED_TRACE(help);
            const qvt::test::ToolResult asked = qvt::test::RunTool({program.path, help});
            EXPECT_EQ(asked.exitCode, 0);
            EXPECT_EQ(asked.output.rfind(usage, 0), 0u) << asked.output;
            EXPECT_EQ(asked.errors, "");
        }
        std::vector<std::string> argv{program.path};
        argv.insert(argv.end(), program.wrong.begin(), program.wrong.end());
        const qvt::test::ToolResult wrong = qvt::test::RunTool(argv);
        EXPECT_EQ(wrong.exitCode, program.usageStatus);
        EXPECT_EQ(wrong.output, "");
        EXPECT_NE(wrong.errors.find(usage), std::string::npos) << wrong.errors;
    }
}

// The suite's other programs answer "--help" the same way, instead of opening a window or a
// message box.
TEST_F(HelpTest, TheOtherProgramsAnswerHelpWithTheirUsage) {
    const struct {
        const char* path;
        const char* name;
    } programs[] = {
        {QVT_STAMPOR_PROGRAM, "Stampor"},
        {QVT_ZULCONFIG_PROGRAM, "ZulConfig"},
        {QVT_CRLINST_PROGRAM, "crlinst"},
        {QVT_EXPORTCSPINFO_PROGRAM, "QVTExportCSPInfo"},
    };
    for (const auto& program : programs) {
        const qvt::test::ToolResult asked = qvt::test::RunTool({program.path, "--help"});
        EXPECT_EQ(asked.exitCode, 0) << program.name << ": " << asked.errors;
        EXPECT_EQ(asked.output.rfind(std::string("usage: ") + program.name, 0), 0u)
            << program.name << ": " << asked.output;
        EXPECT_EQ(asked.errors, "") << program.name;
    }
}

// "--ui qt" where there is no display to show windows on says so and ends with the usage
// status, instead of drawing windows no one sees that wait for ever.
TEST_F(HelpTest, TheQtViewWithoutADisplayIsRefused) {
    const qvt::test::ScopedEnv display("DISPLAY", std::nullopt);
    const qvt::test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    const qvt::test::ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
    const std::string page = (root_ / "page.htm").string();
    qvt::test::WriteFile(page, "<html><body>a page</body></html>\n");
    const struct {
        std::vector<std::string> argv;
        int status;
    } cases[] = {
        {{QVT_WEBPAGE_PROGRAM, "--ui", "qt", page}, 2},
        {{QVT_SCRIPT_PROGRAM, "--ui", "qt", "-"}, 2},
        {{QVT_PDF_PROGRAM, "--ui", "qt", "fields", (root_ / "a.pdf").string()}, 1},
    };
    for (const auto& c : cases) {
        const qvt::test::ToolResult run = qvt::test::RunTool(c.argv);
        EXPECT_EQ(run.exitCode, c.status) << qvt::test::Describe(c.argv, run);
        EXPECT_NE(run.errors.find("--ui qt needs a display"), std::string::npos) << run.errors;
    }
}

// A folder named where a file is expected is refused in words with the program's status for
// a file it cannot read, never by an abort.
TEST_F(HelpTest, AFolderWhereAFileIsExpectedIsRefusedInWords) {
    const std::string folder = (root_ / "a folder").string();
    std::filesystem::create_directory(folder);
    const struct {
        std::vector<std::string> argv;
        std::string input;
        int status;
    } cases[] = {
        {{QVT_CERTUTIL_PROGRAM, "-addstore", "Root", folder}, "", 2},
        {{QVT_CERTUTIL_PROGRAM, "-importpfx", "-p", "-", folder}, "a password\n", 2},
        {{QVT_SCRIPT_PROGRAM, folder}, "", 2},
        {{QVT_REG_PROGRAM, "import", folder}, "", 3},
        {{QVT_SHELL_PROGRAM, "invoke", "Verify", folder}, "", 3},
        {{QVT_OFFICE_PROGRAM, folder, "verify"}, "", 3},
        {{QVT_PDF_PROGRAM, "validate", folder}, "", 3},
    };
    for (const auto& c : cases) {
        const qvt::test::ToolResult run =
            qvt::test::RunTool(c.argv, qvt::test::ToolOptions().Feed(c.input));
        const std::string described = qvt::test::Describe(c.argv, run);
        EXPECT_EQ(run.exitCode, c.status) << described;
        const std::string said = run.output + run.errors;
        EXPECT_NE(said.find("is a folder, not a file"), std::string::npos) << described;
        EXPECT_EQ(said.find("terminate"), std::string::npos) << described;
    }
}

}  // namespace
