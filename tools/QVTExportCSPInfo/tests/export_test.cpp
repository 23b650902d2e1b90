// QVTExportCSPInfo in a fresh system root with the CryptoAPI catalogue, the security framework
// open, VqSign, KQSign, VqEncrypt and KQEncrypt registered and the software token on its
// slot: the whole file against a golden copy (the program run as a process), the command
// lines of the argument table, the save dialog and its overwrite question (scripted), a
// provider that cannot be created, an output that cannot be made, names that need REGEDIT4's
// escapes, and the file imported back into the registry.
#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ExportCSPInfo.h"
#include "capi/provider.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "testing/Files.h"
#include "testing/RealWindows.h"
#include "testing/SystemRoot.h"
#include "testing/TokenTestSupport.h"
#include "testing/Tool.h"
#include "ui/testing/scripted_test.h"
#include "win/reg_key.h"
#include "win/registry.h"
#include "workbench/IVqEncrypt.h"
#include "workbench/IVqSign.h"

namespace {

namespace fs = std::filesystem;
using qvtexportcspinfo::ExitCode;
using qvtexportcspinfo::WinMain;

constexpr char kCaption[] = "QVTExportCSPInfo";
constexpr char kTooManyArguments[] = "Too many program arguments. Error writing .reg file";
constexpr char kNoFlag[] = "Flag not identified. Error writing .reg file";
constexpr char kProfileKey[] =
    "SOFTWARE\\Quenda Technologies\\Quenda QVT\\Qvt Profile Manager\\Module.dll";

class ExportTest : public qvt::ui::testing::ScriptedTest {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        SetSecurityFramework(1);
        ASSERT_EQ(DllRegisterServer(), S_OK);
        for (const char* server : {VQSIGN_SERVER, KQSIGN_SERVER, VQENCR_SERVER, KQENCR_SERVER}) {
            const std::vector<std::string> argv = {QVT_REGSVR, "/s", server};
            const qvt::test::ToolResult result = qvt::test::RunTool(argv);
            ASSERT_EQ(result.exitCode, 0) << qvt::test::Describe(argv, result);
        }
        qvt::test::RegisterVendors({qvt::test::SoftTokenVendor()});
    }

    static void SetSecurityFramework(DWORD value) {
        qvt::win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies", KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(key.WriteData("Sec_Frk", REG_DWORD,
                                {reinterpret_cast<const BYTE*>(&value), sizeof value}),
                  ERROR_SUCCESS);
    }

    fs::path File(const std::string& name) const { return systemRoot_.Path() / "work" / name; }

    // The names in the work folder.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(File(""))) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    qvt::test::SystemRoot systemRoot_;
    bool made_ = fs::create_directories(File(""));
};

// The golden file, with the manager's key of `manager`.
std::string Golden(const std::string& manager) {
    std::string text = qvt::test::ReadText(fs::path(GOLDEN_FOLDER) / "profile.reg");
    for (size_t at = 0; (at = text.find("Qvt Profile Manager", at)) != std::string::npos;) {
        text.replace(at, 19, manager);
        at += manager.size();
    }
    return text;
}

// ---- The whole file --------------------------------------------------------------------------

// Both families' providers, run as the program is run: the bytes of the golden file, for the
// profile and the policy manager. On a difference the output is kept beside the build for
// comparison (and, when the providers changed on purpose, as the new golden file).
TEST_F(ExportTest, WritesTheGoldenFile) {
    for (const char* manager : {"Qvt Profile Manager", "Qvt Policy Manager"}) {
        SCOPED_TRACE(manager);
        const std::string flag =
            std::string(manager) == "Qvt Profile Manager" ? "-profile" : "-policy";
        const std::vector<std::string> argv = {QVTEXPORTCSPINFO, flag, File("caps").string()};
        const qvt::test::ToolResult result = qvt::test::RunTool(argv);
        ASSERT_EQ(result.exitCode, 0) << qvt::test::Describe(argv, result);
        const std::string written = qvt::test::ReadText(File("caps.reg"));
        if (written != Golden(manager)) {
            const fs::path kept = fs::path(QVT_TEST_OUTPUT) / (flag.substr(1) + ".reg");
            qvt::test::WriteFile(kept, written);
            ADD_FAILURE() << "the output differs from the golden file; it is in " << kept;
        }
        EXPECT_EQ(Names(), std::vector<std::string>{"caps.reg"});
    }
}

// With real windows and a person at the keys, the program that asks for its file ends with
// its status, whether the save dialog is cancelled or the file written (its Qt application was
// once left to the exit handlers, which crashed after the work was done).
TEST_F(ExportTest, WithRealWindowsTheProgramEndsWithItsStatus) {
    if (!qvt::test::CanShowRealWindows())
        GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/setup.sh installs them)";
    const qvt::test::RealWindows windows;
    ASSERT_TRUE(windows.Started());
    constexpr char kTitle[] = "Specify the registry file for storing Cryptographic settings";
    const struct {
        const char* flag;
        std::string typed;  // the name typed into the dialog before Return; none: Escape
        int status;
    } cases[] = {
        {"-profile", "", 1},
        {"-policy", "", 1},
        {"-profile", File("typed").string(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.flag) + " " + c.typed);
        qvt::test::ToolResult program;
        std::thread running([&program, &c] {
            program = qvt::test::RunTool({"timeout", "60", QVTEXPORTCSPINFO, c.flag});
        });
        if (c.typed.empty())
            EXPECT_EQ(qvt::test::PressInWindow(kTitle, "Escape").exitCode, 0);
        else
            EXPECT_TRUE(qvt::test::ChooseInFileDialog(kTitle, c.typed));
        running.join();
        EXPECT_EQ(program.exitCode, c.status) << program.errors;
        // A crash under the sanitizers ends with 1 too.
        EXPECT_EQ(program.errors.find("Sanitizer"), std::string::npos) << program.errors;
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"typed.reg"});
}

// ---- Command lines ---------------------------------------------------------------------------

struct ArgumentCase {
    const char* name;
    std::vector<std::string> arguments;  // "@" stands for the work folder
    ExitCode exit;
    const char* message;  // the message box shown, or none
    const char* file;     // the file written, or none
    const char* manager;
};

std::vector<ArgumentCase> ArgumentCases() {
    return {
        {"PolicyThenName",
         {"-policy", "@out"},
         qvtexportcspinfo::kExitWritten,
         nullptr,
         "out.reg",
         "Qvt Policy Manager"},
        {"NameThenProfile",
         {"@out.reg", "-profile"},
         qvtexportcspinfo::kExitWritten,
         nullptr,
         "out.reg",
         "Qvt Profile Manager"},
        {"FlagInAnyCase",
         {"-PoLiCy", "@caps"},
         qvtexportcspinfo::kExitWritten,
         nullptr,
         "caps.reg",
         "Qvt Policy Manager"},
        {"UpperCaseExtension",
         {"-profile", "@name.REG"},
         qvtexportcspinfo::kExitWritten,
         nullptr,
         "name.REG",
         "Qvt Profile Manager"},
        {"ThreeArguments",
         {"-profile", "@out", "more"},
         qvtexportcspinfo::kExitNotWritten,
         kTooManyArguments,
         nullptr,
         nullptr},
        {"UnknownFlag",
         {"-export", "@out"},
         qvtexportcspinfo::kExitNoFlag,
         kNoFlag,
         nullptr,
         nullptr},
        {"NameAlone", {"@out"}, qvtexportcspinfo::kExitNoFlag, kNoFlag, nullptr, nullptr},
        {"Nothing", {}, qvtexportcspinfo::kExitNoFlag, kNoFlag, nullptr, nullptr},
    };
}

class ArgumentTest : public ExportTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentTest, WritesWhatTheCommandLineAsks) {
    const ArgumentCase& c = GetParam();
    std::vector<std::string> arguments;
    for (const std::string& word : c.arguments) {
        arguments.push_back(word[0] == '@' ? File(word.substr(1)).string() : word);
    }
    if (c.message != nullptr) script().ExpectMessageBox(c.message, IDOK);
    EXPECT_EQ(WinMain(arguments), c.exit);
    if (c.message != nullptr) {
        ASSERT_EQ(qvt::ui::ShownMessageBoxes().size(), 1u);
        EXPECT_EQ(qvt::ui::ShownMessageBoxes()[0].caption, kCaption);
    }
    if (c.file == nullptr) {
        EXPECT_TRUE(Names().empty());
        return;
    }
    EXPECT_EQ(Names(), std::vector<std::string>{c.file});
    EXPECT_EQ(qvt::test::ReadText(File(c.file)), Golden(c.manager));
}

INSTANTIATE_TEST_SUITE_P(Table, ArgumentTest, ::testing::ValuesIn(ArgumentCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The save dialog -------------------------------------------------------------------------

// Without a file name the save dialog asks; cancelling it writes nothing.
TEST_F(ExportTest, CancelledDialogWritesNothing) {
    script().CancelFileDialog();
    EXPECT_EQ(WinMain({"-policy"}), qvtexportcspinfo::kExitNotWritten);
    EXPECT_TRUE(Names().empty());
    ASSERT_EQ(qvt::ui::ShownFileDialogs().size(), 1u);
    const qvt::ui::ShownFileDialog& dialog = qvt::ui::ShownFileDialogs()[0];
    EXPECT_FALSE(dialog.open);
    EXPECT_EQ(dialog.title, "Specify the registry file for storing Cryptographic settings");
    EXPECT_EQ(dialog.filter, "Registry File|*.reg|");
    EXPECT_EQ(dialog.flags, 0x0804u);
}

// The dialog names a new file: it is made.
TEST_F(ExportTest, SaveDialogMakesANewFile) {
    script().AnswerFileDialog(File("new.reg").string());
    EXPECT_EQ(WinMain({"-policy"}), qvtexportcspinfo::kExitWritten);
    EXPECT_EQ(Names(), std::vector<std::string>{"new.reg"});
}

// An existing file: the overwrite question answered No shows the dialog again, Yes replaces
// the file with the policy manager's keys.
TEST_F(ExportTest, OverwriteQuestionNoAsksAgainYesReplaces) {
    qvt::test::WriteFile(File("old.reg"), std::string_view("the old file"));
    const std::string question =
        File("old.reg").string() + "  already exists\nDo you wish to overwrite it ? ";
    script().AnswerFileDialog(File("old.reg").string());
    script().ExpectMessageBox(question, IDNO);
    script().AnswerFileDialog(File("old").string() + ".reg");
    script().ExpectMessageBox(question, IDYES);
    EXPECT_EQ(WinMain({"-policy"}), qvtexportcspinfo::kExitWritten);
    EXPECT_EQ(qvt::ui::ShownFileDialogs().size(), 2u);
    EXPECT_EQ(qvt::test::ReadText(File("old.reg")), Golden("Qvt Policy Manager"));
    EXPECT_EQ(Names(), std::vector<std::string>{"old.reg"});
}

// ---- Failures leave no file ------------------------------------------------------------------

// A provider that cannot be created (the security framework keeps the CryptoAPI providers
// from loading; the program runs as a process of its own, so the gate runs afresh) ends the
// program with the providers' exit code and leaves the old file as it was, with no part of
// the new one beside it.
TEST_F(ExportTest, ProviderFailureLeavesNoFile) {
    SetSecurityFramework(2);
    qvt::test::WriteFile(File("out.reg"), std::string_view("the old file"));
    const std::vector<std::string> argv = {QVTEXPORTCSPINFO, "-profile", File("out.reg").string()};
    const qvt::test::ToolResult result = qvt::test::RunTool(argv);
    EXPECT_EQ(result.exitCode, qvtexportcspinfo::kExitProviderFailed)
        << qvt::test::Describe(argv, result);
    EXPECT_EQ(qvt::test::ReadText(File("out.reg")), "the old file");
    EXPECT_EQ(Names(), std::vector<std::string>{"out.reg"});
}

// A relative name climbing out of the current folder is written where it points.
TEST_F(ExportTest, RelativeNameClimbsFromTheCurrentFolder) {
    const fs::path below = File("below");
    fs::create_directories(below);
    const fs::path previous = fs::current_path();
    fs::current_path(below);
    const ExitCode exit = WinMain({"-profile", "../caps"});
    fs::current_path(previous);
    EXPECT_EQ(exit, qvtexportcspinfo::kExitWritten);
    EXPECT_TRUE(fs::is_empty(below));
    EXPECT_EQ(qvt::test::ReadText(File("caps.reg")), Golden("Qvt Profile Manager"));
}

// An output file that cannot be created ends the program with a failure before any provider
// is asked, said with its reason.
TEST_F(ExportTest, OutputThatCannotBeCreatedIsAFailure) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(WinMain({"-profile", File("missing/out.reg").string()}),
              qvtexportcspinfo::kExitOutputFailed);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("QVTExportCSPInfo: " + File("missing/out.reg").string() +
                        " could not be written: "),
              std::string::npos)
        << said;
    EXPECT_TRUE(Names().empty());
}

// Without a person, the program's save dialog and boxes are answered by the rules
// QVT_UI_ANSWERS names; an answers file that cannot be parsed ends it as a wrong command line.
TEST_F(ExportTest, TheProgramTakesItsAnswersFromTheEnvironment) {
    const fs::path rules = systemRoot_.Path() / "export.answers";
    const qvt::test::ScopedEnv answers("QVT_UI_ANSWERS", rules.string());
    const qvt::test::ScopedEnv backend("QVT_UI_BACKEND", "scripted");
    const std::vector<std::string> argv = {QVTEXPORTCSPINFO, "-policy"};
    const struct {
        std::string rules;
        int status;
        bool written;
        const char* errors;
    } kCases[] = {
        {"file = " + File("answered.reg").string() + "\n", 0, true, ""},
        {"file = null\n", 1, false, ""},
        {"file =\n", 1, false, "QVT_UI_ANSWERS"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.rules);
        qvt::test::WriteFile(rules, c.rules);
        const qvt::test::ToolResult result = qvt::test::RunTool(argv);
        EXPECT_EQ(result.exitCode, c.status) << qvt::test::Describe(argv, result);
        EXPECT_EQ(fs::exists(File("answered.reg")), c.written);
        EXPECT_NE(result.errors.find(c.errors), std::string::npos)
            << qvt::test::Describe(argv, result);
        fs::remove(File("answered.reg"));
    }
}

// ---- REGEDIT4 --------------------------------------------------------------------------------

// Names and texts with a backslash or a double quote are escaped, so that the registry reads
// back exactly what the provider said; plain ones are written as they are.
TEST_F(ExportTest, QuotedTextsReadBackAsTheyWere) {
    EXPECT_EQ(qvtexportcspinfo::Quoted("SHA-1"), "\"SHA-1\"");
    const std::string name = "a \"quoted\" name\\with a backslash";
    const std::string data = "C:\\path \"x\"";
    const std::string text = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Escapes]\r\n" +
                             qvtexportcspinfo::Quoted(name) + "=" + qvtexportcspinfo::Quoted(data) +
                             "\r\n";
    ASSERT_EQ(qvt::win::RegImportText(text), ERROR_SUCCESS);
    qvt::win::RegKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, "Software\\Escapes", KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(key.ReadString(name.c_str()).ValueOr(""), data);
}

// The written file imports through the registry's REGEDIT4 import and gives, under the
// profile manager's keys, the providers' own lists: every hash algorithm with its OID, every
// cipher with its OID and its key lengths.
TEST_F(ExportTest, WrittenFileImportsBackAsTheProvidersSay) {
    ASSERT_EQ(WinMain({"-profile", File("out").string()}), qvtexportcspinfo::kExitWritten);
    ASSERT_EQ(qvt::win::RegImportFile(File("out.reg").string()), ERROR_SUCCESS);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const std::string signing = std::string(kProfileKey) + "\\Signing\\Service Providers\\";
    const std::string encryption = std::string(kProfileKey) + "\\Encryption\\Service Providers\\";
    size_t hashes = 0;
    size_t lengths = 0;
    for (const CLSID& clsid : {CLSID_VqSign, CLSID_KQSign}) {
        qvt::com::ComPtr<IVqSign> sign;
        ASSERT_EQ(
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IVqSign, sign.OutVoid()),
            S_OK);
        CSPINFO_ARR providers{};
        ASSERT_EQ(sign->EnumCSPs(&providers), S_OK);
        for (DWORD i = 0; i < providers.nCSPs; ++i) {
            HASHINFO_ARR list{};
            ASSERT_EQ(sign->EnumHashAlgs(nullptr, &providers.pCSPs[i], &list), S_OK);
            qvt::win::RegKey key;
            ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, (signing + providers.pCSPs[i].cspName).c_str(),
                               KEY_READ),
                      ERROR_SUCCESS)
                << providers.pCSPs[i].cspName;
            for (DWORD j = 0; j < list.nHashAlgs; ++j, ++hashes) {
                const HASHINFO& hash = list.pHashAlgs[j];
                EXPECT_EQ(key.ReadString(hash.hashName).ValueOr("?"),
                          hash.hashData != nullptr ? hash.hashData : hash.hashName);
            }
            sign->VqSignFree(eHashInfoArr, reinterpret_cast<LPSTR>(&list));
        }
        sign->VqSignFree(eCSPInfoArr, reinterpret_cast<LPSTR>(&providers));
    }
    for (const CLSID& clsid : {CLSID_VqEncrypt, CLSID_KQEncrypt}) {
        qvt::com::ComPtr<IVqEncrypt> encrypt;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IVqEncrypt,
                                   encrypt.OutVoid()),
                  S_OK);
        CSPINFO_ARR providers{};
        ASSERT_EQ(encrypt->EnumCSPs(&providers), S_OK);
        for (DWORD i = 0; i < providers.nCSPs; ++i) {
            CSPINFO& csp = providers.pCSPs[i];
            ENCALG_ARR ciphers{};
            ASSERT_EQ(encrypt->EnumBulkEncryptionAlgs(&csp, &ciphers), S_OK);
            const std::string provider = encryption + csp.cspName;
            qvt::win::RegKey key;
            ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, provider.c_str(), KEY_READ), ERROR_SUCCESS);
            for (DWORD j = 0; j < ciphers.nAlgos; ++j) {
                const ENCALG& cipher = ciphers.pencAlgos[j];
                EXPECT_EQ(key.ReadString(cipher.lpszencAlg).ValueOr("?"),
                          cipher.lpszalgOID != nullptr ? cipher.lpszalgOID : "");
                KEYLENGTH_ARR keys{};
                ASSERT_EQ(encrypt->EnumKeyLengths(&csp, cipher.lpszalgOID, &keys), S_OK);
                qvt::win::RegKey lengthsKey;
                ASSERT_EQ(lengthsKey.Open(HKEY_LOCAL_MACHINE,
                                          (provider + "\\" + cipher.lpszencAlg).c_str(), KEY_READ),
                          ERROR_SUCCESS);
                for (DWORD k = 0; k < keys.nKeylengths; ++k, ++lengths) {
                    const std::string value = "key" + std::to_string(k + 1);
                    EXPECT_EQ(lengthsKey.ReadDword(value.c_str()).ValueOr(0), keys.pKeyLengths[k]);
                }
                encrypt->VqEncrFree(eKeyLengthArr, reinterpret_cast<LPSTR>(&keys));
            }
            encrypt->VqEncrFree(eEncAlgoArr, reinterpret_cast<LPSTR>(&ciphers));
        }
        encrypt->VqEncrFree(eCSPInfoArr, reinterpret_cast<LPSTR>(&providers));
    }
    EXPECT_GT(hashes, 0u);
    EXPECT_GT(lengths, 0u);
    CoUninitialize();
}

}  // namespace
