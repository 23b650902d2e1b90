// The control on pages run by the web-page host: a page of a trusted site downloads a URL, and
// a sign-enabled page with its images and receipt template into the archive, and reads the
// status; the same pages from an origin the host does not trust are refused, the server they
// name sees no request and nothing is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "WfqFixture.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "win/reg_key.h"

namespace qvt::vqwfqdn::test {
namespace {

// Each test registers the control, names one server as trusted through Trust, then has RunTool
// load a page from a loopback server. The page's script calls the control and logs the return
// value and status, so a test judges a run by the tool's output, the requests the servers recorded
// and the files under root_.
class WebPageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(qvt::test::RegisterServer(VQWFQDN_MODULE), S_OK); }
    void Trust(const LoopbackHttpServer& server) {
        const std::string url = server.Url("/");
        win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\Quenda WFQ",
                             KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(key.WriteString("TrustedSites", url.substr(0, url.size() - 1)), ERROR_SUCCESS);
    }

    qvt::test::ComSystemRoot root_;
};

TEST_F(WebPageTest, ATrustedPageDownloadsAndAnUntrustedOneIsRefused) {
    // The data comes from a different server than the page, so trust in the page's origin can be
    // told apart from trust in the download's origin. It must exist before the page text, which
    // embeds its URL.
    const auto data = Serve({Reply(200, "form data")});
    const std::string page =
        "<html><body>\n"
        "<object id=\"wfq\" classid=\"clsid:{C271E6A6-BC7F-11D4-A2AB-0080ADA731F7}\""
        " width=\"10\" height=\"10\"></object>\n"
        "<script>\n"
        "var path = wfq.DownloadURLToFileEx('" +
        data->Url("/data?ticket=1") +
        "', 0, '');\n"
        "console.log(path.length > 0, wfq.GetStatus());\n"
        "</script>\n</body></html>\n";
    const auto site = Serve({Reply(200, page, {"Content-Type: text/html"})});

    Trust(*site);
    const qvt::test::ToolResult trusted = qvt::test::RunTool({QVT_WEBPAGE, site->Url("/page")});
    ASSERT_EQ(trusted.exitCode, 0) << trusted.errors;
    EXPECT_EQ(trusted.output, "true Success\n");
    EXPECT_EQ(data->Requests().size(), 1u);

    // Now the download's server is trusted and the page's is not. The refusal that follows shows
    // that trust in the target does not help the page calling the control.
    Trust(*data);
    const qvt::test::ToolResult untrusted = qvt::test::RunTool({QVT_WEBPAGE, site->Url("/page")});
    ASSERT_EQ(untrusted.exitCode, 0) << untrusted.errors;
    EXPECT_EQ(untrusted.output,
              "false This page is not allowed to use the Quenda Pagewright Plug-In.\n");
    // The count runs on from the first page load, so a total still at 1 means the refused page
    // sent nothing.
    EXPECT_EQ(data->Requests().size(), 1u);
}

TEST_F(WebPageTest, ATrustedPageDownloadsASignEnabledPageIntoTheArchive) {
    namespace fs = std::filesystem;
    const fs::path plugin = root_.Path() / "plugin";
    fs::create_directories(plugin);
    for (const char* name : kTemplateNames) {
        // Each file holds its own name, so a copy found later in the archive can be traced back to
        // this folder.
        qvt::test::WriteFile(plugin / name, std::string("template ") + name);
    }
    const fs::path archive = root_.Path() / "Signed" / "CLNTARCH";
    // Only the parent is created. The archive folder itself stays absent, so its existence later
    // tells whether anything was written.
    fs::create_directories(archive.parent_path());
    {
        win::RegKey machine;
        ASSERT_EQ(machine.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\Quenda WFQ",
                                 KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(machine.WriteString("PlugInInstallDirectory", plugin.string()), ERROR_SUCCESS);
        win::RegKey user;
        ASSERT_EQ(user.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\Quenda WFQ",
                              KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(user.WriteString("NRInfoDir", archive.string()), ERROR_SUCCESS);
    }
    const auto download = ServeDownloadPage();
    const std::string page =
        "<html><body>\n"
        "<object id=\"wfq\" classid=\"clsid:{C271E6A6-BC7F-11D4-A2AB-0080ADA731F7}\""
        " width=\"10\" height=\"10\"></object>\n"
        "<script>\n"
        "var url = wfq.DownloadSEPageEx('http://forms/doc.htm', '" +
        download->Url("/app/get.asp") +
        "', 'C1', 'S1', 'H1', 1, 0, 1);\n"
        "console.log(url, wfq.GetStatus());\n"
        "console.log(wfq.DownloadPageImagesEx('" +
        download->Url("/app/get.asp") +
        "', 'C1', 'S1', 'H1', 'a.gif;b.gif', 1), wfq.GetStatus());\n"
        "</script>\n</body></html>\n";
    const auto site = Serve({Reply(200, page, {"Content-Type: text/html"})});

    // The refused run has to come first: the checks for no requests and no archive folder would
    // fail once the trusted run had filled both.
    Trust(*download);
    const qvt::test::ToolResult untrusted = qvt::test::RunTool({QVT_WEBPAGE, site->Url("/page")});
    ASSERT_EQ(untrusted.exitCode, 0) << untrusted.errors;
    const std::string refused = "This page is not allowed to use the Quenda Pagewright Plug-In.";
    // The first call returns an empty string, which console.log prints as nothing before the
    // separating space, hence the leading blank. The second returns false.
    EXPECT_EQ(untrusted.output, " " + refused + "\nfalse " + refused + "\n");
    EXPECT_TRUE(download->Requests().empty());
    EXPECT_FALSE(fs::exists(archive));

    Trust(*site);
    const qvt::test::ToolResult trusted = qvt::test::RunTool({QVT_WEBPAGE, site->Url("/page")});
    ASSERT_EQ(trusted.exitCode, 0) << trusted.errors;
    // The page's 'H1' argument names the folder under the archive, and 'S1' a folder inside it.
    const fs::path pageFolder = archive / "H1";
    EXPECT_EQ(trusted.output, "file://" + (pageFolder / "S1/1/SignEnabledPage.htm").string() +
                                  " Success\ntrue Success\n");
    EXPECT_EQ(qvt::test::ReadText(pageFolder / "S1/1/SignEnabledPage.htm"), "page 1");
    EXPECT_EQ(qvt::test::ReadText(pageFolder / "ReceiptTemplate.htm"), "receipt template");
    // This text comes from the plug-in folder, while the page, receipt template and image hold
    // what the server sent.
    EXPECT_EQ(qvt::test::ReadText(pageFolder / "RptHost.htm"), "template RptHost.htm");
    // The last name in 'a.gif;b.gif' is checked, which shows the list is followed past its first
    // entry.
    EXPECT_EQ(qvt::test::ReadText(pageFolder / "b.gif"), "image b.gif");
    // The index sits in the archive root and ties the folder H1 to the document URL passed as the
    // first argument, not to the address downloaded from.
    EXPECT_EQ(qvt::test::ReadText(archive / "URL.txt"), "H1 http://forms/doc.htm\r\n");
}

}  // namespace
}  // namespace qvt::vqwfqdn::test
