// The downloads of a signing request into the archive against a loopback download page: the
// request URLs, the folder tree and the list files for HTML pages and PDF documents in each
// archive mode, repeated downloads, images, the failures that still answer and those that end
// the call, and the names from the page that cannot become folders or files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "WfqFixture.h"
#include "WfqRequests.h"
#include "testing/Files.h"
#include "win/reg_key.h"

namespace qvt::vqwfqdn::test {
namespace {

namespace fs = std::filesystem;
using qvt::test::ReadText;

constexpr char kCannotCreate[] = "Cannot create folder : ";

TEST(ConstructUrlTest, BuildsTheQueryAndEncodesWhatComesFromThePage) {
    struct Case {
        const char* name;
        const char* page;
        const char* config;
        const char* session;
        const char* type;
        const char* image;
        LONG signature;
        const char* url;
    } cases[] = {
        {"ordinary ids go out as they are", "http://h/app/get.asp", "C1", "S1", "1", "", 2,
         "http://h/app/get.asp?ZQuendraConfigID=C1&ZQuendraSessionID=S1&ZQuendraType=1"
         "&ZQuendraImageName=&ZQuendraCurrSignature=2"},
        {"unreserved characters stay", "http://h/get.asp", "a-b.c_d~9", "S-1", "5", "x_y.gif", 0,
         "http://h/get.asp?ZQuendraConfigID=a-b.c_d~9&ZQuendraSessionID=S-1&ZQuendraType=5"
         "&ZQuendraImageName=x_y.gif&ZQuendraCurrSignature=0"},
        {"&, # and a blank cannot change the request", "http://h/get.asp", "C&ZQuendraType=9",
         "S#1", "5", "a b.gif", -1,
         "http://h/get.asp?ZQuendraConfigID=C%26ZQuendraType%3D9&ZQuendraSessionID=S%231"
         "&ZQuendraType=5&ZQuendraImageName=a%20b.gif&ZQuendraCurrSignature=-1"},
        {"bytes beyond ASCII", "http://h/get.asp", "\xC3\xA9", "%", "2", "", 0,
         "http://h/get.asp?ZQuendraConfigID=%C3%A9&ZQuendraSessionID=%25&ZQuendraType=2"
         "&ZQuendraImageName=&ZQuendraCurrSignature=0"},
        {"an address with a query is joined with &", "http://h/get.asp?site=3", "C1", "S1", "7", "",
         1,
         "http://h/get.asp?site=3&ZQuendraConfigID=C1&ZQuendraSessionID=S1&ZQuendraType=7"
         "&ZQuendraImageName=&ZQuendraCurrSignature=1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConstructUrl(c.page, c.config, c.session, c.type, c.image, c.signature), c.url)
            << c.name;
    }
}

class PageDownloadTest : public WfqTest {
protected:
    void SetUp() override {
        WfqTest::SetUp();
        InstallTemplates();
        fs::create_directories(archiveRoot_.parent_path());
        fs::create_directories(tempRoot_.parent_path());
        SetClientValue("NRInfoDir", archiveRoot_.string());
        SetClientValue("NrInfoTempDir", tempRoot_.string());
        SetClientValue("CLNTArchive", "yes");
        server_ = ServeDownloadPage();
        page_ = server_->Url("/app/get.asp");
    }

    std::string SEPage(const std::string& hash, const std::string& session, LONG docType,
                       LONG archive, LONG signature = 2) {
        return Text(dispid::DownloadSEPageEx, "http://forms/doc.htm", page_, "C1", session, hash,
                    static_cast<int>(signature), static_cast<int>(docType),
                    static_cast<int>(archive));
    }
    std::string Request(const std::string& rest) const { return page_ + "?" + rest; }

    const fs::path archiveRoot_ = root_.Path() / "archive" / "CLNTARCH";
    const fs::path tempRoot_ = root_.Path() / "temp" / "CLNTARCH";
    std::unique_ptr<LoopbackHttpServer> server_;
    std::string page_;
};

TEST_F(PageDownloadTest, LaysOutTheTreeOfAPageOrDocumentInEachArchiveMode) {
    const char* const kHtmlTemplates[] = {"RptPHost.htm", "RptHost.htm", "Receipt.htm",
                                          "PReceipt.htm", "e-Tarvisk.gif"};
    const char* const kPdfTemplates[] = {"PdfPHost.htm", "PdfHost.htm", "PdfRcpt.htm",
                                         "PPdfRcpt.htm", "e-Tarvisk.gif"};
    struct Case {
        LONG docType;
        LONG archive;
    };
    for (const Case c : {Case{0, 0}, Case{0, 1}, Case{0, 2}, Case{1, 0}, Case{1, 1}, Case{1, 2}}) {
        const bool pdf = c.docType == 1;
        const std::string hash =
            std::string("H").append(std::to_string(c.docType * 10 + c.archive));
        const std::string session = "S" + hash;
        SCOPED_TRACE(hash);
        ASSERT_FALSE(SetUserAgent("Agent/1.0 (x)"));
        const std::string answer = SEPage(hash, session, c.docType, c.archive);
        EXPECT_EQ(Status(), "Success");
        const fs::path root = c.archive == 1 ? archiveRoot_ : tempRoot_;
        const fs::path pageFolder = root / hash;
        const fs::path signatureFolder = pageFolder / session / "2";

        // The list files and the receipt template only when archiving.
        const std::string urls = ReadText(root / "URL.txt");
        const std::string wfqUrls = ReadText(root / "wfqurls.txt");
        const bool listed = c.archive != 0;
        EXPECT_EQ(urls.find(hash + " http://forms/doc.htm\r\n") != std::string::npos, listed);
        EXPECT_EQ(wfqUrls.find(hash + " " + server_->Url("/app") + "\r\n") != std::string::npos,
                  listed);
        EXPECT_EQ(fs::exists(pageFolder / "ReceiptTemplate.htm"), listed);
        if (listed) {
            EXPECT_EQ(ReadText(pageFolder / "ReceiptTemplate.htm"), "receipt template");
        }

        for (size_t i = 0; i < std::size(kHtmlTemplates); ++i) {
            const char* source = pdf ? kPdfTemplates[i] : kHtmlTemplates[i];
            EXPECT_EQ(ReadText(pageFolder / source), std::string("template ") + source);
            // The PDF templates again in the signature folder, under the HTML names.
            if (pdf) {
                EXPECT_EQ(ReadText(signatureFolder / kHtmlTemplates[i]),
                          std::string("template ") + source);
            }
        }
        if (!pdf) {
            EXPECT_EQ(answer, "file://" + (signatureFolder / "SignEnabledPage.htm").string());
            EXPECT_EQ(ReadText(signatureFolder / "SignEnabledPage.htm").substr(0, 5), "page ");
            EXPECT_FALSE(ClientValue(session, "PAGE"));
            continue;
        }
        EXPECT_EQ(answer, Request("ZQuendraConfigID=C1&ZQuendraSessionID=" + session +
                                  "&ZQuendraType=10&ZQuendraImageName=&ZQuendraCurrSignature=2"));
        EXPECT_EQ(ReadText(pageFolder / session / "SignEnabledPage.pdf"), "%PDF document");
        EXPECT_EQ(ReadText(signatureFolder / "ClientSig.txt"), "client signature");
        const std::string clientSig = (signatureFolder / "ClientSig.txt").string();
        EXPECT_EQ(ClientValue(session, "PAGE"),
                  c.archive == 2 ? clientSig + "?ViewArch" : clientSig);
        EXPECT_EQ(ClientValue(session, "ARCHIVE_MODE"), std::to_string(c.archive));
        EXPECT_EQ(ClientValue(session, "UserAgent"), "Agent/1.0 (x)");
    }
}

TEST_F(PageDownloadTest, ADrivePathGivesTheFileUrlOfTheDriveAndBackslashesInTheRegistry) {
    SetClientValue("NRInfoDir", "C:\\Signed\\CLNTARCH");
    fs::create_directories(root_.Path() / "drive_c/Signed");
    const std::string answer = SEPage("H1", "S1", 0, 1);
    EXPECT_EQ(answer, "file:///C|/Signed/CLNTARCH/H1/S1/2/SignEnabledPage.htm");
    EXPECT_EQ(ReadText(root_.Path() / "drive_c/Signed/CLNTARCH/H1/S1/2/SignEnabledPage.htm"),
              "page 1");
    SEPage("H2", "S2", 1, 1);
    EXPECT_EQ(ClientValue("S2", "PAGE"), "C:\\Signed\\CLNTARCH\\H2\\S2\\2\\ClientSig.txt");
}

TEST_F(PageDownloadTest, ASecondDownloadOfTheSamePageReplacesOnlyThePage) {
    ASSERT_FALSE(SEPage("H1", "S1", 0, 1).empty());
    fs::remove(archiveRoot_ / "H1" / "Receipt.htm");
    const std::string answer = SEPage("H1", "S1", 0, 1);
    EXPECT_EQ(ReadText(fs::path(answer.substr(7))), "page 2");
    EXPECT_FALSE(fs::exists(archiveRoot_ / "H1" / "Receipt.htm"));
    EXPECT_EQ(ReadText(archiveRoot_ / "URL.txt"), "H1 http://forms/doc.htm\r\n");
    EXPECT_EQ(ReadText(archiveRoot_ / "wfqurls.txt"), "H1 " + server_->Url("/app") + "\r\n");
    // The first request of each call asks for the receipt template, in the mode's order.
    EXPECT_EQ(RequestTypes(*server_), (std::vector<int>{2, 1, 2, 1}));
    EXPECT_EQ(server_->Requests()[1].target,
              "/app/get.asp?ZQuendraConfigID=C1&ZQuendraSessionID=S1&ZQuendraType=1"
              "&ZQuendraImageName=&ZQuendraCurrSignature=2");
    EXPECT_EQ(QueryValue(server_->Requests()[0].target, "ZQuendraSessionID"), "0");
}

// A process killed while it makes a page's folder leaves no folder without its templates
// and list lines: the next download makes it whole, and writes each line once. The child is
// held in the copy of a template (a FIFO no one writes) and killed there.
TEST_F(PageDownloadTest, AProcessKilledWhileMakingThePageFolderLeavesNoIncompleteFolder) {
    const fs::path fifo = root_.Path() / "plugin" / "Receipt.htm";
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SEPage("H1", "S1", 0, 1);
        _exit(0);
    }
    // The child opened the FIFO once a writer can open it without waiting; the writer stays
    // open, so that the child's copy waits for bytes until it is killed.
    int writer = -1;
    for (int tries = 0; writer < 0 && tries < 6000; ++tries) {
        writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0) usleep(10000);
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_GE(writer, 0) << "the child never reached the copy of the templates";
    close(writer);
    EXPECT_FALSE(fs::exists(archiveRoot_ / "H1"));

    fs::remove(fifo);
    qvt::test::WriteFile(fifo, std::string_view("template Receipt.htm"));
    ASSERT_FALSE(SEPage("H1", "S1", 0, 1).empty());
    for (const char* name : {"RptPHost.htm", "RptHost.htm", "Receipt.htm", "PReceipt.htm"}) {
        EXPECT_EQ(ReadText(archiveRoot_ / "H1" / name), std::string("template ") + name);
    }
    EXPECT_EQ(ReadText(archiveRoot_ / "URL.txt"), "H1 http://forms/doc.htm\r\n");
    EXPECT_EQ(ReadText(archiveRoot_ / "wfqurls.txt"), "H1 " + server_->Url("/app") + "\r\n");
    // Nothing of the killed process's work is left beside the folders.
    for (const auto& entry : fs::directory_iterator(archiveRoot_)) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
}

TEST_F(PageDownloadTest, TheReceiptTemplateIsAskedForOnceAndImagesEachInTurn) {
    const std::string first = Text(dispid::DownloadReceiptPageEx, page_, "C1", "H1", 1);
    EXPECT_EQ(first, (archiveRoot_ / "H1" / "ReceiptTemplate.htm").string());
    EXPECT_EQ(ReadText(archiveRoot_ / "H1" / "ReceiptTemplate.htm"), "receipt template");
    EXPECT_EQ(Text(dispid::DownloadReceiptPageEx, page_, "C1", "H1", 1), first);
    EXPECT_EQ(RequestTypes(*server_), std::vector<int>{2});

    EXPECT_TRUE(Bool(dispid::DownloadPageImagesEx, page_, "C1", "S1", "H1", ";a.gif;;b.gif;", 1));
    EXPECT_EQ(Status(), "Success");
    const auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(QueryValue(requests[1].target, "ZQuendraImageName"), "a.gif");
    EXPECT_EQ(QueryValue(requests[2].target, "ZQuendraImageName"), "b.gif");
    EXPECT_EQ(QueryValue(requests[2].target, "ZQuendraCurrSignature"), "0");
    EXPECT_EQ(ReadText(archiveRoot_ / "H1" / "a.gif"), "image a.gif");
    EXPECT_EQ(ReadText(archiveRoot_ / "H1" / "b.gif"), "image b.gif");
    // No names at all is no work and no failure.
    EXPECT_TRUE(Bool(dispid::DownloadPageImagesEx, page_, "C1", "S1", "H1", ";;", 1));
    EXPECT_EQ(server_->Requests().size(), 3u);
}

TEST_F(PageDownloadTest, AFailedReceiptTemplateStillAnswersThePageAndAFolderInTheWayEndsIt) {
    const auto failing = ServeDownloadPage({2});
    const std::string answer = Text(dispid::DownloadSEPageEx, "http://forms/doc.htm",
                                    failing->Url("/get.asp"), "C1", "S1", "H1", 1, 0, 1);
    EXPECT_EQ(answer, "file://" + (archiveRoot_ / "H1/S1/1/SignEnabledPage.htm").string());
    EXPECT_EQ(Status(), "Error downloading sign enabled page/form file.");

    // A file where the page folder goes.
    qvt::test::WriteFile(archiveRoot_ / "H2", std::string_view("not a folder"));
    EXPECT_EQ(SEPage("H2", "S1", 0, 1), "");
    EXPECT_EQ(Status(), std::string(" ") + kCannotCreate + " " + (archiveRoot_ / "H2").string());
    EXPECT_EQ(ReadText(archiveRoot_ / "URL.txt"), "H1 http://forms/doc.htm\r\n");
}

TEST_F(PageDownloadTest, NamesThatAreNotOneFolderOrFileAreRefusedBeforeAnythingIsWritten) {
    win::RegKey key;
    ASSERT_EQ(
        key.Open(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\Quenda WFQ", KEY_ALL_ACCESS),
        ERROR_SUCCESS);
    ASSERT_EQ(key.DeleteValue("NRInfoDir"), ERROR_SUCCESS);
    for (const char* bad : {"..", ".", "a/b", "a\\b", "c:x", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(SEPage(bad, "S1", 0, 1), "");
        EXPECT_EQ(Status(), std::string(" ") + kCannotCreate + " " + bad);
        EXPECT_EQ(SEPage("H1", bad, 1, 1), "");
        EXPECT_EQ(Text(dispid::DownloadReceiptPageEx, page_, "C1", bad, 1), "");
        EXPECT_EQ(Status(), kCannotCreate);
        EXPECT_FALSE(Bool(dispid::DownloadPageImagesEx, page_, "C1", "S1", bad, "a.gif", 1));
        // An empty piece of the image string is no name: skipped, not refused.
        if (*bad == '\0') continue;
        EXPECT_FALSE(Bool(dispid::DownloadPageImagesEx, page_, "C1", "S1", "H1",
                          std::string("a.gif;") + bad + ";b.gif", 1));
        EXPECT_EQ(Status(), "Error downloading page/form images.");
    }
    // No chooser was asked for a root, nothing was stored, fetched or made.
    EXPECT_FALSE(ClientValue("", "NRInfoDir"));
    EXPECT_TRUE(server_->Requests().empty());
    EXPECT_FALSE(fs::exists(archiveRoot_));
    EXPECT_FALSE(fs::exists(tempRoot_));
}

}  // namespace
}  // namespace qvt::vqwfqdn::test
