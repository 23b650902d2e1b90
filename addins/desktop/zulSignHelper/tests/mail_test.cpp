// Mailing files: simple MAPI's results through a stand-in module put in the platform's place
// (a probe process whose library path finds the stand-in beside the platform's library),
// and the platform's own module with a recording mail program, or with none.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "win/reg_key.h"

namespace zulsignhelper::test {
namespace {

namespace fs = std::filesystem;

class MailTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(WriteMachineSettings(root_.Path() / "install", root_.Path() / "log.txt"));
        qvt::test::WriteFile(first_, "first");
        qvt::test::WriteFile(second_, "second");
    }

    qvt::test::ComSystemRoot root_;
    const fs::path first_ = root_.Path() / "first file.txt";
    const fs::path second_ = root_.Path() / "second.qvt";
};

TEST_F(MailTest, SimpleMapiResultsBecomeTheAddInsCodes) {
    // The platform's library and the stand-in, found first on the probe's library path.
    const fs::path libraries = root_.Path() / "libraries";
    fs::create_directories(libraries);
    fs::create_symlink(QVT_WIN_LIBRARY, libraries / fs::path(QVT_WIN_LIBRARY).filename());
    fs::create_symlink(MAPI_STANDIN, libraries / "libqvt_mapi.so");
    // The dynamic loader reads this variable when a process starts, so it takes effect in the
    // probe and not in the test itself.
    qvt::test::ScopedEnv path("LD_LIBRARY_PATH", libraries.string());
    const struct {
        unsigned mapi;
        unsigned code;
    } cases[] = {
        {0, 0},           {1, 0x80044814},  {2, 0x8004480C},  {3, 0x8004480F},
        {4, 4},           {5, 0x8004480D},  {9, 0x80044811},  {10, 0x80044812},
        {11, 0x80044809}, {12, 0x8004480A}, {14, 0x80044813}, {15, 0x8004480B},
        {18, 0x80044810}, {21, 0x80044808}, {25, 0x8004480E}, {26, 26},
    };
    for (const auto& c : cases) {
        qvt::test::ScopedEnv result("ZULSH_MAPI_RESULT", std::to_string(c.mapi));
        const auto probe = qvt::test::RunTool(
            {MAIL_PROBE, ZULSIGNHELPER_MODULE, first_.string(), second_.string()});
        ASSERT_EQ(probe.exitCode, 0) << probe.errors;
        char expected[16];
        std::snprintf(expected, sizeof expected, "%08x\n", c.code);
        EXPECT_EQ(probe.output, expected) << "MAPI result " << c.mapi;
    }
}

TEST_F(MailTest, TheMailProgramGetsEveryFileAsAnAttachment) {
    const fs::path record = root_.Path() / "record.txt";
    const fs::path program = root_.Path() / "mailer";
    // The script writes one argument per line, so a path with a space, as in "first file.txt",
    // shows whether it arrived whole.
    qvt::test::WriteFile(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                      record.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    qvt::win::RegKey mail;
    ASSERT_EQ(mail.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\quenda QVT\\Mail",
                          KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    ASSERT_EQ(mail.WriteString("Program", program.string()), ERROR_SUCCESS);
    Module module;
    ZulSignHelperNames files = Names({first_, second_});
    EXPECT_EQ(ZSH(module, ZulSignHelperMailFiles)(&files), S_OK);
    // The record is read straight after the call, so the mail program must have finished by the
    // time the export returns.
    EXPECT_EQ(qvt::test::ReadText(record),
              "--attach\n" + first_.string() + "\n--attach\n" + second_.string() + "\n");
}

TEST_F(MailTest, WithoutAMailProgramThereIsNoSimpleMapi) {
    const fs::path empty = root_.Path() / "no-programs";
    fs::create_directories(empty);
    // With no Program value written and an empty directory as the whole PATH, a search there finds
    // no mail program.
    qvt::test::ScopedEnv path("PATH", empty.string());
    Module module;
    ZulSignHelperNames files = Names({first_});
    EXPECT_EQ(ZSH(module, ZulSignHelperMailFiles)(&files), ZULSH_E_NO_MAPI);
}

}  // namespace
}  // namespace zulsignhelper::test
