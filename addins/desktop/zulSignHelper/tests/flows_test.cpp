// The list flows end to end: the real signing control, policy selection server and Office
// add-in, the signer's credential on the software token (set up once for the program), the
// signer's pages answered by each test's script on the first file only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FlowEnvironment.h"
#include "TestSupport.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/dispatch_driver.h"
#include "com/runtime.h"
#include "com/variant.h"
#include "officetest/NewerWordSignature.h"
#include "testing/Files.h"
#include "ui/recorder.h"
#include "storage/storage.h"
#include "ui/testing/scripted_test.h"
#include "win/strings.h"
#include "win/reg_key.h"
#include "zulbnr/Dnrapi.h"
#include "zulbpsui/Common.h"
#include "zulbpsui/Stores.h"
#include "zedivaz/Zedivaz.h"

namespace zulsignhelper::test {
namespace {

namespace fs = std::filesystem;
namespace dispid = qvt::zulbnr::dispid;
using qvt::test::ReadText;
using qvt::test::WriteFile;

constexpr int kSignerPage = 243;       // the signing page listing the signer's certificates
constexpr int kDeclarationPage = 130;  // the declaration the signer confirms with Sign
constexpr int kRecipientDialog = 300;  // the encryption control's choice of recipients
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704C7);
constexpr HRESULT kValid = 0x00046804;
constexpr char kText[] = "The files picked in the file manager";

class FlowTest : public qvt::ui::testing::ScriptedTest {
public:
    static void SetUpTestSuite() {
        auto environment = std::make_unique<zuloffice::test::FlowEnvironment>();
        std::string error;
        ASSERT_TRUE(environment->Create(&error)) << error;
        Environment() = std::move(environment);
    }
    static void TearDownTestSuite() { Environment().reset(); }

protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        ASSERT_NE(Environment(), nullptr);
        ASSERT_TRUE(WriteMachineSettings(Environment()->Folder() / "install", log_));
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        module_ = std::make_unique<Module>();
    }
    void TearDown() override {
        module_.reset();
        CoUninitialize();
        ScriptedTest::TearDown();
    }

    static std::unique_ptr<zuloffice::test::FlowEnvironment>& Environment() {
        static std::unique_ptr<zuloffice::test::FlowEnvironment> environment;
        return environment;
    }

    fs::path Folder() const { return folder_.Path(); }
    fs::path TextFile(const char* name) {
        fs::path path = Folder() / name;
        WriteFile(path, std::string("The contents of ") + name + "\n");
        return path;
    }
    // "report.txt" encrypted for the user into "report.qvt" beside it, the original gone: what
    // the result window's Save then writes is the decrypted report.
    void EncryptReportAway() {
        const fs::path report = TextFile("report.txt");
        script().On(kRecipientDialog).Click(IDOK);
        ZulSignHelperResults made;
        ASSERT_EQ(Encrypt(Names({report}), Names({Folder() / "report.qvt"}), made), S_OK);
        fs::remove(report);
    }
    fs::path Document(const char* name) {
        fs::path path = Folder() / name;
        fs::copy_file(qvt::test::DataPath("fixture.doc"), path);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        return path;
    }
    void ScriptSigning() {
        script().On(kSignerPage).Click(IDOK);
        script().On(kDeclarationPage).Click(IDOK);
    }

    HRESULT Sign(BOOL skipPolicy, ZulSignHelperNames inputs, ZulSignHelperNames outputs,
                 ZulSignHelperResults& results) {
        results.assign(inputs.size(), 0);
        return ZSH(*module_, ZulSignHelperSignFiles)(skipPolicy, &inputs, &outputs, &results,
                                                     kText);
    }
    HRESULT Encrypt(ZulSignHelperNames inputs, ZulSignHelperNames outputs,
                    ZulSignHelperResults& results) {
        results.assign(inputs.size(), 0);
        return ZSH(*module_, ZulSignHelperEncryptFiles)(FALSE, &inputs, &outputs, &results,
                                                        nullptr);
    }
    HRESULT SignAndEncrypt(ZulSignHelperNames inputs, ZulSignHelperNames outputs,
                           ZulSignHelperResults& results) {
        results.assign(inputs.size(), 0);
        return ZSH(*module_, ZulSignHelperSignAndEncryptFiles)(FALSE, &inputs, &outputs, &results,
                                                               kText);
    }

    // The encryption control's decryption of a container into `opened`: its code.
    HRESULT Decrypt(const fs::path& container, const fs::path& opened) {
        qvt::com::DispatchDriver control;
        if (HRESULT hr = control.CreateDispatch(qvt::zedivaz::kZedivazProgId); FAILED(hr)) {
            return hr;
        }
        qvt::com::Variant code, text;
        const HRESULT hr =
            control.InvokeMethod(qvt::zedivaz::dispid::decryptQVTFile, &code, container.string(),
                                 opened.string(), static_cast<VARIANT*>(&text));
        if (FAILED(hr) || FAILED(VariantChangeType(&code, &code, 0, VT_I4))) return E_FAIL;
        return code.lVal;
    }
    // The data a container holds innermost (read from a copy).
    std::string InnermostData(const fs::path& container) {
        const fs::path copy = container.string() + ".data";
        fs::copy_file(container, copy, fs::copy_options::overwrite_existing);
        EXPECT_EQ(qvt::psui::ExtractDatumToFile(copy.string()), S_OK) << container;
        std::string data = ReadText(copy);
        fs::remove(copy);
        return data;
    }

    // One showing of the decryption result window ("Decrypt") over containers: the lists it
    // fills, for the test to read (also while the window is up), and the temporary files it
    // hands out, which are shredded when the showing goes, however the test ends.
    struct ResultWindow {
        ResultWindow(const Module& module, ZulSignHelperNames containers)
            : files(std::move(containers)), results(files.size(), 0), module_(module) {}
        ~ResultWindow() {
            for (const CString& temporary : temporaries) {
                ZSH(module_, ZulSignHelperShredFile)(temporary);
            }
        }
        ResultWindow(const ResultWindow&) = delete;
        ResultWindow& operator=(const ResultWindow&) = delete;

        HRESULT Show() {
            return ZSH(module_, ZulSignHelperDecVerResultDialog)(&files, &originals, &temporaries,
                                                                 &results, CString("Decrypt"));
        }

        ZulSignHelperNames files, originals, temporaries;
        ZulSignHelperResults results;

    private:
        const Module& module_;
    };

    // Export 11 over one container, silently: its code and the content of its temporary
    // file (shredded afterwards).
    std::pair<HRESULT, std::string> DecryptVerify(const fs::path& container) {
        ZulSignHelperNames files = Names({container}), originals, temporaries;
        ZulSignHelperResults results(1, 0);
        EXPECT_EQ(ZSH(*module_, ZulSignHelperDecryptVerifyFiles)(&files, &originals, &temporaries,
                                                                 &results, TRUE),
                  S_OK);
        std::string content;
        if (temporaries.size() == 1 && !temporaries[0].IsEmpty()) {
            content = ReadText(temporaries[0].str());
            ZSH(*module_, ZulSignHelperShredFile)(temporaries[0]);
        }
        return {results[0], content};
    }

    // The signing control's answers about a container, silently.
    HRESULT Verify(const fs::path& container, const fs::path& data) {
        qvt::com::DispatchDriver control;
        if (HRESULT hr = control.CreateDispatch(qvt::zulbnr::kDidovProgId); FAILED(hr)) return hr;
        control.InvokeMethod(dispid::setSilentMode, nullptr, 1);
        qvt::com::Variant code, text;
        const HRESULT hr = control.InvokeMethod(dispid::verifyQVTFile, &code, container.string(),
                                                data.string(), "", static_cast<VARIANT*>(&text));
        if (FAILED(hr) || FAILED(VariantChangeType(&code, &code, 0, VT_I4))) return E_FAIL;
        return code.lVal;
    }
    int SignatureCount(const fs::path& container) {
        qvt::com::DispatchDriver control;
        if (FAILED(control.CreateDispatch(qvt::zulbnr::kDidovProgId))) return -1;
        int count = -1;
        qvt::com::Variant code;
        control.InvokeMethod(dispid::getSignatureCountQVTFile, &code, container.string(), &count);
        return count;
    }

    // How many lines of the log hold the text.
    int LogLines(const std::string& text) const {
        const std::string log = fs::exists(log_) ? ReadText(log_) : std::string();
        int lines = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++lines;
        }
        return lines;
    }

    // Hidden backups the flows left in the folder.
    int HiddenFiles() const {
        return static_cast<int>(
            std::count_if(fs::directory_iterator(Folder()), fs::directory_iterator(),
                          [](const fs::directory_entry& entry) {
                              return entry.path().filename().string().starts_with(".");
                          }));
    }

    qvt::test::TempDir folder_{"zulsignhelper-flow"};
    const fs::path log_ = folder_.Path() / "log.txt";
    std::unique_ptr<Module> module_;
};

TEST_F(FlowTest, FilesAreSignedIntoContainersWithTheFirstFilesAnswers) {
    const fs::path a = TextFile("a.txt"), b = TextFile("b.txt"), c = TextFile("c.txt");
    ScriptSigning();
    ZulSignHelperResults results;
    EXPECT_EQ(Sign(FALSE, Names({a, b, c}),
                   Names({a.string() + ".qvt", b.string() + ".qvt", c.string() + ".qvt"}), results),
              S_OK);
    EXPECT_TRUE(script().Empty());
    EXPECT_EQ(results, (ZulSignHelperResults{0, 0, 0}));
    for (const fs::path& data : {a, b, c}) {
        EXPECT_EQ(Verify(data.string() + ".qvt", data), kValid) << data;
    }
    EXPECT_EQ(HiddenFiles(), 0);
    // No profile and policies asked for: both selections.
    EXPECT_EQ(LogLines("Calling SelectPolicy() of ZULBPSUI for Profile Selection."), 1);
    EXPECT_EQ(LogLines("Calling SelectPolicy() of ZULBPSUI for Policy Selection."), 1);
}

// Help on the signing wizard's signer page opens the suite's help file at that page's topic,
// whichever module's application object the process made first (here the add-in's own, which
// has no help of its own). It named no file: "The help file  is not installed.".
TEST_F(FlowTest, TheSigningWizardsHelpNamesTheHelpFileAndThePagesTopic) {
    constexpr int kSignerPageHelp = 3012;
    const fs::path a = TextFile("helped.txt");
    const fs::path installed = Environment()->Folder() / "install" / "qvt.chm";
    WriteFile(installed, "help");
    script().On(kSignerPage).Click(kSignerPageHelp).Click(IDOK);
    script().On(kDeclarationPage).Click(IDOK);
    qvt::ui::ClearRecorders();
    ZulSignHelperResults results;
    EXPECT_EQ(Sign(FALSE, Names({a}), Names({a.string() + ".qvt"}), results), S_OK);
    EXPECT_TRUE(script().Empty());
    const std::vector<qvt::ui::HelpCall>& calls = qvt::ui::HelpCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].api, "HtmlHelp");
    // The installed file, whatever its letter case, at the signer page's topic.
    EXPECT_EQ(qvt::ui::HelpFileOf(calls[0].file), installed.string()) << calls[0].file;
    EXPECT_EQ(calls[0].data, 1704u);
    fs::remove(installed);
}

TEST_F(FlowTest, ALaterFileThatFailsIsRecordedAndTheRestAreSigned) {
    const fs::path a = TextFile("a.txt"), b = TextFile("b.txt"), c = TextFile("c.txt");
    fs::create_directories(Folder() / "b.qvt");  // the output's name is taken by a folder
    ScriptSigning();
    ZulSignHelperResults results;
    EXPECT_EQ(Sign(FALSE, Names({a, b, c}),
                   Names({Folder() / "a.qvt", Folder() / "b.qvt", Folder() / "c.qvt"}), results),
              S_OK);
    EXPECT_EQ(results[0], 0);
    EXPECT_LT(results[1], 0);
    EXPECT_EQ(results[2], 0);
    EXPECT_TRUE(fs::is_directory(Folder() / "b.qvt"));
    EXPECT_EQ(Verify(Folder() / "a.qvt", a), kValid);
    EXPECT_EQ(Verify(Folder() / "c.qvt", c), kValid);
}

TEST_F(FlowTest, TheFirstFilesFailureEndsTheListAndLeavesEveryOutputAsItWas) {
    const fs::path a = TextFile("a.txt"), b = TextFile("b.txt");
    const fs::path earlier = Folder() / "a.qvt";
    WriteFile(earlier, "an earlier container's bytes");
    script().On(kSignerPage).Click(IDCANCEL);
    ZulSignHelperResults results;
    EXPECT_EQ(Sign(TRUE, Names({a, b}), Names({earlier, Folder() / "b.qvt"}), results), kCancelled);
    EXPECT_EQ(results, (ZulSignHelperResults{0, 0}));
    EXPECT_EQ(ReadText(earlier), "an earlier container's bytes");
    EXPECT_FALSE(fs::exists(Folder() / "b.qvt"));
    EXPECT_EQ(HiddenFiles(), 0);
    // With the skip-policy flag and no profile, only the profiles are asked for.
    EXPECT_EQ(LogLines("Calling SelectPolicy() of ZULBPSUI"), 1);

    // A container the failed signing would have made is not left behind either.
    script().On(kSignerPage).Click(IDCANCEL);
    EXPECT_EQ(Sign(TRUE, Names({b}), Names({Folder() / "b.qvt"}), results), kCancelled);
    EXPECT_FALSE(fs::exists(Folder() / "b.qvt"));
}

TEST_F(FlowTest, AContainerIsSignedInPlaceWithoutBeingMadeAgain) {
    const fs::path a = TextFile("a.txt");
    const fs::path container = Folder() / "a.QVT";
    ScriptSigning();
    ZulSignHelperResults results;
    ASSERT_EQ(Sign(FALSE, Names({a}), Names({container}), results), S_OK);
    EXPECT_EQ(LogLines("Calling CreateQVTFile() of ZULBPSUI"), 1);
    const std::string once = ReadText(container);

    // Signed in place, and kept as it was when the signing fails.
    script().On(kSignerPage).Click(IDCANCEL);
    EXPECT_EQ(Sign(TRUE, Names({container}), Names({container}), results), kCancelled);
    EXPECT_TRUE(ReadText(container) == once);  // (binary: not printed)
    ScriptSigning();
    EXPECT_EQ(Sign(TRUE, Names({container}), Names({container}), results), S_OK);
    EXPECT_EQ(LogLines("Calling CreateQVTFile() of ZULBPSUI"), 1);
    EXPECT_EQ(SignatureCount(container), 2);
    EXPECT_EQ(HiddenFiles(), 0);
}

TEST_F(FlowTest, AWordDocumentIsSignedInPlaceThroughTheOfficeAddIn) {
    const fs::path document = Document("REPORT.DOC");
    const fs::path text = TextFile("notes.txt");
    ScriptSigning();
    ZulSignHelperResults results;
    EXPECT_EQ(
        Sign(FALSE, Names({document, text}), Names({document, Folder() / "notes.qvt"}), results),
        S_OK);
    EXPECT_TRUE(script().Empty());
    EXPECT_EQ(results, (ZulSignHelperResults{0, 0}));
    EXPECT_EQ(Verify(Folder() / "notes.qvt", text), kValid);
    EXPECT_TRUE(ZSH(*module_, ZulSignHelperIsDocumentSigned)(CString(document.string()), 0));
    EXPECT_EQ(ZSH(*module_, ZulSignHelperIsNewVerSigPresent)(CString(document.string())), 0);
    // Signed without a policy: the add-in says so itself, and the export answers 0.
    script().ExpectMessageBox("No policy present in file specified for viewing.", IDOK);
    EXPECT_EQ(ZSH(*module_, ZulSignHelperViewPolicy)(CString(document.string())), S_OK);
}

TEST_F(FlowTest, SignedFilesAreVerifiedAndNamed) {
    const fs::path a = TextFile("a.txt"), b = TextFile("b.txt");
    const fs::path document = Document("report.doc");
    const fs::path changed = Document("changed.doc");
    const fs::path plain = TextFile("plain.txt");
    ScriptSigning();
    ZulSignHelperResults results;
    ASSERT_EQ(Sign(TRUE, Names({a, b, document, changed}),
                   Names({Folder() / "a.qvt", Folder() / "b.qvt", document, changed}), results),
              S_OK);
    // A signed document's text changed after the signing.
    {
        qvt::com::ComPtr<IStorage> root;
        ASSERT_EQ(StgOpenStorage(qvt::win::Utf8ToUtf16(changed.string()).c_str(), nullptr,
                                 STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root),
                  S_OK);
        qvt::com::ComPtr<IStream> text;
        ASSERT_EQ(root->OpenStream(u"WordDocument", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                   0, &text),
                  S_OK);
        LARGE_INTEGER at{};
        at.QuadPart = 600;
        ASSERT_EQ(text->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
        ASSERT_EQ(text->Write("changed", 7, nullptr), S_OK);
        text.Reset();
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    // b's signed content changed after the signing.
    std::string tampered = ReadText(Folder() / "b.qvt");
    const size_t content = tampered.find("The contents of b.txt");
    ASSERT_NE(content, std::string::npos);
    tampered[content + 4] = 'C';
    WriteFile(Folder() / "b.qvt", tampered);

    ZulSignHelperNames files = Names(
        {Folder() / "a.qvt", Folder() / "b.qvt", plain, document, Document("plain.doc"), changed});
    ZulSignHelperNames originals, temporaries;
    results.assign(files.size(), 0);
    EXPECT_EQ(ZSH(*module_, ZulSignHelperDecryptVerifyFiles)(&files, &originals, &temporaries,
                                                             &results, TRUE),
              S_OK);
    EXPECT_EQ(results[0], 0x46013);
    EXPECT_EQ(results[1], 0x46011);
    EXPECT_LT(results[2], 0);  // no container
    EXPECT_EQ(results[3], 0x46013);
    EXPECT_EQ(results[4], 0x46010);
    EXPECT_EQ(results[5], 0x46011);
    ASSERT_EQ(originals.size(), files.size());
    ASSERT_EQ(temporaries.size(), files.size());
    EXPECT_EQ(originals[0], "a.txt");
    EXPECT_EQ(originals[3], "report.doc");
    EXPECT_EQ(temporaries[3], document.string());
    for (size_t index : {0u, 1u}) {
        if (temporaries[index].IsEmpty()) continue;
        const fs::path extracted = temporaries[index].str();
        EXPECT_EQ(ReadText(extracted), "The contents of " + originals[index].str() + "\n");
        ZSH(*module_, ZulSignHelperShredFile)(temporaries[index]);
        EXPECT_FALSE(fs::exists(extracted));
    }
}

TEST_F(FlowTest, FilesAreEncryptedForTheRecipientsChosenOnce) {
    const fs::path a = TextFile("a.txt"), b = TextFile("b.txt");
    // The user's own credential, checked already.
    script().On(kRecipientDialog).Click(IDOK);
    ZulSignHelperResults results;
    EXPECT_EQ(Encrypt(Names({a, b}), Names({Folder() / "a.qvt", Folder() / "b.qvt"}), results),
              S_OK);
    EXPECT_TRUE(script().Empty());
    EXPECT_EQ(results, (ZulSignHelperResults{0, 0}));
    // The encryption control opens each container for its recipient.
    for (const fs::path& original : {a, b}) {
        const fs::path container = Folder() / (original.stem().string() + ".qvt");
        const fs::path opened = Folder() / (original.stem().string() + ".opened.qvt");
        EXPECT_EQ(Decrypt(container, opened), S_OK) << original;
        EXPECT_EQ(InnermostData(opened), ReadText(original));
        EXPECT_EQ(DecryptVerify(container),
                  std::make_pair(static_cast<HRESULT>(0x46015), ReadText(original)));
    }
}

TEST_F(FlowTest, SignedAndEncryptedFilesOpenAndVerify) {
    const fs::path c = TextFile("c.txt");
    ScriptSigning();
    script().On(kRecipientDialog).Click(IDOK);
    ZulSignHelperResults results;
    EXPECT_EQ(SignAndEncrypt(Names({c}), Names({Folder() / "c.qvt"}), results), S_OK);
    EXPECT_TRUE(script().Empty());
    EXPECT_EQ(results, (ZulSignHelperResults{0}));
    const fs::path opened = Folder() / "c.opened.qvt";
    EXPECT_EQ(Decrypt(Folder() / "c.qvt", opened), S_OK);
    EXPECT_EQ(Verify(opened, c), kValid);
    EXPECT_EQ(InnermostData(opened), ReadText(c));
    // Decrypted, and the signature inside valid: the server's 0.
    EXPECT_EQ(DecryptVerify(Folder() / "c.qvt"), std::make_pair(S_OK, ReadText(c)));
}

TEST_F(FlowTest, ADocumentWhoseEncryptionFailsIsLeftUnsigned) {
    const fs::path document = Document("report.doc");
    const std::string before = ReadText(document);
    ScriptSigning();
    script().On(kRecipientDialog).Click(IDCANCEL);
    ZulSignHelperResults results;
    EXPECT_EQ(SignAndEncrypt(Names({document}), Names({Folder() / "report.doc.qvt"}), results),
              kCancelled);
    EXPECT_TRUE(script().Empty());
    EXPECT_TRUE(ReadText(document) == before);
    EXPECT_FALSE(fs::exists(Folder() / "report.doc.qvt"));
    EXPECT_EQ(HiddenFiles(), 0);
}

TEST_F(FlowTest, ANewerWordSignatureIsNotSignedOver) {
    const fs::path document = Document("newer.doc");
    ASSERT_EQ(officetest::MarkNewerWordSignature(document.string()), S_OK);
    const std::string before = ReadText(document);
    ZulSignHelperResults results;
    EXPECT_EQ(Sign(FALSE, Names({document}), Names({document}), results), S_OK);
    EXPECT_EQ(results, (ZulSignHelperResults{ZULSH_E_NEW_WORD_SIGNATURE}));
    EXPECT_TRUE(ReadText(document) == before);
}

TEST_F(FlowTest, OverwritingTheLastSignatureKeepsTheCount) {
    const fs::path a = TextFile("a.txt");
    const fs::path container = Folder() / "a.qvt";
    ScriptSigning();
    ZulSignHelperResults results;
    ASSERT_EQ(Sign(TRUE, Names({a}), Names({container}), results), S_OK);
    ScriptSigning();
    ASSERT_EQ(Sign(TRUE, Names({container}), Names({container}), results), S_OK);
    ASSERT_EQ(SignatureCount(container), 2);
    const int selections = LogLines("Calling SelectPolicy() of ZULBPSUI");

    ScriptSigning();
    ZulSignHelperNames files = Names({container});
    results.assign(1, 0);
    EXPECT_EQ(ZSH(*module_, ZulSignHelperOverwriteLastSignature)(&files, &results, kText), S_OK);
    EXPECT_EQ(results, (ZulSignHelperResults{0}));
    // The signer's pages made the new last signature.
    EXPECT_TRUE(script().Empty());
    EXPECT_EQ(SignatureCount(container), 2);
    EXPECT_EQ(Verify(container, a), kValid);
    EXPECT_EQ(LogLines("Calling SelectPolicy() of ZULBPSUI"), selections + 1);
    EXPECT_EQ(HiddenFiles(), 0);
}

TEST_F(FlowTest, AContainerWithoutASignatureHasNoLastSignatureToOverwrite) {
    const fs::path a = TextFile("a.txt");
    const fs::path container = Folder() / "a.qvt";
    // An unsigned container, as the policy selection server makes it.
    qvt::com::ComPtr<ICommon3_1> server;
    ASSERT_EQ(CoCreateInstance(CLSID_Common, nullptr, CLSCTX_INPROC_SERVER, IID_ICommon3_1,
                               server.OutVoid()),
              S_OK);
    qvt::com::Variant none, text;
    LONG result = -1;
    ASSERT_EQ(server->CreateQVTFile(qvt::com::Bstr::FromUtf8(container.string()).get(), nullptr,
                                    qvt::com::Bstr::FromUtf8(a.string()).get(), 0, &none, 0, &text,
                                    &result),
              S_OK);
    ASSERT_EQ(result, 0);
    server.Reset();
    const std::string before = ReadText(container);
    ZulSignHelperNames files = Names({container});
    ZulSignHelperResults results(1, 0);
    EXPECT_EQ(ZSH(*module_, ZulSignHelperOverwriteLastSignature)(&files, &results, kText), S_OK);
    EXPECT_LT(results[0], 0);
    EXPECT_TRUE(ReadText(container) == before);
    EXPECT_EQ(LogLines("Calling SelectPolicy() of ZULBPSUI"), 0);
    EXPECT_EQ(HiddenFiles(), 0);
}

// The result dialog over encrypted containers: Open moves a decrypted file to a free name
// beside it and opens that, refuses unsafe extensions; Save copies one line through the save
// dialog and several into a folder without overwriting what is there.
TEST_F(FlowTest, TheResultDialogOpensAndSavesDecryptedFiles) {
    constexpr UINT kResultDialog = 130;
    constexpr int kList = 1000, kOpen = 5, kSave = 3;
    const fs::path report = TextFile("report.txt"), other = TextFile("other.txt");
    script().On(kRecipientDialog).Click(IDOK);
    ZulSignHelperResults made;
    ASSERT_EQ(Encrypt(Names({report, other}),
                      Names({Folder() / "report.qvt", Folder() / "other.qvt"}), made),
              S_OK);
    fs::remove(report);
    fs::remove(other);
    qvt::win::RegKey office;
    ASSERT_EQ(office.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\Tarvisk Office",
                            KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    ASSERT_EQ(office.WriteString("Unsafe_extensions", ".exe;"), ERROR_SUCCESS);

    ResultWindow window(*module_, Names({Folder() / "report.qvt", Folder() / "other.qvt"}));
    fs::path temporaryFolder;
    const fs::path saved = Folder() / "saved";
    const fs::path target = Folder() / "target";
    fs::create_directories(target);
    WriteFile(target / "report.txt", "mine");
    script()
        .On(kResultDialog)
        // report.txt and report(1).txt are taken beside the decrypted file.
        .Do([&](HWND) {
            ASSERT_EQ(window.temporaries.size(), 2u);
            temporaryFolder = fs::path(window.temporaries[0].str()).parent_path();
            WriteFile(temporaryFolder / "report.txt", "taken");
            WriteFile(temporaryFolder / "report(1).txt", "taken");
        })
        .Do([](HWND dialog) { SelectRows(dialog, kList, {0}); })
        .Click(kOpen)
        // An extension of the unsafe list is not opened.
        .Do([&](HWND) { office.WriteString("Unsafe_extensions", ".exe;.txt;"); })
        .Do([](HWND dialog) { SelectRows(dialog, kList, {1}); })
        .Click(kOpen);
    script().ExpectMessageBox("You cannot open file with unsafe extension.", IDOK);
    script().On(kResultDialog).Do([](HWND dialog) { SelectRows(dialog, kList, {0}); }).Click(kSave);
    script().AnswerFileDialog(saved.string());
    script().ExpectMessageBox(saved.string() + ".txt saved successfully.", IDOK);
    script()
        .On(kResultDialog)
        .Do([](HWND dialog) {
            SelectRows(dialog, kList, {0, 1});
        })
        .Click(kSave);
    script().AnswerFolderBrowser(target.string());
    script().ExpectMessageBox("All files saved successfully.", IDOK);
    script().On(kResultDialog).Click(IDOK);
    ASSERT_EQ(window.Show(), S_OK);
    EXPECT_TRUE(script().Empty());
    EXPECT_EQ(window.results, (ZulSignHelperResults{0x46015, 0x46015}));
    EXPECT_EQ(window.originals, (ZulSignHelperNames{"report.txt", "other.txt"}));
    const fs::path opened = temporaryFolder / "report(2).txt";
    ASSERT_EQ(qvt::ui::StartedPrograms().size(), 1u);
    EXPECT_EQ(qvt::ui::StartedPrograms()[0].operation, "open");
    EXPECT_EQ(qvt::ui::StartedPrograms()[0].file, opened.string());
    // The caller shreds the moved file.
    EXPECT_EQ(window.temporaries[0], opened.string());
    EXPECT_EQ(ReadText(opened), "The contents of report.txt\n");
    EXPECT_EQ(fs::status(opened).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(ReadText(saved.string() + ".txt"), "The contents of report.txt\n");
    // Nothing of the chosen folder was overwritten.
    EXPECT_EQ(ReadText(target / "report.txt"), "mine");
    EXPECT_EQ(ReadText(target / "report(1).txt"), "The contents of report.txt\n");
    EXPECT_EQ(ReadText(target / "other.txt"), "The contents of other.txt\n");
    fs::remove(temporaryFolder / "report.txt");
    fs::remove(temporaryFolder / "report(1).txt");
}

// Save onto a file that is there asks first: No keeps the file, Yes replaces it. A chosen
// name with an extension of its own keeps it; one without gets the original's.
TEST_F(FlowTest, SavingOverAFileThatIsThereAsksFirst) {
    constexpr UINT kResultDialog = 130;
    constexpr int kList = 1000, kSave = 3;
    EncryptReportAway();
    if (HasFatalFailure()) return;
    const fs::path keep = Folder() / "keep.txt";
    WriteFile(keep, "mine");
    const std::string question = keep.string() + " already exists. Do you want to replace it?";
    const auto save = [&](const std::string& answer) {
        script()
            .On(kResultDialog)
            .Do([](HWND dialog) { SelectRows(dialog, kList, {0}); })
            .Click(kSave);
        script().AnswerFileDialog(answer);
    };
    save(keep.string());
    script().ExpectMessageBox(question, IDNO);
    std::string afterNo;
    script().On(kResultDialog).Do([&](HWND) { afterNo = ReadText(keep); });
    save((Folder() / "keep").string());  // the original's extension makes it keep.txt
    script().ExpectMessageBox(question, IDYES);
    script().ExpectMessageBox(keep.string() + " saved successfully.", IDOK);
    save((Folder() / "x.dec.bob").string());
    script().ExpectMessageBox((Folder() / "x.dec.bob").string() + " saved successfully.", IDOK);
    script().On(kResultDialog).Click(IDOK);

    ResultWindow window(*module_, Names({Folder() / "report.qvt"}));
    ASSERT_EQ(window.Show(), S_OK);
    EXPECT_TRUE(script().Empty());
    EXPECT_EQ(afterNo, "mine");
    EXPECT_EQ(ReadText(keep), "The contents of report.txt\n");
    EXPECT_EQ(ReadText(Folder() / "x.dec.bob"), "The contents of report.txt\n");
    EXPECT_FALSE(fs::exists(Folder() / "x.dec.bob.txt"));
}

// Save onto a name that is a link to nothing: refused in words (the save dialog would not
// ask, as nothing is there, and the file would land wherever the link leads); the link and the
// place it leads to stay as they were.
TEST_F(FlowTest, SavingOntoADanglingLinkIsRefused) {
    constexpr UINT kResultDialog = 130;
    constexpr int kList = 1000, kSave = 3;
    EncryptReportAway();
    if (HasFatalFailure()) return;
    const fs::path link = Folder() / "link.txt";
    const fs::path nowhere = Folder() / "elsewhere" / "planted.txt";
    fs::create_symlink(nowhere, link);
    script().On(kResultDialog).Do([](HWND dialog) { SelectRows(dialog, kList, {0}); }).Click(kSave);
    script().AnswerFileDialog(link.string());
    script().ExpectMessageBox(link.string() +
                                  " is a link to a file that is not there: nothing is saved "
                                  "through it. Choose another name.",
                              IDOK);
    script().On(kResultDialog).Click(IDOK);
    ResultWindow window(*module_, Names({Folder() / "report.qvt"}));
    ASSERT_EQ(window.Show(), S_OK);
    EXPECT_TRUE(script().Empty());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), nowhere);
    EXPECT_FALSE(fs::exists(Folder() / "elsewhere"));
}

// A container whose recorded name leads out of the temporary folder: Open keeps the decrypted
// file in that folder under the name's last part.
TEST_F(FlowTest, AnOriginalNameLeadingElsewhereIsOpenedInTheTemporaryFolder) {
    constexpr UINT kResultDialog = 130;
    constexpr int kList = 1000, kOpen = 5;
    const fs::path plain = TextFile("abcevil.txt"), other = TextFile("other.txt");
    script().On(kRecipientDialog).Click(IDOK);
    ZulSignHelperResults made;
    ASSERT_EQ(Encrypt(Names({plain, other}), Names({Folder() / "evil.qvt", Folder() / "other.qvt"}),
                      made),
              S_OK);
    std::string bytes = ReadText(Folder() / "evil.qvt");
    size_t at = bytes.find("abcevil.txt");
    ASSERT_NE(at, std::string::npos);
    for (; at != std::string::npos; at = bytes.find("abcevil.txt", at)) {
        bytes.replace(at, 11, "../evil.txt");
    }
    WriteFile(Folder() / "evil.qvt", bytes);
    qvt::win::RegKey office;
    ASSERT_EQ(office.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\Tarvisk Office",
                            KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    ASSERT_EQ(office.WriteString("Unsafe_extensions", ".exe;"), ERROR_SUCCESS);

    ResultWindow window(*module_, Names({Folder() / "evil.qvt", Folder() / "other.qvt"}));
    script()
        .On(kResultDialog)
        .Do([](HWND dialog) { SelectRows(dialog, kList, {0}); })
        .Click(kOpen)
        .Click(IDOK);
    ASSERT_EQ(window.Show(), S_OK);
    EXPECT_EQ(window.results, (ZulSignHelperResults{0x46015, 0x46015}));
    ASSERT_EQ(window.originals.size(), 2u);
    EXPECT_EQ(window.originals[0], "../evil.txt");
    const fs::path opened = fs::path(window.temporaries[1].str()).parent_path() / "evil.txt";
    ASSERT_EQ(qvt::ui::StartedPrograms().size(), 1u);
    EXPECT_EQ(qvt::ui::StartedPrograms()[0].file, opened.string());
    EXPECT_EQ(window.temporaries[0], opened.string());
    EXPECT_EQ(ReadText(opened), "The contents of abcevil.txt\n");
}

// A container whose recorded name holds a zero: the name ends there for every step, so that
// a taken name is numbered and the opened file keeps the name the user was shown.
TEST_F(FlowTest, ARecordedNameEndsAtItsFirstZero) {
    constexpr UINT kResultDialog = 130;
    constexpr int kList = 1000, kOpen = 5;
    const fs::path plain = TextFile("abc.txt.exe");
    script().On(kRecipientDialog).Click(IDOK);
    ZulSignHelperResults made;
    ASSERT_EQ(Encrypt(Names({plain}), Names({Folder() / "zero.qvt"}), made), S_OK);
    std::string bytes = ReadText(Folder() / "zero.qvt");
    const std::string zeroed("abc.txt\0exe", 11);
    size_t at = bytes.find("abc.txt.exe");
    ASSERT_NE(at, std::string::npos);
    for (; at != std::string::npos; at = bytes.find("abc.txt.exe", at)) {
        bytes.replace(at, zeroed.size(), zeroed);
    }
    WriteFile(Folder() / "zero.qvt", bytes);

    ResultWindow window(*module_, Names({Folder() / "zero.qvt"}));
    fs::path temporaryFolder;
    script()
        .On(kResultDialog)
        .Do([&](HWND) {
            ASSERT_EQ(window.temporaries.size(), 1u);
            temporaryFolder = fs::path(window.temporaries[0].str()).parent_path();
            WriteFile(temporaryFolder / "abc.txt", "taken");
        })
        .Do([](HWND dialog) { SelectRows(dialog, kList, {0}); })
        .Click(kOpen)
        .Click(IDOK);
    ASSERT_EQ(window.Show(), S_OK);
    EXPECT_EQ(window.results, (ZulSignHelperResults{0x46015}));
    ASSERT_EQ(window.originals.size(), 1u);
    EXPECT_EQ(window.originals[0].str(), "abc.txt");
    const fs::path opened = temporaryFolder / "abc(1).txt";
    ASSERT_EQ(qvt::ui::StartedPrograms().size(), 1u);
    EXPECT_EQ(qvt::ui::StartedPrograms()[0].file, opened.string());
    EXPECT_EQ(ReadText(opened), "The contents of abc.txt.exe\n");
    fs::remove(temporaryFolder / "abc.txt");
}

// The name a container records is only a proposal: saved into a folder, each decrypted file
// gets a leaf name there that fits the file system, is none of the suite's working names
// (which the next writer in the folder would remove or put back over the user's file) and
// does not run when opened.
TEST_F(FlowTest, SavedDecryptedFilesGetSafeNamesWhateverTheContainerRecords) {
    constexpr UINT kResultDialog = 130;
    constexpr int kList = 1000, kSave = 3;
    const fs::path plain = TextFile("plain.txt");
    script().On(kRecipientDialog).Click(IDOK);
    ZulSignHelperResults made;
    ASSERT_EQ(Encrypt(Names({plain}), Names({Folder() / "named.qvt"}), made), S_OK);
    fs::remove(plain);
    const std::string bytes = ReadText(Folder() / "named.qvt");
    std::string cjk;
    for (int i = 0; i < 81; ++i) cjk += "\xe6\x96\x87";
    const struct {
        std::string recorded;
        std::string saved;
    } cases[] = {
        {".victim.txt.zul0123456789ab", "victim.txt.zul0123456789ab"},
        {".victim.txt.zulnew0123456789ab", "victim.txt.zulnew0123456789ab"},
        {".victim.txt.zultmpAb12Cd", "victim.txt.zultmpAb12Cd"},
        {"c:planted.txt", "planted.txt"},
        {"a:b", "b"},
        {"doc.txt.desktop", "doc.txt.desktop.txt"},
        {std::string(251, 'l') + ".txt", std::string(220, 'l') + ".txt"},
        {cjk, cjk.substr(0, 222)},
        // No name at all: the container's own (the ninth, "named8.qvt"), not a working file's.
        {"..", "named8"},
    };
    ZulSignHelperNames files;
    std::vector<int> rows;
    for (const auto& c : cases) {
        const std::string recorded = zuloffice::test::WithRecordedName(bytes, c.recorded);
        ASSERT_FALSE(recorded.empty()) << c.recorded;
        const fs::path container = Folder() / ("named" + std::to_string(rows.size()) + ".qvt");
        WriteFile(container, recorded);
        files.push_back(container.string().c_str());
        rows.push_back(static_cast<int>(rows.size()));
    }
    const fs::path target = Folder() / "target";
    fs::create_directories(target);
    WriteFile(target / "victim.txt", "mine");
    script()
        .On(kResultDialog)
        .Do([&](HWND dialog) { SelectRows(dialog, kList, rows); })
        .Click(kSave);
    script().AnswerFolderBrowser(target.string());
    script().ExpectMessageBox("All files saved successfully.", IDOK);
    script().On(kResultDialog).Click(IDOK);
    ResultWindow window(*module_, files);
    ASSERT_EQ(window.Show(), S_OK);
    EXPECT_TRUE(script().Empty());
    std::vector<std::string> expected{"victim.txt"};
    for (const auto& c : cases) {
        expected.push_back(c.saved);
        if (fs::exists(target / c.saved)) {
            EXPECT_EQ(ReadText(target / c.saved), "The contents of plain.txt\n");
        }
    }
    std::vector<std::string> saved;
    for (const auto& entry : fs::directory_iterator(target)) {
        saved.push_back(entry.path().filename().string());
    }
    std::sort(expected.begin(), expected.end());
    std::sort(saved.begin(), saved.end());
    EXPECT_EQ(saved, expected);
    EXPECT_EQ(ReadText(target / "victim.txt"), "mine");
}

}  // namespace
}  // namespace zulsignhelper::test
