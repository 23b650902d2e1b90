// qvt-credential as its users run it, in a system root with the software token listed and
// the credential control and the token's certificate utility registered: the credential it
// makes is read back by openssl and pkcs11-tool, listed again by the program, and signs a
// container through the signing control that then verifies it as valid; the refusals leave
// no credential behind, the password reaches no log line, and typed entries are not echoed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/TokenTestSupport.h"
#include "testing/Tool.h"
#include "win/paths.h"
#include "win/profile.h"
#include "win/reg_key.h"
#include "win/sync.h"

namespace {

namespace fs = std::filesystem;
using qvt::test::ToolOptions;
using qvt::test::ToolResult;

constexpr char kSubject[] = "CN=Ann Lee;O=Acme;C=IN;";
constexpr char kPassword[] = "Ann-Secret-71";
constexpr char kFirstPrompt[] = "Password for the new credential: ";
constexpr char kSecondPrompt[] = "The same password again: ";

// The system's own settings key, where the logger finds its level and file.
constexpr char kSettingsKey[] = "SOFTWARE\\Quenda Technologies\\Quenda QVT";
constexpr char kValidationKey[] = "Software\\Quenda Technologies\\quenda QVT\\QVT Validation";

std::string Line(const std::string& text, std::string_view start) {
    const size_t at = text.find(start);
    if (at == std::string::npos) return {};
    return text.substr(at, text.find('\n', at) - at);
}

// How the software token is found by a run.
enum class Token {
    Listed,      // in the provider registry
    NotListed,   // missing there
    StoreTaken,  // listed, but a file stands where it keeps its credentials
};

// A fresh system root in which a credential can be made: the software token as asked, the
// control and the token's providers registered, and the log at its highest level in a file of
// the root.
class CredentialRoot {
public:
    explicit CredentialRoot(Token token = Token::Listed) {
        static qvt::test::RegistryTemplate servers;
        servers.Apply([] {
            for (const char* server : {KQWBUTIL_SERVER, KQSIGN_SERVER, KQVERF_SERVER, KQENCR_SERVER,
                                       KQDECR_SERVER, VQCREDS_MODULE}) {
                ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
            }
        });
        if (token != Token::NotListed) {
            qvt::test::RegisterVendors({qvt::test::SoftTokenVendor()});
        }
        if (token == Token::StoreTaken) qvt::test::WriteFile(Path() / "softtoken", "a file");
        qvt::win::RegKey settings;
        EXPECT_EQ(settings.Create(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        EXPECT_EQ(settings.WriteDword("LogLevel", 0xFFFFFFFF), ERROR_SUCCESS);
        EXPECT_EQ(settings.WriteString("LogFile", Log().string()), ERROR_SUCCESS);
    }

    fs::path Path() const { return root_.Path(); }
    fs::path Log() const { return root_.Path() / "qvtlog.txt"; }
    // The user's credential folder, as the policy selection server finds it.
    fs::path CredentialFolder() const {
        HANDLE token = nullptr;
        EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
        char profile[MAX_PATH] = {};
        DWORD size = sizeof profile;
        EXPECT_TRUE(GetUserProfileDirectory(token, profile, &size));
        CloseHandle(token);
        return qvt::win::MapPath(std::string(profile) + "\\QVT Credentials");
    }
    std::set<std::string> Credentials() const {
        std::set<std::string> names;
        if (!fs::is_directory(CredentialFolder())) return names;
        for (const auto& entry : fs::directory_iterator(CredentialFolder())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

private:
    qvt::test::ComSystemRoot root_;
};

ToolResult Program(std::vector<std::string> arguments, const std::string& input = {}) {
    arguments.insert(arguments.begin(), QVT_CREDENTIAL);
    return qvt::test::RunTool(arguments, ToolOptions().Feed(input));
}

// The program on a terminal of its own, typing each entry once its prompt is shown; what the
// terminal showed is the output.
ToolResult OnTerminal(std::vector<std::string> arguments, const std::vector<std::string>& typed) {
    arguments.insert(arguments.begin(), QVT_CREDENTIAL);
    const char* prompts[] = {kFirstPrompt, kSecondPrompt};
    std::vector<qvt::test::TerminalAnswer> answers;
    for (size_t i = 0; i < typed.size() && i < std::size(prompts); ++i) {
        answers.push_back({prompts[i], typed[i]});
    }
    return qvt::test::RunToolOnTerminal(arguments, answers);
}

// pkcs11-tool on the software token. A program that is not built with the sanitizers loads
// the sanitized module only with their runtime preloaded.
ToolResult Pkcs11Tool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"pkcs11-tool", "--module", SOFTTOKEN_MODULE});
    std::optional<qvt::test::ScopedEnv> preload, options;
    if (std::string_view(SANITIZER_PRELOAD).size() > 0) {
        preload.emplace("LD_PRELOAD", SANITIZER_PRELOAD);
        options.emplace("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0");
    }
    return qvt::test::RunTool(arguments);
}

// ---- A credential made once, read back and used ------------------------------------------

class NewCredentialTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        root_.emplace();
        made_ = Program({"new", kSubject, "--password-stdin"}, std::string(kPassword) + "\n");
    }
    static void TearDownTestSuite() { root_.reset(); }

protected:
    void SetUp() override {
        ASSERT_EQ(made_.exitCode, 0) << made_.errors;
        file_ = root_->CredentialFolder() / "Ann Lee.eid";
        ASSERT_TRUE(fs::exists(file_)) << made_.output;
    }

    ToolResult Openssl(std::vector<std::string> arguments) {
        return qvt::test::OpensslExpectingSuccess(std::move(arguments),
                                                  ToolOptions().In(root_->Path()));
    }
    // The credential's certificate as a PEM and a DER file of the root.
    void ExportCertificate() {
        Openssl({"pkcs12", "-legacy", "-in", file_.string(), "-passin",
                 std::string("pass:") + kPassword, "-nokeys", "-clcerts", "-out", "cert.pem"});
        Openssl({"x509", "-in", "cert.pem", "-outform", "DER", "-out", "cert.der"});
    }

    static inline std::optional<CredentialRoot> root_;
    static inline ToolResult made_;
    fs::path file_;
};

TEST_F(NewCredentialTest, IsAPasswordProtectedFileOfTheSubjectsKeyKeptOnTheToken) {
    EXPECT_EQ(root_->Credentials(), (std::set<std::string>{"Ann Lee.eid"}));
    EXPECT_EQ(Line(made_.output, "file="), "file=" + file_.string()) << made_.output;
    EXPECT_NE(made_.output.find("Imported into the software token (slot 2)\n"), std::string::npos);

    ExportCertificate();
    const std::string subject = Openssl({"x509", "-in", "cert.pem", "-noout", "-subject"}).output;
    EXPECT_EQ(subject, "subject=CN = Ann Lee, O = Acme, C = IN\n");
    EXPECT_EQ(Line(made_.output, "subject="), "subject=CN = Ann Lee, O = Acme, C = IN");
    Openssl({"pkcs12", "-legacy", "-in", file_.string(), "-passin",
             std::string("pass:") + kPassword, "-nocerts", "-nodes", "-out", "key.pem"});
    EXPECT_EQ(Openssl({"rsa", "-in", "key.pem", "-check", "-noout"}).output, "RSA key ok\n");
    EXPECT_NE(
        Openssl({"rsa", "-in", "key.pem", "-noout", "-text"}).output.find("Private-Key: (2048 bit"),
        std::string::npos);

    // Kept by the token: another process finds the certificate and, logged in with the
    // credential's password, its private key.
    const ToolResult objects = Pkcs11Tool({"--slot", "2", "--login", "--pin", kPassword, "-O"});
    ASSERT_EQ(objects.exitCode, 0) << objects.errors;
    EXPECT_NE(objects.output.find("Certificate Object; type = X.509 cert"), std::string::npos)
        << objects.output;
    EXPECT_NE(objects.output.find("Private Key Object; RSA"), std::string::npos);

    // The program and openssl print the same fingerprint, after making and when listing.
    const std::string fingerprint =
        Openssl({"x509", "-in", "cert.pem", "-noout", "-fingerprint", "-sha1"}).output;
    ASSERT_FALSE(fingerprint.empty());
    EXPECT_EQ(Line(made_.output, "sha1 Fingerprint=") + "\n", fingerprint);
    const ToolResult listed = Program({"list"});
    ASSERT_EQ(listed.exitCode, 0) << listed.errors;
    EXPECT_EQ(listed.output, "subject=CN = Ann Lee, O = Acme, C = IN\n" + fingerprint);

    // At the highest level the log has lines of the run, none with the password.
    const std::string log = qvt::test::ReadText(root_->Log());
    EXPECT_NE(log.find("qvt-credential"), std::string::npos);
    EXPECT_EQ(log.find(kPassword), std::string::npos);
}

// The credential signs through the signing control as a host drives it, silently with its
// certificate preset, the token asking for the password of the credential another process
// kept; the verification validates the self-issued certificate with the token's credentials.
TEST_F(NewCredentialTest, SignsAContainerThatVerifiesAsValid) {
    for (const char* server : {QVTFF_SERVER, VQCERTVAL_SERVER, QVTPOLENF_SERVER, ZULBNR_SERVER,
                               ZULBPSUI_SERVER, ZEDIVAZ_SERVER}) {
        ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
    }
    qvt::win::RegKey validation;
    ASSERT_EQ(validation.Create(HKEY_LOCAL_MACHINE, kValidationKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(validation.WriteString("KQPINVSP", KQPINVSP_PROVIDER), ERROR_SUCCESS);
    ExportCertificate();
    qvt::test::WriteFile(root_->Path() / "deed.txt", "The deed, signed with Ann's credential.");
    qvt::test::WriteFile(root_->Path() / "sign.js", R"(
var folder = host.args[0];
var data = folder + "/deed.txt", container = folder + "/deed.qvt";
var description = {value: ""};
new ActiveXObject("CommonAPI.Common.1").CreateQVTFile2(container, "Deed", data, 0, "", 0,
                                                        description);
ui.on(201).type(201, host.args[1]).click(1);
var signing = new ActiveXObject("DIDOV.didovCtrl.1");
signing.setSilentMode(true);
signing.setKeyCert({value: host.readBytes(folder + "/cert.der")});
var signed = signing.signQVTFile(container, data, "Deed", description, -0x80000000);
signing.clearState();
signing.setSilentMode(true);
var verified = signing.verifyQVTFile(container, "", "", description);
host.echo("signed: 0x" + (signed >>> 0).toString(16));
host.echo("verified: 0x" + (verified >>> 0).toString(16));
host.echo("signer: " + signing.getSignerName(0));
)");
    const std::vector<std::string> argv{QVT_SCRIPT,
                                        "--ui",
                                        "scripted",
                                        (root_->Path() / "sign.js").string(),
                                        root_->Path().string(),
                                        kPassword};
    const ToolResult run = qvt::test::RunTool(argv);
    ASSERT_EQ(run.exitCode, 0) << qvt::test::Describe(argv, run);
    EXPECT_EQ(run.output, "signed: 0x0\nverified: 0x46804\nsigner: Ann Lee\n");
}

// ---- Refusals ---------------------------------------------------------------------------

// What the user's profile folder holds before the run.
enum class Before {
    Nothing,
    FileOfTheName,     // "QVT Credentials/Ann Lee.eid"
    FileForTheFolder,  // a file named "QVT Credentials"
};

struct RefusalCase {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> input;  // standard input; none: typed on a terminal
    std::vector<std::string> typed;
    int exitCode;
    std::set<std::string> credentials;  // the credential folder afterwards
    Token token = Token::Listed;
    Before before = Before::Nothing;
    const char* complaint = "";  // part of what standard error says
    uint64_t sizeLimit = 0;      // bytes a file the run writes may grow to, when not 0
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, LeavesNoCredentialOfItsOwnBehind) {
    const RefusalCase& c = GetParam();
    const CredentialRoot root(c.token);
    const std::string before = "an older file of the same name";
    const fs::path older = root.CredentialFolder() / "Ann Lee.eid";
    if (c.before == Before::FileOfTheName) {
        fs::create_directories(root.CredentialFolder());
        qvt::test::WriteFile(older, before);
    } else if (c.before == Before::FileForTheFolder) {
        fs::create_directories(root.CredentialFolder().parent_path());
        qvt::test::WriteFile(root.CredentialFolder(), before);
    }
    std::optional<qvt::test::FileSizeLimit> limit;
    if (c.sizeLimit != 0) limit.emplace(c.sizeLimit);
    const ToolResult run =
        c.input ? Program(c.arguments, *c.input) : OnTerminal(c.arguments, c.typed);
    limit.reset();
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output << run.errors;
    EXPECT_NE((run.output + run.errors).find(c.complaint), std::string::npos)
        << run.output << run.errors;
    EXPECT_EQ(root.Credentials(), c.credentials);
    if (c.before == Before::FileOfTheName) {
        EXPECT_EQ(qvt::test::ReadText(older), before);
    }
    // Nor is the control's temporary credential ("Zul....tmp") left.
    for (const auto& entry : fs::directory_iterator(qvt::win::TempFolder())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("Zul")) << entry.path();
    }
    // Not shown on the terminal, nor written in the log.
    for (const std::string& typed : c.typed) {
        EXPECT_EQ(run.output.find(typed), std::string::npos) << run.output;
    }
    if (fs::exists(root.Log())) {
        EXPECT_EQ(qvt::test::ReadText(root.Log()).find(kPassword), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusalTest,
    ::testing::Values(
        RefusalCase{"EmptyPassword", {"new", kSubject, "--password-stdin"}, "\n", {}, 2, {}},
        RefusalCase{"TwoDifferentEntries",
                    {"new", kSubject},
                    std::nullopt,
                    {kPassword, "Ann-Secret-17"},
                    2,
                    {}},
        // Without its ';' the pair fills no field: there is no common name to make a key for.
        RefusalCase{"SubjectWithoutSemicolon",
                    {"new", "CN=Ann Lee", "--password-stdin"},
                    std::string(kPassword) + "\n",
                    {},
                    1,
                    {}},
        // A common name of blanks names nobody (its file would sort first as " .eid").
        RefusalCase{"BlankCommonName",
                    {"new", "CN= ;O=Acme;", "--password-stdin"},
                    std::string(kPassword) + "\n",
                    {},
                    1,
                    {},
                    Token::Listed,
                    Before::Nothing,
                    "the subject gives no common name"},
        // A field the subject cannot hold is named, not dropped.
        RefusalCase{"UnknownFieldOfTheSubject",
                    {"new", "CN=Ann Lee;ZZ=1;", "--password-stdin"},
                    std::string(kPassword) + "\n",
                    {},
                    1,
                    {},
                    Token::Listed,
                    Before::Nothing,
                    "the subject's field \"ZZ\" is not one"},
        // A file name that names a folder too is refused with the reason.
        RefusalCase{"FileNameWithAFolder",
                    {"new", kSubject, "--file", "../x.eid", "--password-stdin"},
                    std::string(kPassword) + "\n",
                    {},
                    1,
                    {},
                    Token::Listed,
                    Before::Nothing,
                    "--file takes a file name in the credential folder"},
        RefusalCase{"PasswordOnTheCommandLine",
                    {"new", kSubject, "--password", kPassword},
                    std::string(),
                    {},
                    1,
                    {}},
        // A common name that would make a hidden file (or climb folders) makes a visible one
        // in the credential folder.
        RefusalCase{"NameOfAHiddenFile",
                    {"new", "CN=../../etc;", "--password-stdin"},
                    std::string(kPassword) + "\n",
                    {},
                    0,
                    {"_._.._etc.eid"}},
        // Typed twice alike, the credential is made beside the file that has its name.
        RefusalCase{"ExistingFileOfTheName",
                    {"new", kSubject},
                    std::nullopt,
                    {kPassword, kPassword},
                    0,
                    {"Ann Lee.eid", "Ann Lee(1).eid"},
                    Token::Listed,
                    Before::FileOfTheName},
        // The control encrypts the new credential through the token: without it there is none,
        // and the control's status says so.
        RefusalCase{"TokenNotListed",
                    {"new", kSubject, "--password-stdin"},
                    std::string(kPassword) + "\n",
                    {},
                    3,
                    {},
                    Token::NotListed,
                    Before::Nothing,
                    "Unable to create credential file."},
        // The credential is made, but the token cannot keep it: the file goes again.
        RefusalCase{"TokenCannotKeepIt",
                    {"new", kSubject, "--password-stdin"},
                    std::string(kPassword) + "\n",
                    {},
                    5,
                    {},
                    Token::StoreTaken,
                    Before::Nothing,
                    "the software token did not import the credential"},
        // The credential cannot be written (a file-size limit): the file not written, said
        // with its reason, not "no credential made".
        RefusalCase{"FileCannotBeWritten",
                    {"new", kSubject, "--password-stdin"},
                    std::string(kPassword) + "\n",
                    {},
                    4,
                    {},
                    Token::Listed,
                    Before::Nothing,
                    "the credential file was not written: File too large",
                    1024},
        // Refused before a key is made, too.
        RefusalCase{"CredentialFolderCannotBeMade",
                    {"new", kSubject, "--password-stdin"},
                    std::string(kPassword) + "\n",
                    {},
                    4,
                    {},
                    Token::Listed,
                    Before::FileForTheFolder,
                    "the credential folder cannot be made"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
