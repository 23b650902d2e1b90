// qvt-script run as its users run it: scripts that drive the signing control, the encryption
// control and the probe server registered in the test's system root, answer the probe's
// dialog with the ui script in both backends, and fail with the exits the host promises.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "ui/testing/pictures.h"
#include "ui/user.h"

namespace {

using qvt::test::RunTool;
using qvt::test::ToolResult;
namespace fs = std::filesystem;

// What every script starts with: the probe and the two controls.
constexpr const char* kPrelude =
    "var p = new ActiveXObject('QvtTest.ScriptProbe.1');\n"
    "var c = new ActiveXObject('DIDOV.didovCtrl.1');\n"
    "var z = new ActiveXObject('ZEDIVAZ.ZedivazCtrl.1');\n";

class ScriptHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(qvt::test::RegisterServer(PROBE_MODULE), S_OK);
        ASSERT_EQ(qvt::test::RegisterServer(ZULBNR_MODULE), S_OK);
        ASSERT_EQ(qvt::test::RegisterServer(ZEDIVAZ_MODULE), S_OK);
    }

    fs::path Folder() const { return root_.Path(); }

    // Writes the script (after the prelude when asked) and runs it.
    ToolResult Run(const std::string& body, std::vector<std::string> options = {},
                   std::vector<std::string> args = {}, bool prelude = true) {
        const fs::path file = Folder() / "t.js";
        qvt::test::WriteFile(file, (prelude ? std::string(kPrelude) : std::string()) + body);
        std::vector<std::string> argv{QVT_SCRIPT};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(file.string());
        argv.insert(argv.end(), args.begin(), args.end());
        return RunTool(argv);
    }

    qvt::test::ComSystemRoot root_;
};

struct OutputCase {
    const char* name;
    const char* body;
    const char* output;
};

// Members of every kind, through the binding's conversions.
TEST_F(ScriptHostTest, MembersAnswerWithTheirTypes) {
    const OutputCase cases[] = {
        {"signing control properties",
         "host.echo(c.setProvName('Quenda Base Provider'), c.getProvName());",
         "0 Quenda Base Provider"},
        {"a property read and written", "p.Name = 'renamed'; host.echo(p.Name, p.Count);",
         "renamed 7"},
        {"names match without regard to case", "host.echo(p.twice(2), p.NAME);", "4 probe"},
        {"an [out, retval] parameter is the result", "host.echo(p.Twice(21));", "42"},
        {"BOOL as a boolean", "host.echo(typeof p.IsEven(4), p.IsEven(4), p.IsEven(3));",
         "boolean true false"},
        {"an object passed as an argument",
         "var q = new ActiveXObject('QvtTest.ScriptProbe.1'); q.Name = 'other';"
         " host.echo(p.NameOf(q));",
         "other"},
        {"an object as a result", "var k = p.Child(); host.echo(k.Name, k.Twice(5));",
         "child of probe 10"},
        {"an in-out parameter", "var v = {value: 'given'}; host.echo(p.Swap(v), v.value, p.Name);",
         "0 probe given"},
        {"an error code caught with its number and description",
         "try { p.Fail(-2147024809); } catch (e) {"
         " host.echo(e.number, e.number === -2147024809, e.description); }",
         "-2147024809 true the probe was asked to fail"},
        {"the encryption control's result codes and out descriptions",
         "var d = {value: null}; var bad = z.setEncrAlgorithm('', 'blowfish', d);"
         " host.echo(bad, typeof d.value, z.setEncrAlgorithm('', 'AES128', d),"
         " z.setKeyLength(128));",
         "-2147024809 string 0 0"},
        {"the script's arguments", "host.echo(host.args.length, host.args.join('+'));",
         "2 one+two words"},
        {"host.exit ends the script with its code",
         "host.echo('before'); host.exit(0);"
         " host.echo('after');",
         "before"},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult run = Run(c.body, {}, {"one", "two words"});
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(run.output, std::string(c.output) + "\n") << run.errors;
    }
}

// Byte strings keep their exact length through the controls, odd lengths and zero bytes
// included, both through a property pair and an out parameter.
TEST_F(ScriptHostTest, ByteStringsKeepTheirExactBytes) {
    const std::string samples[] = {
        std::string("\x30\x00\x82\x00\x01", 5),
        std::string("\x00\xff\x00\xd8\x41\x00", 6),
        std::string("\x00", 1),
    };
    for (const std::string& sample : samples) {
        SCOPED_TRACE(sample.size());
        const fs::path in = Folder() / "cert.der";
        qvt::test::WriteFile(in, sample);
        const ToolResult run = Run(
            "var b = host.readBytes(host.args[0]);\n"
            "if (c.setKeyCert(b) !== 0) throw new Error('refused');\n"
            "host.writeBytes(host.args[1], c.getKeyCert());\n"
            "var d = {value: null};\n"
            "host.echo(p.Reverse(b, d));\n"
            "host.writeBytes(host.args[2], d.value);\n",
            {}, {in.string(), (Folder() / "out.der").string(), (Folder() / "rev.der").string()});
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(run.output, std::to_string(sample.size()) + "\n");
        const ToolResult same = RunTool({"cmp", in.string(), (Folder() / "out.der").string()});
        EXPECT_EQ(same.exitCode, 0) << same.output;
        const std::string reversed(sample.rbegin(), sample.rend());
        EXPECT_EQ(qvt::test::ReadText(Folder() / "rev.der"), reversed);
    }
}

// A member that takes a list of strings and a count reads only what it was given: a number
// (which the bridge hands over as the one string the type library declares), or one string,
// with a count above one, ends neither control's host; either is a list of one.
TEST_F(ScriptHostTest, AListAndItsCountNeverReachPastWhatWasGiven) {
    const OutputCase cases[] = {
        {"the encryption control, a number", "host.echo(z.setValCertTrustedCerts(0, 2));", "0"},
        {"the encryption control, one string", "host.echo(z.setValCertTrustedCerts('', 5));", "0"},
        {"the encryption control, a negative count",
         "host.echo(z.setValCertTrustedCerts('x', -1));", "-2147024809"},
        {"the signing control, a number", "host.echo(c.setValCertTrustedCerts(0, 2));", "0"},
        {"the signing control, one string", "host.echo(c.setValCertTrustedCerts('', 5));", "0"},
        {"the signing control's reasons, one string", "host.echo(c.setSigningReasons('r', 9));",
         "0"},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult run = Run(c.body);
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(run.output, std::string(c.output) + "\n") << run.errors;
    }
}

TEST_F(ScriptHostTest, ReadsTheScriptFromStandardInput) {
    const ToolResult run = RunTool({QVT_SCRIPT, "-", "x"},
                                   qvt::test::ToolOptions().Feed("host.echo('in', host.args[0]);"));
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.output, "in x\n");
}

struct ExitCase {
    const char* name;
    const char* body;
    int exitCode;
    const char* error;  // in standard error
};

// The exits: uncaught errors name the script's file and line.
TEST_F(ScriptHostTest, ErrorsEndTheRunWithTheirExitStatus) {
    const ExitCase cases[] = {
        {"unknown ProgID", "\nvar x = new ActiveXObject('No.Such.1');", 1,
         "t.js:5: Error: Automation server can't create object: 'No.Such.1'"},
        {"unknown method", "\n\np.NoSuch(1);", 1,
         "t.js:6: Error: Object doesn't support this property or method: 'NoSuch' (0x80020006)"},
        {"unknown property written", "p.Colour = 3;", 1,
         "t.js:4: Error: Object doesn't support this property or method: 'Colour'"},
        {"wrong argument count", "p.IsEven();", 1,
         "t.js:4: Error: IsEven: Wrong number of arguments (0 given, 1 expected) (0x8002000E)"},
        {"argument of the wrong type", "p.IsEven({});", 1, "t.js:4: Error: IsEven: argument 1"},
        {"an uncaught server error", "p.Fail(5);", 1,
         "t.js:4: Error: Fail: the probe was asked to fail (0x00000005)"},
        {"syntax error", "var ok = 1;\nvar = ;\n", 1, "t.js:5: SyntaxError"},
        {"a thrown value", "throw 'plain';", 1, "t.js: plain"},
        {"host.exit's code", "host.exit(7);", 7, ""},
        {"host.exit caught by the script still exits",
         "try { host.exit(4); } catch (e) {} host.echo('on');", 4, ""},
        {"an action left over", "ui.on(100).click(1);", 3, "qvt-script: action left over:"},
        {"a dialog with no action for it", "ui.on(999).click(1); p.Ask('x', {value: ''});", 3,
         "qvt-script: "},
        {"an unreadable file", "host.readBytes('/nonexistent/x');", 1,
         "t.js:4: Error: readBytes: cannot read \"/nonexistent/x\""},
        {"a folder", "host.readBytes('/');", 1,
         "t.js:4: Error: readBytes: cannot read \"/\": not a regular file"},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult run = Run(c.body, {"--ui", "scripted"});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
        EXPECT_NE(run.errors.find(c.error), std::string::npos) << run.errors;
    }
}

TEST_F(ScriptHostTest, RefusesAWrongCommandLine) {
    for (const std::vector<std::string>& argv : {std::vector<std::string>{QVT_SCRIPT},
                                                 {QVT_SCRIPT, "--ui", "gtk", "x.js"},
                                                 {QVT_SCRIPT, (Folder() / "none.js").string()}}) {
        const ToolResult run = RunTool(argv);
        EXPECT_EQ(run.exitCode, 2) << run.errors;
    }
}

// The probe's dialog answered by ui actions, in both backends: what the dialog returned, its
// dump, and under Qt a screenshot of the dialog's size.
class DialogTest : public ScriptHostTest, public ::testing::WithParamInterface<const char*> {
protected:
    // Qt draws offscreen, with or without a display.
    qvt::test::ScopedEnv platform_{"QT_QPA_PLATFORM", "offscreen"};
};

TEST_P(DialogTest, UiActionsAnswerTheDialog) {
    const bool qt = std::string(GetParam()) == "qt";
    const fs::path dump = Folder() / "dump.txt";
    const fs::path png = Folder() / "probe.png";
    std::string body =
        "ui.on(100).type(1001, 'typed').check(1002, 1).selectRow(1003, 'green')"
        ".selectCombo(1004, 'large').dump(host.args[0])";
    if (qt) {
        body += ".screenshot(host.args[1])";
    }
    body += ".click(1);\nvar a = {value: ''};\nhost.echo(p.Ask('prompt', a), a.value);\n";
    const ToolResult run = Run(body, {"--ui", GetParam()}, {dump.string(), png.string()});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.output, "1 typed|1|1|1\n");
    const std::string dumped = qvt::test::ReadText(dump);
    for (const char* line :
         {"1001 Edit 1 1 0 \"typed\"\n", "1002 Button 1 1 1 \"&Agree\"\n",
          "  entry 1 * \"green\"\n", "  entry 1 * \"large\"\n", "1 Button 1 1 0 \"OK\"\n"}) {
        EXPECT_NE(dumped.find(line), std::string::npos) << line << "\nin:\n" << dumped;
    }
    if (qt) {
        // PNG (RFC 2083 §4.1.1): the IHDR chunk's width and height, big-endian, at 16 and 20.
        const qvt::test::Bytes picture = qvt::test::ReadFile(png);
        ASSERT_GT(picture.size(), 24u);
        auto at = [&](size_t i) {
            return (picture[i] << 24) | (picture[i + 1] << 16) | (picture[i + 2] << 8) |
                   picture[i + 3];
        };
        EXPECT_EQ(at(16), 200 * qvt::ui::kDialogBaseUnitX / 4);
        EXPECT_EQ(at(20), 120 * qvt::ui::kDialogBaseUnitY / 8);
        // What the actions did is drawn where the probe's template places it: the typed text
        // in black in the edit box (7, 7, 120 x 12 dialog units; more than its caret), the
        // chosen colour's row in the selection's blue in the list (7, 24, 120 x 50).
        const QImage drawn(QString::fromStdString(png.string()));
        ASSERT_FALSE(drawn.isNull());
        const auto place = [](int x, int y, int cx, int cy) {
            return RECT{x * qvt::ui::kDialogBaseUnitX / 4, y * qvt::ui::kDialogBaseUnitY / 8,
                        (x + cx) * qvt::ui::kDialogBaseUnitX / 4,
                        (y + cy) * qvt::ui::kDialogBaseUnitY / 8};
        };
        const auto selection = [](const QColor& c) {
            return c.blue() > c.red() + 60 && c.blue() > c.green() + 30;
        };
        EXPECT_GT(qvt::ui::testing::CountPixels(drawn, place(7, 7, 120, 12),
                                                qvt::ui::testing::DarkInk, 3),
                  40);
        EXPECT_GT(qvt::ui::testing::CountPixels(drawn, place(7, 24, 120, 50), selection, 3), 200);
    }
}

// Message boxes and file dialogs take the next answer queued for them.
TEST_P(DialogTest, MessageBoxesAndFileDialogsTakeTheirAnswers) {
    const OutputCase cases[] = {
        {"yes, then a file", "ui.on(0).msgbox('Pick?', 6).file('/data/a.der');", "/data/a.der"},
        {"yes, then cancelled", "ui.on(0).msgbox('Pick?', 6).file(null);", "cancelled"},
        {"no", "ui.on(0).msgbox('Pick?', 7);", "no"},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult run =
            Run(std::string(c.body) + "\nhost.echo(p.Choose('Pick?'));", {"--ui", GetParam()});
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(run.output, std::string(c.output) + "\n");
    }
    // A message box expected with other text fails the run.
    const ToolResult run =
        Run("ui.on(0).msgbox('Other?', 6);\np.Choose('Pick?');", {"--ui", GetParam()});
    EXPECT_EQ(run.exitCode, 3) << run.errors;
}

INSTANTIATE_TEST_SUITE_P(Backends, DialogTest, ::testing::Values("scripted", "qt"));

}  // namespace
