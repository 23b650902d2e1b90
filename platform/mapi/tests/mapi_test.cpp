// Simple MAPI as the add-ins load it, by its Windows name: the message handed to a recording
// mail program, the program's exit status as the result, and no module without a composer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mapi/mapi.h"
#include "testing/Files.h"
#include "testing/SystemRoot.h"
#include "win/module.h"
#include "win/reg_key.h"

namespace {

namespace fs = std::filesystem;

// Holds the one module a test has loaded and frees it at the end. Load overwrites the handle, so a
// test that loads again after a success must first free the module and set `module_` back to null.
class MapiTest : public qvt::test::SystemRootTest {
protected:
    void TearDown() override {
        if (module_ != nullptr) FreeLibrary(module_);
    }

    // A mail program that writes its arguments, one a line, to `record_` and exits with
    // `status`.
    fs::path Recorder(const fs::path& path, int status) {
        // The quoted "$@" keeps an argument with spaces on one line, and the redirection creates
        // the record even when there are no arguments.
        qvt::test::WriteFile(path,
                             "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                 record_.string() + "'\nexit " + std::to_string(status) + "\n");
        // Without the execute permission the script would not be accepted as a mail program.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    // A failed ASSERT here leaves only this helper; the test itself carries on.
    void UseProgram(const fs::path& program) {
        qvt::win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\quenda QVT\\Mail",
                             KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(key.WriteString("Program", program.string()), ERROR_SUCCESS);
    }
    // A mail program must be in place before this call, since the module refuses to load without
    // one. Null means either the load or the lookup of the function failed.
    LPMAPISENDMAIL Load() {
        module_ = LoadLibrary("Mapi32.dll");
        if (module_ == nullptr) return nullptr;
        return reinterpret_cast<LPMAPISENDMAIL>(GetProcAddress(module_, "MAPISendMail"));
    }
    fs::path Attachment(const char* name) {
        const fs::path path = root_ / name;
        qvt::test::WriteFile(path, name);
        return path;
    }

    // Initialised during construction, so `root_` must already be set by then; setting it in SetUp
    // would be too late.
    const fs::path record_ = root_ / "record.txt";
    HMODULE module_ = nullptr;
};

TEST_F(MapiTest, TheMessageGoesToTheMailProgramAsArguments) {
    UseProgram(Recorder(root_ / "mailer", 0));
    const LPMAPISENDMAIL send = Load();
    ASSERT_NE(send, nullptr);
    std::string first = Attachment("a.qvt").string();
    // The space in the name shows that a path reaches the program as a single argument.
    std::string second = Attachment("b c.qvt").string();
    MapiFileDesc files[2] = {{0, 0, 0, first.data(), nullptr, nullptr},
                             {0, 0, 0, second.data(), nullptr, nullptr}};
    char address[] = "SMTP:ann@example.com";
    MapiRecipDesc to{0, MAPI_TO, nullptr, address, 0, nullptr};
    char subject[] = "Signed files";
    MapiMessage message{};
    message.lpszSubject = subject;
    message.nFileCount = 2;
    message.lpFiles = files;
    message.nRecipCount = 1;
    message.lpRecips = &to;
    EXPECT_EQ(send(0, 0, &message, MAPI_LOGON_UI | MAPI_DIALOG, 0), SUCCESS_SUCCESS);
    // The order is fixed by the sender: subject, attachments, then recipients. There is no
    // "--body" because the note text is null, and the address has lost its "SMTP:" prefix.
    EXPECT_EQ(qvt::test::ReadText(record_), "--subject\nSigned files\n--attach\n" + first +
                                                "\n--attach\n" + second + "\nann@example.com\n");
}

TEST_F(MapiTest, TheProgramsExitStatusIsTheResult) {
    // Statuses 1 and 5 have no result of their own and fall to the general failure.
    const struct {
        int status;
        ULONG result;
    } cases[] = {{0, SUCCESS_SUCCESS},
                 {1, MAPI_E_FAILURE},
                 {2, MAPI_E_ATTACHMENT_NOT_FOUND},
                 {3, MAPI_E_LOGON_FAILURE},
                 {5, MAPI_E_FAILURE}};
    std::string file = Attachment("a.qvt").string();
    MapiFileDesc desc{0, 0, 0, file.data(), nullptr, nullptr};
    MapiMessage message{};
    message.nFileCount = 1;
    message.lpFiles = &desc;
    for (const auto& c : cases) {
        UseProgram(Recorder(root_ / ("mailer" + std::to_string(c.status)), c.status));
        const LPMAPISENDMAIL send = Load();
        ASSERT_NE(send, nullptr);
        EXPECT_EQ(send(0, 0, &message, 0, 0), c.result) << c.status;
        // Freeing on each pass makes the next Load start afresh, and the null keeps TearDown from
        // freeing the same handle twice.
        FreeLibrary(module_);
        module_ = nullptr;
    }
}

TEST_F(MapiTest, BadMessagesStartNothing) {
    UseProgram(Recorder(root_ / "mailer", 0));
    const LPMAPISENDMAIL send = Load();
    ASSERT_NE(send, nullptr);
    char missing[] = "/no/such/file.qvt";
    MapiFileDesc desc{0, 0, 0, missing, nullptr, nullptr};
    MapiMessage message{};
    message.nFileCount = 1;
    message.lpFiles = &desc;
    EXPECT_EQ(send(0, 0, &message, 0, 0), MAPI_E_ATTACHMENT_NOT_FOUND);
    // An address that the program would take for an option.
    char option[] = "SMTP:--exec=x";
    MapiRecipDesc to{0, MAPI_TO, nullptr, option, 0, nullptr};
    // A second message without files is needed: attachments are checked first, so the missing one
    // would hide the result for the address.
    MapiMessage addressed{};
    addressed.nRecipCount = 1;
    addressed.lpRecips = &to;
    EXPECT_EQ(send(0, 0, &addressed, 0, 0), MAPI_E_INVALID_RECIPS);
    EXPECT_EQ(send(0, 0, nullptr, 0, 0), MAPI_E_INVALID_MESSAGE);
    // The recorder creates this file whenever it runs, so its absence proves that none of the
    // three calls started it.
    EXPECT_FALSE(fs::exists(record_));
}

TEST_F(MapiTest, WithoutAComposerThereIsNoSimpleMapi) {
    const fs::path bin = root_ / "bin";
    fs::create_directories(bin);
    {
        // PATH holds only the empty folder, which hides an xdg-email installed on the machine
        // running the test.
        const qvt::test::ScopedEnv path("PATH", bin.string());
        EXPECT_EQ(Load(), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
        // The desktop's composer on the path.
        Recorder(bin / "xdg-email", 0);
        // The script is only checked for being executable here; loading does not run it.
        ASSERT_NE(Load(), nullptr);
    }
    FreeLibrary(module_);
    module_ = nullptr;
    // A configured program that is not there is no composer either.
    UseProgram(root_ / "gone");
    // The configured path takes precedence over PATH, so this holds even where xdg-email is
    // installed.
    EXPECT_EQ(Load(), nullptr);
}

}  // namespace
