// The signing and encryption commands end to end: the real signing control, encryption
// control and policy selection server, the signer's credential on the software token (set up
// once for the program), the dialogs answered by each test's script.
#include <gtest/gtest.h>

#include <memory>

#include "FlowEnvironment.h"
#include "TestSupport.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "shell/shlext.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "ui/answers.h"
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
        const fs::path path = folder_.Path() / name;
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

    qvt::test::TempDir folder_{"zulshellext-flow"};
};

TEST_F(CommandFlowTest, AReadOnlyContainerIsDroppedAndTheOtherFileEncrypted) {
    const fs::path locked = File("locked.qvt");
    fs::permissions(locked, fs::perms::owner_read);
    const fs::path notes = File("notes.txt");
    script().ExpectMessageBox("Following files are read only, can not proceed for them: \n" +
                                  locked.string() + "\nProceeding with rest of the files...",
                              IDOK);
    script().On(kRecipientDialog).Click(IDOK);
    script().ExpectMessageBox(kDeleteQuestion, IDNO);
    EXPECT_EQ(Invoke("Encrypt", {locked, notes}), S_OK);
    EXPECT_TRUE(fs::exists(notes.string() + ".qvt"));
    EXPECT_TRUE(fs::exists(notes));
    EXPECT_EQ(qvt::test::ReadText(locked), "The contents of locked.qvt\n");
    fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(CommandFlowTest, YesShredsTheEncryptedOriginals) {
    const fs::path first = File("first.txt"), second = File("second.txt");
    script().On(kRecipientDialog).Click(IDOK);
    script().ExpectMessageBox(kDeleteQuestion, IDYES);
    EXPECT_EQ(Invoke("Encrypt", {first, second}), S_OK);
    for (const fs::path& file : {first, second}) {
        EXPECT_FALSE(fs::exists(file)) << file;
        EXPECT_TRUE(fs::exists(file.string() + ".qvt")) << file;
    }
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
    EXPECT_EQ(Invoke("Encrypt", {good, bad}), S_OK);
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
