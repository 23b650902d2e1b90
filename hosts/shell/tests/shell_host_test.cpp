// qvt-shell end to end, as the README's first command runs it: a credential made by
// qvt-credential on the software token, a file signed and its container verified through
// the shell extension with the installed answers file, the password taken from the
// environment.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackTsa.h"
#include "StorageTestSupport.h"
#include "TestSupport.h"
#include "ValidationService.h"
#include "capi/owners.h"
#include "policy_test_support.h"
#include "capi/wincrypt.h"
#include "com/dispatch_driver.h"
#include "com/variant.h"
#include "shell/filemanager.h"
#include "testing/CryptoApiFamily.h"
#include "testing/Files.h"
#include "testing/LargeFileWatch.h"
#include "testing/Pdf.h"
#include "testing/RealWindows.h"
#include "testing/Registry.h"
#include "testing/Servers.h"
#include "testing/CapiSigner.h"
#include "testing/TestPki.h"
#include "testing/TokenTestSupport.h"
#include "testing/Tool.h"
#include "testing/Traced.h"
#include "win/files.h"
#include "win/paths.h"
#include "storage/storage.h"
#include "win/reg_key.h"
#include "win/strings.h"
#include "zulbnr/Dnrapi.h"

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
    // The installed answers, and Yes to the question whether an existing container is
    // overwritten.
    fs::path OverwritingAnswers() {
        fs::path answers = root_.Path() / "overwrite.answers";
        qvt::test::WriteFile(answers, qvt::test::ReadText(SIGN_VERIFY_ANSWERS) +
                                          "msgbox \"Do you want to overwrite it?\" = 6\n");
        return answers;
    }
    // Answers for "Encrypt" and "Decrypt/Verify": the user's own certificate as the recipient,
    // the original kept, the password from the environment, the result closed.
    static std::string EncryptAnswers() {
        return "300 = click 1\n"
               "msgbox \"delete the original file\" = 7\n"
               "201 = type 201 \"$QVT_CREDENTIAL_PASSWORD\", click 1\n"
               "130 = waitEnabled 1, click 1\nmsgbox \"\" = 1\n";
    }
    // Whether "Decrypt/Verify" finds every signature of the container valid.
    bool Verifies(const fs::path& container) {
        const ToolResult run = Shell({"invoke", "Verify", container.string()});
        return run.exitCode == 0 &&
               run.output.find(container.string() + " | File contains a valid signature.\n") !=
                   std::string::npos;
    }
    // The number of signatures the signing control counts in the container (-1: none read).
    static int SignatureCount(const fs::path& container) {
        qvt::com::DispatchDriver control;
        if (FAILED(control.CreateDispatch(qvt::zulbnr::kDidovProgId))) return -1;
        int count = -1;
        qvt::com::Variant code;
        control.InvokeMethod(qvt::zulbnr::dispid::getSignatureCountQVTFile, &code,
                             container.string(), &count);
        return count;
    }
    // The hidden files of a folder (copies or unfinished files that a run left there).
    static std::vector<std::string> HiddenFiles(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".")) names.push_back(name);
        }
        return names;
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
    // The software token offers SHA-256, so the new signature is a SHA-256 one: its
    // container holds the identifier of SHA-256 (RFC 5754 §2, as DER) and none of SHA-1.
    const std::string container = qvt::test::ReadText(hello.string() + ".qvt");
    EXPECT_NE(container.find(std::string("\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01", 11)),
              std::string::npos);
    EXPECT_EQ(container.find(std::string("\x06\x05\x2b\x0e\x03\x02\x1a", 7)), std::string::npos);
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

// One element of openssl's parse of a DER file: where it starts, its header's and its
// contents' lengths, and the rest of the line ("prim: OBJECT :aes-256-cbc").
struct ParsedElement {
    size_t offset = 0;
    size_t header = 0;
    size_t length = 0;
    std::string what;
};
std::vector<ParsedElement> ParseDer(const fs::path& file) {
    const ToolResult parsed =
        qvt::test::Openssl({"asn1parse", "-inform", "DER", "-in", file.string()});
    EXPECT_EQ(parsed.exitCode, 0) << parsed.errors;
    std::vector<ParsedElement> elements;
    std::istringstream lines(parsed.output);
    for (std::string line; std::getline(lines, line);) {
        // "  offset:d=depth  hl=header l=  length prim: what"
        const size_t colon = line.find(":d="), hl = line.find("hl="), l = line.find(" l=");
        const size_t kind = line.find_first_of("pc", l == std::string::npos ? 0 : l + 3);
        if (colon == std::string::npos || hl == std::string::npos || l == std::string::npos ||
            kind == std::string::npos) {
            continue;
        }
        ParsedElement element;
        element.offset = std::stoull(line.substr(0, colon));
        element.header = std::stoull(line.substr(hl + 3));
        element.length = std::stoull(line.substr(l + 3));
        element.what = line.substr(kind);
        elements.push_back(element);
    }
    return elements;
}

// A container that cannot be decrypted ends "invoke Verify" with the status of the reason,
// said in words: not a recipient (the one recipient named is not the user), damaged, or an
// algorithm not supported. Each container is the one encrypted for Ann, changed where
// openssl's parse of it finds the part.
TEST_F(ShellHostTest, ADecryptionThatFailsEndsWithItsStatusAndWords) {
    fs::create_directories(home_);
    fs::create_symlink(ZULOFFICE_MODULE, install_ / "lib" / "ZulOffice.so");
    const fs::path data = home_ / "secret.txt";
    qvt::test::WriteFile(data, std::string(100000, 's'));
    const fs::path answers = root_.Path() / "encrypt.answers";
    qvt::test::WriteFile(answers, EncryptAnswers());
    const ToolResult encrypted = qvt::test::RunTool(
        {QVT_SHELL, "--answers", answers.string(), "invoke", "Encrypt", data.string()});
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.output << encrypted.errors;
    const fs::path container = data.string() + ".qvt";
    const std::vector<ParsedElement> elements = ParseDer(container);
    // The recipient's key transport and, before it, the serial number that names the
    // recipient; the encrypted key after it; the content cipher and the ciphertext after it.
    size_t transport = 0, cipher = 0;
    for (size_t i = 0; i < elements.size(); ++i) {
        if (elements[i].what.find(":rsaEncryption") != std::string::npos) transport = i;
        if (elements[i].what.find(":aes-256-cbc") != std::string::npos) cipher = i;
    }
    ASSERT_GT(transport, 2u);
    ASSERT_GT(cipher, 0u);
    ASSERT_LT(cipher + 2, elements.size());
    // The encrypted key: the first OCTET STRING after the key transport (and its parameters).
    size_t keyAt = transport + 1;
    while (keyAt < elements.size() &&
           elements[keyAt].what.find("OCTET STRING") == std::string::npos) {
        ++keyAt;
    }
    ASSERT_LT(keyAt, elements.size());
    const ParsedElement& serial = elements[transport - 2];
    const ParsedElement& key = elements[keyAt];
    const ParsedElement& ciphertext = elements[cipher + 2];
    ASSERT_NE(serial.what.find("INTEGER"), std::string::npos) << serial.what;
    ASSERT_NE(key.what.find("OCTET STRING"), std::string::npos) << key.what;
    ASSERT_NE(ciphertext.what.find("cont [ 0 ]"), std::string::npos) << ciphertext.what;
    const auto last = [](const ParsedElement& e) { return e.offset + e.header + e.length - 1; };

    const std::string original = qvt::test::ReadText(container);
    constexpr size_t kNowhere = std::string::npos;
    const struct {
        const char* what = nullptr;
        size_t at = kNowhere;     // kNowhere: no byte changed
        unsigned char value = 0;  // the byte written there (0: its bits flipped)
        int status = 0;
        const char* words = nullptr;    // after "not decrypted: "; null: the run was cancelled
        size_t keep = kNowhere;         // the container cut to its first bytes
        const char* prompt = nullptr;   // the password prompt's rule, when not the right password
        uint64_t sizeLimit = 0;         // bytes any file the run writes may grow to, when not 0
        const char* failure = nullptr;  // a failure, not a verdict: its words, said by both hosts
    } cases[] = {
        {"cut in half", kNowhere, 0, 9, "the container is damaged", original.size() / 2},
        // Cut before the encrypted data shows, or inside its content type: what is there is a
        // container's start.
        {"cut to 2 bytes", kNowhere, 0, 9, "the container is damaged", 2},
        {"cut to 6 bytes", kNowhere, 0, 9, "the container is damaged", 6},
        {"cut to 10 bytes", kNowhere, 0, 9, "the container is damaged", 10},
        {"cut to 16 bytes", kNowhere, 0, 9, "the container is damaged", 16},
        {"cut to 24 bytes", kNowhere, 0, 9, "the container is damaged", 24},
        {"cut to 40 bytes", kNowhere, 0, 9, "the container is damaged", 40},
        {"an empty file", kNowhere, 0, 9, "the container is damaged", 0},
        {"the first encrypted byte flipped", ciphertext.offset + ciphertext.header, 0, 9,
         "the container is damaged"},
        {"the password prompt cancelled", kNowhere, 0, 11, nullptr, kNowhere, "201 = click 2\n"},
        {"a wrong password", kNowhere, 0, 8, "the credential's password was not accepted", kNowhere,
         "201 = type 201 \"not the password\", click 1\n"},
        {"the recipient named is not the user", last(serial), 0, 8, "you are not a recipient"},
        {"the last block flipped", last(ciphertext), 0, 9, "the container is damaged"},
        {"the encrypted key flipped", key.offset + key.header + 100, 0, 9,
         "the container is damaged"},
        {"the cipher identifier changed", last(elements[cipher]), 0x7f, 10,
         "the algorithm is not supported"},
        {"an RSA-OAEP key transport", last(elements[transport]), 0x07, 10,
         "the algorithm is not supported"},
        // The container's 100,000 bytes cannot be written out whole for decrypting: the write
        // that failed, said with its reason, not a container that cannot be read.
        {"a write that fails (a file-size limit)", kNowhere, 0, 3, nullptr, kNowhere, nullptr,
         uint64_t{64} * 1024, "File too large"},
    };
    // The run, under the case's file-size limit (a write past it fails with EFBIG).
    const auto limited = [](const std::vector<std::string>& argv, uint64_t sizeLimit) {
        std::optional<qvt::test::FileSizeLimit> limit;
        if (sizeLimit != 0) limit.emplace(sizeLimit);
        return qvt::test::RunTool(argv);
    };
    const std::string rightPassword = "201 = type 201 \"$QVT_CREDENTIAL_PASSWORD\", click 1\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = original;
        if (c.at != kNowhere) {
            ASSERT_LT(c.at, bytes.size());
            bytes[c.at] =
                c.value == 0 ? static_cast<char>(~bytes[c.at]) : static_cast<char>(c.value);
        }
        if (c.keep != kNowhere) bytes.resize(c.keep);
        const fs::path changed = home_ / "changed.qvt";
        qvt::test::WriteFile(changed, bytes);
        const std::string prompt = c.prompt != nullptr ? c.prompt : rightPassword;
        std::string rules = EncryptAnswers();
        rules.replace(rules.find(rightPassword), rightPassword.size(), prompt);
        const fs::path shellAnswers = root_.Path() / "verify.answers";
        qvt::test::WriteFile(shellAnswers, rules);
        const ToolResult run = limited(
            {QVT_SHELL, "--answers", shellAnswers.string(), "invoke", "Verify", changed.string()},
            c.sizeLimit);
        EXPECT_EQ(run.exitCode, c.status) << run.output << run.errors;
        if (c.failure != nullptr) {
            EXPECT_NE(run.output.find(std::string(" (") + c.failure + ")\n"), std::string::npos)
                << run.output;
        } else if (c.words != nullptr) {
            EXPECT_NE(run.output.find(std::string("not decrypted: ") + c.words + "\n"),
                      std::string::npos)
                << run.output;
        } else {
            EXPECT_NE(run.errors.find("qvt-shell: Verify was cancelled"), std::string::npos)
                << run.errors;
        }
        // The Office add-in's decryption of the same container, chosen in its open dialog.
        const fs::path officeAnswers = root_.Path() / "decrypt.answers";
        qvt::test::WriteFile(officeAnswers,
                             "file = " + changed.string() + "\n" + prompt + "msgbox \"\" = 1\n");
        const ToolResult office = limited(
            {QVT_OFFICE, "--answers", officeAnswers.string(), "--zuloffice", "-", "decrypt"},
            c.sizeLimit);
        EXPECT_EQ(office.exitCode, c.status) << office.output << office.errors;
        const std::string said =
            c.failure != nullptr ? std::string("qvt-office: decrypt failed: ") + c.failure + "\n"
            : c.words != nullptr ? std::string("qvt-office: not decrypted: ") + c.words + "\n"
                                 : std::string("qvt-office: decrypt was cancelled");
        EXPECT_NE(office.errors.find(said), std::string::npos) << office.errors;
        // The installed answers alone answer every box of the failure, as documented.
        if (c.prompt == nullptr) {
            const qvt::test::ScopedEnv open("QVT_OPEN_FILE", changed.string());
            const ToolResult installed =
                limited({QVT_OFFICE, "--answers", README_ANSWERS, "--zuloffice", "-", "decrypt"},
                        c.sizeLimit);
            EXPECT_EQ(installed.exitCode, c.status) << installed.output << installed.errors;
        }
    }
    // The container itself still opens.
    const ToolResult opened = qvt::test::RunTool(
        {QVT_SHELL, "--answers", answers.string(), "invoke", "Verify", container.string()});
    EXPECT_EQ(opened.exitCode, 7) << opened.output << opened.errors;
}

// A file larger than a container holds is not encrypted: the installed answers close the box
// that names it with the reason, and the run ends with 3 (the box went unanswered: 2). The
// file is sparse, and nothing of it is read.
TEST_F(ShellHostTest, TheInstalledAnswersCloseTheBoxOfAFileTooLargeToEncrypt) {
    fs::create_directories(home_);
    const fs::path huge = home_ / "huge.bin";
    {
        std::ofstream out(huge, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(4ull << 30));
        out << "end";
    }
    const ToolResult run = qvt::test::RunTool(
        {QVT_SHELL, "--answers", README_ANSWERS, "invoke", "Encrypt", huge.string()});
    EXPECT_EQ(run.exitCode, 3) << run.output << run.errors;
    EXPECT_NE(run.output.find("a container holds at most 4 GiB less 64 KiB"), std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(huge.string() + ".qvt"));
    fs::remove(huge);
}

// "Decrypt/Verify" of an encrypted container under the installed answers keeps the decrypted
// file beside the container, as a person presses the result window's Save: under the name it
// proposes, never over a file that is there (the save dialog asks, and No keeps that file).
// qvt-office's decrypt takes the container QVT_OPEN_FILE names. Each ends with the status the
// docs give: 7 for a container without a signature, 0 for the decryption.
TEST_F(ShellHostTest, TheInstalledAnswersKeepTheDecryptedFileBesideTheContainer) {
    fs::create_directories(home_);
    fs::create_symlink(ZULOFFICE_MODULE, install_ / "lib" / "ZulOffice.so");
    const fs::path data = home_ / "secret.txt";
    const std::string secret = "The secret\n";
    qvt::test::WriteFile(data, secret);
    const fs::path encrypt = root_.Path() / "encrypt.answers";
    qvt::test::WriteFile(encrypt, EncryptAnswers());
    const ToolResult encrypted = qvt::test::RunTool(
        {QVT_SHELL, "--answers", encrypt.string(), "invoke", "Encrypt", data.string()});
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.output << encrypted.errors;
    const fs::path container = data.string() + ".qvt";
    const std::string replace = data.string() + " already exists. Do you want to replace it?";
    for (const char* answers : {README_ANSWERS, SIGN_VERIFY_ANSWERS}) {
        SCOPED_TRACE(answers);
        fs::remove(data);
        const ToolResult kept = qvt::test::RunTool(
            {QVT_SHELL, "--answers", answers, "invoke", "Verify", container.string()});
        EXPECT_EQ(kept.exitCode, 7) << kept.output << kept.errors;
        ASSERT_TRUE(fs::exists(data)) << kept.output << kept.errors;
        EXPECT_EQ(qvt::test::ReadText(data), secret);
        EXPECT_NE(kept.output.find(data.string() + " saved successfully."), std::string::npos)
            << kept.output;

        qvt::test::WriteFile(data, "mine\n");
        const ToolResult asked = qvt::test::RunTool(
            {QVT_SHELL, "--answers", answers, "invoke", "Verify", container.string()});
        EXPECT_EQ(asked.exitCode, 7) << asked.output << asked.errors;
        EXPECT_NE(asked.output.find(replace), std::string::npos) << asked.output;
        EXPECT_EQ(qvt::test::ReadText(data), "mine\n");
    }

    const fs::path office = home_ / "office";
    fs::create_directories(office);
    qvt::test::ScopedEnv open("QVT_OPEN_FILE", container.string());
    const ToolResult decrypted =
        qvt::test::RunTool({QVT_OFFICE, "--answers", README_ANSWERS, "--zuloffice", "-", "decrypt"},
                           qvt::test::ToolOptions().In(office));
    EXPECT_EQ(decrypted.exitCode, 0) << decrypted.output << decrypted.errors;
    EXPECT_EQ(qvt::test::ReadText(office / "secret.txt"), secret);
}

// "Decrypt/Verify" of a file named as an Office document that is not one (text, an empty
// file): it is neither a container nor a document, and is said so (3), never "no signature";
// an Office document that is one and holds no signature has none (7).
TEST_F(ShellHostTest, AFileNamedAsADocumentThatIsNoneIsNotAContainer) {
    fs::create_directories(home_);
    fs::create_symlink(ZULOFFICE_MODULE, install_ / "lib" / "ZulOffice.so");
    const struct {
        const char* name;
        const char* text;
        int status;
        const char* answer;
    } kCases[] = {
        {"junk.doc", "junk, not a document\n", 3, "answer 0x00040206 not a container"},
        {"junk.xls", "junk, not a workbook\n", 3, "answer 0x00040206 not a container"},
        {"empty.doc", "", 3, "answer 0x00040206 not a container"},
        {"letter.doc", nullptr, 7, "answer 0x00040202 no signature"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path file = home_ / c.name;
        if (c.text != nullptr) {
            qvt::test::WriteFile(file, c.text);
        } else {
            if (!qvt::storage::test::HaveLibreOffice()) continue;
            const fs::path text = home_ / "letter.txt";
            qvt::test::WriteFile(text, "An unsigned letter\n");
            ASSERT_TRUE(qvt::storage::test::Convert({text}, "doc", home_));
        }
        const ToolResult run = Shell({"invoke", "Verify", file.string()});
        EXPECT_EQ(run.exitCode, c.status) << run.output << run.errors;
        EXPECT_NE(run.output.find(c.answer), std::string::npos) << run.output;
    }
}

// What a container holds, saved beside it as the installed answers ask, into a folder that
// cannot be written (an immutable one): the failed save is the run's failure with its reason,
// never a success or a verdict, for a signed and an encrypted container, through "Decrypt/
// Verify" and the opener of ".qvt" files (the DLL runner's entry).
TEST_F(ShellHostTest, ASaveThatFailsIsTheRunsFailure) {
    fs::create_directories(home_);
    fs::create_symlink(ZULOFFICE_MODULE, install_ / "lib" / "ZulOffice.so");
    const fs::path signedData = home_ / "signed.txt";
    const fs::path secret = home_ / "secret.txt";
    qvt::test::WriteFile(signedData, "Signed words\n");
    qvt::test::WriteFile(secret, "The secret\n");
    ASSERT_EQ(Shell({"invoke", "Sign", signedData.string()}).exitCode, 0);
    const fs::path encrypt = root_.Path() / "encrypt.answers";
    qvt::test::WriteFile(encrypt, EncryptAnswers());
    ASSERT_EQ(qvt::test::RunTool(
                  {QVT_SHELL, "--answers", encrypt.string(), "invoke", "Encrypt", secret.string()})
                  .exitCode,
              0);
    const fs::path locked = home_ / "locked";
    fs::create_directories(locked);
    for (const fs::path& data : {signedData, secret}) {
        fs::rename(data.string() + ".qvt", locked / (data.filename().string() + ".qvt"));
    }
    if (qvt::test::RunTool({"chattr", "+i", locked.string()}).exitCode != 0) {
        GTEST_SKIP() << "an immutable folder cannot be made here";
    }
    const struct {
        const char* what;
        std::vector<std::string> command;
        int status;
        const char* said;  // on standard error
    } kCases[] = {
        {"a signed container",
         {QVT_SHELL, "--answers", README_ANSWERS, "invoke", "Verify",
          (locked / "signed.txt.qvt").string()},
         3,
         "qvt-shell: Verify failed: "},
        {"an encrypted container",
         {QVT_SHELL, "--answers", README_ANSWERS, "invoke", "Verify",
          (locked / "secret.txt.qvt").string()},
         3,
         "qvt-shell: Verify failed: "},
        {"the opener, an encrypted container",
         {QVT_RUNDLL, std::string(ZULSHELLEXT_SERVER) + ",OnClickDecryptVerify",
          (locked / "secret.txt.qvt").string()},
         5,
         "qvt-rundll: OnClickDecryptVerify failed: "},
    };
    const qvt::test::ScopedEnv answers("QVT_UI_ANSWERS", README_ANSWERS);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const ToolResult run = qvt::test::RunTool(c.command);
        EXPECT_EQ(run.exitCode, c.status) << run.output << run.errors;
        EXPECT_NE(run.output.find("can not be saved."), std::string::npos) << run.output;
        EXPECT_NE(run.errors.find(c.said), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find("Permission denied"), std::string::npos) << run.errors;
    }
    qvt::test::RunTool({"chattr", "-i", locked.string()});
    EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 2);
}

// qvt-office's decrypt of a container that is signed only hands out its data when the
// signature is valid; of one whose data was changed after signing it writes nothing, says why
// and ends as a verification that found a signature invalid does.
TEST_F(ShellHostTest, DecryptOfASignedContainerHandsOutOnlyDataThatVerifies) {
    fs::create_directories(home_);
    fs::create_symlink(ZULOFFICE_MODULE, install_ / "lib" / "ZulOffice.so");
    const fs::path data = home_ / "letter.txt";
    qvt::test::WriteFile(data, "The signed letter\n");
    const ToolResult signed_ = Shell({"invoke", "Sign", data.string()});
    ASSERT_EQ(signed_.exitCode, 0) << signed_.output << signed_.errors;
    const std::string container = qvt::test::ReadText(data.string() + ".qvt");
    const size_t text = container.find("signed letter");
    ASSERT_NE(text, std::string::npos);
    std::string tampered = container;
    tampered[text] = 'S';
    const struct {
        const char* what;
        const std::string& bytes;
        int status;
        const char* said;  // on standard error
    } cases[] = {
        {"as signed", container, 0, ""},
        {"changed after signing", tampered, 4,
         "qvt-office: not decrypted: the signature is not "
         "valid: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path received = home_ / "received" / "letter.txt.qvt";
        fs::create_directories(received.parent_path());
        qvt::test::WriteFile(received, c.bytes);
        const fs::path office = home_ / "office";
        fs::remove_all(office);
        fs::create_directories(office);
        const fs::path rules = root_.Path() / "decrypt.answers";
        qvt::test::WriteFile(rules, "file = " + received.string() +
                                        "\n203 = click 1\nmsgbox \"Continue with Operation\" = 6\n"
                                        "msgbox \"\" = 1\n");
        const ToolResult run = qvt::test::RunTool(
            {QVT_OFFICE, "--answers", rules.string(), "--zuloffice", "-", "decrypt"},
            qvt::test::ToolOptions().In(office));
        EXPECT_EQ(run.exitCode, c.status) << run.output << run.errors;
        EXPECT_NE(run.errors.find(c.said), std::string::npos) << run.errors;
        if (c.status == 0) {
            EXPECT_EQ(qvt::test::ReadText(office / "letter.txt"), "The signed letter\n");
        } else {
            EXPECT_TRUE(fs::is_empty(office)) << "the changed data was handed out";
        }
        // The installed answers alone answer every box on the way, as documented.
        fs::remove_all(office);
        fs::create_directories(office);
        const qvt::test::ScopedEnv open("QVT_OPEN_FILE", received.string());
        const ToolResult installed = qvt::test::RunTool(
            {QVT_OFFICE, "--answers", README_ANSWERS, "--zuloffice", "-", "decrypt"},
            qvt::test::ToolOptions().In(office));
        EXPECT_EQ(installed.exitCode, c.status) << installed.output << installed.errors;
    }
}

// Yes to deleting the original after an encryption, when the original cannot be deleted
// (immutable): the container is made, the original stays, and the run says so and fails,
// in qvt-shell's Encrypt and in qvt-office's encrypt alike.
TEST_F(ShellHostTest, AnOriginalThatCannotBeDeletedFailsTheEncryption) {
    fs::create_directories(home_);
    fs::create_symlink(ZULOFFICE_MODULE, install_ / "lib" / "ZulOffice.so");
    const fs::path rules = root_.Path() / "deleting.answers";
    qvt::test::WriteFile(rules,
                         "300 = click 1\nmsgbox \"delete the original\" = 6\n"
                         "msgbox \"could not be deleted\" = 1\n");
    const fs::path text = home_ / "plain.txt";
    const fs::path document = home_ / "letter.doc";
    const struct {
        const char* what;
        std::vector<std::string> command;
        const fs::path& original;
        std::string container;
        const char* said;  // on standard error
    } cases[] = {
        {"qvt-shell",
         {QVT_SHELL, "--answers", rules.string(), "invoke", "Encrypt", text.string()},
         text,
         text.string() + ".qvt",
         "qvt-shell: Encrypt failed: "},
        {"qvt-office",
         {QVT_OFFICE, "--answers", rules.string(), "--zuloffice", document.string(), "encrypt"},
         document,
         document.string() + ".QVT",
         "could not be deleted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qvt::test::WriteFile(c.original, "Keep me\n");
        if (qvt::test::RunTool({"chattr", "+i", c.original.string()}).exitCode != 0) {
            GTEST_SKIP() << "an immutable file cannot be made here";
        }
        const ToolResult run = qvt::test::RunTool(c.command);
        qvt::test::RunTool({"chattr", "-i", c.original.string()});
        EXPECT_EQ(run.exitCode, 3) << run.output << run.errors;
        EXPECT_NE(run.errors.find(c.said), std::string::npos) << run.errors;
        EXPECT_NE(run.output.find("could not be deleted"), std::string::npos) << run.output;
        EXPECT_EQ(qvt::test::ReadText(c.original), "Keep me\n");
        EXPECT_TRUE(fs::exists(c.container));
    }
}

// The answers' text with its password rule (template 201) replaced by `rule`.
std::string WithPasswordRule(const char* answers, const std::string& rule) {
    std::istringstream lines(qvt::test::ReadText(answers));
    std::string text;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("201 =")) text += line + "\n";
    }
    return text + rule + "\n";
}

// A password that a box refused is not offered again, however the answers give it (a wrong
// one in QVT_CREDENTIAL_PASSWORD, a literal, nothing typed at all), in every host that signs:
// the signing asked for it without end. The run fails naming the box (status 2), the file is
// not signed and nothing is left beside it.
TEST_F(ShellHostTest, ARefusedPasswordIsNotOfferedAgainHoweverTheAnswersGiveIt) {
    fs::create_directories(home_);
    fs::create_symlink(ZULOFFICE_MODULE, install_ / "lib" / "ZulOffice.so");
    const bool office = qvt::storage::test::HaveLibreOffice();
    const fs::path text = home_ / "wrong.txt";
    const fs::path document = home_ / "wrong.doc";
    qvt::test::WriteFile(text, "Not to be signed\n");
    if (office) ASSERT_TRUE(qvt::storage::test::Convert({text}, "doc", home_));
    const std::string unsignedDocument = office ? qvt::test::ReadText(document) : "";
    const qvt::test::ScopedEnv wrong("QVT_CREDENTIAL_PASSWORD", "not the password");
    const fs::path rules = root_.Path() / "wrong-password.answers";
    const struct {
        const char* rule;
        const char* named;  // what the failure names besides the box
    } kRules[] = {
        {"201 = type 201 \"$QVT_CREDENTIAL_PASSWORD\", click 1", "$QVT_CREDENTIAL_PASSWORD"},
        {"201 = type 201 \"wrong\", click 1", "(template 201)"},
        {"201 = click 1", "(template 201)"},
    };
    for (const auto& r : kRules) {
        qvt::test::WriteFile(rules, WithPasswordRule(SIGN_VERIFY_ANSWERS, r.rule) +
                                        "msgbox \"Password incorrect.\" = 1\n");
        const struct {
            const char* host;
            std::vector<std::string> command;
        } kHosts[] = {
            {"qvt-shell",
             {QVT_SHELL, "--answers", rules.string(), "invoke", "Sign", text.string()}},
            {"qvt-office",
             {QVT_OFFICE, "--answers", rules.string(), "--zuloffice", document.string(), "sign"}},
        };
        for (const auto& h : kHosts) {
            SCOPED_TRACE(std::string(h.host) + ": " + r.rule);
            if (std::string_view(h.host) == "qvt-office" && !office) continue;
            // A run that asked without end would be stopped here (status 124).
            std::vector<std::string> command{"timeout", "120"};
            command.insert(command.end(), h.command.begin(), h.command.end());
            const ToolResult run = qvt::test::RunTool(command);
            EXPECT_EQ(run.exitCode, 2) << run.output << run.errors;
            EXPECT_NE(run.errors.find(r.named), std::string::npos) << run.errors;
            EXPECT_NE(run.errors.find("Password incorrect."), std::string::npos) << run.errors;
            EXPECT_FALSE(fs::exists(text.string() + ".qvt"));
            if (office) EXPECT_EQ(qvt::test::ReadText(document), unsignedDocument);
            EXPECT_TRUE(HiddenFiles(home_).empty());
        }
    }
}

// The password prompt cancelled under the installed answers cancels the signing: the box that
// says so is closed by a rule, and the run ends as a cancelled command (11), the file unsigned.
TEST_F(ShellHostTest, ACancelledPasswordPromptUnderTheInstalledAnswersCancelsTheSigning) {
    fs::create_directories(home_);
    const fs::path text = home_ / "cancelled.txt";
    qvt::test::WriteFile(text, "Not to be signed\n");
    const fs::path rules = root_.Path() / "cancel.answers";
    qvt::test::WriteFile(rules, WithPasswordRule(README_ANSWERS, "201 = click 2"));
    const ToolResult run = qvt::test::RunTool({"timeout", "120", QVT_SHELL, "--answers",
                                               rules.string(), "invoke", "Sign", text.string()});
    EXPECT_EQ(run.exitCode, 11) << run.output << run.errors;
    EXPECT_NE(run.output.find("The operation was canceled by the user."), std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(text.string() + ".qvt"));
    EXPECT_TRUE(HiddenFiles(home_).empty());
}

// The largest resident size of the children waited for so far, in KiB.
long ChildrenPeakKiB() {
    struct rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

// A file of 2 GiB and one byte (sparse, but for a few marked bytes) is encrypted by
// "invoke Encrypt" and decrypted by qvt-office's "decrypt" exactly, each run growing no
// larger than a run over a small file by 64 MiB: the content streams through both. Needs
// some 10 GiB of free disk (the container, the decrypted file and the work files); the test
// is skipped with fewer.
TEST_F(ShellHostTest, AFileOfMoreThanTwoGibibytesRoundTripsInBoundedMemory) {
    fs::create_directories(home_);
    std::error_code error;
    const fs::space_info space = fs::space(root_.Path(), error);
    if (error || space.available < (10ull << 30))
        GTEST_SKIP() << "less than 10 GiB free under " << root_.Path();
    fs::create_symlink(ZULOFFICE_MODULE, install_ / "lib" / "ZulOffice.so");
    // Under AddressSanitizer freed memory waits in a quarantine (256 MiB by default) before it
    // is used again, which a run that frees its pieces as it goes would count as its own.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const qvt::test::ScopedEnv quarantine(
        "ASAN_OPTIONS", (sanitizer != nullptr ? std::string(sanitizer) + ":" : std::string()) +
                            "quarantine_size_mb=8:thread_local_quarantine_size_kb=256");
    const fs::path answers = root_.Path() / "encrypt.answers";
    qvt::test::WriteFile(answers,
                         "300 = click 1\n"
                         "msgbox \"delete the original file\" = 7\n"
                         "msgbox \"\" = 1\n");
    // A run over a small file first: what every run takes.
    const fs::path small = home_ / "small.bin";
    qvt::test::WriteFile(small, "small");
    ASSERT_EQ(qvt::test::RunTool(
                  {QVT_SHELL, "--answers", answers.string(), "invoke", "Encrypt", small.string()})
                  .exitCode,
              0);
    const long baseline = ChildrenPeakKiB();

    constexpr uint64_t kSize = (2ull << 30) + 1;
    const fs::path big = home_ / "big.bin";
    {
        std::ofstream out(big, std::ios::binary);
        out << "first bytes";
        out.seekp(static_cast<std::streamoff>(kSize / 2));
        out << "middle bytes";
        out.seekp(static_cast<std::streamoff>(kSize - 10));
        out << "last bytes";
    }
    ASSERT_EQ(fs::file_size(big), kSize);
    const ToolResult encrypted = qvt::test::RunTool(
        {QVT_SHELL, "--answers", answers.string(), "invoke", "Encrypt", big.string()});
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.output << encrypted.errors;
    EXPECT_LE(ChildrenPeakKiB(), baseline + 64L * 1024) << "encryption";
    const fs::path container = big.string() + ".qvt";
    ASSERT_GT(fs::file_size(container), kSize);

    const fs::path opened = root_.Path() / "opened";
    fs::create_directories(opened);
    const fs::path officeAnswers = root_.Path() / "decrypt.answers";
    qvt::test::WriteFile(officeAnswers, "file = " + container.string() +
                                            "\n201 = type 201 \"$QVT_CREDENTIAL_PASSWORD\", "
                                            "click 1\nmsgbox \"\" = 1\n");
    const ToolResult decrypted = qvt::test::RunTool(
        {QVT_OFFICE, "--answers", officeAnswers.string(), "--zuloffice", "-", "decrypt"},
        qvt::test::ToolOptions().In(opened));
    ASSERT_EQ(decrypted.exitCode, 0) << decrypted.output << decrypted.errors;
    EXPECT_LE(ChildrenPeakKiB(), baseline + 64L * 1024) << "decryption";
    const fs::path result = opened / "big.bin";
    ASSERT_TRUE(fs::exists(result)) << decrypted.output;
    ASSERT_EQ(fs::file_size(result), kSize);
    std::ifstream a(big, std::ios::binary), b(result, std::ios::binary);
    std::vector<char> x(1 << 20), y(1 << 20);
    for (uint64_t at = 0; at < kSize; at += x.size()) {
        a.read(x.data(), static_cast<std::streamsize>(x.size()));
        b.read(y.data(), static_cast<std::streamsize>(y.size()));
        ASSERT_EQ(a.gcount(), b.gcount());
        ASSERT_TRUE(std::equal(x.begin(), x.begin() + a.gcount(), y.begin())) << "at " << at;
    }
    fs::remove(result);
    fs::remove(container);
    fs::remove(big);
}

// A container encrypted twice (a second "invoke Encrypt" encrypts the container in place) is
// opened by qvt-office's "decrypt" and by "invoke Verify" with each layer's plaintext written
// beside the container, in working files that the folder's sweep removes after a kill, and
// nowhere in the private temporary folder; the decrypted file is exact. Runs killed before each
// rename leave nothing that the next run does not remove.
TEST_F(ShellHostTest, ALayeredContainerIsDecryptedOnlyBesideIt) {
    fs::create_directories(home_);
    fs::create_symlink(ZULOFFICE_MODULE, install_ / "lib" / "ZulOffice.so");
    const std::string line = "Ledger line of the plaintext, never to be seen elsewhere.....\n";
    const fs::path data = home_ / "ledger.txt";
    {
        std::ofstream out(data, std::ios::binary);
        for (int i = 0; i < (6 << 20) / static_cast<int>(line.size()); ++i) out << line;
    }
    const std::string plaintext = qvt::test::ReadText(data);
    const fs::path answers = root_.Path() / "encrypt.answers";
    qvt::test::WriteFile(answers, EncryptAnswers());
    const fs::path container = data.string() + ".qvt";
    uintmax_t size = 0;
    for (const fs::path& file : {data, container}) {
        const ToolResult encrypted = qvt::test::RunTool(
            {QVT_SHELL, "--answers", answers.string(), "invoke", "Encrypt", file.string()});
        ASSERT_EQ(encrypted.exitCode, 0) << encrypted.output << encrypted.errors;
        ASSERT_GT(fs::file_size(container), size) << "not encrypted again";
        size = fs::file_size(container);
    }
    const fs::path privateFolder = qvt::win::PrivateTempFolderName();
    const fs::path opened = root_.Path() / "opened";
    fs::create_directories(opened);
    const fs::path officeAnswers = root_.Path() / "decrypt.answers";
    qvt::test::WriteFile(officeAnswers, "file = " + container.string() +
                                            "\n201 = type 201 \"$QVT_CREDENTIAL_PASSWORD\", "
                                            "click 1\nmsgbox \"\" = 1\n");
    const std::vector<std::string> decrypt = {QVT_OFFICE,    "--answers", officeAnswers.string(),
                                              "--zuloffice", "-",         "decrypt"};
    // The files of at least 4 MiB seen holding plaintext elsewhere than in a hidden file beside
    // the container (the private temporary folder holds the ciphertext written out of the
    // container, never the plaintext).
    const auto misplaced = [&](const std::vector<qvt::test::LargeFileWatch::Seen>& seen) {
        std::vector<std::string> found;
        for (const qvt::test::LargeFileWatch::Seen& file : seen) {
            const bool beside =
                file.path.parent_path() == home_ && file.path.filename().string().starts_with(".");
            if (file.plaintext && !beside && file.path != data) {
                found.push_back(file.path.string());
            }
        }
        return found;
    };
    {
        qvt::test::LargeFileWatch watch({privateFolder, home_}, line);
        const ToolResult run = qvt::test::RunTool(decrypt, qvt::test::ToolOptions().In(opened));
        ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
        const std::vector<qvt::test::LargeFileWatch::Seen> seen = watch.Stop();
        EXPECT_EQ(misplaced(seen), std::vector<std::string>{}) << "decrypt";
        // The plaintext was written beside the container.
        EXPECT_TRUE(
            std::any_of(seen.begin(), seen.end(), [&](const qvt::test::LargeFileWatch::Seen& file) {
                return file.plaintext && file.path.parent_path() == home_ && file.path != data;
            }));
        EXPECT_EQ(qvt::test::ReadText(opened / "ledger.txt"), plaintext);
        EXPECT_EQ(HiddenFiles(home_), std::vector<std::string>{});
        fs::remove(opened / "ledger.txt");
    }
    {
        qvt::test::LargeFileWatch watch({privateFolder, home_}, line);
        const ToolResult run = qvt::test::RunTool(
            {QVT_SHELL, "--answers", answers.string(), "invoke", "Verify", container.string()});
        EXPECT_EQ(run.exitCode, 7) << run.output << run.errors;
        EXPECT_EQ(misplaced(watch.Stop()), std::vector<std::string>{}) << "invoke Verify";
        EXPECT_EQ(HiddenFiles(home_), std::vector<std::string>{});
    }
    // Killed before each rename of a file of the plaintext in turn (a layer's, the data's), until
    // a run ends by itself: it ran after every kill.
    const fs::path previous = fs::current_path();
    fs::current_path(opened);
    int killAt = 1;
    for (;; ++killAt) {
        SCOPED_TRACE(killAt);
        ASSERT_LE(killAt, 8) << "the decryption renames more than 8 such files";
        int renames = 0;
        int exitCode = -1;
        qvt::test::LargeFileWatch watch({privateFolder}, line);
        const qvt::test::TracedEnd end = qvt::test::RunKilledBefore(
            decrypt,
            [&](const qvt::test::TracedCall& call) {
                const std::string renamed = qvt::test::RenamedTo(call);
                return (renamed.find("ledger.txt") != std::string::npos ||
                        renamed.starts_with("Zul")) &&
                       ++renames == killAt;
            },
            &exitCode);
        if (end == qvt::test::TracedEnd::NotTraceable) {
            fs::current_path(previous);
            GTEST_SKIP() << "no ptrace here";
        }
        EXPECT_EQ(misplaced(watch.Stop()), std::vector<std::string>{});
        if (end == qvt::test::TracedEnd::Finished) {
            EXPECT_EQ(exitCode, 0);
            break;
        }
    }
    fs::current_path(previous);
    EXPECT_GT(killAt, 2) << "no kill after the first layer was tried";
    EXPECT_EQ(qvt::test::ReadText(opened / "ledger.txt"), plaintext);
    EXPECT_EQ(HiddenFiles(home_), std::vector<std::string>{});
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

// Makes `container` of the data file under the policy file, as the scripting interface does
// (CreateQVTFile2), with the data in the container when `attach` says so.
void MakeContainerUnderPolicy(const fs::path& container, const char* description,
                              const fs::path& data, const std::string& policy, bool attach) {
    qvt::com::DispatchDriver common;
    ASSERT_EQ(common.CreateDispatch("CommonAPI.Common.1"), S_OK);
    qvt::com::Variant code;
    qvt::com::Variant said;
    ASSERT_EQ(
        qvt::com::MethodAnswer(common.InvokeMethod(11, &code, container.string(), description,
                                                   data.string(), attach ? 1 : 0, policy, 1, &said),
                               code),
        S_OK);
}

// The policy viewer of a container under the installed example policy: the README's answers
// close it, and a run whose answers do not cover it fails once with "no answer for" it and
// status 2 (it was shown again and again, for ever). Either way it is shown once.
TEST_F(ShellHostTest, ThePolicyViewerIsShownOnceAndClosedByTheReadmeAnswers) {
    fs::create_directories(home_);
    const fs::path data = home_ / "agreement.txt";
    qvt::test::WriteFile(data, "The agreement\n");
    const fs::path container = home_ / "agreement.qvt";
    MakeContainerUnderPolicy(container, "Agreement", data, EXAMPLE_POLICY, false);
    if (HasFatalFailure()) return;
    const struct {
        const char* name;
        const char* answers;
        int status;
    } cases[] = {
        {"README's answers", README_ANSWERS, 0},
        {"answers without the viewer", SIGN_VERIFY_ANSWERS, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult run = qvt::test::RunTool(
            {QVT_SHELL, "--answers", c.answers, "invoke", "ViewPolicy", container.string()});
        EXPECT_EQ(run.exitCode, c.status) << run.output << run.errors;
        const size_t shown = run.output.find("Policy Viewer");
        ASSERT_NE(shown, std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Policy Viewer", shown + 1), std::string::npos) << run.output;
        EXPECT_EQ(run.errors.find("no answer for dialog \"Policy Viewer\"") != std::string::npos,
                  c.status == 2)
            << run.errors;
    }
}

// A file signed into a container under the installed example policy (a time stamp of the
// provider "Example TSA", here a loopback authority, before each signature), then verified:
// the signature is valid only when the user trusts the policy's signer, whose certificate the
// build wrote beside the policy. Under a policy of a signer nobody trusts, "Decrypt/Verify"
// used to say "File contains a valid signature." and end with 0; only the policy viewer
// named the signer as not trusted.
TEST_F(ShellHostTest, AVerificationIsValidOnlyUnderAPolicyOfATrustedSigner) {
    ASSERT_EQ(qvt::test::RegisterServer(QVTTIMESTAMP_SERVER), S_OK);
    const qvt::timestamp::test::LoopbackTsa tsa(TSA_SCRIPTS);
    tsa.ProvideAs("Example TSA");
    if (HasFatalFailure()) return;
    fs::create_directories(home_);
    const fs::path signerDer = root_.Path() / "policy-signer.der";
    qvt::test::OpensslExpectingSuccess(
        {"x509", "-in", EXAMPLE_POLICY_SIGNER, "-outform", "DER", "-out", signerDer.string()});
    const struct {
        const char* name;
        bool trusted;
        int status;
        const char* verdict;
    } cases[] = {
        // The reason follows the code's words, as qvt-office gives it.
        {"signer not trusted", false, 4,
         "| Failure in signature verification. Signature verification result : unknown. The "
         "policy's signer is not trusted"},
        {"signer a trusted root", true, 0, "| File contains a valid signature."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.trusted) {
            const qvt::test::Bytes der = qvt::test::ReadFile(signerDer);
            const qvt::capi::StoreHandle roots(CertOpenSystemStore(0, "ROOT"));
            ASSERT_TRUE(CertAddEncodedCertificateToStore(roots.Get(), X509_ASN_ENCODING, der.data(),
                                                         static_cast<DWORD>(der.size()),
                                                         CERT_STORE_ADD_NEW, nullptr));
        }
        const fs::path data = home_ / (std::string(c.trusted ? "trusted" : "untrusted") + ".txt");
        qvt::test::WriteFile(data, "The agreement\n");
        const fs::path container = data.string() + ".qvt";
        MakeContainerUnderPolicy(container, "Agreement", data, EXAMPLE_POLICY, true);
        if (HasFatalFailure()) return;
        const ToolResult sign = Shell({"invoke", "Sign", container.string()});
        ASSERT_EQ(sign.exitCode, 0) << sign.output << sign.errors;
        const ToolResult run = Shell({"invoke", "Verify", container.string()});
        EXPECT_EQ(run.exitCode, c.status) << run.output << run.errors;
        EXPECT_NE(run.output.find(container.string() + " " + c.verdict), std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find(c.trusted ? "answer 0x00000000" : "answer 0x00040201"),
                  std::string::npos)
            << run.output;
    }
}

// "Encrypt" of a container whose policy forbids the recipient the user chose (the user
// herself, whom the recipient choice checks first) is refused: the run ends with 3, its words
// name the recipient and the policy's rule, and the container keeps every byte.
TEST_F(ShellHostTest, AnEncryptionThePolicyForbidsIsRefusedAndChangesNothing) {
    fs::create_directories(home_);
    // Ann's certificate, out of the credential that qvt-credential made.
    fs::path credential;
    for (const auto& entry : fs::recursive_directory_iterator(root_.Path())) {
        if (entry.path().extension() == ".eid") credential = entry.path();
    }
    ASSERT_FALSE(credential.empty());
    const fs::path annPem = root_.Path() / "ann.pem", annDer = root_.Path() / "ann.der";
    qvt::test::OpensslExpectingSuccess({"pkcs12", "-legacy", "-in", credential.string(), "-passin",
                                        "env:QVT_CREDENTIAL_PASSWORD", "-nokeys", "-clcerts",
                                        "-out", annPem.string()});
    qvt::test::OpensslExpectingSuccess(
        {"x509", "-in", annPem.string(), "-outform", "DER", "-out", annDer.string()});
    // The policy's signer, one of the user's trusted roots.
    const fs::path key = qvt::test::CachedKey("policy admin");
    const fs::path admin = root_.Path() / "admin.pem", adminDer = root_.Path() / "admin.der";
    qvt::test::OpensslExpectingSuccess({"req", "-x509", "-key", key.string(), "-days", "30",
                                        "-subj", "/CN=Policy Admin", "-out", admin.string()});
    qvt::test::OpensslExpectingSuccess(
        {"x509", "-in", admin.string(), "-outform", "DER", "-out", adminDer.string()});
    {
        const qvt::test::Bytes der = qvt::test::ReadFile(adminDer);
        const qvt::capi::StoreHandle roots(CertOpenSystemStore(0, "ROOT"));
        ASSERT_TRUE(CertAddEncodedCertificateToStore(roots.Get(), X509_ASN_ENCODING, der.data(),
                                                     static_cast<DWORD>(der.size()),
                                                     CERT_STORE_ADD_NEW, nullptr));
    }
    const policytest::EncryptionRule rule{
        policytest::Ctx(0, policytest::Oct(qvt::test::ReadFile(annDer))), false,
        "Ann may not read these papers."};
    const fs::path policy = root_.Path() / "forbid-ann.pol";
    qvt::test::WriteFile(policy, policytest::EncryptionPolicy(rule, admin, key, root_.Path()));
    const fs::path data = home_ / "minutes.txt";
    qvt::test::WriteFile(data, "Board minutes\n");
    const fs::path container = home_ / "minutes.qvt";
    MakeContainerUnderPolicy(container, "Minutes", data, policy.string(), false);
    if (HasFatalFailure()) return;
    const qvt::test::Bytes before = qvt::test::ReadFile(container);
    const fs::path answers = root_.Path() / "encrypt.answers";
    qvt::test::WriteFile(answers, EncryptAnswers());
    const ToolResult run = qvt::test::RunTool(
        {QVT_SHELL, "--answers", answers.string(), "invoke", "Encrypt", container.string()});
    EXPECT_EQ(run.exitCode, 3) << run.output << run.errors;
    const std::string words = run.output + run.errors;
    EXPECT_NE(words.find("\"Ann Example\""), std::string::npos) << words;
    EXPECT_NE(words.find(rule.text), std::string::npos) << words;
    EXPECT_EQ(qvt::test::ReadFile(container), before);
    EXPECT_EQ(HiddenFiles(home_), std::vector<std::string>{});
}

// The main job in the Qt view (offscreen), as a person runs it: Sign with its windows and
// boxes, then Verify alone, the result window the process's first and only one, over the
// container and over an altered copy. The verification starts when its window is shown:
// the rules press OK at once, which only the finished work enables. Each run ends with its
// status (the verdict), and its lines reach a redirected standard output.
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
        const bool valid = file == container;
        // The status is the verdict: 0 valid, 4 not valid.
        EXPECT_EQ(verify.exitCode, valid ? 0 : 4) << file << verify.output << verify.errors;
        EXPECT_EQ(verify.output.find(caption + file.string() +
                                     " | File contains a valid signature.\n") != std::string::npos,
                  valid)
            << verify.output;
        EXPECT_NE(verify.output.find(caption + file.string() + " | "), std::string::npos)
            << verify.output;
        EXPECT_TRUE(verify.output.ends_with(valid ? "answer 0x00000000\n"
                                                  : "answer 0x00040201 a signature is not valid\n"))
            << verify.output;
    }
}

// On a display, as a person runs it: the box of a file with no policy answered with a key,
// and the main job with its windows played by the installed answers. Each run ends with its
// status (3 for the policy it could not show, 0 for the main job) and its lines on a
// redirected standard output (the Qt application, destroyed by the exit handlers after parts
// of Qt were gone, crashed there).
TEST_F(ShellHostTest, WithRealWindowsEveryRunEndsWithItsStatusAndLines) {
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
    // A file without a signature has no policy to show: the box says so, and the command
    // failed.
    EXPECT_EQ(policy.exitCode, 3) << policy.errors;
    EXPECT_NE(policy.output.find("Desktop Add-In Message: File not signed and encrypted.\n"),
              std::string::npos)
        << policy.output;
    EXPECT_NE(policy.errors.find("qvt-shell: ViewPolicy failed: "), std::string::npos)
        << policy.errors;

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

// "Encrypt" of a Word document signed under a policy makes its container under that policy,
// whatever the run chose, so that the policy's rules decide for whom (it used to make it
// under no policy).
TEST_F(ShellHostTest, AnOfficeDocumentUnderAPolicyIsEncryptedUnderIt) {
    if (!qvt::storage::test::HaveLibreOffice()) GTEST_SKIP() << "soffice is not installed";
    ASSERT_EQ(qvt::test::RegisterServer(QVTTIMESTAMP_SERVER), S_OK);
    const qvt::timestamp::test::LoopbackTsa tsa(TSA_SCRIPTS);
    tsa.ProvideAs("Example TSA");
    if (HasFatalFailure()) return;
    fs::create_directories(home_);
    fs::create_symlink(ZULOFFICE_MODULE, install_ / "lib" / "ZulOffice.so");
    const fs::path text = home_ / "memo.txt";
    qvt::test::WriteFile(text, "The memo\n");
    ASSERT_TRUE(qvt::storage::test::Convert({text}, "doc", home_));
    const fs::path document = home_ / "memo.doc";
    const ToolResult signedNow =
        qvt::test::RunTool({QVT_OFFICE, "--answers", SIGN_VERIFY_ANSWERS, document.string(),
                            "sign-with-policy", EXAMPLE_POLICY});
    ASSERT_EQ(signedNow.exitCode, 0) << signedNow.output << signedNow.errors;
    const fs::path answers = root_.Path() / "encrypt.answers";
    qvt::test::WriteFile(answers, EncryptAnswers());
    const ToolResult encrypted = qvt::test::RunTool(
        {QVT_SHELL, "--answers", answers.string(), "invoke", "Encrypt", document.string()});
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.output << encrypted.errors;
    EXPECT_NE(
        qvt::test::ReadText(document.string() + ".qvt").find(qvt::test::ReadText(EXAMPLE_POLICY)),
        std::string::npos)
        << "the encrypted container has no policy";
}

// The container a signed Office document carries, its "Quenda-30" stream, written to `file`
// (as `qvt-office DOC extract-qvt` writes it).
void WriteCarriedContainer(const fs::path& document, const fs::path& file) {
    const std::u16string path = qvt::win::Utf8ToUtf16(document.string());
    qvt::com::ComPtr<IStorage> root;
    ASSERT_EQ(
        StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_NONE, nullptr, 0, &root),
        S_OK);
    qvt::com::ComPtr<IStream> stream;
    ASSERT_EQ(root->OpenStream(u"Quenda-30", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream),
              S_OK);
    std::string bytes;
    char buffer[4096];
    ULONG read = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0) {
        bytes.append(buffer, read);
    }
    qvt::test::WriteFile(file, bytes);
}

// The container taken out of a signed Office document holds no data (its signature covers
// the document's streams) and names no file: Verify cannot verify it alone and says what is
// missing, ending as for a file that cannot be read (3), instead of calling the signature
// invalid (4).
TEST_F(ShellHostTest, AContainerTakenOutOfADocumentSaysItsDataIsMissing) {
    if (!qvt::storage::test::HaveLibreOffice()) GTEST_SKIP() << "soffice is not installed";
    fs::create_directories(home_);
    const fs::path text = home_ / "memo.txt";
    qvt::test::WriteFile(text, "A memo\n");
    ASSERT_TRUE(qvt::storage::test::Convert({text}, "doc", home_));
    const fs::path document = home_ / "memo.doc";
    const ToolResult sign = Shell({"invoke", "Sign", document.string()});
    ASSERT_EQ(sign.exitCode, 0) << sign.output << sign.errors;
    const fs::path container = root_.Path() / "memo.doc.qvt";
    WriteCarriedContainer(document, container);
    if (HasFatalFailure()) return;
    const ToolResult run = Shell({"invoke", "Verify", container.string()});
    EXPECT_EQ(run.exitCode, 3) << run.output << run.errors;
    EXPECT_EQ(run.output.find("a signature is not valid"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("the signed data is missing"), std::string::npos) << run.output;
}

// Puts `container`'s bytes into the document as its signature stream, "Quenda-30", as any tool
// that writes compound files can.
void PlantContainer(const fs::path& document, const fs::path& container) {
    const std::u16string path = qvt::win::Utf8ToUtf16(document.string());
    qvt::com::ComPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr,
                             0, &root),
              S_OK);
    root->DestroyElement(u"Quenda-30");
    qvt::com::ComPtr<IStream> stream;
    ASSERT_EQ(root->CreateStream(u"Quenda-30", STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0,
                                 0, &stream),
              S_OK);
    const std::string bytes = qvt::test::ReadText(container);
    ULONG written = 0;
    ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    ASSERT_EQ(written, bytes.size());
    stream.Reset();
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
}

// A document's signature counts only for the document it was made over. The container "Ann
// Example" made for a note holds the note; attached to a Word document that nobody signed,
// every verifier of documents used to call the document validly signed by her. Now
// attach-stream refuses it in words and leaves the document as it was, and put there by other
// means it is no signature of the document: each verifier says the contents do not hold (4).
// An encrypted container is refused the same way, and in the document's place it holds no
// signature (7); attached over a valid signature it used to end 0 and leave "No signatures
// have been found" with 4.
TEST_F(ShellHostTest, AContainerOfOtherDataIsNoSignatureOfTheDocument) {
    fs::create_directories(home_);
    const fs::path note = home_ / "other.txt";
    qvt::test::WriteFile(note, "I agree to lunch on Friday.\n");
    const ToolResult signedNote = Shell({"invoke", "Sign", note.string()});
    ASSERT_EQ(signedNote.exitCode, 0) << signedNote.output << signedNote.errors;
    const fs::path secret = home_ / "secret.txt";
    qvt::test::WriteFile(secret, "The secret\n");
    const fs::path encryptAnswers = root_.Path() / "encrypt.answers";
    qvt::test::WriteFile(encryptAnswers, EncryptAnswers());
    const ToolResult encrypted = qvt::test::RunTool(
        {QVT_SHELL, "--answers", encryptAnswers.string(), "invoke", "Encrypt", secret.string()});
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.output << encrypted.errors;
    const struct {
        const char* what;
        fs::path container;
        const char* refusal;
        int status;           // of every verifier
        const char* office;   // what qvt-office verify says (in part)
        const char* desktop;  // what invoke Verify says (in part)
    } cases[] = {
        {"a signed note", note.string() + ".qvt",
         " carries data of its own: its signatures sign that data, not a document; the document "
         "is unchanged",
         4, " contents altered ", "Failure in signature verification."},
        {"an encrypted note", secret.string() + ".qvt",
         " is an encrypted container, not a container of a document's signatures; the document "
         "is unchanged",
         7, "no signature", "File not signed"},
    };
    // The add-in's boxes (the signer list, what it found) closed.
    const fs::path verifyRules = root_.Path() / "verify.answers";
    qvt::test::WriteFile(verifyRules, "203 = click 1\n301 = click 6\nmsgbox \"\" = 1\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path contract = home_ / "contract.doc";
        fs::remove(contract);
        fs::copy_file(WORD_DOCUMENT, contract);
        fs::permissions(contract, fs::perms::owner_read | fs::perms::owner_write);
        const ToolResult signedNow = qvt::test::RunTool(
            {QVT_OFFICE, "--answers", SIGN_VERIFY_ANSWERS, contract.string(), "sign"});
        ASSERT_EQ(signedNow.exitCode, 0) << signedNow.output << signedNow.errors;
        const std::string before = qvt::test::ReadText(contract);
        const ToolResult attached = qvt::test::RunTool(
            {QVT_OFFICE, contract.string(), "attach-stream", c.container.string()});
        EXPECT_EQ(attached.exitCode, 3) << attached.output << attached.errors;
        EXPECT_EQ(attached.errors,
                  "qvt-office: attach-stream failed: " + c.container.string() + c.refusal + "\n");
        EXPECT_TRUE(qvt::test::ReadText(contract) == before);

        PlantContainer(contract, c.container);
        if (HasFatalFailure()) return;
        // The boxes closed by rules of the test's own, and by the installed answers alone.
        for (const std::string& rules : {verifyRules.string(), std::string(README_ANSWERS)}) {
            for (const char* command : {"verify", "verify-batch", "word-verify"}) {
                SCOPED_TRACE(std::string(command) + " with " + rules);
                const ToolResult verified = qvt::test::RunTool(
                    {QVT_OFFICE, "--answers", rules, contract.string(), command});
                EXPECT_EQ(verified.exitCode, c.status) << verified.output << verified.errors;
                EXPECT_EQ(verified.output.find(" valid"), std::string::npos) << verified.output;
                if (std::string(command) == "verify") {
                    EXPECT_NE(verified.output.find(c.office), std::string::npos) << verified.output;
                }
            }
        }
        const ToolResult desktop = Shell({"invoke", "Verify", contract.string()});
        EXPECT_EQ(desktop.exitCode, c.status) << desktop.output << desktop.errors;
        EXPECT_NE(desktop.output.find(contract.string() + " | " + c.desktop), std::string::npos)
            << desktop.output;
    }
}

// A signature counts only for the data it was made over: the container Ann Example made for a
// note, written in a signed letter's reserved room in place of the letter's own (bytes outside
// the signed ranges), is a signature of the note, not of the letter: the signature is invalid,
// and the handler says the contents do not hold. It read "4 valid", status 0.
TEST_F(ShellHostTest, AContainerOfOtherDataInAPdfSignatureIsNoSignatureOfTheLetter) {
    fs::create_directories(home_);
    fs::create_directories(install_ / "lib" / "pdfplugins");
    fs::create_symlink(ZULADBSN_MODULE, install_ / "lib" / "pdfplugins" / "zuladbsn.so");
    const qvt::test::ScopedEnv noPlugins("QVT_PDF_PLUGINS", "");
    const fs::path note = home_ / "other.txt";
    qvt::test::WriteFile(note, "I agree to lunch on Friday.\n");
    const ToolResult signedNote = Shell({"invoke", "Sign", note.string()});
    ASSERT_EQ(signedNote.exitCode, 0) << signedNote.output << signedNote.errors;
    const fs::path letter = home_ / "letter.pdf";
    qvt::test::CopySignableLetter(false, letter);
    const auto pdf = [&](const std::string& command) {
        return qvt::test::RunTool({QVT_PDF, "--ui", "scripted", "--answers", SIGN_VERIFY_ANSWERS,
                                   command, letter.string(), "--field", "Signature1"});
    };
    const ToolResult signedLetter = pdf("sign");
    ASSERT_EQ(signedLetter.exitCode, 0) << signedLetter.output << signedLetter.errors;
    const ToolResult valid = pdf("validate");
    EXPECT_EQ(valid.exitCode, 0) << valid.output << valid.errors;
    // The room: an ASCIIHexDecode stream whose text is the digits of the container and of
    // the blanks after it, up to the end marker ">".
    std::string bytes = qvt::test::ReadText(letter);
    const size_t filter = bytes.rfind("/ASCIIHexDecode");
    ASSERT_NE(filter, std::string::npos);
    const size_t room = bytes.find("stream", filter) + 7;
    const size_t end = bytes.find('>', room);
    ASSERT_NE(end, std::string::npos);
    std::string digits;
    for (const unsigned char byte : qvt::test::ReadText(note.string() + ".qvt")) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        digits += kDigits[byte >> 4];
        digits += kDigits[byte & 15];
    }
    ASSERT_LE(digits.size(), end - room) << "the room is too small";
    while (digits.size() < end - room) digits += "20";
    bytes.replace(room, digits.size(), digits);
    qvt::test::WriteFile(letter, bytes);
    const ToolResult replaced = pdf("validate");
    EXPECT_EQ(replaced.exitCode, 4) << replaced.output << replaced.errors;
    EXPECT_NE(replaced.output.find("Contents altered after data was signed."), std::string::npos)
        << replaced.output;
    EXPECT_NE(replaced.output.find("Signature1: 2 "), std::string::npos) << replaced.output;
}

// The verdict of "invoke Verify" in its exit status, for signers of a test authority whose
// loopback responder validation asks: every signature valid, the data altered, the signer
// revoked before signing, the responder down (validity unknown), and a file without any
// signature. A file that is not there is said so in words.
class ShellVerdictTest : public ShellHostTest {
protected:
    static void SetUpTestSuite() {
        authority_ = std::make_unique<qvt::zulbnr::test::VerdictAuthority>("shell-verdicts");
    }
    static void TearDownTestSuite() { authority_.reset(); }

    void SetUp() override {
        ShellHostTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(authority_->Service().Configure(VQVALVSP_PROVIDER), "");
        // The authority's signers as credentials the token keeps, under the password the
        // answers type.
        for (const char* signer : {"good", "revoked"}) {
            const fs::path folder = authority_->SignerFolder(signer);
            const fs::path file = root_.Path() / (std::string(signer) + ".p12");
            const auto exported = qvt::test::Openssl(
                {"pkcs12", "-export", "-legacy", "-inkey", (folder / "signer.key").string(), "-in",
                 (folder / "signer.pem").string(), "-out", file.string(), "-passout",
                 std::string("pass:") + kPassword});
            ASSERT_EQ(exported.exitCode, 0) << exported.errors;
            ASSERT_EQ(qvt::test::ImportInAnotherProcess(file, kPassword), 0u) << signer;
        }
        fs::create_directories(home_);
    }
    void TearDown() override { authority_->Service().SetAnswering(true); }

    // Signs `file` as the signer of that name; its container's path.
    fs::path Signed(const fs::path& file, const std::string& signer) {
        const fs::path rules = root_.Path() / "sign.answers";
        qvt::test::WriteFile(rules, "243 = selectRow 1049 \"" + signer +
                                        "\", click 1\n245 = click 1\n"
                                        "201 = type 201 \"$QVT_CREDENTIAL_PASSWORD\", click 1\n"
                                        "130 = click 1\n"
                                        "msgbox \"Signing completed successfully.\" = 1\n");
        const ToolResult made = qvt::test::RunTool(
            {QVT_SHELL, "--answers", rules.string(), "invoke", "Sign", file.string()});
        EXPECT_EQ(made.exitCode, 0) << made.output << made.errors;
        return file.string() + ".qvt";
    }

    ToolResult Verify(const fs::path& file) {
        return qvt::test::RunTool(
            {QVT_SHELL, "--answers", verifyRules_.string(), "invoke", "Verify", file.string()});
    }

    static std::unique_ptr<qvt::zulbnr::test::VerdictAuthority> authority_;
    const fs::path verifyRules_ = [this] {
        fs::path rules = root_.Path() / "verify.answers";
        qvt::test::WriteFile(rules,
                             "130 = waitEnabled 1, click 1\n203 = click 1\n301 = click 6\n"
                             "msgbox \"Continue with Operation\" = 6\nmsgbox \"\" = 1\n");
        return rules;
    }();
};

std::unique_ptr<qvt::zulbnr::test::VerdictAuthority> ShellVerdictTest::authority_;

TEST_F(ShellVerdictTest, VerifyEndsWithTheVerdict) {
    const struct {
        const char* what;
        const char* signer;  // none: the file is not signed
        int status;
    } cases[] = {
        {"valid", "Good Signer", 0},
        {"altered", "Good Signer", 4},
        {"revoked", "Revoked Signer", 4},
        {"unknown", "Good Signer", 4},
        // Bytes that are not a container cannot be read as one, whatever the file's name.
        {"unsigned", nullptr, 3},
        {"not a container.qvt", nullptr, 3},
        {"cut", "Good Signer", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string what = c.what;
        const fs::path data = home_ / (what.find('.') == std::string::npos ? what + ".txt" : what);
        qvt::test::WriteFile(data, "The verdict of " + what + "\n");
        fs::path verified = data;
        if (c.signer != nullptr) verified = Signed(data, c.signer);
        if (what == "altered") {
            std::string bytes = qvt::test::ReadText(verified);
            const size_t at = bytes.find("verdict of");
            ASSERT_NE(at, std::string::npos);
            bytes[at] = 'V';
            qvt::test::WriteFile(verified, bytes);
        } else if (what == "revoked") {
            authority_->Service().Pki().Revoke(authority_->RevokedSerial(),
                                               std::time(nullptr) - qvt::test::kHour);
        } else if (what == "unknown") {
            authority_->Service().SetAnswering(false);
        } else if (what == "cut") {
            const std::string bytes = qvt::test::ReadText(verified);
            qvt::test::WriteFile(verified, bytes.substr(0, bytes.size() / 2));
        }
        const ToolResult run = Verify(verified);
        EXPECT_EQ(run.exitCode, c.status) << run.output << run.errors;
        if (c.status == 3) {
            EXPECT_NE(run.output.find("answer 0x00040206 not a container: it cannot be read\n"),
                      std::string::npos)
                << run.output;
        }
        authority_->Service().SetAnswering(true);
    }
    // A file that is not there: said in words, with the status of a file that cannot be read.
    const ToolResult missing = qvt::test::RunTool(
        {QVT_SHELL, "--answers", verifyRules_.string(), "invoke", "Verify", "nope.qvt"});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_EQ(missing.output, "");
    EXPECT_EQ(missing.errors, "qvt-shell: nope.qvt: no such file\n");
}

// The installed answers answer every dialog a verification shows, the online check's question,
// the box of a revocation check that cannot be made and the box after a failed verification
// among them: the run ends with the verdict.
TEST_F(ShellVerdictTest, TheInstalledAnswersGiveTheVerdict) {
    const fs::path data = home_ / "installed.txt";
    qvt::test::WriteFile(data, "The verdict of installed answers\n");
    const fs::path valid = Signed(data, "Good Signer");
    std::string bytes = qvt::test::ReadText(valid);
    const size_t at = bytes.find("verdict of");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'V';
    const fs::path altered = home_ / "altered.txt.qvt";
    qvt::test::WriteFile(altered, bytes);
    for (const char* answers : {README_ANSWERS, SIGN_VERIFY_ANSWERS}) {
        for (const auto& [file, status] : {std::pair{valid, 0}, std::pair{altered, 4}}) {
            SCOPED_TRACE(std::string(answers) + " " + file.string());
            const ToolResult run = qvt::test::RunTool(
                {QVT_SHELL, "--answers", answers, "invoke", "Verify", file.string()});
            EXPECT_EQ(run.exitCode, status) << run.output << run.errors;
        }
        // The signer's status cannot be had: validity unknown. A container not verified
        // before, whose status no earlier verification stored.
        SCOPED_TRACE(std::string(answers) + " unknown");
        const fs::path fresh = home_ / (fs::path(answers).stem().string() + ".txt");
        qvt::test::WriteFile(fresh, "The verdict of an unknown status\n");
        const fs::path unanswered = Signed(fresh, "Good Signer");
        authority_->Service().SetAnswering(false);
        const ToolResult unknown = qvt::test::RunTool(
            {QVT_SHELL, "--answers", answers, "invoke", "Verify", unanswered.string()});
        authority_->Service().SetAnswering(true);
        EXPECT_EQ(unknown.exitCode, 4) << unknown.output << unknown.errors;
    }
}

// A verification whose own components cannot be had (as while an install replaces them)
// judges nothing: the file's signature is not called invalid, the run fails with the reason.
TEST_F(ShellVerdictTest, AVerifierThatCannotRunGivesNoVerdict) {
    const fs::path data = home_ / "components.txt";
    qvt::test::WriteFile(data, "Verified while the verifiers are away\n");
    const fs::path verified = Signed(data, "Good Signer");
    ASSERT_EQ(Verify(verified).exitCode, 0);
    for (const char* server : {KQVERF_SERVER, VQVERF_SERVER}) {
        ASSERT_EQ(qvt::test::CallServerExport(server, "DllUnregisterServer"), S_OK) << server;
    }
    const ToolResult run = Verify(verified);
    EXPECT_EQ(run.exitCode, 3) << run.output << run.errors;
    EXPECT_EQ(run.output.find("a signature is not valid"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("class is not registered"), std::string::npos) << run.output;
    for (const char* server : {KQVERF_SERVER, VQVERF_SERVER}) {
        ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
    }
    EXPECT_EQ(Verify(verified).exitCode, 0);
}

// The signer's key usage, whatever the certificate's status: a signature by a certificate of
// the authority whose key usage or extended key usage names another purpose than signing is
// invalid ("Decrypt/Verify" ends with 4), one without those extensions or with a signing
// purpose valid (0). The signers are the CryptoAPI family's, which a machine configured to
// offer keys of every usage for signing lists, so that the verifiers' rule is the one tested.
class ShellSignerUsageTest : public ShellVerdictTest {
protected:
    void SetUp() override {
        ShellVerdictTest::SetUp();
        if (HasFatalFailure()) return;
        for (const char* server : {VQSIGN_SERVER, VQVERF_SERVER}) {
            ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
        }
        qvt::win::RegKey product;
        ASSERT_EQ(product.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\quenda QVT",
                                 KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(product.WriteDword("SigningKeyUsage", 0xFF), ERROR_SUCCESS);
    }
};

TEST_F(ShellSignerUsageTest, OnlyASignerWhoseCertificateMaySignIsValid) {
    const struct {
        const char* name;
        const char* usage;  // the certificate's extension lines
        int status;
    } cases[] = {
        {"No Extensions", "", 0},
        {"Digital Signature", "keyUsage = critical, digitalSignature", 0},
        {"Non Repudiation", "keyUsage = critical, nonRepudiation", 0},
        {"Key Encipherment", "keyUsage = critical, keyEncipherment", 4},
        {"Authority Key", "basicConstraints = critical, CA:TRUE\nkeyUsage = keyCertSign, cRLSign",
         4},
        {"Server Auth", "keyUsage = digitalSignature\nextendedKeyUsage = serverAuth", 4},
        {"Email Protection", "keyUsage = digitalSignature\nextendedKeyUsage = emailProtection", 0},
        {"Any Purpose", "extendedKeyUsage = serverAuth, anyExtendedKeyUsage", 0},
    };
    const int64_t now = std::time(nullptr);
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = root_.Path() / ("usage" + std::to_string(index));
        authority_->Service().Pki().IssueSigner(folder, c.name, now - qvt::test::kDay,
                                                now + 30 * qvt::test::kDay, c.usage);
        const std::string container = "usage " + std::to_string(index++);
        qvt::test::InstallCapiSigner(folder, container.c_str());
        const fs::path data = home_ / (container + ".txt");
        qvt::test::WriteFile(data, std::string("Signed by ") + c.name + "\n");
        const fs::path signedFile = Signed(data, c.name);
        const ToolResult run = Verify(signedFile);
        EXPECT_EQ(run.exitCode, c.status) << run.output << run.errors;
        // The result list gives the reason in words.
        EXPECT_EQ(run.output.find("The signer's certificate is not allowed to sign.") !=
                      std::string::npos,
                  c.status != 0)
            << run.output;
    }
}

// A signer under an issuing authority kept to other purposes than signing documents (an
// extendedKeyUsage of serverAuth alone, critical or not), whatever the signer's own usage, is
// not trusted: "Decrypt/Verify" ends with 4 and says so. Under an authority that names e-mail
// protection it is trusted. The authorities are among the user's CA certificates. (Signers
// under a TLS authority were trusted: with the default validation they verified valid.)
TEST_F(ShellSignerUsageTest, ASignerUnderAnAuthorityForOtherPurposesIsNotTrusted) {
    const int64_t now = std::time(nullptr);
    int index = 0;
    for (const qvt::test::AuthorityPurpose& c : qvt::test::kAuthorityPurposes) {
        SCOPED_TRACE(c.signer);
        const std::string prefix = "shellpurposes" + std::to_string(index++);
        const fs::path folder = root_.Path() / prefix;
        qvt::test::TestPki& pki = authority_->Service().Pki();
        const int64_t from = now - qvt::test::kDay;
        qvt::test::InstallCapiAuthority(
            pki.IssueUnderAuthority(c, prefix, folder, from, now + 30 * qvt::test::kDay).der);
        qvt::test::InstallCapiSigner(folder, prefix.c_str());
        const fs::path data = home_ / (prefix + ".txt");
        qvt::test::WriteFile(data, std::string("Signed by ") + c.signer + "\n");
        const ToolResult run = Verify(Signed(data, c.signer));
        const bool untrusted =
            run.output.find("Signer's certificate is not trusted.") != std::string::npos;
        EXPECT_EQ(untrusted, !c.trusted) << run.output << run.errors;
        if (!c.trusted) EXPECT_EQ(run.exitCode, 4) << run.output << run.errors;
    }
}

// A signer whose certificate expired after it signed, with no time stamp to prove when: the
// container is not valid (4), and the reason says that the certificate expired, and when.
TEST_F(ShellSignerUsageTest, ASignerWhoseCertificateExpiredIsSaidToHaveExpiredAndWhen) {
    const int64_t now = std::time(nullptr);
    const int64_t lifetime = 12;
    const fs::path folder = root_.Path() / "short";
    authority_->Service().Pki().IssueSigner(folder, "Short Lived", now - qvt::test::kDay,
                                            now + lifetime);
    qvt::test::InstallCapiSigner(folder, "short lived");
    const fs::path data = home_ / "short.txt";
    qvt::test::WriteFile(data, "Signed for a short while\n");
    const fs::path signedFile = Signed(data, "Short Lived");
    while (std::time(nullptr) <= now + lifetime)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const ToolResult run = Verify(signedFile);
    EXPECT_EQ(run.exitCode, 4) << run.output << run.errors;
    char ended[32];
    const auto end = static_cast<std::time_t>(now + lifetime);
    std::tm utc{};
    gmtime_r(&end, &utc);
    std::strftime(ended, sizeof ended, "%Y-%m-%d %H:%M:%S UTC", &utc);
    EXPECT_NE(run.output.find("The signer's certificate expired on " + std::string(ended) + "."),
              std::string::npos)
        << run.output;
}

// A signing over an existing container killed at each step that changes the folder (before each
// rename or removal of a file of the container's name): the container afterwards is the old one
// or the whole new one, and the next run leaves no copy of it behind.
TEST_F(ShellHostTest, AKilledSigningLeavesTheOldContainerOrACompleteNewOne) {
    fs::create_directories(home_);
    const fs::path data = home_ / "big.bin";
    qvt::test::WriteFile(data, std::string(size_t{256} * 1024, 'd'));
    const fs::path container = home_ / "big.bin.qvt";
    const fs::path answers = OverwritingAnswers();
    const ToolResult made = Shell({"invoke", "Sign", data.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
    const std::string old = qvt::test::ReadText(container);
    const auto touchesContainer = [&](const qvt::test::TracedCall& call) {
        uint64_t name = 0;
        switch (call.number) {
            case SYS_renameat:
            case SYS_renameat2:
            case SYS_unlinkat:
                name = call.args[1];
                break;
            case SYS_rename:
            case SYS_unlink:
                name = call.args[0];
                break;
            default:
                return false;
        }
        return qvt::test::TracedText(call.pid, name).find("big.bin.qvt") != std::string::npos;
    };
    int killAt = 1;
    for (;; ++killAt) {
        SCOPED_TRACE(killAt);
        ASSERT_LE(killAt, 12) << "the signing changes the folder more than 12 times";
        qvt::test::WriteFile(container, old);
        int steps = 0;
        int exitCode = -1;
        const qvt::test::TracedEnd end = qvt::test::RunKilledBefore(
            {QVT_SHELL, "--answers", answers.string(), "invoke", "Sign", data.string()},
            [&](const qvt::test::TracedCall& call) {
                return touchesContainer(call) && ++steps == killAt;
            },
            &exitCode);
        if (end == qvt::test::TracedEnd::NotTraceable) GTEST_SKIP() << "no ptrace here";
        if (end == qvt::test::TracedEnd::Finished) {
            ASSERT_EQ(exitCode, 0);
            break;
        }
        ASSERT_TRUE(fs::exists(container)) << "no container";
        const std::string now = qvt::test::ReadText(container);
        if (now == old) continue;
        EXPECT_GT(now.size(), fs::file_size(data)) << "a container without the data";
        EXPECT_TRUE(Verifies(container));
    }
    EXPECT_GT(killAt, 1) << "no kill was tried";
    // The finished run was the next one after the kills: nothing of theirs is left.
    EXPECT_EQ(HiddenFiles(home_), std::vector<std::string>{});
    EXPECT_TRUE(Verifies(container));
}

// Runs that each add a signature to one container at the same moment take turns: every run
// that reports success left its signature, and every signature verifies.
TEST_F(ShellHostTest, SignaturesAddedAtTheSameTimeAreAllKept) {
    constexpr int kRuns = 8;
    fs::create_directories(home_);
    const fs::path data = home_ / "x.txt";
    qvt::test::WriteFile(data, "Signed by many\n");
    const fs::path container = home_ / "x.txt.qvt";
    const ToolResult made = Shell({"invoke", "Sign", data.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
    std::vector<ToolResult> runs(kRuns);
    std::vector<std::thread> threads;
    threads.reserve(runs.size());
    for (ToolResult& run : runs) {
        threads.emplace_back([&] { run = Shell({"invoke", "Sign", container.string()}); });
    }
    for (std::thread& thread : threads) thread.join();
    int succeeded = 0;
    for (const ToolResult& run : runs) {
        EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
        if (run.exitCode == 0 && run.output.find(kSigned) != std::string::npos) ++succeeded;
    }
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    EXPECT_EQ(SignatureCount(container), 1 + succeeded);
    CoUninitialize();
    EXPECT_EQ(succeeded, kRuns);
    EXPECT_TRUE(Verifies(container));
    EXPECT_EQ(HiddenFiles(home_), std::vector<std::string>{});
}

// A run that cannot take its turn with the container within the wait says so and leaves the
// container as it was.
TEST_F(ShellHostTest, ASigningThatCannotTakeItsTurnChangesNothing) {
    fs::create_directories(home_);
    const fs::path data = home_ / "held.txt";
    qvt::test::WriteFile(data, "Held by another writer\n");
    const fs::path container = home_ / "held.txt.qvt";
    const ToolResult made = Shell({"invoke", "Sign", data.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
    const std::string before = qvt::test::ReadText(container);
    qvt::win::WriterLock other;
    ASSERT_EQ(other.Acquire(container.string(), std::chrono::milliseconds(0)), ERROR_SUCCESS);
    qvt::test::ScopedEnv wait("QVT_WRITER_LOCK_WAIT", "0");
    const ToolResult run = Shell({"invoke", "Sign", container.string()});
    EXPECT_EQ(run.output.find(kSigned), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(container.string() + "  =>  Device or resource busy\n"),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(qvt::test::ReadText(container) == before);
    EXPECT_EQ(HiddenFiles(home_), std::vector<std::string>{});
}

constexpr char kSigningOperation[] = "1.3.6.1.4.1.32473.0.0.2.0.1.2";
constexpr char kEncryptionOperation[] = "1.3.6.1.4.1.32473.0.0.2.0.1.3";

// A policy that refuses every operation of its kind (signing unless told: its statement's one
// conditional is not allowed), built with the policy library and signed (CMS, detached) by a
// self-signed administrator of its own, written into `folder` as "refusing.pol".
fs::path RefusingPolicy(const fs::path& folder, const char* operation = kSigningOperation) {
    POLICY_HANDLE signing = 0, rule = 0, conditional = 0;
    EXPECT_EQ(POLICY_CreateStmt(0, operation, 0, nullptr, &signing), 0);
    EXPECT_EQ(POLICY_CreateRule(signing, nullptr, "Nothing is done here", 0, 0, nullptr, &rule), 0);
    EXPECT_EQ(POLICY_CreateOpInfoConditional(rule, nullptr, nullptr, false, 0, nullptr, false,
                                             nullptr, 0, nullptr, &conditional),
              0);
    const fs::path key = qvt::test::CachedKey("policy admin");
    const fs::path admin = folder / "refusing-admin.pem";
    qvt::test::OpensslExpectingSuccess({"req", "-x509", "-key", key.string(), "-days", "30",
                                        "-subj", "/CN=Policy Admin", "-out", admin.string()});
    fs::path file = folder / "refusing.pol";
    qvt::test::WriteFile(file,
                         policytest::SignedPolicy(signing, admin, key, folder, "No signatures"));
    return file;
}

// A batch goes on past a file whose policy refuses the encryption, the first one included:
// the other files are encrypted, the report names each refused file with the reason, the
// refused one stays as it was, and the run ends with 3.
TEST_F(ShellHostTest, ABatchGoesOnPastAPolicyRefusalAndNamesEachRefusedFile) {
    fs::create_directories(home_);
    const fs::path agreement = home_ / "agreement.txt";
    qvt::test::WriteFile(agreement, "The agreement\n");
    const fs::path refused = home_ / "refused.qvt";
    MakeContainerUnderPolicy(refused, "Agreement", agreement,
                             RefusingPolicy(root_.Path(), kEncryptionOperation).string(), true);
    if (HasFatalFailure()) return;
    const fs::path notes = home_ / "notes.txt";
    qvt::test::WriteFile(notes, "Free to encrypt\n");
    const fs::path free = home_ / "free.qvt";
    MakeContainerUnderPolicy(free, "Notes", notes, "", true);
    if (HasFatalFailure()) return;
    const std::string refusedBefore = qvt::test::ReadText(refused);
    ASSERT_NE(qvt::test::ReadText(free).find("Free to encrypt"), std::string::npos);
    const fs::path answers = root_.Path() / "encrypt.answers";
    qvt::test::WriteFile(answers, EncryptAnswers());
    const ToolResult run = qvt::test::RunTool({QVT_SHELL, "--answers", answers.string(), "invoke",
                                               "Encrypt", refused.string(), free.string()});
    EXPECT_EQ(run.exitCode, 3) << run.output << run.errors;
    EXPECT_NE(run.output.find(refused.string() + "  =>  "), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(free.string() + "  =>  "), std::string::npos) << run.output;
    EXPECT_TRUE(qvt::test::ReadText(refused) == refusedBefore);
    EXPECT_EQ(qvt::test::ReadText(free).find("Free to encrypt"), std::string::npos);
    EXPECT_EQ(HiddenFiles(home_), std::vector<std::string>{});
}

// Every command that did not do its work ends with 3 and says why on standard error, its
// answer line the failure's code; a cancelled one ends with 11. The boxes that show the
// failure are answered, as a person would answer them.
TEST_F(ShellHostTest, ACommandThatFailsEndsWithItsStatusAndWords) {
    // The time-stamp component, as the install registers it.
    ASSERT_EQ(qvt::test::RegisterServer(QVTTIMESTAMP_SERVER), S_OK);
    fs::create_directories(home_);
    const fs::path letter = home_ / "letter.txt";
    qvt::test::WriteFile(letter, std::string(size_t{256} * 1024, 'l'));
    const fs::path container = home_ / "letter.txt.qvt";
    ASSERT_EQ(Shell({"invoke", "Sign", letter.string()}).exitCode, 0);
    const fs::path answers = root_.Path() / "failures.answers";
    qvt::test::WriteFile(answers, qvt::test::ReadText(SIGN_VERIFY_ANSWERS) +
                                      "300 = click 1\n"
                                      "msgbox \"delete the original file\" = 7\n"
                                      "msgbox \"\" = 1\n");
    const fs::path cancelling = root_.Path() / "cancel.answers";
    qvt::test::WriteFile(cancelling, "243 = click 2\nmsgbox \"\" = 1\n");
    // A container under a policy that asks for a time stamp before every signature, with no
    // time-stamping authority set.
    const fs::path agreement = home_ / "agreement.txt";
    qvt::test::WriteFile(agreement, "The agreement\n");
    const fs::path underPolicy = home_ / "agreement.qvt";
    MakeContainerUnderPolicy(underPolicy, "Agreement", agreement, EXAMPLE_POLICY, false);
    if (HasFatalFailure()) return;
    // A container under a policy that allows no signing.
    const fs::path refused = home_ / "refused.qvt";
    MakeContainerUnderPolicy(refused, "Agreement", agreement, RefusingPolicy(root_.Path()).string(),
                             false);
    if (HasFatalFailure()) return;
    // A credential of the CryptoAPI family whose key is not its certificate's: the key in its
    // container is another than the one the certificate was made for.
    ASSERT_EQ(qvt::test::RegisterServer(VQSIGN_SERVER), S_OK);
    const fs::path mismatched = root_.Path() / "mismatched";
    fs::create_directories(mismatched);
    qvt::test::OpensslExpectingSuccess(
        {"req", "-x509", "-key", qvt::test::CachedKey("mismatched signer").string(), "-out",
         (mismatched / "signer.pem").string(), "-days", "30", "-subj", "/CN=Mismatched Signer"});
    fs::copy_file(qvt::test::CachedKey("another key"), mismatched / "signer.key");
    qvt::test::InstallCapiSigner(mismatched, "mismatched");
    const fs::path choosing = root_.Path() / "mismatched.answers";
    qvt::test::WriteFile(choosing,
                         "243 = selectRow 1049 \"Mismatched Signer\", click 1\n245 = click 1\n"
                         "130 = click 1\nmsgbox \"\" = 1\n");
    const fs::path unsignable = home_ / "unsignable.txt";
    qvt::test::WriteFile(unsignable, "Never signed\n");
    const fs::path cancelled = home_ / "cancelled.txt";
    qvt::test::WriteFile(cancelled, "Never signed\n");
    const fs::path empty = home_ / "empty.txt";
    qvt::test::WriteFile(empty, "");
    // Each mailing command works on a file of its own (a second would be asked whether to
    // overwrite the first one's container).
    std::vector<fs::path> mailed;
    for (const char* name : {"signed-mail.txt", "encrypted-mail.txt", "both-mail.txt"}) {
        mailed.push_back(home_ / name);
        qvt::test::WriteFile(mailed.back(), "Mailed\n");
    }
    const fs::path failingComposer = root_.Path() / "failing-composer";
    qvt::test::WriteFile(failingComposer, "#!/bin/sh\nexit 1\n");
    fs::permissions(failingComposer, fs::perms::owner_all);

    enum class Setting { None, Busy, FullDisk, FailingComposer, NoComposer };
    const struct {
        const char* what;
        std::vector<std::string> command;
        Setting setting;
        const fs::path* rules;
        int status;
        const char* words;  // on standard error
    } cases[] = {
        // No one, not even the superuser, makes a file in /proc.
        {"a read-only folder",
         {"invoke", "Sign", "/proc/version"},
         Setting::None,
         &answers,
         3,
         "Sign failed: the folder is read-only"},
        {"an empty file",
         {"invoke", "Sign", empty.string()},
         Setting::None,
         &answers,
         3,
         "no data attached"},
        {"a writer that waits in vain",
         {"invoke", "Sign", container.string()},
         Setting::Busy,
         &answers,
         3,
         "Device or resource busy"},
        {"a full disk",
         {"invoke", "Sign", container.string()},
         Setting::FullDisk,
         &answers,
         3,
         "Sign failed: No space left on device"},
        {"a policy's time stamp, no authority set",
         {"invoke", "Sign", underPolicy.string()},
         Setting::None,
         &answers,
         3,
         "Sign failed: Error opening provider."},
        {"a policy that refuses the signing",
         {"invoke", "Sign", refused.string()},
         Setting::None,
         &answers,
         3,
         "Sign failed: Failure in Policy Enforcement while evaluating statement based policies. "
         "at least one of the operations with the parameters chosen is not allowed by the "
         "attached policy."},
        {"a credential that cannot sign",
         {"invoke", "Sign", unsignable.string()},
         Setting::None,
         &choosing,
         3,
         "Sign failed: General failure."},
        {"SignAndSend, the composer failed",
         {"invoke", "SignAndSend", mailed[0].string()},
         Setting::FailingComposer,
         &answers,
         3,
         "SignAndSend failed: "},
        {"EncryptAndSend, no composer",
         {"invoke", "EncryptAndSend", mailed[1].string()},
         Setting::NoComposer,
         &answers,
         3,
         "EncryptAndSend failed: "},
        {"SignAndEncryptAndSend, no composer",
         {"invoke", "SignAndEncryptAndSend", mailed[2].string()},
         Setting::NoComposer,
         &answers,
         3,
         "SignAndEncryptAndSend failed: "},
        {"the signing wizard cancelled",
         {"invoke", "Sign", cancelled.string()},
         Setting::None,
         &cancelling,
         11,
         "Sign was cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = qvt::test::ReadText(container);
        qvt::win::RegKey mail;
        ASSERT_EQ(mail.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\quenda QVT\\Mail",
                              KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        const std::string composer =
            c.setting == Setting::FailingComposer ? failingComposer.string()
            : c.setting == Setting::NoComposer    ? (root_.Path() / "no-composer").string()
                                                  : std::string();
        ASSERT_EQ(mail.WriteString("Program", composer.c_str()), ERROR_SUCCESS);
        std::vector<std::string> argv{QVT_SHELL, "--answers", c.rules->string()};
        argv.insert(argv.end(), c.command.begin(), c.command.end());
        ToolResult run;
        qvt::win::WriterLock other;
        const qvt::test::ScopedEnv wait("QVT_WRITER_LOCK_WAIT", "0");
        if (c.setting == Setting::Busy) {
            ASSERT_EQ(other.Acquire(container.string(), std::chrono::milliseconds(0)),
                      ERROR_SUCCESS);
        }
        if (c.setting == Setting::FullDisk) {
            // Room for the container as it is, not for one more signature.
            const qvt::test::FileSizeLimit full(fs::file_size(container) + 16);
            run = qvt::test::RunTool(argv);
        } else {
            run = qvt::test::RunTool(argv);
        }
        EXPECT_EQ(run.exitCode, c.status) << run.output << run.errors;
        EXPECT_NE(run.errors.find(c.words), std::string::npos) << run.output << run.errors;
        EXPECT_EQ(run.output.find("answer 0x00000000"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("answer 0x8"), std::string::npos) << run.output;
        EXPECT_TRUE(qvt::test::ReadText(container) == before);
        EXPECT_EQ(HiddenFiles(home_), std::vector<std::string>{});
    }
    // No container holds a signature that its certificate cannot verify.
    EXPECT_FALSE(fs::exists(unsignable.string() + ".qvt"));
}

}  // namespace
