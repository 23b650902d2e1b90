// DownloadURLToFileEx against loopback servers: what each answer of the server leaves (the
// result, the status, the file, what stays in the temporary folder), the bodies, the requests
// that go out (methods, form data, user agent, proxy) and TLS.
#include <gtest/gtest.h>

#include <cstring>

#include "WfqFixture.h"
#include "net/wininet.h"
#include "testing/Files.h"
#include "win/reg_key.h"

namespace qvt::vqwfqdn::test {
namespace {

using qvt::test::ReadText;

constexpr char kNoPassword[] = "Username-Password not entered. Cannot view folder or page. ";
constexpr char kForbidden[] =
    "Access to the website is forbidden or a certificate is required to complete client "
    "authentication.";
constexpr char kDownloadError[] = "Error downloading file.";

enum class Dialog { None, Cancel, Login };

struct ResultCase {
    const char* name;
    std::vector<HttpReply> replies;
    Dialog dialog;
    const char* status;
    const char* extension;  // of the returned path; null: an empty result
    const char* body;       // of the returned file
};

class UrlDownloadTest : public WfqTest {};

TEST_F(UrlDownloadTest, EachAnswerLeavesItsResultStatusAndFiles) {
    const ResultCase cases[] = {
        {"200", {Reply(200, "hello")}, Dialog::None, "Success", ".tmp", "hello"},
        {"401, dialog cancelled", {Reply(401, "no")}, Dialog::Cancel, kNoPassword, nullptr, ""},
        {"401, retry, then 403",
         {Reply(401, "no"), Reply(403, "no")},
         Dialog::Login,
         kForbidden,
         nullptr,
         ""},
        // No second dialog: the script holds one answer, and another dialog fails the test.
        {"401, retry, then 401",
         {Reply(401, "no"), Reply(401, "no")},
         Dialog::Login,
         kDownloadError,
         nullptr,
         ""},
        {"403", {Reply(403, "no")}, Dialog::None, kForbidden, nullptr, ""},
        {"404", {Reply(404, "no")}, Dialog::None, kDownloadError, nullptr, ""},
        {"500", {Reply(500, "no")}, Dialog::None, kDownloadError, nullptr, ""},
        {"the server's error page",
         {Reply(200, "Form expired", {"Status: Error"})},
         Dialog::None,
         "Form expired",
         nullptr,
         ""},
        {"a status header of another case is not the server's",
         {Reply(200, "page", {"status: Error"})},
         Dialog::None,
         "Success",
         ".tmp",
         "page"},
        {"a header whose name only holds Status is not the server's",
         {Reply(200, "page", {"X-Status-Info: Error"})},
         Dialog::None,
         "Success",
         ".tmp",
         "page"},
        {"a receipt of another server, PDF",
         {Reply(200, "%PDF-1.4", {"Status: NonWFQRcpt", "Content-Type: application/pdf"})},
         Dialog::None,
         "NonWFQRcpt",
         ".pdf",
         "%PDF-1.4"},
        {"a receipt of another server, HTML",
         {Reply(200, "<html>", {"Status: nonwfqrcpt", "Content-Type: text/html"})},
         Dialog::None,
         "NonWFQRcpt",
         ".htm",
         "<html>"},
        {"a body shorter than announced",
         {[] {
             HttpReply reply = Reply(200, "short");
             reply.announced = 100;
             return reply;
         }()},
         Dialog::None,
         kDownloadError,
         nullptr,
         ""},
        // The same words, never the Internet layer's number, for a redirection loop.
        {"a redirection loop",
         {Reply(302, "", {"Location: /form?id=1"})},
         Dialog::None,
         kDownloadError,
         nullptr,
         ""},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto server = Serve(c.replies);
        if (c.dialog == Dialog::Cancel) CancelLogin(script());
        if (c.dialog == Dialog::Login) Login(script());
        const std::string path = DownloadURLToFileEx(server->Url("/form?id=1"), 0, "");
        EXPECT_EQ(Status(), c.status);
        EXPECT_TRUE(script().Pending().empty());
        if (c.extension == nullptr) {
            EXPECT_EQ(path, "");
            EXPECT_TRUE(TemporaryFiles().empty());
            continue;
        }
        ASSERT_TRUE(path.ends_with(c.extension)) << path;
        EXPECT_EQ(ReadText(path), c.body);
        // Only the returned file is left.
        EXPECT_EQ(TemporaryFiles(),
                  std::vector<std::string>{std::filesystem::path(path).filename().string()});
        std::filesystem::remove(path);
    }
}

TEST_F(UrlDownloadTest, BodiesEndAtTheirLengthOrTheirEnd) {
    HttpReply longer = Reply(200, "helloEXTRA");
    longer.announced = 5;
    HttpReply chunked = Reply(200, std::string(2500, 'c'));
    chunked.chunked = true;
    HttpReply unbounded = Reply(200, "to the end");
    unbounded.withoutLength = true;
    const std::pair<HttpReply, std::string> cases[] = {
        {longer, "hello"},
        {chunked, std::string(2500, 'c')},
        {unbounded, "to the end"},
    };
    for (const auto& [reply, body] : cases) {
        const auto server = Serve({reply});
        const std::string path = DownloadURLToFileEx(server->Url("/"), 0, "");
        ASSERT_FALSE(path.empty()) << Status();
        EXPECT_EQ(ReadText(path), body);
    }
}

TEST_F(UrlDownloadTest, RequestsCarryTheMethodTheFormDataAndTheUserAgent) {
    struct Case {
        int method;
        const char* data;
        const char* verb;
        const char* body;
        bool formHeader;
    } cases[] = {
        {1, "a=1&b=2", "POST", "a=1&b=2", true},
        {1, "", "POST", "", false},
        {0, "a=1&b=2", "GET", "", false},
        {7, "a=1", "GET", "", false},
    };
    EXPECT_FALSE(SetUserAgent("Pagewright Test/1.0"));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.method << " " << c.data);
        const auto server = Serve({Reply(200, "ok")});
        ASSERT_FALSE(DownloadURLToFileEx(server->Url("/post"), c.method, c.data).empty());
        const std::vector<HttpRequest> requests = server->Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, c.verb);
        EXPECT_EQ(std::string(requests[0].body.begin(), requests[0].body.end()), c.body);
        const auto type = requests[0].headers.find("content-type");
        EXPECT_EQ(type != requests[0].headers.end(), c.formHeader);
        if (c.formHeader) {
            EXPECT_EQ(type->second, "application/x-www-form-urlencoded");
        }
        if (std::string(c.verb) == "POST") {
            EXPECT_EQ(requests[0].headers.at("content-length"),
                      std::to_string(std::strlen(c.body)));
        }
        EXPECT_EQ(requests[0].headers.at("user-agent"), "Pagewright Test/1.0");
    }
}

TEST_F(UrlDownloadTest, TheHttpProxySettingTakesTheRequest) {
    const auto proxy = Serve({Reply(200, "from the proxy")});
    SetProxy(proxy->Url(""));
    // No server listens on the target's port: only the proxy can answer.
    const std::string path = DownloadURLToFileEx("http://127.0.0.1:9/far?ticket=7", 0, "");
    ASSERT_FALSE(path.empty()) << Status();
    EXPECT_EQ(ReadText(path), "from the proxy");
    const std::vector<HttpRequest> requests = proxy->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "http://127.0.0.1:9/far?ticket=7");
}

// Redirections out of the origin asked for go to a trusted site of the pages only: the target's
// server is one here, and so is a second server below while its case runs.
void TrustSites(const std::string& origins) {
    qvt::win::RegKey key;
    ASSERT_EQ(
        key.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\Quenda WFQ", KEY_ALL_ACCESS),
        ERROR_SUCCESS);
    ASSERT_EQ(key.WriteString("TrustedSites", origins), ERROR_SUCCESS);
}

TEST_F(UrlDownloadTest, RedirectionsAreFollowedAtMostFiveTimesAndNeverFromHttpsToHttp) {
    const auto target = Serve({Reply(200, "arrived")});
    const std::string there = target->Url("/there");
    TrustSites("https://forms.example.com; " + target->Url("/"));
    const qvt::test::LoopbackCa ca;
    TrustAuthority(ca);
    struct Case {
        const char* name;
        std::vector<HttpReply> replies;
        int method;
        const char* status;
        const char* verbThere;  // null: the target is not reached
        bool secure = false;    // the first server speaks https
    } cases[] = {
        {"absolute", {Reply(302, "", {"Location: " + there})}, 0, "Success", "GET"},
        {"303 after a POST goes on with GET",
         {Reply(303, "", {"Location: " + there})},
         1,
         "Success",
         "GET"},
        {"307 keeps the POST", {Reply(307, "", {"Location: " + there})}, 1, "Success", "POST"},
        {"five in a row",
         {Reply(302, "", {"Location: /1"}), Reply(302, "", {"Location: 2"}),
          Reply(302, "", {"Location: /3"}), Reply(302, "", {"Location: /4"}),
          Reply(302, "", {"Location: " + there})},
         0,
         "Success",
         "GET"},
        {"six in a row",
         {Reply(302, "", {"Location: /1"}), Reply(302, "", {"Location: /2"}),
          Reply(302, "", {"Location: /3"}), Reply(302, "", {"Location: /4"}),
          Reply(302, "", {"Location: /5"}), Reply(302, "", {"Location: " + there})},
         0,
         kDownloadError,
         nullptr},
        {"to another scheme",
         {Reply(302, "", {"Location: ftp://127.0.0.1/file"})},
         0,
         kDownloadError,
         nullptr},
        // The form's data would go again in clear.
        {"from https to http",
         {Reply(307, "", {"Location: " + there})},
         1,
         kDownloadError,
         nullptr,
         true},
        {"a GET from https to http",
         {Reply(302, "", {"Location: " + there})},
         0,
         kDownloadError,
         nullptr,
         true},
    };
    size_t reached = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto server = c.secure ? Serve(c.replies, {.tls = &ca}) : Serve(c.replies);
        const std::string path = DownloadURLToFileEx(server->Url("/start"), c.method, "x=1");
        EXPECT_EQ(Status(), c.status);
        const std::vector<HttpRequest> requests = target->Requests();
        if (c.verbThere == nullptr) {
            EXPECT_EQ(path, "");
            EXPECT_EQ(requests.size(), reached);
            continue;
        }
        ASSERT_EQ(requests.size(), ++reached);
        EXPECT_EQ(ReadText(path), "arrived");
        EXPECT_EQ(requests.back().method, c.verbThere);
    }
}

// A trusted site that redirects to a site the pages do not trust hands over nothing: the
// download is refused and the other site never asked. A redirection within the origin asked
// for is followed, whether or not that origin is trusted.
TEST_F(UrlDownloadTest, ARedirectionOutOfTheSiteGoesOnlyToATrustedSite) {
    const auto elsewhere = Serve({Reply(200, "evil")});
    const auto trusted =
        Serve({Reply(302, "", {"Location: " + elsewhere->Url("/evil.htm")}),
               Reply(302, "", {"Location: /inside"}), Reply(200, "within the site")});
    TrustSites(trusted->Url("/"));
    EXPECT_EQ(DownloadURLToFileEx(trusted->Url("/go"), 0, ""), "");
    EXPECT_EQ(Status(), kDownloadError);
    EXPECT_TRUE(elsewhere->Requests().empty());
    const std::string path = DownloadURLToFileEx(trusted->Url("/start"), 0, "");
    ASSERT_FALSE(path.empty()) << Status();
    EXPECT_EQ(ReadText(path), "within the site");
    std::filesystem::remove(path);
}

TEST_F(UrlDownloadTest, HttpsIsVerifiedInFull) {
    const qvt::test::LoopbackCa ca;
    const qvt::test::LoopbackCa otherName("DNS:other.example");
    {
        SCOPED_TRACE("the test's authority trusted");
        TrustAuthority(ca);
        const auto server = Serve({Reply(200, "secure")}, {.tls = &ca});
        const std::string path = DownloadURLToFileEx(server->Url("/"), 0, "");
        ASSERT_FALSE(path.empty()) << Status();
        EXPECT_EQ(ReadText(path), "secure");
        std::filesystem::remove(path);
    }
    {
        SCOPED_TRACE("a certificate for another name");
        TrustAuthority(otherName);
        const auto server = Serve({Reply(200, "secure")}, {.tls = &otherName});
        EXPECT_EQ(DownloadURLToFileEx(server->Url("/"), 0, ""), "");
        EXPECT_EQ(Status(), kDownloadError);
        EXPECT_TRUE(server->Requests().empty());
    }
    {
        SCOPED_TRACE("a server that asks for a client certificate: asked twice, then refused");
        TrustAuthority(ca);
        const auto server =
            Serve({Reply(200, "secure")}, {.tls = &ca, .requireClientCertificate = true});
        EXPECT_EQ(DownloadURLToFileEx(server->Url("/"), 0, ""), "");
        EXPECT_EQ(Status(), kDownloadError);
        EXPECT_EQ(server->Connections(), 2);
    }
    {
        SCOPED_TRACE("an authority nobody trusts");
        TrustAuthority(otherName);
        const auto server = Serve({Reply(200, "secure")}, {.tls = &ca});
        EXPECT_EQ(DownloadURLToFileEx(server->Url("/"), 0, ""), "");
        EXPECT_EQ(Status(), "The certificate authority is invalid or incorrect.");
    }
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qvt::vqwfqdn::test
