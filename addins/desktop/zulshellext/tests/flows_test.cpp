// The signing and encryption commands and the file status page end to end: the real signing
// control, encryption control and policy selection server, the signer's credential on the software
// token (set up once for the program), the dialogs answered by each test's script.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>

#include "FlowEnvironment.h"
#include "TestSupport.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "shell/prsht.h"
#include "shell/shlext.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/Tool.h"
#include "ui/answers.h"
#include "ui/recorder.h"
#include "ui/testing/scripted_test.h"
#include "ui/user.h"
#include "win/reg_key.h"
#include "zulshellext/ZulShellExt.h"

namespace zulshellext::test {
namespace {

namespace fs = std::filesystem;

constexpr int kSignerPage = 243;
constexpr int kDeclarationPage = 130;
constexpr int kRecipientDialog = 300;
constexpr char kCaption[] = "Desktop Add-In Message";
constexpr UINT kStatusPage = 106;
enum StatusControl : int { kDescription = 1038, kVerify = 1017, kView = 1023, kSave = 1025 };
constexpr char kDeleteQuestion[] =
    "Encryption completed successfully. Do you want to delete the original file?\n\nFor shredding "
    "the file after deletion, you must select the shredding option in the Configuration "
    "Manager.";

class CommandFlowTest : public qvt::ui::testing::ScriptedTest {
public:
    static void SetUpTestSuite() {
        auto environment = std::make_unique<zuloffice::test::FlowEnvironment>();
        std::string error;
        ASSERT_TRUE(environment->Create(&error)) << error;
        Environment() = std::move(environment);
        ASSERT_EQ(qvt::test::RegisterServer(ZULSHELLEXT_MODULE), S_OK);
    }
    static void TearDownTestSuite() { Environment().reset(); }

protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        ASSERT_NE(Environment(), nullptr);
        ASSERT_TRUE(zulsignhelper::test::WriteMachineSettings(Environment()->Folder() / "install",
                                                              folder_.Path() / "log.txt"));
    }
    void TearDown() override {
        qvt::ui::ClearAnswerRules();
        ScriptedTest::TearDown();
    }

    static std::unique_ptr<zuloffice::test::FlowEnvironment>& Environment() {
        static std::unique_ptr<zuloffice::test::FlowEnvironment> environment;
        return environment;
    }

    fs::path File(const char* name) {
        fs::path path = folder_.Path() / name;
        qvt::test::WriteFile(path, std::string("The contents of ") + name + "\n");
        return path;
    }

    // The verb's command on the files, as the file manager invokes it: its answer.
    HRESULT Invoke(const char* verb, const std::vector<fs::path>& files) {
        qvt::com::ComPtr<IShellExtInit> init;
        HRESULT hr = CoCreateInstance(CLSID_KVRShSgn, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IShellExtInit, reinterpret_cast<void**>(&init));
        if (FAILED(hr)) return hr;
        std::vector<std::string> names;
        names.reserve(files.size());
        for (const fs::path& file : files) names.push_back(file.string());
        qvt::com::ComPtr<IDataObject> data;
        qvt::shell::CreateFileDataObject(names, &data);
        if (hr = init->Initialize(nullptr, data.get(), nullptr); FAILED(hr)) return hr;
        qvt::com::ComPtr<IContextMenu> menu;
        init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&menu));
        CMINVOKECOMMANDINFO info{};
        info.cbSize = sizeof info;
        info.lpVerb = verb;
        return menu->InvokeCommand(&info);
    }

    // The file's property sheet as the file manager shows it: the pages the handler adds,
    // in a sheet (when it added any). The number of pages.
    size_t ShowProperties(const std::vector<fs::path>& files) {
        qvt::com::ComPtr<IShellExtInit> init;
        EXPECT_EQ(CoCreateInstance(CLSID_KVRShSgn, nullptr, CLSCTX_INPROC_SERVER, IID_IShellExtInit,
                                   reinterpret_cast<void**>(&init)),
                  S_OK);
        if (!init) return 0;
        std::vector<std::string> names;
        names.reserve(files.size());
        for (const fs::path& file : files) names.push_back(file.string());
        qvt::com::ComPtr<IDataObject> data;
        qvt::shell::CreateFileDataObject(names, &data);
        EXPECT_EQ(init->Initialize(nullptr, data.get(), nullptr), S_OK);
        qvt::com::ComPtr<IShellPropSheetExt> sheet;
        init->QueryInterface(IID_IShellPropSheetExt, reinterpret_cast<void**>(&sheet));
        std::vector<HPROPSHEETPAGE> pages;
        const auto add = [](HANDLE page, LPARAM list) -> BOOL {
            reinterpret_cast<std::vector<HPROPSHEETPAGE>*>(list)->push_back(
                static_cast<HPROPSHEETPAGE>(page));
            return TRUE;
        };
        EXPECT_EQ(sheet->AddPages(add, reinterpret_cast<LPARAM>(&pages)), S_OK);
        const size_t count = pages.size();
        if (count > 0) qvt::shell::ShowPropertySheet(files.front().filename().string(), pages);
        return count;
    }

    // notes.txt encrypted into notes.txt.qvt (the original kept).
    fs::path EncryptedNotes() {
        const fs::path notes = File("notes.txt");
        script().On(kRecipientDialog).Click(IDOK);
        script().ExpectMessageBox(kDeleteQuestion, IDNO);
        EXPECT_EQ(Invoke("Encrypt", {notes}), S_OK);
        return notes.string() + ".qvt";
    }

    static void SetUnsafeExtensions(const char* list) {
        qvt::win::RegKey office;
        ASSERT_EQ(office.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\Tarvisk Office",
                                KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(office.WriteString("Unsafe_extensions", list), ERROR_SUCCESS);
    }

    // The files a decryption may hand out: the ".tmp" files of the temporary folder (the
    // user's folder inside it included) and the hidden (working) files beside the containers.
    std::vector<fs::path> TemporaryFiles() const {
        std::vector<fs::path> found;
        std::error_code error;
        for (const auto& entry :
             fs::recursive_directory_iterator(fs::temp_directory_path(), error)) {
            if (entry.path().extension() == ".tmp") found.push_back(entry.path());
        }
        for (const auto& entry : fs::directory_iterator(folder_.Path(), error)) {
            if (entry.path().filename().string().starts_with(".")) found.push_back(entry.path());
        }
        return found;
    }

    qvt::test::TempDir folder_{"zulshellext-flow"};
};

TEST_F(CommandFlowTest, TheStatusPageDecryptsViewsAndSavesAndShredsItsFileWhenItCloses) {
    const fs::path container = EncryptedNotes();
    ASSERT_TRUE(fs::exists(container));
    SetUnsafeExtensions(".exe;.bat;");
    const std::vector<fs::path> before = TemporaryFiles();
    const fs::path saved = folder_.Path() / "kept";
    script()
        .On(kStatusPage)
        .Inspect([](const qvt::ui::WindowSnapshot& page) {
            EXPECT_FALSE(page.Control(kView).enabled);
            EXPECT_FALSE(page.Control(kSave).enabled);
            // The container stores the data file's name and no description.
            EXPECT_EQ(page.Control(kDescription).text,
                      "Document Name: notes.txt\r\nDocument Description: ");
        })
        .Click(kVerify);
    script().ExpectMessageBox("File decryption successful.", IDOK);
    script()
        .On(kStatusPage)
        .Inspect([&](const qvt::ui::WindowSnapshot& page) {
            EXPECT_TRUE(page.Control(kView).enabled);
            EXPECT_TRUE(page.Control(kSave).enabled);
            EXPECT_EQ(TemporaryFiles().size(), before.size() + 1);
        })
        .Click(kView)
        .Click(kSave);
    script().AnswerFileDialog(saved.string());
    script().On(kStatusPage).Click(IDOK);
    EXPECT_EQ(ShowProperties({container}), 1u);
    EXPECT_TRUE(script().Empty());
    int successes = 0;
    for (const auto& shown : qvt::ui::ShownMessageBoxes()) {
        if (shown.text != "File decryption successful.") continue;
        ++successes;
        EXPECT_EQ(shown.caption, kCaption);
    }
    EXPECT_EQ(successes, 1);
    // View File: a copy beside the container under a free name (notes.txt is there).
    const fs::path copy = folder_.Path() / "notes(1).txt";
    ASSERT_EQ(qvt::ui::StartedPrograms().size(), 1u);
    EXPECT_EQ(qvt::ui::StartedPrograms()[0].file, copy.string());
    EXPECT_EQ(qvt::test::ReadText(copy), "The contents of notes.txt\n");
    EXPECT_EQ(qvt::test::ReadText(folder_.Path() / "notes.txt"), "The contents of notes.txt\n");
    // Save File: the extension added to a name without it.
    ASSERT_EQ(qvt::ui::ShownFileDialogs().size(), 1u);
    EXPECT_EQ(qvt::ui::ShownFileDialogs()[0].fileName, "notes.txt");
    EXPECT_EQ(qvt::ui::ShownFileDialogs()[0].title, "Save original file as ....");
    EXPECT_EQ(qvt::test::ReadText(saved.string() + ".txt"), "The contents of notes.txt\n");
    // The decrypted temporary file went with the page.
    EXPECT_EQ(TemporaryFiles(), before);
}

// A second verification replaces the page's decrypted file: the first one is shredded then,
// not left in the temporary folder.
TEST_F(CommandFlowTest, VerifyingAgainShredsTheEarlierDecryptedFile) {
    const fs::path container = EncryptedNotes();
    const size_t before = TemporaryFiles().size();
    for (int round = 0; round < 2; ++round) {
        script().On(kStatusPage).Click(kVerify);
        script().ExpectMessageBox("File decryption successful.", IDOK);
    }
    script()
        .On(kStatusPage)
        .Inspect(
            [&](const qvt::ui::WindowSnapshot&) { EXPECT_EQ(TemporaryFiles().size(), before + 1); })
        .Click(IDOK);
    EXPECT_EQ(ShowProperties({container}), 1u);
    EXPECT_TRUE(script().Empty());
    EXPECT_EQ(TemporaryFiles().size(), before);
}

TEST_F(CommandFlowTest, ViewFileRefusesAnUnsafeExtension) {
    const fs::path container = EncryptedNotes();
    SetUnsafeExtensions(".txt;");
    script().On(kStatusPage).Click(kVerify);
    script().ExpectMessageBox("File decryption successful.", IDOK);
    script().On(kStatusPage).Click(kView);
    script().ExpectMessageBox("You cannot open file with unsafe extension.", IDOK);
    script().On(kStatusPage).Click(IDOK);
    EXPECT_EQ(ShowProperties({container}), 1u);
    EXPECT_TRUE(script().Empty());
    EXPECT_TRUE(qvt::ui::StartedPrograms().empty());
    EXPECT_FALSE(fs::exists(folder_.Path() / "notes(1).txt"));
}

TEST_F(CommandFlowTest, TwoFilesOrAnUnsignedDocumentGetNoStatusPage) {
    const fs::path container = EncryptedNotes();
    const fs::path document = File("plain.doc");
    const fs::path other = folder_.Path() / "other.qvt";
    fs::copy_file(container, other);
    EXPECT_EQ(ShowProperties({container, other}), 0u);
    EXPECT_EQ(ShowProperties({document}), 0u);
    EXPECT_TRUE(script().Empty());
}

TEST_F(CommandFlowTest, AReadOnlyContainerIsDroppedAndTheOtherFileEncrypted) {
    const fs::path locked = File("locked.qvt");
    fs::permissions(locked, fs::perms::owner_read);
    const fs::path notes = File("notes.txt");
    script().ExpectMessageBox("Following files are read only, can not proceed for them: \n" +
                                  locked.string() + "\nProceeding with rest of the files...",
                              IDOK);
    script().On(kRecipientDialog).Click(IDOK);
    // Return on the question keeps the original: No is its default button.
    script().ExpectMessageBox(kDeleteQuestion, qvt::ui::Script::kReturnKey);
    // The rest is done, but not the whole command: the file left out is its failure.
    EXPECT_EQ(Invoke("Encrypt", {locked, notes}), KVRSHSGN_E_READ_ONLY_FILE);
    EXPECT_TRUE(fs::exists(notes.string() + ".qvt"));
    EXPECT_TRUE(fs::exists(notes));
    EXPECT_EQ(qvt::test::ReadText(locked), "The contents of locked.qvt\n");
    fs::permissions(locked, fs::perms::owner_all);
}

// Yes deletes the originals. One that cannot be deleted (immutable) stays and is named in a
// box with the reason, and the command answers the failure; the others go all the same.
TEST_F(CommandFlowTest, YesShredsTheEncryptedOriginals) {
    for (const bool stuck : {false, true}) {
        SCOPED_TRACE(stuck ? "the first original immutable" : "both deletable");
        const fs::path first = File("first.txt"), second = File("second.txt");
        if (stuck && qvt::test::RunTool({"chattr", "+i", first.string()}).exitCode != 0) {
            std::cout << "[  SKIPPED ] an immutable file cannot be made here\n";
            continue;
        }
        script().On(kRecipientDialog).Click(IDOK);
        script().ExpectMessageBox(kDeleteQuestion, IDYES);
        std::string error;
        ASSERT_TRUE(qvt::ui::SetAnswerRules("msgbox \"could not be deleted\" = 1\n", &error));
        const size_t boxes = qvt::ui::ShownMessageBoxes().size();
        const HRESULT answer = Invoke("Encrypt", {first, second});
        if (stuck) qvt::test::RunTool({"chattr", "-i", first.string()});
        EXPECT_EQ(FAILED(answer), stuck) << std::hex << answer;
        const auto& shown = qvt::ui::ShownMessageBoxes();
        ASSERT_EQ(shown.size() - boxes, stuck ? 2u : 1u);
        if (stuck) {
            EXPECT_EQ(shown.back().text.rfind(first.string() + " could not be deleted: ", 0), 0u)
                << shown.back().text;
        }
        EXPECT_EQ(fs::exists(first), stuck);
        EXPECT_FALSE(fs::exists(second));
        for (const fs::path& file : {first, second}) {
            EXPECT_TRUE(fs::exists(file.string() + ".qvt")) << file;
            fs::remove(file);
            fs::remove(file.string() + ".qvt");
        }
    }
}

// The installed answers keep the original of a file they encrypt, shredding on or off: the
// question reads the same either way.
TEST_F(CommandFlowTest, TheInstalledAnswersKeepTheOriginalWithShreddingOnOrOff) {
    std::string error;
    ASSERT_TRUE(qvt::ui::LoadAnswerRules(README_ANSWERS, &error)) << error;
    qvt::win::RegKey product;
    ASSERT_EQ(product.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\quenda QVT",
                             KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    for (const DWORD shred : {0u, 1u}) {
        SCOPED_TRACE(shred);
        ASSERT_EQ(product.WriteDword("SecureDelete", shred), ERROR_SUCCESS);
        const fs::path notes = File(shred != 0 ? "shredding.txt" : "keeping.txt");
        EXPECT_EQ(Invoke("Encrypt", {notes}), S_OK);
        EXPECT_TRUE(fs::exists(notes));
        EXPECT_TRUE(fs::exists(notes.string() + ".qvt"));
    }
    product.DeleteValue("SecureDelete");
    qvt::ui::ClearAnswerRules();
}

TEST_F(CommandFlowTest, ASignedContainerEncryptedAsksNothingMore) {
    const fs::path notes = File("deed.txt");
    script().On(kSignerPage).Click(IDOK);
    script().On(kDeclarationPage).Click(IDOK);
    script().ExpectMessageBox("Signing completed successfully.", IDOK);
    EXPECT_EQ(Invoke("Sign", {notes}), S_OK);
    const fs::path container = notes.string() + ".qvt";
    ASSERT_TRUE(fs::exists(container));
    script().On(kRecipientDialog).Click(IDOK);
    script().ExpectMessageBox("Encryption completed successfully.", IDOK);
    EXPECT_EQ(Invoke("Encrypt", {container}), S_OK);
    EXPECT_TRUE(fs::exists(notes));
}

TEST_F(CommandFlowTest, AFileThatFailsIsReportedWithItsReason) {
    const fs::path good = File("good.txt"), bad = File("bad.txt");
    fs::create_directories(bad.string() + ".qvt");  // the output's name is a folder's
    script().ExpectMessageBox(bad.string() + ".qvt already exists. Do you want to overwrite it?",
                              IDYES);
    script().On(kRecipientDialog).Click(IDOK);
    std::string error;
    ASSERT_TRUE(qvt::ui::SetAnswerRules("msgbox \"failed for following files\" = 1\n", &error))
        << error;
    // The answer is the failure of the file that failed.
    const HRESULT answer = Invoke("Encrypt", {good, bad});
    EXPECT_TRUE(FAILED(answer)) << std::hex << answer;
    const auto& shown = qvt::ui::ShownMessageBoxes();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().caption, kCaption);
    const std::string prefix =
        "Encryption failed for following files: \n\n" + bad.string() + "  =>  ";
    EXPECT_TRUE(shown.back().text.starts_with(prefix)) << shown.back().text;
    EXPECT_TRUE(shown.back().text.ends_with("\n")) << shown.back().text;
    EXPECT_GT(shown.back().text.size(), prefix.size() + 1);
    EXPECT_TRUE(fs::exists(good.string() + ".qvt"));
}

}  // namespace
}  // namespace zulshellext::test

namespace zulshellext::test {
namespace {

// The DLL runner's entry as the ".qvt" desktop entry starts it: the file manager passes the
// path in double quotes, blanks and all; the result dialog (answered by the rules) shows the
// one file, and the decrypted file is not left behind.
TEST_F(CommandFlowTest, OnClickDecryptVerifyTakesTheWholeQuotedPath) {
    const fs::path notes = EncryptedNotes();
    const fs::path folder = folder_.Path() / "with blanks";
    fs::create_directories(folder);
    const fs::path container = folder / "signed file.qvt";
    fs::rename(notes, container);
    const fs::path rules = folder_.Path() / "rundll.answers";
    qvt::test::WriteFile(rules, "130 = waitEnabled 1, click 1\n");
    const std::vector<fs::path> before = TemporaryFiles();
    std::string quoted = "\"";
    quoted += container.string();
    quoted += '"';
    setenv("QVT_UI_ANSWERS", rules.c_str(), 1);
    const qvt::test::ToolResult run = qvt::test::RunTool(
        {QVT_RUNDLL, std::string(ZULSHELLEXT_MODULE) + ",OnClickDecryptVerify", quoted});
    unsetenv("QVT_UI_ANSWERS");
    // The recipient's key is this process's only: the runner's process cannot decrypt the
    // container, and the entry reports it.
    EXPECT_EQ(run.exitCode, 5) << run.errors;
    EXPECT_NE(run.errors.find("qvt-rundll: OnClickDecryptVerify failed: "), std::string::npos)
        << run.errors;
    // The transcript: the dialog's caption and its one line, for the whole path.
    const std::string caption = "Desktop Add-In - Decryption/Verification result: ";
    const size_t at = run.output.find(caption);
    ASSERT_NE(at, std::string::npos) << run.output;
    const std::string line = run.output.substr(at, run.output.find('\n', at) - at);
    EXPECT_NE(line.find(container.string()), std::string::npos) << line;
    EXPECT_EQ(line.find("; "), std::string::npos) << line;
    EXPECT_EQ(TemporaryFiles(), before);
}

// A container the entry cannot open ends the run with the entry's failure and its words,
// once the result dialog that shows it is closed.
// The opener of a ".qvt" file fails, in words, on a file that is no container and on a signed
// container whose data changed after signing (its signature found invalid).
TEST_F(CommandFlowTest, OnClickDecryptVerifyOfADamagedContainerFails) {
    const fs::path deed = File("deed.txt");
    script().On(kSignerPage).Click(IDOK);
    script().On(kDeclarationPage).Click(IDOK);
    script().ExpectMessageBox("Signing completed successfully.", IDOK);
    ASSERT_EQ(Invoke("Sign", {deed}), S_OK);
    std::string bytes = qvt::test::ReadText(deed.string() + ".qvt");
    const size_t text = bytes.find("contents of deed");
    ASSERT_NE(text, std::string::npos);
    bytes[text] = 'C';
    const fs::path tampered = folder_.Path() / "tampered.qvt";
    qvt::test::WriteFile(tampered, bytes);
    const struct {
        fs::path container;
        int status;
    } kCases[] = {
        {File("damaged.qvt"), 5},  // text, not a container
        {tampered, 5},
    };
    const fs::path rules = folder_.Path() / "rundll.answers";
    qvt::test::WriteFile(rules,
                         "130 = waitEnabled 1, click 1\n203 = click 1\n"
                         "msgbox \"Continue with Operation\" = 6\nmsgbox \"\" = 1\n");
    const qvt::test::ScopedEnv answers("QVT_UI_ANSWERS", rules.string());
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.container.filename().string());
        const qvt::test::ToolResult run = qvt::test::RunTool(
            {QVT_RUNDLL, std::string(ZULSHELLEXT_MODULE) + ",OnClickDecryptVerify",
             c.container.string()});
        EXPECT_EQ(run.exitCode, c.status) << run.output << run.errors;
        if (c.status != 0) {
            EXPECT_NE(run.errors.find("qvt-rundll: OnClickDecryptVerify failed: "),
                      std::string::npos)
                << run.errors;
        }
    }
}

}  // namespace
}  // namespace zulshellext::test
