// The PDF receipt: the receipt parameter text, what DownloadPDFReceipt files and records in
// each archive mode, and the hand-over to the server's companion control (a double that
// records its calls): called only with an OCSP response, its absence or its failure not the
// receipt's, its raised error the page's.
#include <gtest/gtest.h>

#include <filesystem>

#include "WfqFixture.h"
#include "WfqRequests.h"
#include "testing/Files.h"
#include "win/reg_key.h"

namespace qvt::vqwfqdn::test {
namespace {

namespace fs = std::filesystem;
using qvt::test::ReadText;

constexpr char kCompanionClsid[] = "{5E2B7C41-9A3D-4F60-8B17-C4D2E9A0F613}";

TEST(ReceiptParamsTest, SplitsTheFieldsAndKeepsTheOcspResponseWhole) {
    struct Case {
        const char* text;
        PdfReceiptParams fields;
    } cases[] = {
        {"address?C1&S1&H1&2&1&R1&R2", {"address", "C1", "S1", "H1", 2, 1, "R1&R2"}},
        {"address?C1&S1&H1&2&1", {"address", "C1", "S1", "H1", 2, 1, ""}},
        {"address?C1", {"address", "", "", "", 0, 0, ""}},
        {"http://h/a?x=1?C1&S1&H1& 7x&-2&", {"http://h/a", "C1", "S1", "H1", 7, -2, ""}},
        {"C1&S1&H1&2&1", {"", "C1", "S1", "H1", 2, 1, ""}},
        {"", {}},
    };
    for (const Case& c : cases) {
        const PdfReceiptParams p = ParsePDFReceiptParams(c.text);
        EXPECT_EQ(p.downloadPage, c.fields.downloadPage) << c.text;
        EXPECT_EQ(p.configId, c.fields.configId) << c.text;
        EXPECT_EQ(p.sessionId, c.fields.sessionId) << c.text;
        EXPECT_EQ(p.formUrlHash, c.fields.formUrlHash) << c.text;
        EXPECT_EQ(p.currSignature, c.fields.currSignature) << c.text;
        EXPECT_EQ(p.archive, c.fields.archive) << c.text;
        EXPECT_EQ(p.ocspResponse, c.fields.ocspResponse) << c.text;
    }
}

class PdfReceiptTest : public WfqTest {
protected:
    void SetUp() override {
        WfqTest::SetUp();
        fs::create_directories(root_.Path() / "archive");
        SetClientValue("NRInfoDir", archiveRoot_.string());
        SetClientValue("NrInfoTempDir", archiveRoot_.string());
        SetClientValue("CLNTArchive", "yes");
        server_ = ServeDownloadPage();
        log_ = root_.Path() / "companion.log";
        environment_.push_back(
            std::make_unique<qvt::test::ScopedEnv>("WFQSV_DOUBLE_LOG", log_.string()));
    }
    void RegisterCompanion() {
        win::RegKey name;
        ASSERT_EQ(name.Create(HKEY_CLASSES_ROOT, "VQWFQSV.VQwfqsvCtrl.1\\CLSID", KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(name.WriteString("", kCompanionClsid), ERROR_SUCCESS);
        win::RegKey server;
        ASSERT_EQ(
            server.Create(HKEY_CLASSES_ROOT,
                          (std::string("CLSID\\") + kCompanionClsid + "\\InprocServer32").c_str(),
                          KEY_ALL_ACCESS),
            ERROR_SUCCESS);
        ASSERT_EQ(server.WriteString("", COMPANION_DOUBLE), ERROR_SUCCESS);
    }
    std::string Params(int archive, const std::string& ocsp) const {
        std::string text = server_->Url("/get.asp") + "?C1&S1&H1&2&" + std::to_string(archive);
        if (!ocsp.empty()) text += "&" + ocsp;
        return text;
    }

    const fs::path archiveRoot_ = root_.Path() / "archive" / "CLNTARCH";
    std::unique_ptr<LoopbackHttpServer> server_;
    fs::path log_;
};

TEST_F(PdfReceiptTest, FilesTheReceiptAndRecordsItWhenArchiving) {
    RegisterCompanion();
    struct Case {
        int archive;
        const char* ocsp;
        const char* call;  // the companion's log after the case
    } cases[] = {
        {0, "R1&R2", ""},
        {1, "", ""},
        {1, "R1&R2", "H1|S1|1|2|R1&R2\n"},
        {2, "R3", "H1|S1|1|2|R1&R2\nH1|S1|1|2|R3\n"},
    };
    const fs::path folder = archiveRoot_ / "H1/S1/2";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        fs::remove_all(archiveRoot_);
        win::RegKey key;
        key.Open(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\Quenda WFQ", KEY_ALL_ACCESS);
        RegDeleteTree(key.Get(), "S1");
        const std::string answer = Text(dispid::DownloadPDFReceipt, Params(c.archive, c.ocsp));
        EXPECT_EQ(answer, server_->Url("/get.asp") +
                              "?ZQuendraConfigID=C1&ZQuendraSessionID=S1&ZQuendraType=11"
                              "&ZQuendraImageName=&ZQuendraCurrSignature=2");
        EXPECT_EQ(Status(), "Success");
        EXPECT_EQ(ReadText(folder / "Receipt.pdf"), "%PDF receipt");
        const bool archived = c.archive != 0;
        EXPECT_EQ(fs::exists(folder / "rcptsign.txt"), archived);
        EXPECT_EQ(ClientValue("S1", "RCPT"),
                  archived ? std::optional<std::string>((folder / "rcptsign.txt").string())
                           : std::nullopt);
        EXPECT_EQ(ClientValue("S1", "ARCHIVE_MODE"),
                  archived ? std::optional<std::string>(std::to_string(c.archive)) : std::nullopt);
        EXPECT_EQ(ReadText(log_), c.call);
    }
}

TEST_F(PdfReceiptTest, WithoutTheCompanionOrWithItsFailureTheReceiptStillSucceeds) {
    EXPECT_FALSE(Text(dispid::DownloadPDFReceipt, Params(1, "R1")).empty());
    EXPECT_EQ(Status(), "Success");
    EXPECT_TRUE(fs::exists(archiveRoot_ / "H1/S1/2/rcptsign.txt"));

    RegisterCompanion();
    environment_.push_back(
        std::make_unique<qvt::test::ScopedEnv>("WFQSV_DOUBLE_STATUS", "not this time"));
    EXPECT_FALSE(Text(dispid::DownloadPDFReceipt, Params(1, "R2")).empty());
    EXPECT_EQ(Status(), "Success");
    EXPECT_EQ(ReadText(log_), "H1|S1|1|2|R2\n");
}

TEST_F(PdfReceiptTest, AnErrorTheCompanionRaisesIsThePagesError) {
    RegisterCompanion();
    environment_.push_back(
        std::make_unique<qvt::test::ScopedEnv>("WFQSV_DOUBLE_RAISE", "the session is closed"));
    com::Variant result;
    EXCEPINFO info{};
    com::Variant args[1];
    args[0] = com::Variant(std::string_view(Params(1, "R1")));
    DISPPARAMS params{args, nullptr, 1, 0};
    EXPECT_EQ(control_->Invoke(dispid::DownloadPDFReceipt, IID_NULL, 0, DISPATCH_METHOD, &params,
                               &result, &info, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(com::BstrToUtf8(info.bstrDescription), "the session is closed");
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    // What came before the hand-over stays; nothing after it is recorded.
    EXPECT_TRUE(fs::exists(archiveRoot_ / "H1/S1/2/rcptsign.txt"));
    EXPECT_FALSE(ClientValue("S1", "RCPT"));
    // The next call is the control's own again.
    EXPECT_FALSE(Text(dispid::DownloadPDFReceipt, Params(0, "")).empty());
}

TEST_F(PdfReceiptTest, IdsThatAreNotOneFolderNameAreRefusedBeforeAnythingIsWritten) {
    for (const char* text : {"?C1&S1&..&2&1", "?C1&a/b&H1&2&1", "?C1&S1&c:\\&2&1", "?C1"}) {
        EXPECT_EQ(Text(dispid::DownloadPDFReceipt, server_->Url("/get.asp") + text), "") << text;
        EXPECT_TRUE(Status().starts_with(" Cannot create folder :  ")) << Status();
    }
    EXPECT_TRUE(server_->Requests().empty());
    EXPECT_FALSE(fs::exists(archiveRoot_));
}

}  // namespace
}  // namespace qvt::vqwfqdn::test
