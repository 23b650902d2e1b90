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

// A verb the handler does not know is a wrong command line of qvt-shell (status 1, the verbs
// listed, nothing shown); the handler itself refuses a command it lacks in a box.
TEST_F(ShellExtTest, AnUnknownVerbIsRefused) {
    const fs::path text = File("notes.txt");
    const auto shown =
        Shell({"invoke", "sign", text.string()}, "msgbox \"Invalid argument\" = 1\n");
    EXPECT_EQ(shown.exitCode, 1) << shown.errors;
    EXPECT_EQ(shown.output, "");
    EXPECT_NE(shown.errors.find("qvt-shell: sign is not a verb; the verbs: Sign, Encrypt, "),
              std::string::npos)
        << shown.errors;

    qvt::com::ComPtr<IContextMenu> menu;
    ASSERT_EQ(Initialize({text}, menu), S_OK);
    script().ExpectMessageBox("Invalid argument", IDOK);
    CMINVOKECOMMANDINFO info{};
    info.lpVerb = MAKEINTRESOURCE(21);
    EXPECT_EQ(menu->InvokeCommand(&info), E_INVALIDARG);
}

// The configuration manager is a program of the install: started as one, with the settings
// page of the desktop add-in active. Not installed, or there but not to be run (never shown
// as a document instead), the failure is shown and answered, and qvt-shell ends with the
// handler's failure.
TEST_F(ShellExtTest, UserSettingsStartsTheConfigurationManager) {
    const fs::path text = File("notes.txt");
    const fs::path install = root_.Path() / "install";
    const fs::path program = install / "bin" / "ZulConfig";
    const std::string failure =
        "The configuration manager " + program.string() + " could not be started.";
    const struct {
        bool there;
        const char* answer;
    } kFailures[] = {
        {false, "answer 0x80070002 (no such file)\n"},
        {true, "answer 0x80070005 "},
    };
    for (const auto& c : kFailures) {
        SCOPED_TRACE(c.answer);
        if (c.there) {
            fs::create_directories(program.parent_path());
            qvt::test::WriteFile(program, "#!/bin/sh\nexit 0\n");
            fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
        }
        const auto failed =
            Shell({"invoke", "UserSettings", text.string()}, "msgbox \"" + failure + "\" = 1\n");
        EXPECT_EQ(failed.exitCode, 3) << failed.errors;
        EXPECT_EQ(failed.output.rfind("Desktop Add-In Message: " + failure + "\n" + c.answer, 0),
                  0u)
            << failed.output;
    }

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
    EXPECT_EQ(shown.exitCode, 11) << shown.errors;
    EXPECT_EQ(shown.output, "Desktop Add-In Message: " + existing.string() +
                                " already exists. Do you want to overwrite it?\n"
                                "Desktop Add-In Message: " +
                                cancelled.str() +
                                "\nanswer 0x800704C7 (The operation was canceled by the user.)\n");
    EXPECT_EQ(shown.errors, "qvt-shell: Sign was cancelled\n");
    EXPECT_EQ(qvt::test::ReadText(existing), "an older container\n");
    EXPECT_EQ(qvt::test::ReadText(dummy), "the user's own file\n");
    EXPECT_EQ(fs::last_write_time(dummy), before);
}

TEST_F(ShellExtTest, AReadOnlyFolderIsRefused) {
    // No one, not even the superuser, makes a file in /proc.
    const auto shown = Shell({"invoke", "Encrypt", "/proc/version"},
                             "msgbox \"Can not proceed on a Read Only Directory\" = 1\n");
    EXPECT_EQ(shown.exitCode, 3) << shown.errors;
    EXPECT_EQ(shown.output,
              "Desktop Add-In Message: Can not proceed on a Read Only Directory\nanswer "
              "0x80040210 (the folder is read-only: nothing can be written there)\n");
    EXPECT_EQ(shown.errors,
              "qvt-shell: Encrypt failed: the folder is read-only: nothing can be written there\n");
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

// A document and its signature go together or not at all: when a name of the pair is taken
// in the folder dropped on, neither goes (the document never lands beside someone else's
// signature, nor leaves its own behind), the drop ends with 3 naming them, and the file that
// was there stays. A file of the drop whose name is free goes.
TEST_F(ShellExtTest, APairGoesWholeOrNotAtAll) {
    const fs::path target = root_.Path() / "target";
    const struct {
        const char* verb;
        const char* taken;
    } cases[] = {
        {"move", "contract.txt.p7s"},
        {"move", "contract.txt"},
        {"copy", "contract.txt.p7s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.verb) + " onto " + c.taken);
        fs::remove_all(target);
        fs::create_directories(target);
        qvt::test::WriteFile(target / c.taken, "someone else's\n");
        const fs::path document = File("contract.txt", "the contract\n");
        const fs::path signature = File("contract.txt.p7s", "its signature\n");
        const fs::path lone = File("memo.txt", "a memo without signature\n");
        const auto run =
            Shell({"drop", target.string(), "--verb", c.verb, document.string(), lone.string()},
                  "msgbox \"\" = 1\n");
        EXPECT_EQ(run.exitCode, 3) << run.output << run.errors;
        EXPECT_NE(run.output.find(document.string()), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(signature.string()), std::string::npos) << run.output;
        EXPECT_EQ(qvt::test::ReadText(document), "the contract\n");
        EXPECT_EQ(qvt::test::ReadText(signature), "its signature\n");
        EXPECT_EQ(qvt::test::ReadText(target / c.taken), "someone else's\n");
        size_t inTarget = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(target)) ++inTarget;
        EXPECT_EQ(inTarget, 2u) << "the file that was there and the memo";
        EXPECT_EQ(qvt::test::ReadText(target / "memo.txt"), "a memo without signature\n");
        fs::remove(document);
        fs::remove(signature);
        fs::remove(lone);
    }
}

// A drop whose files cannot all go ends with 3, says why, and names in its box the files
// that stayed; nothing is left half-moved. A deletion into a trash that is not there yet
// makes it and moves the files. (No one, not even the superuser, writes a file in /proc.)
TEST_F(ShellExtTest, ADropThatCannotBeDoneFailsNamingWhatStayed) {
    const fs::path target = root_.Path() / "target";
    const fs::path unwritable = "/proc";
    const fs::path contract = folder_ / "contract.txt";
    const fs::path fixed = "/proc/version";
    const struct {
        const char* what;
        const char* verb;
        const fs::path* document;  // with its signature ".p7s" when it is the contract
        const fs::path* into;
        int status;
    } cases[] = {
        {"a deletion, no trash yet", "delete", &contract, &target, 0},
        {"a copy into a folder that cannot be written", "copy", &contract, &unwritable, 3},
        {"a move into a folder that cannot be written", "move", &contract, &unwritable, 3},
        {"a move out of a folder that cannot be written", "move", &fixed, &target, 3},
        {"a deletion out of a folder that cannot be written", "delete", &fixed, &target, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(target);
        fs::create_directories(target);
        fs::remove_all(qvt::shell::TrashFolder());
        const fs::path& document = *c.document;
        std::vector<fs::path> files{document};
        if (document == contract) {
            files.push_back(contract.string() + ".p7s");
            qvt::test::WriteFile(files[0], "the contract\n");
            qvt::test::WriteFile(files[1], "its signature\n");
        }
        const auto run = Shell({"drop", c.into->string(), "--verb", c.verb, document.string()},
                               "msgbox \"\" = 1\n");
        EXPECT_EQ(run.exitCode, c.status) << run.output << run.errors;
        if (c.status == 0) {
            EXPECT_EQ(run.errors, "");
            const fs::path trash = qvt::shell::TrashFolder();
            EXPECT_EQ(qvt::test::ReadText(trash / "files" / "contract.txt"), "the contract\n");
            EXPECT_EQ(qvt::test::ReadText(trash / "files" / "contract.txt.p7s"), "its signature\n");
            for (const fs::path& file : files) EXPECT_FALSE(fs::exists(file)) << file;
            continue;
        }
        EXPECT_NE(run.errors.find("qvt-shell: "), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find(" failed: "), std::string::npos) << run.errors;
        for (const fs::path& file : files) {
            EXPECT_TRUE(fs::exists(file)) << file;
            EXPECT_NE(run.output.find(file.string()), std::string::npos) << run.output;
            // Nothing half-done: a file that stayed has no copy where it was to go.
            EXPECT_FALSE(fs::exists(target / file.filename())) << file;
        }
        if (fs::exists(qvt::shell::TrashFolder())) {
            EXPECT_TRUE(fs::is_empty(qvt::shell::TrashFolder() + "/files"));
            EXPECT_TRUE(fs::is_empty(qvt::shell::TrashFolder() + "/info"));
        }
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
        // Verbs mistyped.
        {"invoke", "Sgin", file},
        {"invoke", "verify", file},
        // Verbs with no command.
        {"invoke", "Resign", file},
        {"invoke", "ReSignAndSend", file},
        {"drop", root_.Path().string(), "--verb", "Resign", file},
        {"icon", "--async"},
        {"drop", root_.Path().string(), "Sign", file},
        {"drop", root_.Path().string(), "--verb", "bogus", file},
        {"drop", root_.Path().string(), "--verb", "Sign", file},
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
