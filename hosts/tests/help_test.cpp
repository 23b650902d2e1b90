// Every host program's command line as a newcomer first tries it: "--help" and "-h" print the
// usage on standard output and end with 0; a wrong command line prints it on standard error
// and ends with the program's usage status.
#include <gtest/gtest.h>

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

}  // namespace
