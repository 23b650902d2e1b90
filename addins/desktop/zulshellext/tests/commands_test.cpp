// The shell extension's commands: verbs, the read-only folder and the user's files the
// checks must not touch, saving under another name, and copying, moving and deleting a
// document with its signature.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "ShellExtTest.h"
#include "shell/shellapi.h"

namespace zulshellext::test {
namespace {

TEST_F(ShellExtTest, AnUnknownVerbIsRefused) {
    const fs::path text = File("notes.txt");
    const auto shown =
        Shell({"invoke", "sign", text.string()}, "msgbox \"Invalid argument\" = 1\n");
    EXPECT_EQ(shown.exitCode, 3) << shown.errors;
    EXPECT_EQ(shown.output,
              "Desktop Add-In Message: Invalid argument\nanswer 0x80070057 (invalid argument)\n");

    qvt::com::ComPtr<IContextMenu> menu;
    ASSERT_EQ(Initialize({text}, menu), S_OK);
    script().ExpectMessageBox("Invalid argument", IDOK);
    CMINVOKECOMMANDINFO info{};
    info.lpVerb = MAKEINTRESOURCE(21);
    EXPECT_EQ(menu->InvokeCommand(&info), E_INVALIDARG);
}

// The configuration manager is a program of the install: started as one, with the settings
// page of the desktop add-in active. Not installed, the failure is shown and answered, and
// qvt-shell ends with the handler's failure.
TEST_F(ShellExtTest, UserSettingsStartsTheConfigurationManager) {
    const fs::path text = File("notes.txt");
    const fs::path install = root_.Path() / "install";
    const std::string missing = "The configuration manager " +
                                (install / "bin" / "ZulConfig").string() + " could not be started.";
    const auto failed =
        Shell({"invoke", "UserSettings", text.string()}, "msgbox \"" + missing + "\" = 1\n");
    EXPECT_EQ(failed.exitCode, 3) << failed.errors;
    EXPECT_EQ(failed.output,
              "Desktop Add-In Message: " + missing + "\nanswer 0x80070002 (no such file)\n");

    const fs::path program = install / "bin" / "ZulConfig";
    const fs::path record = root_.Path() / "started.txt";
    fs::create_directories(program.parent_path());
    qvt::test::WriteFile(program, "#!/bin/sh\necho \"$*\" > '" + record.string() +
                                      ".part' && mv '" + record.string() + ".part' '" +
                                      record.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    const auto started = Shell({"invoke", "UserSettings", text.string()});
    EXPECT_EQ(started.exitCode, 0) << started.errors;
    EXPECT_EQ(started.output, "answer 0x00000000\n");
    // Started without waiting: the program may not have written its record yet.
    for (int tries = 0; tries < 1000 && !fs::exists(record); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(qvt::test::ReadText(record), "-active zulsignhelper.dll 1\n");
}

TEST_F(ShellExtTest, ACancelledSaveSignsNothingAndLeavesTheUsersFilesAlone) {
    const fs::path report = File("report.txt");
    const fs::path existing = File("report.txt.qvt", "an older container\n");
    const fs::path dummy = File("DummyFile", "the user's own file\n");
    const auto before = fs::last_write_time(dummy);
    zulsignhelper::test::Module helper;
    CString cancelled;
    ZSH(helper, ZulSignHelperFormatErrorMessage)(static_cast<HRESULT>(0x800704C7), cancelled);
    const auto shown =
        Shell({"invoke", "Sign", report.string()},
              "msgbox \"already exists. Do you want to overwrite it?\" = 7\nfile = null\n"
              "msgbox \"" +
                  cancelled.str() + "\" = 1\n");
    EXPECT_EQ(shown.exitCode, 0) << shown.errors;
    EXPECT_EQ(shown.output, "Desktop Add-In Message: " + existing.string() +
                                " already exists. Do you want to overwrite it?\n"
                                "Desktop Add-In Message: " +
                                cancelled.str() + "\nanswer 0x00000000\n");
    EXPECT_EQ(qvt::test::ReadText(existing), "an older container\n");
    EXPECT_EQ(qvt::test::ReadText(dummy), "the user's own file\n");
    EXPECT_EQ(fs::last_write_time(dummy), before);
}

TEST_F(ShellExtTest, AReadOnlyFolderIsRefused) {
    // No one, not even the superuser, makes a file in /proc.
    const auto shown = Shell({"invoke", "Encrypt", "/proc/version"},
                             "msgbox \"Can not proceed on a Read Only Directory\" = 1\n");
    EXPECT_EQ(shown.exitCode, 0) << shown.errors;
    EXPECT_EQ(shown.output,
              "Desktop Add-In Message: Can not proceed on a Read Only Directory\nanswer "
              "0x00000000\n");
}

TEST_F(ShellExtTest, ADocumentGoesWithItsSignatureToTheDropFolder) {
    const fs::path target = root_.Path() / "target";
    fs::create_directories(target);
    const struct {
        const char* verb;
        bool sourcesStay;
        bool inTarget;
    } cases[] = {
        {"copy", true, true},
        {"move", false, true},
        {"delete", false, false},
        // The handler's own names for them.
        {"CopyDocAndSig", true, true},
        {"MoveDocAndSig", false, true},
        {"DeleteDocAndSig", false, false},
    };
    for (const auto& c : cases) {
        fs::remove_all(target);
        fs::create_directories(target);
        const fs::path document = File("contract.txt", "the contract\n");
        const fs::path signature = File("contract.txt.p7s", "its signature\n");
        const fs::path lone = File("memo.txt", "a memo without signature\n");
        const auto shown =
            Shell({"drop", target.string(), "--verb", c.verb, document.string(), lone.string()});
        EXPECT_EQ(shown.exitCode, 0) << c.verb << ": " << shown.errors;
        for (const fs::path& file : {document, signature, lone}) {
            EXPECT_EQ(fs::exists(file), c.sourcesStay) << c.verb << " " << file;
            EXPECT_EQ(fs::exists(target / file.filename()), c.inTarget) << c.verb << " " << file;
        }
        if (!c.inTarget && !c.sourcesStay) {
            const fs::path trash = qvt::shell::TrashFolder();
            EXPECT_EQ(qvt::test::ReadText(trash / "files" / "contract.txt.p7s"), "its signature\n");
            const std::string info =
                qvt::test::ReadText(trash / "info" / "contract.txt.p7s.trashinfo");
            EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + signature.string() + "\n"))
                << info;
        }
        fs::remove(document);
        fs::remove(signature);
        fs::remove(lone);
    }
}

}  // namespace
}  // namespace zulshellext::test

namespace zulshellext::test {
namespace {

TEST_F(ShellExtTest, QvtShellRefusesAWrongCommandLine) {
    const std::string file = File("notes.txt").string();
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"open", file},
        {"invoke", "Sign"},
        // Verbs with no command.
        {"invoke", "Resign", file},
        {"invoke", "ReSignAndSend", file},
        {"drop", root_.Path().string(), "--verb", "Resign", file},
        {"icon", "--async"},
        {"drop", root_.Path().string(), "Sign", file},
        {"menu", file, "--"},
        {"--answers", (root_.Path() / "missing.answers").string(), "menu", file},
    };
    for (const auto& words : wrong) {
        std::vector<std::string> argv{QVT_SHELL};
        argv.insert(argv.end(), words.begin(), words.end());
        const auto run = qvt::test::RunTool(argv);
        EXPECT_EQ(run.exitCode, 1) << (words.empty() ? "(none)" : words[0]) << ": " << run.output;
    }
}

}  // namespace
}  // namespace zulshellext::test
