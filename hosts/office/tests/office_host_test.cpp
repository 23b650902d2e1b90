// qvt-office as the macros' stand-in runs it: the add-in loaded from the install directory
// of a fresh system root, answers from a rules file, results and the transcript on standard
// output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "StorageTestSupport.h"
#include "testing/Files.h"
#include "testing/RealWindows.h"
#include "testing/SystemRoot.h"
#include "testing/Tool.h"
#include "win/reg_key.h"

namespace {

namespace fs = std::filesystem;
using qvt::storage::test::Create;
using qvt::storage::test::PutStream;
using qvt::test::RunTool;
using qvt::test::ToolResult;

class OfficeHostTest : public qvt::test::SystemRootTest {
protected:
    void SetUp() override {
        fs::create_directories(install_ / "lib");
        fs::create_symlink(ZULOFFICE_MODULE, install_ / "lib" / "ZulOffice.so");
        fs::create_symlink(KQOFFICE_MODULE, install_ / "lib" / "KqOffice.so");
        for (const char* key : {"Software\\Quenda Technologies\\Tarvisk Office",
                                "Software\\Quenda Technologies\\quenda QVT"}) {
            qvt::win::RegKey product;
            ASSERT_EQ(product.Create(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS), ERROR_SUCCESS);
            ASSERT_EQ(product.WriteString("InstallDirectory", install_.string()), ERROR_SUCCESS);
        }
    }

    ToolResult Office(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), QVT_OFFICE);
        return RunTool(arguments);
    }

    // A compound document holding the streams named.
    fs::path Document(const char* name, std::initializer_list<const char16_t*> streams) {
        fs::path path = root_ / name;
        qvt::com::ComPtr<IStorage> document =
            Create(path, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE);
        EXPECT_TRUE(document);
        EXPECT_EQ(PutStream(document.get(), u"WordDocument", "text"), S_OK);
        for (const char16_t* stream : streams) {
            EXPECT_EQ(PutStream(document.get(), stream, "signature"), S_OK);
        }
        return path;
    }

    const fs::path install_ = root_ / "install";
};

TEST_F(OfficeHostTest, TellsWhetherADocumentIsSigned) {
    const fs::path text = root_ / "notes.txt";
    qvt::test::WriteFile(text, "not a compound file");
    const fs::path named = root_ / "notes.doc";
    qvt::test::WriteFile(named, "not a compound file");
    // A file that is no Office document cannot be read as one: it is not an unsigned one.
    const struct {
        fs::path document;
        const char* answer;
        int status;
    } cases[] = {
        {Document("plain.doc", {}), "0\n", 0},
        {Document("signed.doc", {u"Quenda-30"}), "1\n", 0},
        {Document("older.doc", {u"Quenda-"}), "1\n", 0},
        {Document("other.doc", {u"quenda-30x"}), "0\n", 0},
        {text, "", 3},
        {named, "", 3},
    };
    // KqOffice asks ZulOffice about compound documents; the older macros asked it directly.
    for (const auto& c : cases) {
        for (const bool zulOffice : {false, true}) {
            std::vector<std::string> arguments = {c.document.string(), "is-signed"};
            if (zulOffice) arguments.insert(arguments.begin(), "--zuloffice");
            const ToolResult result = Office(arguments);
            EXPECT_EQ(result.exitCode, c.status) << result.errors;
            EXPECT_EQ(result.output, c.answer) << c.document << " zuloffice " << zulOffice;
            if (c.status != 0) {
                EXPECT_NE(result.errors.find("cannot be read"), std::string::npos) << result.errors;
            }
        }
    }
    // A document that is not there is said so in words, never taken for an unsigned one.
    const fs::path missing = root_ / "missing.doc";
    const ToolResult result = Office({missing.string(), "is-signed"});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "qvt-office: " + missing.string() + ": no such file\n");
}

// A document that is not a whole compound document (junk bytes, or a document cut short)
// cannot be read: every verifying command says so and ends with 3, never "no signature".
TEST_F(OfficeHostTest, AVerifyingCommandOverADamagedDocumentCannotReadIt) {
    const fs::path junk = root_ / "junk.doc";
    qvt::test::WriteFile(junk, std::string(3000, 'j'));
    const fs::path whole = Document("whole.doc", {u"Quenda-30"});
    const std::string bytes = qvt::test::ReadText(whole);
    const fs::path cut = root_ / "cut.doc";
    qvt::test::WriteFile(cut, bytes.substr(0, bytes.size() / 2));
    for (const fs::path& document : {junk, cut}) {
        for (const char* command : {"verify", "verify-batch", "word-verify"}) {
            SCOPED_TRACE(document.string() + " " + command);
            const ToolResult result = Office({document.string(), command});
            EXPECT_EQ(result.exitCode, 3) << result.output << result.errors;
            EXPECT_EQ(result.output, "");
            EXPECT_EQ(result.errors, "qvt-office: " + document.string() +
                                         ": cannot be read (not a whole Office document)\n");
        }
    }
}

TEST_F(OfficeHostTest, AnUnansweredBoxEndsTheRunAndAnAnsweredOneIsTranscribed) {
    const fs::path unanswered = root_ / "none.rules";
    qvt::test::WriteFile(unanswered, "# nothing for the about box\n");
    ToolResult result = Office({"--answers", unanswered.string(), "-", "about"});
    EXPECT_EQ(result.exitCode, 2) << result.errors;
    EXPECT_NE(result.errors.find("Inkwright MS Office Add-In"), std::string::npos) << result.errors;

    const fs::path answered = root_ / "about.rules";
    qvt::test::WriteFile(answered, "msgbox \"Office Add-In\" = 1\n");
    result = Office({"--answers", answered.string(), "-", "about"});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.output, "Inkwright MS Office Add-In: MS Office Add-In\n1\n");

    // The same rules named by QVT_UI_ANSWERS.
    for (const auto& [rules, status] : {std::pair{answered, 0}, std::pair{unanswered, 2}}) {
        const qvt::test::ScopedEnv variable("QVT_UI_ANSWERS", rules.string());
        result = Office({"-", "about"});
        EXPECT_EQ(result.exitCode, status) << rules << result.errors;
    }
}

// The configuration manager that "settings" starts answers from the host's own --answers
// FILE, without a display, as the host does: what it was handed is what it saw.
TEST_F(OfficeHostTest, SettingsHandsTheAnswersFileToTheConfigurationManager) {
    const fs::path manager = install_ / "bin" / "ZulConfig";
    const fs::path seen = root_ / "seen.txt";
    fs::create_directories(manager.parent_path());
    qvt::test::WriteFile(
        manager, "#!/bin/sh\necho \"$QVT_UI_ANSWERS $QVT_UI_BACKEND\" > '" + seen.string() + "'\n");
    fs::permissions(manager, fs::perms::owner_all);
    const fs::path rules = root_ / "settings.answers";
    qvt::test::WriteFile(rules, "107 = click 1\n");
    const qvt::test::ScopedEnv installed("QVT_UI_ANSWERS", (root_ / "other.answers").string());
    const ToolResult run = Office({"--answers", rules.string(), "-", "settings"});
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_EQ(qvt::test::ReadText(seen), rules.string() + " scripted\n");
}

// "help" opens the add-in's help file; one that is not installed is said so and the command
// fails, with a display or without; without one, the file that would open is named.
TEST_F(OfficeHostTest, HelpNamesItsFileOrSaysItIsNotInstalled) {
    const fs::path help = install_ / "inkwright.CHM";
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "installed" : "not installed");
        if (installed) qvt::test::WriteFile(help, "help");
        const ToolResult run = Office({"-", "help"});
        EXPECT_EQ(run.exitCode, installed ? 0 : 3) << run.output << run.errors;
        if (installed) {
            EXPECT_EQ(run.output, "help: " + help.string() + "\n");
        } else {
            EXPECT_NE(run.errors.find("qvt-office: help failed: The help file " + help.string() +
                                      " is not installed."),
                      std::string::npos)
                << run.errors;
        }
    }
}

TEST_F(OfficeHostTest, RefusesWrongCommandLinesAndAMissingAddin) {
    EXPECT_EQ(Office({"-"}).exitCode, 1);
    EXPECT_EQ(Office({"-", "sign-everything"}).exitCode, 1);
    EXPECT_EQ(Office({"-", "copy-icon"}).exitCode, 1);
    EXPECT_EQ(Office({"--answers", (root_ / "none").string(), "-", "about"}).exitCode, 1);
    // ZulOffice's own exports need ZulOffice.
    const std::string document = Document("plain.doc", {}).string();
    EXPECT_EQ(Office({document, "sign-over", "--word", "signatures.qvt"}).exitCode, 1);
    EXPECT_EQ(Office({"-", "composite-bitmap"}).exitCode, 1);
    EXPECT_EQ(Office({document, "sign-over", "--word"}).exitCode, 1);
    fs::remove(install_ / "lib" / "KqOffice.so");
    EXPECT_EQ(Office({"-", "about"}).exitCode, 3);
    EXPECT_EQ(Office({"--zuloffice", document, "is-signed"}).output, "0\n");
    fs::remove(install_ / "lib" / "ZulOffice.so");
    EXPECT_EQ(Office({"--zuloffice", "-", "about"}).exitCode, 3);
}

// With a display and no answers a person answers the about box, a real one: the run ends with
// status 0 and its answer on a redirected standard output (the Qt application, destroyed by
// the exit handlers after parts of Qt were gone, crashed there).
TEST_F(OfficeHostTest, WithRealWindowsTheAboutBoxIsAnsweredAndTheRunEndsWithZero) {
    if (!qvt::test::CanShowRealWindows())
        GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/setup.sh installs them)";
    const qvt::test::RealWindows windows;
    ASSERT_TRUE(windows.Started());
    for (int run = 0; run < 3; ++run) {
        ToolResult office;
        std::thread running([&] { office = Office({"-", "about"}); });
        const ToolResult pressed = qvt::test::PressInWindow("Inkwright MS Office Add-In", "Return");
        running.join();
        EXPECT_EQ(pressed.exitCode, 0) << pressed.errors;
        EXPECT_EQ(office.exitCode, 0) << "run " << run << "\n" << office.errors;
        EXPECT_EQ(office.output, "Inkwright MS Office Add-In: MS Office Add-In\n1\n")
            << "run " << run;
    }
}

}  // namespace
