// qvt-shell end to end, as the README's first command runs it: a credential made by
// qvt-credential on the software token, a file signed and its container verified through
// the shell extension with the installed answers file, the password taken from the
// environment.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "StorageTestSupport.h"
#include "TestSupport.h"
#include "shell/filemanager.h"
#include "testing/CryptoApiFamily.h"
#include "testing/Files.h"
#include "testing/RealWindows.h"
#include "testing/Registry.h"
#include "testing/Servers.h"
#include "testing/TokenTestSupport.h"
#include "testing/Tool.h"
#include "win/reg_key.h"

namespace {

namespace fs = std::filesystem;
using qvt::test::ToolResult;

constexpr char kPassword[] = "Ann-Example-Secret-1";
constexpr char kSigned[] = "Desktop Add-In Message: Signing completed successfully.";

class ShellHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        static qvt::test::RegistryTemplate servers;
        servers.Apply([] {
            // The CryptoAPI servers load under security framework 1, as the install sets it.
            ASSERT_EQ(qvt::test::AdmitCryptoApiProviders(), S_OK);
            for (const char* server :
                 {VQWBUTIL_SERVER, KQWBUTIL_SERVER, KQSIGN_SERVER, KQVERF_SERVER, KQENCR_SERVER,
                  KQDECR_SERVER, QVTFF_SERVER, VQCERTVAL_SERVER, QVTPOLENF_SERVER, ZULBNR_SERVER,
                  ZULBPSUI_SERVER, ZEDIVAZ_SERVER, VQCREDS_SERVER}) {
                ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
            }
        });
        qvt::test::RegisterVendors({qvt::test::SoftTokenVendor()});
        ASSERT_TRUE(zulsignhelper::test::WriteMachineSettings(install_, root_.Path() / "log.txt"));
        qvt::win::RegKey validation;
        ASSERT_EQ(validation.Create(HKEY_LOCAL_MACHINE,
                                    "Software\\Quenda Technologies\\quenda QVT\\QVT Validation",
                                    KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(validation.WriteString("KQPINVSP", KQPINVSP_PROVIDER), ERROR_SUCCESS);
        // The host where the file managers' menus look for it.
        fs::create_directories(install_ / "bin");
        fs::create_symlink(QVT_SHELL, install_ / "bin" / "qvt-shell");
        ASSERT_EQ(qvt::test::RegisterServer(ZULSHELLEXT_SERVER), S_OK);
        const ToolResult made = qvt::test::RunTool(
            {QVT_CREDENTIAL, "new", "CN=Ann Example;O=Example;C=DE;", "--password-stdin"},
            qvt::test::ToolOptions().Feed(std::string(kPassword) + "\n"));
        ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
    }

    ToolResult Shell(std::vector<std::string> words) {
        words.insert(words.begin(), {QVT_SHELL, "--answers", SIGN_VERIFY_ANSWERS});
        return qvt::test::RunTool(words);
    }

    qvt::test::ComSystemRoot root_;
    const fs::path install_ = root_.Path() / "install";
    const fs::path home_ = root_.Path() / "home";
    qvt::test::ScopedEnv password_{"QVT_CREDENTIAL_PASSWORD", kPassword};
};

TEST_F(ShellHostTest, TheMainJobSignsAndVerifiesAFile) {
    fs::create_directories(home_);
    const fs::path hello = home_ / "hello.txt";
    qvt::test::WriteFile(hello, "Hello\n");
    // The registration built the desktop's type caches; a run that registers nothing leaves
    // them alone.
    const fs::path data = qvt::shell::DataHome();
    const fs::path caches[] = {data / "mime/mime.cache", data / "applications/mimeinfo.cache"};
    std::vector<fs::file_time_type> built;
    for (const fs::path& cache : caches) {
        std::error_code missing;
        built.push_back(fs::last_write_time(cache, missing));
    }
    const ToolResult run = Shell(
        {"invoke", "Sign", hello.string(), "--", "invoke", "Verify", hello.string() + ".qvt"});
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    for (size_t i = 0; i < std::size(caches); ++i) {
        std::error_code missing;
        EXPECT_EQ(fs::last_write_time(caches[i], missing), built[i]) << caches[i];
    }
    EXPECT_TRUE(fs::exists(hello.string() + ".qvt"));
    const std::string verified =
        "Desktop Add-In - Decryption/Verification result: " + hello.string() +
        ".qvt | File contains a valid signature.";
    const size_t signedAt = run.output.find(std::string(kSigned) + "\n");
    const size_t verifiedAt = run.output.find(verified + "\n");
    EXPECT_NE(signedAt, std::string::npos) << run.output;
    EXPECT_NE(verifiedAt, std::string::npos) << run.output;
    EXPECT_LT(signedAt, verifiedAt);
    EXPECT_EQ(run.output.find(kPassword), std::string::npos);

    // The KDE service menu's Sign action, its Exec line run as Dolphin runs it (%F the
    // selected files), answered by the same rules: the same transcript.
    const fs::path menu =
        fs::path(qvt::shell::DataHome()) / "kio/servicemenus/qvt-inkwright.desktop";
    std::istringstream lines(qvt::test::ReadText(menu));
    std::string line, exec;
    bool inSign = false;
    while (std::getline(lines, line)) {
        if (line.starts_with("[")) inSign = line == "[Desktop Action Sign]";
        if (inSign && line.starts_with("Exec=")) exec = line.substr(5);
    }
    ASSERT_FALSE(exec.empty());
    const fs::path again = home_ / "again.txt";
    qvt::test::WriteFile(again, "Hello\n");
    std::vector<std::string> argv;
    std::istringstream words(exec);
    for (std::string word; words >> word;) argv.push_back(word == "%F" ? again.string() : word);
    ASSERT_EQ(argv.front(), (install_ / "bin" / "qvt-shell").string());
    qvt::test::ScopedEnv answers("QVT_UI_ANSWERS", SIGN_VERIFY_ANSWERS);
    qvt::test::ScopedEnv backend("QVT_UI_BACKEND", "scripted");
    const ToolResult fromMenu = qvt::test::RunTool(argv);
    ASSERT_EQ(fromMenu.exitCode, 0) << fromMenu.output << fromMenu.errors;
    std::string first = run.output.substr(0, run.output.find("answer "));
    for (size_t at; (at = first.find("hello.txt")) != std::string::npos;) {
        first.replace(at, 9, "again.txt");
    }
    EXPECT_EQ(fromMenu.output, first + "answer 0x00000000\n");
}

// A private temporary folder that is not the user's own (here a link) is refused before
// anything runs: the run says so and fails, and nothing is written through the link.
TEST_F(ShellHostTest, ARefusedTemporaryFolderEndsTheRunWithTheReason) {
    fs::create_directories(home_);
    const fs::path hello = home_ / "hello.txt";
    qvt::test::WriteFile(hello, "Hello\n");
    const fs::path parent = root_.Path() / "tmp-linked";
    const fs::path elsewhere = root_.Path() / "elsewhere";
    fs::create_directories(parent);
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, parent / ("qvt-" + std::to_string(::geteuid())));
    const qvt::test::ScopedEnv tmpdir("TMPDIR", parent.string());
    const ToolResult run = Shell({"invoke", "Sign", hello.string()});
    EXPECT_EQ(run.exitCode, 3) << run.output << run.errors;
    EXPECT_NE(run.errors.find("refusing temporary folder"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("qvt-shell: the private temporary folder"), std::string::npos)
        << run.errors;
    EXPECT_EQ(run.output.find("Out of Memory"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(fs::exists(hello.string() + ".qvt"));
}

// The main job in the Qt view (offscreen), as a person runs it: Sign with its windows and
// boxes, then Verify alone, the result window the process's first and only one, over the
// container and over an altered copy. The verification starts when its window is shown:
// the rules press OK at once, which only the finished work enables. Each run ends with its
// status, and its lines reach a redirected standard output.
TEST_F(ShellHostTest, InTheQtViewVerifyAloneFinishesAndEveryRunEndsWithItsStatus) {
    fs::create_directories(home_);
    const fs::path hello = home_ / "hello.txt";
    const fs::path container = hello.string() + ".qvt";
    qvt::test::WriteFile(hello, "Hello\n");
    const qvt::test::ScopedEnv backend("QVT_UI_BACKEND", "qt");
    const qvt::test::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    const ToolResult sign = Shell({"invoke", "Sign", hello.string()});
    ASSERT_EQ(sign.exitCode, 0) << sign.output << sign.errors;
    EXPECT_NE(sign.output.find(std::string(kSigned) + "\nanswer 0x00000000\n"), std::string::npos)
        << sign.output;

    const fs::path rules = root_.Path() / "verify.answers";
    qvt::test::WriteFile(rules,
                         "130 = click 1\n203 = click 1\n"
                         "msgbox \"Signature verification for this file has failed\" = 6\n");
    const fs::path altered = home_ / "altered.txt.qvt";
    std::string bytes = qvt::test::ReadText(container);
    const size_t at = bytes.find("Hello\n");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'J';
    qvt::test::WriteFile(altered, bytes);
    const std::string caption = "Desktop Add-In - Decryption/Verification result: ";
    for (const fs::path& file : {container, altered}) {
        const ToolResult verify = qvt::test::RunTool(
            {QVT_SHELL, "--answers", rules.string(), "invoke", "Verify", file.string()});
        EXPECT_EQ(verify.exitCode, 0) << file << verify.output << verify.errors;
        const bool valid = file == container;
        EXPECT_EQ(verify.output.find(caption + file.string() +
                                     " | File contains a valid signature.\n") != std::string::npos,
                  valid)
            << verify.output;
        EXPECT_NE(verify.output.find(caption + file.string() + " | "), std::string::npos)
            << verify.output;
        EXPECT_TRUE(verify.output.ends_with("answer 0x00000000\n")) << verify.output;
    }
}

// On a display, as a person runs it: the box of a file with no policy answered with a key,
// and the main job with its windows played by the installed answers. Each run ends with
// status 0 and its lines on a redirected standard output (the Qt application, destroyed by
// the exit handlers after parts of Qt were gone, crashed there).
TEST_F(ShellHostTest, WithRealWindowsEveryRunEndsWithZeroAndItsLines) {
    if (!qvt::test::CanShowRealWindows())
        GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/setup.sh installs them)";
    const qvt::test::RealWindows windows;
    ASSERT_TRUE(windows.Started());
    fs::create_directories(home_);
    const fs::path hello = home_ / "hello.txt";
    qvt::test::WriteFile(hello, "Hello\n");

    ToolResult policy;
    std::thread running([&] {
        policy = qvt::test::RunTool({QVT_SHELL, "invoke", "ViewPolicy", hello.string()});
    });
    const ToolResult pressed = qvt::test::PressInWindow("Desktop Add-In Message", "Return");
    running.join();
    EXPECT_EQ(pressed.exitCode, 0) << pressed.errors;
    EXPECT_EQ(policy.exitCode, 0) << policy.errors;
    EXPECT_TRUE(policy.output.ends_with("answer 0x00000000\n")) << policy.output;

    const std::string container = hello.string() + ".qvt";
    const ToolResult run =
        Shell({"invoke", "Sign", hello.string(), "--", "invoke", "Verify", container});
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find(std::string(kSigned) + "\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Desktop Add-In - Decryption/Verification result: " + container +
                              " | File contains a valid signature.\n"),
              std::string::npos)
        << run.output;
}

// A Word document that LibreOffice wrote, signed in place through "Sign" and verified through
// "Decrypt/Verify", still opens in LibreOffice with its text.
TEST_F(ShellHostTest, ALibreOfficeDocumentSignedInPlaceStillConverts) {
    if (!qvt::storage::test::HaveLibreOffice()) GTEST_SKIP() << "soffice is not installed";
    fs::create_directories(home_);
    const fs::path text = home_ / "letter.txt";
    qvt::test::WriteFile(text, "Hello from the letter\n");
    ASSERT_TRUE(qvt::storage::test::Convert({text}, "doc", home_));
    const fs::path document = home_ / "letter.doc";
    ASSERT_TRUE(fs::exists(document));
    const auto before = fs::file_size(document);
    const ToolResult run =
        Shell({"invoke", "Sign", document.string(), "--", "invoke", "Verify", document.string()});
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find(std::string(kSigned) + "\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Desktop Add-In - Decryption/Verification result: " +
                              document.string() + " | File contains a valid signature.\n"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(document.string() + ".qvt"));
    EXPECT_NE(fs::file_size(document), before);

    const fs::path out = root_.Path() / "pdf";
    fs::create_directories(out);
    ASSERT_TRUE(qvt::storage::test::Convert({document}, "pdf", out));
    const ToolResult pdf = qvt::test::RunTool({"pdftotext", (out / "letter.pdf").string(), "-"});
    EXPECT_NE(pdf.output.find("Hello from the letter"), std::string::npos) << pdf.output;
}

}  // namespace
