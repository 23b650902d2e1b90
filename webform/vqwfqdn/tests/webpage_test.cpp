// The control on pages run by the web-page host: a page of a trusted site downloads a URL and
// reads the status; the same page from an origin the host does not trust is refused, and the
// server it names sees no request.
#include <gtest/gtest.h>

#include <string>

#include "WfqFixture.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "win/reg_key.h"

namespace qvt::vqwfqdn::test {
namespace {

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

    Trust(*data);
    const qvt::test::ToolResult untrusted = qvt::test::RunTool({QVT_WEBPAGE, site->Url("/page")});
    ASSERT_EQ(untrusted.exitCode, 0) << untrusted.errors;
    EXPECT_EQ(untrusted.output,
              "false This page is not allowed to use the Quenda Pagewright Plug-In.\n");
    EXPECT_EQ(data->Requests().size(), 1u);
}

}  // namespace
}  // namespace qvt::vqwfqdn::test
