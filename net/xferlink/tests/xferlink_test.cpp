// HtransCtl: its registration and COM surface, the upload's wire format, downloads and their
// file names, credentials of servers and proxies, HTTPS and time-outs.
#include <algorithm>
#include <set>

#include "XferlinkFixture.h"
#include "com/runtime.h"
#include "net/wininet.h"
#include "testing/Registry.h"
#include "ui/script.h"

namespace xferlinktest {
namespace {

constexpr char kClsid[] = "{95E5F8B8-B9F9-4893-B290-C9CE2F8B5B01}";

std::string Text(const std::vector<unsigned char>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST_F(XferlinkTest, RegistersTheClassAndBothProgIds) {
    const std::string clsid = std::string("CLSID\\") + kClsid;
    EXPECT_EQ(qvt::test::ClassesText(clsid), "HtransCtl Class");
    EXPECT_EQ(qvt::test::ClassesText(clsid + "\\ProgID"), "xferlink.HtransCtl.1");
    EXPECT_EQ(qvt::test::ClassesText(clsid + "\\VersionIndependentProgID"), "xferlink.HtransCtl");
    EXPECT_EQ(qvt::test::ClassesText(clsid + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_NE(qvt::test::ClassesText(clsid + "\\Programmable"), "<no key>");
    EXPECT_EQ(qvt::test::ClassesText("xferlink.HtransCtl.1\\CLSID"), kClsid);
    EXPECT_EQ(qvt::test::ClassesText("xferlink.HtransCtl\\CurVer"), "xferlink.HtransCtl.1");
    EXPECT_NE(qvt::test::ClassesText("TypeLib\\{1671EB85-99B9-4F79-8906-74E709835525}"),
              "<no key>");

    ComPtr<IHtransCtl> current = Create(u"xferlink.HtransCtl");
    ASSERT_NE(current.get(), nullptr);
    current.Reset();
    object_.Reset();
    ASSERT_EQ(qvt::test::CallServerExport(XFERLINK_MODULE, "DllUnregisterServer"), S_OK);
    EXPECT_EQ(qvt::test::ClassesText(clsid), "<no key>");
    EXPECT_EQ(qvt::test::ClassesText("xferlink.HtransCtl.1"), "<no key>");
    EXPECT_EQ(qvt::test::ClassesText("xferlink.HtransCtl"), "<no key>");
}

TEST_F(XferlinkTest, AnswersItsInterfacesAndStartsReady) {
    ComPtr<ISupportErrorInfo> errorInfo;
    ASSERT_EQ(object_->QueryInterface(IID_ISupportErrorInfo, errorInfo.OutVoid()), S_OK);
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IHtransCtl), S_OK);
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    EXPECT_EQ(object_->AskAuthInfo(0, 1), E_NOTIMPL);

    // Late binding finds the members by name, with their type information.
    UINT infos = 0;
    EXPECT_EQ(object_->GetTypeInfoCount(&infos), S_OK);
    EXPECT_EQ(infos, 1u);
    const std::pair<const char16_t*, DISPID> names[] = {
        {u"UploadFile", 1}, {u"bstrProxyPassword", 7}, {u"UsePutForUpload", 15}};
    for (const auto& [name, expected] : names) {
        LPOLESTR text = const_cast<LPOLESTR>(name);
        DISPID id = 0;
        EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, &text, 1, 0, &id), S_OK);
        EXPECT_EQ(id, expected);
    }
    DISPPARAMS none{};
    VARIANT property;
    VariantInit(&property);
    ASSERT_EQ(
        object_->Invoke(9, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &property, nullptr, nullptr),
        S_OK);
    EXPECT_EQ(property.vt, VT_I4);
    EXPECT_EQ(property.lVal, 0);

    const Outcome ready = Finish(object_.get(), S_OK, nullptr);
    EXPECT_EQ(ready.code, 0);
    EXPECT_EQ(ready.text, "Ready");
    LONG length = -1;
    EXPECT_EQ(object_->get_ContentLength(&length), S_OK);
    EXPECT_EQ(length, 0);
    for (auto get : {&IHtransCtl::get_ContentType, &IHtransCtl::get_ContentEncoding,
                     &IHtransCtl::get_CharacterSet}) {
        EXPECT_EQ(Get(object_.get(), get), std::nullopt);
    }
}

TEST_F(XferlinkTest, CredentialPropertiesKeepACopy) {
    using Put = HRESULT (STDMETHODCALLTYPE IHtransCtl::*)(BSTR);
    using Get = HRESULT (STDMETHODCALLTYPE IHtransCtl::*)(BSTR*);
    const std::pair<Get, Put> properties[] = {
        {&IHtransCtl::get_bstrServerAuthUsername, &IHtransCtl::put_bstrServerAuthUsername},
        {&IHtransCtl::get_bstrServerAuthPassword, &IHtransCtl::put_bstrServerAuthPassword},
        {&IHtransCtl::get_bstrProxyUsername, &IHtransCtl::put_bstrProxyUsername},
        {&IHtransCtl::get_bstrProxyPassword, &IHtransCtl::put_bstrProxyPassword},
    };
    for (const auto& [get, put] : properties) {
        EXPECT_EQ(XferlinkTest::Get(object_.get(), get), std::nullopt);
        BSTR given = SysAllocString(u"n\u00e4me \U0001F511");
        ASSERT_EQ((object_.get()->*put)(given), S_OK);
        given[0] = u'X';  // the object kept its own copy
        BSTR first = nullptr;
        BSTR second = nullptr;
        ASSERT_EQ((object_.get()->*get)(&first), S_OK);
        ASSERT_EQ((object_.get()->*get)(&second), S_OK);
        EXPECT_NE(first, second);
        EXPECT_EQ(qvt::com::BstrToUtf8(first), "n\u00e4me \U0001F511");
        SysFreeString(first);
        SysFreeString(second);
        SysFreeString(given);
    }
}

TEST_F(XferlinkTest, UploadSendsTheProbeThenTheFileWithItsTrailer) {
    LoopbackHttpServer server([](const HttpRequest& request) {
        return Reply(200, request.method == "GET" ? "probe" : "received\0ignored");
    });
    const std::string content("first line\r\nsecond\0line", 23);
    const fs::path file = folder_->Path() / "payload.bin";
    qvt::test::WriteFile(file.string(), content);

    const Outcome post =
        Upload(file.string(), "", server.Url("/in/box?session=7"), "X-Custom: custom value");
    EXPECT_EQ(post.hr, S_OK);
    EXPECT_EQ(post.code, 0);
    EXPECT_EQ(post.text, "OK");
    EXPECT_EQ(post.result, "received");

    ASSERT_EQ(object_->UsePutForUpload(1), S_OK);
    const Outcome put = Upload(file.string(), "other.name", server.Url("/in/box"));
    EXPECT_EQ(put.code, 0);

    const std::vector<HttpRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/in/box");
    EXPECT_EQ(requests[0].headers.at("user-agent"), "ZUL");
    std::set<std::string> boundaries;
    for (const size_t i : {size_t{1}, size_t{3}}) {
        const HttpRequest& upload = requests[i];
        SCOPED_TRACE(upload.method);
        EXPECT_EQ(upload.target, "/in/box");
        EXPECT_EQ(upload.headers.at("accept"), "*/*");
        const std::string type = upload.headers.at("content-type");
        const std::string prefix = "application/octet-stream, boundary=";
        ASSERT_EQ(type.substr(0, prefix.size()), prefix);
        const std::string boundary = type.substr(prefix.size());
        ASSERT_EQ(boundary.size(), 36u);
        EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef-"), std::string::npos);
        boundaries.insert(boundary);
        // No opening boundary: the file's bytes first, then the trailer.
        EXPECT_EQ(Text(upload.body), content + "\r\n--" + boundary + "--\r\n");
    }
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].headers.at("x-custom"), "custom value");
    EXPECT_EQ(requests[1].headers.at("content-disposition"),
              "attachment; filename=\"payload.bin\"");
    EXPECT_NE(
        requests[1].raw.find("\r\nContent-Disposition: attachment; filename=\"payload.bin\"\r\n"),
        std::string::npos);
    EXPECT_EQ(requests[3].method, "PUT");
    EXPECT_EQ(requests[3].headers.count("content-disposition"), 0u);
    EXPECT_EQ(boundaries.size(), 2u);
}

// The name the upload announces is a quoted string (RFC 9110 §5.6.4) of the header: quotes
// and backslashes are escaped, and a name with a line break, which would add header lines,
// is refused before anything is sent.
TEST_F(XferlinkTest, TheAnnouncedNameStaysInsideItsHeader) {
    LoopbackHttpServer server([](const HttpRequest&) { return Reply(200, "ok"); });
    const fs::path file = folder_->Path() / "x.txt";
    qvt::test::WriteFile(file.string(), std::string("x"));
    const struct {
        const char* name;
        LONG code;
        const char* disposition;  // null: no upload arrives
    } cases[] = {
        {"say \"hi\"\\now.txt", 0, "attachment; filename=\"say \\\"hi\\\"\\\\now.txt\""},
        {"a.txt\r\nX-Injected: 1", static_cast<LONG>(ERROR_INVALID_PARAMETER), nullptr},
        {"a.txt\nX-Injected: 1", static_cast<LONG>(ERROR_INVALID_PARAMETER), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = server.Requests().size();
        const Outcome outcome = Upload(file.string(), c.name, server.Url("/up"));
        EXPECT_EQ(outcome.code, c.code);
        const std::vector<HttpRequest> requests = server.Requests();
        std::vector<HttpRequest> posts;
        for (size_t i = before; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].headers.count("x-injected"), 0u);
            if (requests[i].method == "POST") posts.push_back(requests[i]);
        }
        if (c.disposition == nullptr) {
            EXPECT_TRUE(posts.empty());
            EXPECT_EQ(outcome.text, "Sending HTTP file header failed");
            continue;
        }
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].headers.at("content-disposition"), c.disposition);
    }
}

TEST_F(XferlinkTest, FailedUploadsSayWhy) {
    LoopbackHttpServer server([](const HttpRequest& request) {
        if (request.method == "GET") return Reply(200, "");
        if (request.target == "/forbidden") return Reply(403, "not you");
        return Reply(500, "broken");
    });
    const fs::path file = folder_->Path() / "x.txt";
    qvt::test::WriteFile(file.string(), std::string("x"));
    struct Case {
        const char* name;
        std::string path;
        std::string url;
        LONG code;
        const char* text;
        std::optional<std::string> response;
    };
    const Case cases[] = {
        {"missing file", (folder_->Path() / "none.txt").string(), server.Url("/up"),
         static_cast<LONG>(ERROR_FILE_NOT_FOUND), "Sending file data via HTTP failed",
         std::nullopt},
        {"folder", folder_->Path().string(), server.Url("/up"),
         static_cast<LONG>(ERROR_ACCESS_DENIED), "Sending file data via HTTP failed", std::nullopt},
        {"server error", file.string(), server.Url("/up"), 500, "Sending HTTP Request failed",
         "broken"},
        {"refused", file.string(), server.Url("/forbidden"), 403, "Authentication failed",
         "not you"},
        {"bad URL", file.string(), "no url", static_cast<LONG>(ERROR_INTERNET_INVALID_URL),
         "Bad URL - unable to canonicalize", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Upload(c.path, "", c.url);
        EXPECT_EQ(outcome.hr, S_OK);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(outcome.result, c.response);
    }
    // Of the uploads to "/up", only the one of the existing file sent a body: the missing
    // file and the folder ended before their request.
    const std::vector<HttpRequest> requests = server.Requests();
    EXPECT_EQ(
        std::count_if(requests.begin(), requests.end(),
                      [](const HttpRequest& r) { return r.method == "POST" && r.target == "/up"; }),
        1);
}

TEST_F(XferlinkTest, DownloadsNameTheirFilesAndReportTheResponse) {
    LoopbackHttpServer server([](const HttpRequest& request) {
        if (request.target.starts_with("/secret")) return Reply(401, "login first");
        if (request.target.starts_with("/missing")) return Reply(404, "no such page");
        if (request.target.starts_with("/moved")) {
            return Reply(302, "moved", {"Location: /docs/target.txt"});
        }
        if (request.target.starts_with("/nowhere")) return Reply(302, "moved, but not said where");
        if (request.target.starts_with("/chunked")) {
            HttpReply reply = Reply(200, std::string(3000, 'k'));
            reply.chunked = true;
            return reply;
        }
        return Reply(
            200, "document at " + request.target,
            {"Content-Type: text/plain; charset=ISO-8859-1", "Content-Encoding: identity"});
    });
    const std::string folder = folder_->Path().string();
    qvt::test::WriteFile((folder_->Path() / "taken.txt").string(), std::string("keep me"));
    // A refusal ends the download without asking anyone.
    ASSERT_EQ(object_->SetSilentMode(1), S_OK);

    struct Case {
        const char* name;
        std::string path;
        LONG code;
        const char* text;
        const char* fileName;  // "" for a "VQ-" name, null for no file
    };
    const Case cases[] = {
        {"derived name", "/docs/report.txt", 0, "OK", "report.txt"},
        {"name taken", "/docs/taken.txt", 0, "OK", ""},
        {"folder", "/docs/", 0, "OK", ""},
        {"query", "/docs/q.txt?id=3", 0, "OK", ""},
        {"encoded separator", "/docs/..%2F..%2Fescaped.txt", 0, "OK", ""},
        {"dot dot", "/docs/..", 0, "OK", ""},
        {"encoded name", "/docs/two%20words.txt", 0, "OK", "two words.txt"},
        {"refused", "/secret/a.txt", 401, "Authentication failed", nullptr},
        {"not found", "/missing/a.txt", 404, "Unable to read file via HTTP", nullptr},
        // A redirection is followed; one that cannot be is no document.
        {"moved", "/moved/a.txt", 0, "OK", "a.txt"},
        {"moved nowhere", "/nowhere/a.txt", 302, "Unable to read file via HTTP", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = FolderNames();
        const Outcome outcome = Download(server.Url(c.path), folder);
        EXPECT_EQ(outcome.hr, S_OK);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.text, c.text);
        if (c.fileName == nullptr) {
            EXPECT_EQ(outcome.result, std::nullopt);
            EXPECT_EQ(FolderNames(), before);
            continue;
        }
        ASSERT_TRUE(outcome.result.has_value());
        const fs::path saved(*outcome.result);
        EXPECT_EQ(saved.parent_path(), folder_->Path());
        if (*c.fileName != '\0') {
            EXPECT_EQ(saved.filename(), c.fileName);
        } else {
            EXPECT_TRUE(saved.filename().string().starts_with("VQ-")) << saved;
        }
        EXPECT_TRUE(qvt::test::ReadText(saved.string()).starts_with("document at "));
    }
    EXPECT_EQ(qvt::test::ReadText((folder_->Path() / "taken.txt").string()), "keep me");
    EXPECT_FALSE(fs::exists(folder_->Path().parent_path() / "escaped.txt"));
    const std::vector<HttpRequest> requests = server.Requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const HttpRequest& r) {
        return r.target == "/docs/q.txt?id=3" && r.headers.at("user-agent") == "ZUL-UserAgent";
    }));

    // What the last successful download said of its content, and a chunked one without length.
    const Outcome typed = Download(server.Url("/docs/typed.txt"), folder);
    ASSERT_EQ(typed.code, 0);
    LONG length = 0;
    EXPECT_EQ(object_->get_ContentLength(&length), S_OK);
    EXPECT_EQ(length, static_cast<LONG>(std::string("document at /docs/typed.txt").size()));
    EXPECT_EQ(Get(object_.get(), &IHtransCtl::get_ContentType), "text/plain; charset=ISO-8859-1");
    EXPECT_EQ(Get(object_.get(), &IHtransCtl::get_CharacterSet), "text/plain; charset=ISO-8859-1");
    EXPECT_EQ(Get(object_.get(), &IHtransCtl::get_ContentEncoding), "identity");

    const Outcome chunked = Download(server.Url("/chunked/c.bin"), folder);
    ASSERT_EQ(chunked.code, 0);
    EXPECT_EQ(qvt::test::ReadText(*chunked.result), std::string(3000, 'k'));
    EXPECT_EQ(object_->get_ContentLength(&length), S_OK);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(Get(object_.get(), &IHtransCtl::get_ContentType), "");
}

TEST_F(XferlinkTest, DownloadsToDeleteGoWithTheObject) {
    LoopbackHttpServer server([](const HttpRequest&) { return Reply(200, "temporary"); });
    ComPtr<IHtransCtl> other = Create(u"xferlink.HtransCtl");
    const Outcome kept = Download(other.get(), server.Url("/kept.txt"), folder_->Path().string());
    const Outcome gone =
        Download(other.get(), server.Url("/gone.txt"), folder_->Path().string(), true);
    const Outcome inTemp = Download(other.get(), server.Url("/t/"), "", true);
    ASSERT_EQ(kept.code, 0);
    ASSERT_EQ(gone.code, 0);
    ASSERT_EQ(inTemp.code, 0);
    ASSERT_TRUE(fs::exists(*gone.result));
    ASSERT_TRUE(fs::exists(*inTemp.result));
    other.Reset();
    EXPECT_TRUE(fs::exists(*kept.result));
    EXPECT_FALSE(fs::exists(*gone.result));
    EXPECT_FALSE(fs::exists(*inTemp.result));
}

TEST_F(XferlinkTest, ServerCredentialsGoSilentlyAndTheDialogAsksForMissingOnes) {
    LoopbackHttpServer server(DemandLogin);
    const fs::path file = folder_->Path() / "f.txt";
    qvt::test::WriteFile(file.string(), std::string("data"));

    ASSERT_EQ(object_->SetSilentMode(1), S_OK);
    const Outcome refused = Upload(file.string(), "", server.Url("/store"));
    EXPECT_EQ(refused.code, 401);
    EXPECT_EQ(refused.text, "Authentication failed");
    EXPECT_EQ(refused.result, "who are you");

    Put(object_.get(), &IHtransCtl::put_bstrServerAuthUsername, kUser);
    Put(object_.get(), &IHtransCtl::put_bstrServerAuthPassword, kPassword);
    const Outcome silent = Upload(file.string(), "", server.Url("/store"));
    EXPECT_EQ(silent.code, 0);
    EXPECT_EQ(silent.result, "stored");

    // Without stored credentials and not silent, the dialog asks for them.
    ComPtr<IHtransCtl> asking = Create(u"xferlink.HtransCtl.1");
    script()
        .On(IDD_INTERNET_AUTH)
        .Type(IDC_INTERNET_AUTH_USERNAME, kUser)
        .Type(IDC_INTERNET_AUTH_PASSWORD, kPassword)
        .Click(IDOK);
    const Outcome answered = Download(asking.get(), server.Url("/d.txt"), folder_->Path().string());
    EXPECT_EQ(answered.code, 0);
    EXPECT_EQ(qvt::test::ReadText(*answered.result), "stored");

    ComPtr<IHtransCtl> cancelling = Create(u"xferlink.HtransCtl.1");
    script().On(IDD_INTERNET_AUTH).Click(IDCANCEL);
    const Outcome cancelled =
        Download(cancelling.get(), server.Url("/e.txt"), folder_->Path().string());
    EXPECT_EQ(cancelled.code, 401);
    EXPECT_EQ(cancelled.text, "Authentication failed");
    EXPECT_EQ(cancelled.result, std::nullopt);
}

TEST_F(XferlinkTest, AProxyDemandingCredentialsIsPassed) {
    LoopbackHttpServer proxy([](const HttpRequest& request) {
        const auto authorization = request.headers.find("proxy-authorization");
        if (authorization == request.headers.end() ||
            authorization->second != "Basic " + Base64("pat:proxy-pw")) {
            return Reply(407, "", {"Proxy-Authenticate: Basic realm=\"proxy\""});
        }
        return Reply(200, "through " + request.target);
    });
    qvt::test::ScopedEnv viaProxy("http_proxy", proxy.Url(""));
    ASSERT_EQ(object_->SetSilentMode(1), S_OK);
    const Outcome refused = Download("http://127.0.0.1:9/p.txt", folder_->Path().string());
    EXPECT_EQ(refused.code, 407);
    Put(object_.get(), &IHtransCtl::put_bstrProxyUsername, "pat");
    Put(object_.get(), &IHtransCtl::put_bstrProxyPassword, "proxy-pw");
    const Outcome passed = Download("http://127.0.0.1:9/p.txt", folder_->Path().string());
    ASSERT_EQ(passed.code, 0);
    EXPECT_EQ(qvt::test::ReadText(*passed.result), "through http://127.0.0.1:9/p.txt");
}

TEST_F(XferlinkTest, HttpsTrustsOnlyTheTrustStoreAndSilenceEndsInTime) {
    qvt::test::LoopbackCa authority;
    const fs::path caFile = folder_->Path() / "ca.pem";
    qvt::test::WriteFile(caFile.string(), authority.CaPem());
    LoopbackHttpServer secure([](const HttpRequest&) { return Reply(200, "over TLS"); },
                              {.tls = &authority});
    LoopbackHttpServer stalling([](const HttpRequest&) { return Reply(200, ""); }, {.stall = true});
    const std::string folder = folder_->Path().string();
    {
        const Outcome untrusted = Download(secure.Url("/s.txt"), folder);
        EXPECT_EQ(untrusted.code, static_cast<LONG>(ERROR_INTERNET_INVALID_CA));
        EXPECT_EQ(untrusted.text, "Sending initial HTTP Request failed");
    }
    {
        qvt::test::ScopedEnv trust("SSL_CERT_FILE", caFile.string());
        const Outcome trusted = Download(secure.Url("/s.txt"), folder);
        ASSERT_EQ(trusted.code, 0);
        EXPECT_EQ(qvt::test::ReadText(*trusted.result), "over TLS");
    }
    SetTimeouts(2000, 400);
    const Outcome silent = Download(stalling.Url("/never.txt"), folder);
    EXPECT_EQ(silent.code, static_cast<LONG>(ERROR_INTERNET_TIMEOUT));
    EXPECT_EQ(silent.text, "Connection time-out - Server or network may be down");
}

}  // namespace
}  // namespace xferlinktest
