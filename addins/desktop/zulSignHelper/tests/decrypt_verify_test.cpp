// Decryption and verification of file lists: the Office add-in's statuses as result codes,
// through a stand-in of its entry points installed as the test install directory's KqOffice,
// and without any add-in. Containers are verified in the flow tests, which make them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "win/reg_key.h"

namespace zulsignhelper::test {
namespace {

namespace fs = std::filesystem;
using qvt::test::ReadText;

class DecryptVerifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        qvt::win::RegKey vendor;
        ASSERT_EQ(
            vendor.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies", KEY_ALL_ACCESS),
            ERROR_SUCCESS);
        ASSERT_EQ(vendor.WriteDword("Sec_Frk", 1), ERROR_SUCCESS);
        for (const char* server : {VQWBUTIL_SERVER, ZULBPSUI_SERVER}) {
            ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
        }
        qvt::test::WriteFile(document_, "a document");
        qvt::test::WriteFile(unsigned_, "a document");
    }

    HRESULT Run(ZulSignHelperNames files, BOOL silent) {
        Module module;
        results_.assign(files.size(), 0);
        originals_.clear();
        temporaries_.clear();
        return ZSH(module, ZulSignHelperDecryptVerifyFiles)(&files, &originals_, &temporaries_,
                                                            &results_, silent);
    }

    qvt::test::ComSystemRoot root_;
    const fs::path document_ = root_.Path() / "Report.doc";
    const fs::path unsigned_ = root_.Path() / "unsigned.doc";
    const fs::path record_ = root_.Path() / "record.txt";
    ZulSignHelperNames originals_, temporaries_;
    ZulSignHelperResults results_;
};

TEST_F(DecryptVerifyTest, TheAddInsStatusesBecomeResultCodes) {
    ASSERT_TRUE(
        WriteMachineSettings(root_.Path() / "install", root_.Path() / "log.txt", KQOFFICE_STANDIN));
    qvt::test::ScopedEnv record("ZULSH_OFFICE_RECORD", record_.string());
    const struct {
        unsigned status;
        unsigned code;
        bool writeBack;
    } cases[] = {
        {0x46801, 0x46014, true},
        {0x46802, 0x46012, true},
        {0x46803, 0x4601E, true},
        {0x46804, 0x46013, false},
        {0x46805, 0x46011, false},
        {0x46806, 0x4601D, false},
        {3, 0x46010, false},
        {5, 0x46010, false},
        // A container without a signature in the document's signature stream: not signed.
        {0x80046805, 0x46010, false},
        {0x46800, 0x46800, false},
        {0x80070005, 0x80070005, false},
    };
    const std::string doc = document_.string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        fs::remove(record_);
        char status[16];
        std::snprintf(status, sizeof status, "%x", c.status);
        qvt::test::ScopedEnv answer("ZULSH_OFFICE_STATUS", status);
        EXPECT_EQ(Run(Names({document_}), TRUE), S_OK);
        EXPECT_EQ(results_, (ZulSignHelperResults{static_cast<int32_t>(c.code)}));
        EXPECT_EQ(ReadText(record_), "verify-silent " + doc + "\nclear \n" +
                                         (c.writeBack ? "save " + doc + "\nversion 6.0\n" : ""));
        EXPECT_EQ(originals_, (ZulSignHelperNames{"Report.doc"}));
        EXPECT_EQ(temporaries_, (ZulSignHelperNames{CString(doc)}));
    }
    // An unsigned document is not verified; with dialogs, the add-in is asked not silently.
    fs::remove(record_);
    qvt::test::ScopedEnv answer("ZULSH_OFFICE_STATUS", "46804");
    EXPECT_EQ(Run(Names({unsigned_, document_}), FALSE), S_OK);
    EXPECT_EQ(results_, (ZulSignHelperResults{0x46010, 0x46013}));
    EXPECT_EQ(ReadText(record_), "verify " + doc + "\nclear \n");
    EXPECT_EQ(originals_, (ZulSignHelperNames{"unsigned.doc", "Report.doc"}));
    EXPECT_EQ(temporaries_, (ZulSignHelperNames{CString(unsigned_.string()), CString(doc)}));
}

// A response is written back through the compound form only: a document with the newer Word
// signature is verified without the write-back (which would answer "File not signed").
TEST_F(DecryptVerifyTest, ANewerWordDocumentGetsNoCompoundWriteBack) {
    ASSERT_TRUE(
        WriteMachineSettings(root_.Path() / "install", root_.Path() / "log.txt", KQOFFICE_STANDIN));
    qvt::test::ScopedEnv record("ZULSH_OFFICE_RECORD", record_.string());
    qvt::test::ScopedEnv answer("ZULSH_OFFICE_STATUS", "46801");
    const fs::path newer = root_.Path() / "newer.doc";
    qvt::test::WriteFile(newer, "a document");
    EXPECT_EQ(Run(Names({newer, document_}), TRUE), S_OK);
    EXPECT_EQ(results_, (ZulSignHelperResults{0x46014, 0x46014}));
    EXPECT_EQ(ReadText(record_), "verify-silent " + newer.string() + "\nclear \nverify-silent " +
                                     document_.string() + "\nclear \nsave " + document_.string() +
                                     "\nversion 6.0\n");
}

TEST_F(DecryptVerifyTest, WithoutTheAddInADocumentGetsTheLoadFailure) {
    ASSERT_TRUE(WriteMachineSettings(root_.Path() / "install", root_.Path() / "log.txt", nullptr));
    EXPECT_EQ(Run(Names({document_}), TRUE), S_OK);
    EXPECT_EQ(results_, (ZulSignHelperResults{ZULSH_E_LOAD_OFFICE}));
    EXPECT_EQ(originals_, (ZulSignHelperNames{"Report.doc"}));
    EXPECT_EQ(temporaries_, (ZulSignHelperNames{CString(document_.string())}));
    // An empty list leaves the lists as they are.
    EXPECT_EQ(Run({}, TRUE), S_OK);
    EXPECT_TRUE(originals_.empty());
    EXPECT_TRUE(temporaries_.empty());
}

}  // namespace
}  // namespace zulsignhelper::test
