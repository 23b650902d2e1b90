// The two-step sign-over of compound documents: the first step prepares the signature and
// hands out the signature block's picture, the macros place it in the document, the second
// step signs the document with the picture in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "FlowFixture.h"
#include "StorageTestSupport.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "storage/storage.h"
#include "testing/Files.h"
#include "ui/recorder.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "win/strings.h"
#include "zuloffice/ZulOffice.h"

namespace zuloffice::test {
namespace {

namespace fs = std::filesystem;
using qvt::com::ComPtr;
using qvt::test::ReadText;

constexpr HRESULT kValid = 0x46804;
constexpr char16_t kPicture[] = u"QvtSignatureBlock";

std::string Hex(HRESULT code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

// What the macros did between the steps: the picture placed in the document (here a root
// stream of its own, replaced at each sign-over).
void PlacePicture(const fs::path& document, const std::string& bytes) {
    ComPtr<IStorage> root =
        qvt::storage::test::Open(document, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED);
    ASSERT_TRUE(root);
    ComPtr<IStream> stream;
    ASSERT_EQ(root->CreateStream(kPicture, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                 &stream),
              S_OK);
    ULONG written = 0;
    ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    stream.Reset();
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
}

// The names of the files in the private temporary folder.
std::set<std::string> TemporaryFiles() {
    char folder[MAX_PATH] = {};
    GetTempPath(MAX_PATH, folder);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(qvt::win::MapPath(folder))) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class SignOverTest : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        qvt::win::SetProcessImageName("EXCEL.EXE");
    }
    void TearDown() override {
        qvt::win::SetProcessImageName("zuloffice_flow_tests");
        FlowTest::TearDown();
    }

    // The first step; the picture's file ("" for none).
    std::string Prepare(const fs::path& document) {
        VARIANT bitmap = EXPORT(ZulOfficePrepareForSigningOver)(document.c_str(), "Ann", "Report",
                                                                "Acme", "Figures");
        const std::string file =
            bitmap.vt == VT_BSTR ? qvt::com::BstrToUtf8(bitmap.bstrVal) : std::string();
        VariantClear(&bitmap);
        return file;
    }
    int Finish(const fs::path& document) {
        return EXPORT(ZulOfficeSignOverAfterPreparation)(document.c_str(), "QvtSignatureBlock");
    }
    HRESULT BatchVerify(const fs::path& document) {
        return EXPORT(ZulOfficeBatchVerifyDocument)(document.c_str(), TRUE, TRUE);
    }
    void SetPosition(const char* position) {
        qvt::win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER,
                             "Software\\Quenda Technologies\\quenda QVT\\SignBlockPosition",
                             KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(key.WriteString("strPosition", position), ERROR_SUCCESS);
    }
};

TEST_F(SignOverTest, AnUnsignedWorkbookIsSignedOverWithItsSignatureBlockInside) {
    const fs::path workbook = CopyFixture("fixture.xls", "book.xls");
    std::string csvBefore;
    const bool office = qvt::storage::test::HaveLibreOffice();
    if (office) {
        const fs::path out = Folder() / "before";
        fs::create_directories(out);
        ASSERT_TRUE(qvt::storage::test::Convert({workbook}, "csv", out));
        csvBefore = ReadText(out / "book.csv");
    }
    const std::string original = ReadText(workbook);

    // The first step makes a new container through policy selection and leaves the document
    // as it was.
    ScriptSigning();
    const std::string bitmap = Prepare(workbook);
    ASSERT_FALSE(bitmap.empty());
    EXPECT_TRUE(script().Empty());
    EXPECT_EQ(ReadText(workbook), original);
    const std::string picture = ReadText(bitmap);
    ASSERT_EQ(picture.substr(0, 2), "BM");
    fs::remove(bitmap);
    PlacePicture(workbook, picture);

    EXPECT_EQ(Finish(workbook), kZulOfficeDone);
    EXPECT_NE(Listing(workbook).find("Quenda-30\n"), std::string::npos) << Listing(workbook);
    EXPECT_TRUE(qvt::ui::ShownMessageBoxes().empty());
    EXPECT_EQ(Hex(BatchVerify(workbook)), Hex(kValid));

    // The signature covers the placed picture: another picture breaks it.
    const fs::path changed = Folder() / "changed.xls";
    fs::copy_file(workbook, changed);
    PlacePicture(changed, picture + "x");
    EXPECT_NE(Hex(BatchVerify(changed)), Hex(kValid));

    if (!office) GTEST_SKIP() << "soffice is not installed";
    const fs::path out = Folder() / "after";
    fs::create_directories(out);
    ASSERT_TRUE(qvt::storage::test::Convert({workbook}, "csv", out));
    EXPECT_EQ(ReadText(out / "book.csv"), csvBefore);
}

TEST_F(SignOverTest, ASignedWorkbookGetsASecondSignature) {
    const fs::path workbook = CopyFixture("fixture.xls", "book.xls");
    ScriptSigning();
    ASSERT_EQ(
        EXPORT(ZulOfficeSignCompoundDocument)(workbook.c_str(), "Ann", "Report", "Acme", "Figures"),
        kZulOfficeDone);
    const std::string once = ReadText(workbook);
    ScriptSigning();
    const std::string bitmap = Prepare(workbook);
    ASSERT_FALSE(bitmap.empty());
    EXPECT_EQ(ReadText(workbook), once);
    PlacePicture(workbook, ReadText(bitmap));
    fs::remove(bitmap);
    EXPECT_EQ(Finish(workbook), kZulOfficeDone);
    EXPECT_EQ(Hex(BatchVerify(workbook)), Hex(kValid));
}

// A deletion of the last signature of one workbook keeps a container for that workbook only:
// a sign-over of another signed workbook that follows signs over that workbook's own
// signatures.
TEST_F(SignOverTest, ASignOverAfterADeletionOnAnotherWorkbookSignsItsOwnContainer) {
    const fs::path first = CopyFixture("fixture.xls", "first.xls");
    const fs::path second = CopyFixture("fixture.xls", "second.xls");
    for (const fs::path& workbook : {first, second}) {
        ScriptSigning();
        ASSERT_EQ(EXPORT(ZulOfficeSignCompoundDocument)(workbook.c_str(), "Ann", "Report", "Acme",
                                                        "Figures"),
                  kZulOfficeDone);
    }
    ASSERT_EQ(EXPORT(ZulOfficeDeleteLastSignature)(first.c_str()), kZulOfficeDone);
    ScriptSigning();
    const std::string bitmap = Prepare(second);
    ASSERT_FALSE(bitmap.empty());
    PlacePicture(second, ReadText(bitmap));
    fs::remove(bitmap);
    EXPECT_EQ(Finish(second), kZulOfficeDone);
    EXPECT_TRUE(qvt::ui::ShownMessageBoxes().empty());
    EXPECT_EQ(Hex(BatchVerify(second)), Hex(kValid));
}

TEST_F(SignOverTest, ASecondStepWithoutAFirstFailsAndLeavesTheDocument) {
    const fs::path workbook = CopyFixture("fixture.xls", "book.xls");
    const std::string original = ReadText(workbook);
    // No first step made the controls: the signing step has none to call.
    script().ExpectMessageBox("Invalid pointer.", IDOK);
    EXPECT_EQ(Finish(workbook), kZulOfficeFailed);
    EXPECT_TRUE(script().Empty());
    EXPECT_EQ(ReadText(workbook), original);
    EXPECT_EQ(Listing(workbook).find("Quenda-30"), std::string::npos);
}

TEST_F(SignOverTest, ARepeatedFirstStepKeepsOnlyTheLatestContainer) {
    const fs::path workbook = CopyFixture("fixture.xls", "book.xls");
    const std::set<std::string> before = TemporaryFiles();
    for (int round = 0; round < 2; ++round) {
        ScriptSigning();
        const std::string bitmap = Prepare(workbook);
        ASSERT_FALSE(bitmap.empty());
        fs::remove(bitmap);
    }
    // The one container of the latest first step waits; the earlier one is gone.
    std::set<std::string> added = TemporaryFiles();
    for (const std::string& name : before) added.erase(name);
    EXPECT_EQ(added.size(), 1u);
    EXPECT_EQ(Finish(workbook), kZulOfficeDone);
    EXPECT_EQ(Hex(BatchVerify(workbook)), Hex(kValid));
}

TEST_F(SignOverTest, OverlapHandsOutTheControlsOwnBitmap) {
    SetPosition("OVERLAP");
    const fs::path workbook = CopyFixture("fixture.xls", "book.xls");
    ScriptSigning();
    const std::string bitmap = Prepare(workbook);
    ASSERT_FALSE(bitmap.empty());
    // The control's own picture of the prepared signature, which the add-in leaves where it
    // is; the composite export hands out the control's picture too.
    VARIANT again = EXPORT(ZulOfficeGetCompositeBitmap)(nullptr);
    ASSERT_EQ(again.vt, VT_BSTR);
    const std::string other = qvt::com::BstrToUtf8(again.bstrVal);
    VariantClear(&again);
    EXPECT_EQ(ReadText(other), ReadText(bitmap));
    EXPECT_TRUE(fs::exists(qvt::win::MapPath(bitmap)));
    PlacePicture(workbook, ReadText(bitmap));
    EXPECT_EQ(Finish(workbook), kZulOfficeDone);
}

TEST_F(SignOverTest, AFirstStepThatFailsLeavesNoFileBehind) {
    const fs::path workbook = CopyFixture("fixture.xls", "book.xls");
    const std::string original = ReadText(workbook);
    const std::set<std::string> before = TemporaryFiles();
    // Cancelled on the signing page: nothing shown, no picture, no container kept.
    script().On(kSignerPage).Click(IDCANCEL);
    EXPECT_EQ(Prepare(workbook), "");
    EXPECT_TRUE(script().Empty());
    EXPECT_TRUE(qvt::ui::ShownMessageBoxes().empty());
    EXPECT_EQ(TemporaryFiles(), before);
    EXPECT_EQ(ReadText(workbook), original);
    // A document that is no compound file: its message.
    const fs::path text = Folder() / "notes.xls";
    qvt::test::WriteFile(text, "not a compound file");
    script().ExpectMessageBox("File cannot be signed because it is not a MS Office file", IDOK);
    EXPECT_EQ(Prepare(text), "");
    EXPECT_TRUE(script().Empty());
    EXPECT_EQ(TemporaryFiles(), before);
}

}  // namespace
}  // namespace zuloffice::test
