// CRL checking through the kit: CRLs served over loopback HTTP (directly and through a
// proxy) and from file URLs, and the cache folder they land in.
#include <cctype>
#include <ctime>
#include <cstring>
#include <filesystem>

#include "Crl.h"
#include "Http.h"
#include "KitTest.h"
#include "LoopbackHttp.h"
#include "testing/Files.h"
#include "testing/Tool.h"
#include "win/paths.h"
#include "win/time.h"

namespace qvt::vtk::test {
namespace {

std::string Trim(std::string text) {
    text.erase(0, text.find_first_not_of(" \n"));
    text.erase(text.find_last_not_of(" \n") + 1);
    return text;
}

class CrlTest : public KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        Give(VTK_CERTS_TRUSTED, {"root"});
        Give(VTK_CERTS_INTERMEDIATE, {"intermediate", "nocrlsign"});
        cacheFolder_ = win::TempFolder() + "crlCache";
        ASSERT_EQ(Vtk_CtxtSetOption(ctx_, VTK_OPT_CRL_CACHE_DIR, cacheFolder_.c_str()), VTK_OK);
        OpenLog();
    }

    // Checks `name` of `issuer` against the CRL at `url` as the validation provider does.
    std::pair<int, int> Check(const std::string& name, const std::string& url,
                              const std::string& issuer = "intermediate") {
        const VTK_CERT certificate = Cert(name);
        VTK_CERT issuerHandle = 0;
        EXPECT_EQ(Vtk_CertGetIssuer(ctx_, certificate, &issuerHandle), VTK_OK);
        EXPECT_EQ(Subject(issuerHandle), Subject(Cert(issuer)));
        const VTK_VA_OPTIONS options{0, 1, 0};
        EXPECT_EQ(Vtk_CtxtSetVaInfo(ctx_, issuerHandle, url.c_str(), VTK_VM_CRL, &options, 0),
                  VTK_OK);
        const VTK_VALIDATION validation = Vtk_ValidationNew(ctx_);
        EXPECT_EQ(Vtk_ValidationAddCert(ctx_, validation, certificate, issuerHandle, 0), VTK_OK);
        int status = 0;
        const int result = Vtk_ValidationValidate(ctx_, validation, &status);
        EXPECT_EQ(Vtk_ValidationDelete(validation), VTK_OK);
        EXPECT_EQ(Vtk_CertDelete(ctx_, issuerHandle), VTK_OK);
        return {result, status};
    }

    // The cache folder's name for the intermediate and `url`, made with the openssl command:
    // the intermediate's subject key identifier is the SHA-1 of its public key (RFC 3280
    // §4.2.1.2 method 1), and the URL's digest is taken over its DER IA5String.
    std::string CacheName(const std::string& url) {
        const qvt::test::ToolResult keyId =
            qvt::test::Openssl({"x509", "-in", pki_.Pem("intermediate").string(), "-noout", "-ext",
                                "subjectKeyIdentifier"});
        std::string key = Trim(keyId.output.substr(keyId.output.find('\n') + 1));
        std::erase(key, ':');
        qvt::test::TempDir folder("vtk_url");
        Bytes der = {0x16, static_cast<unsigned char>(url.size())};
        der.insert(der.end(), url.begin(), url.end());
        qvt::test::WriteFile(folder.Path() / "url.der", der);
        const qvt::test::ToolResult digest =
            qvt::test::Openssl({"dgst", "-sha1", "-r", (folder.Path() / "url.der").string()});
        std::string hex = digest.output.substr(0, 40);
        for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return key + hex;
    }

    HttpReply Serve(const HttpRequest&) {
        HttpReply reply;
        reply.body = crl_;
        return reply;
    }

    Bytes crl_ = pki_.Crl("intermediate");
    LoopbackHttpServer server_{[this](const HttpRequest& request) { return Serve(request); }};
    std::string cacheFolder_;
};

struct StatusCase {
    const char* certificate;
    int status;
};

class CrlStatus : public CrlTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(CrlStatus, CrlOverHttpGivesTheKitStatus) {
    EXPECT_EQ(Check(GetParam().certificate, server_.Url("/intermediate.crl")),
              std::make_pair(int{VTK_OK}, GetParam().status));
}

INSTANTIATE_TEST_SUITE_P(Certificates, CrlStatus,
                         ::testing::Values(StatusCase{"good", VTK_STATUS_GOOD},
                                           StatusCase{"revoked", VTK_STATUS_REVOKED},
                                           StatusCase{"responder", VTK_STATUS_GOOD}));

TEST_F(CrlTest, FetchedCrlLandsInTheCacheAndAnswersFromThere) {
    const std::string url = server_.Url("/intermediate.crl");
    ASSERT_EQ(Check("good", url).first, VTK_OK);
    const std::filesystem::path cached =
        std::filesystem::path(cacheFolder_) / CacheName(url) / "latest.crl";
    ASSERT_TRUE(std::filesystem::exists(cached)) << cached;
    EXPECT_EQ(qvt::test::ReadFile(cached), crl_);
    EXPECT_EQ(log_.After("Vtk_GetCRLFromCache Getting CRL from "), cached.string());

    // While it is current, the cached CRL answers without the server.
    EXPECT_EQ(Check("revoked", url), std::make_pair(int{VTK_OK}, int{VTK_STATUS_REVOKED}));
    EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(CrlTest, UnreachablePointAfterStaleCacheNamesTheCachedFile) {
    std::string url;
    {
        LoopbackHttpServer once([this](const HttpRequest&) { return HttpReply{200, crl_, {}}; });
        url = once.Url("/intermediate.crl");
        ASSERT_EQ(Check("good", url).first, VTK_OK);
    }
    log_.lines.clear();
    // Past the CRL's next update (30 days) the cache no longer answers on its own.
    win::SetClockOverride(win::CurrentUnixTime() + 40 * 86400);
    const auto [result, status] = Check("good", url);
    int cacheOnly = 1;
    ASSERT_EQ(Vtk_CtxtSetOption(ctx_, VTK_OPT_CRL_CACHE_ONLY, &cacheOnly), VTK_OK);
    const auto fromCache = Check("revoked", url);
    win::SetClockOverride(std::nullopt);
    EXPECT_EQ(result, VTK_ERR_CONNECT);
    EXPECT_EQ(log_.After("Vtk_GetCRLFromCache Getting CRL from "),
              (std::filesystem::path(cacheFolder_) / CacheName(url) / "latest.crl").string());
    // Only the cache may answer: the stale CRL does, flagged.
    EXPECT_EQ(fromCache, std::make_pair(int{VTK_OK}, VTK_STATUS_REVOKED | VTK_STATUS_STALE));
}

// An earlier CRL of the intermediate, made now by `openssl ca`: issued two days ago (the
// PKI's own CRLs are at most a day old), current for sixty days, listing nothing.
Bytes EarlierEmptyCrl(const KitPki& pki, const std::filesystem::path& folder) {
    const auto stamp = [](int64_t seconds) {
        const time_t when = static_cast<time_t>(seconds);
        tm utc{};
        gmtime_r(&when, &utc);
        char text[16];
        std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &utc);
        return std::string(text);
    };
    const int64_t now = win::CurrentUnixTime();
    qvt::test::WriteFile(folder / "index.txt", std::string_view(""));
    qvt::test::WriteFile(folder / "crlnumber", std::string_view("0900\n"));
    const std::string config = "[ca]\ndefault_ca = own\n[own]\ndatabase = " +
                               (folder / "index.txt").string() +
                               "\ncrlnumber = " + (folder / "crlnumber").string() +
                               "\ncertificate = " + pki.Pem("intermediate").string() +
                               "\nprivate_key = " + (pki.Folder() / "intermediate.key").string() +
                               "\ndefault_md = sha256\n";
    qvt::test::WriteFile(folder / "ca.cnf", config);
    const qvt::test::ToolResult made = qvt::test::Openssl(
        {"ca", "-config", (folder / "ca.cnf").string(), "-gencrl", "-crl_lastupdate",
         stamp(now - 2 * 86400), "-crl_nextupdate", stamp(now + 60 * 86400), "-out",
         (folder / "earlier.pem").string()});
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    const qvt::test::ToolResult der =
        qvt::test::Openssl({"crl", "-in", (folder / "earlier.pem").string(), "-outform", "DER",
                            "-out", (folder / "earlier.der").string()});
    EXPECT_EQ(der.exitCode, 0) << der.errors;
    return qvt::test::ReadFile(folder / "earlier.der");
}

TEST_F(CrlTest, AnEarlierCrlNeitherReplacesTheCachedOneNorDecides) {
    const std::string url = server_.Url("/intermediate.crl");
    ASSERT_EQ(Check("revoked", url), std::make_pair(int{VTK_OK}, int{VTK_STATUS_REVOKED}));
    const Bytes newer = crl_;
    qvt::test::TempDir folder("vtk_earlier_crl");
    crl_ = EarlierEmptyCrl(pki_, folder.Path());
    ASSERT_FALSE(crl_.empty());

    // Past the cached CRL's next update the server is asked again, and hands out the earlier
    // list, which does not name the certificate.
    win::SetClockOverride(win::CurrentUnixTime() + 40 * 86400);
    const auto afterwards = Check("revoked", url);
    win::SetClockOverride(std::nullopt);
    EXPECT_EQ(server_.Requests().size(), 2u);
    EXPECT_EQ(afterwards, std::make_pair(int{VTK_OK}, VTK_STATUS_REVOKED | VTK_STATUS_STALE));
    EXPECT_EQ(qvt::test::ReadFile(std::filesystem::path(cacheFolder_) / CacheName(url) /
                                  "latest.crl"),
              newer);
}

TEST_F(CrlTest, CacheOnlyWithoutCachedCrlFails) {
    int cacheOnly = 1;
    ASSERT_EQ(Vtk_CtxtSetOption(ctx_, VTK_OPT_CRL_CACHE_ONLY, &cacheOnly), VTK_OK);
    EXPECT_EQ(Check("good", server_.Url("/intermediate.crl")).first, VTK_ERR_CRL_UNUSABLE);
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(CrlTest, FileUrlIsReadThroughThePathMap) {
    qvt::test::WriteFile(win::MapPath("C:\\latest.crl"), crl_);
    int cacheOnly = 1;
    ASSERT_EQ(Vtk_CtxtSetOption(ctx_, VTK_OPT_CRL_CACHE_ONLY, &cacheOnly), VTK_OK);
    EXPECT_EQ(Check("revoked", "file:///c:/latest.crl"),
              std::make_pair(int{VTK_OK}, int{VTK_STATUS_REVOKED}));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(cacheFolder_) /
                                        CacheName("file:///c:/latest.crl") / "latest.crl"));
    EXPECT_EQ(Check("good", "file:///c:/missing.crl").first, VTK_ERR_CRL_UNUSABLE);
}

struct RefusalCase {
    const char* certificate;
    const char* crl;
    const char* issuer;
    int result;
};

class CrlRefusal : public CrlTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CrlRefusal, UnusableCrlIsRefusedAndNotCached) {
    crl_ = pki_.Crl(GetParam().crl);
    const std::string url = server_.Url("/other.crl");
    EXPECT_EQ(Check(GetParam().certificate, url, GetParam().issuer),
              std::make_pair(GetParam().result, int{VTK_STATUS_UNKNOWN}));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(cacheFolder_)));
}

INSTANTIATE_TEST_SUITE_P(
    Crls, CrlRefusal,
    ::testing::Values(
        // the same issuer name, signed by another key
        RefusalCase{"good", "stranger", "intermediate", VTK_ERR_BAD_SIGNATURE},
        // an issuer whose key usage lacks cRLSign
        RefusalCase{"nocrlsignleaf", "nocrlsign", "nocrlsign", VTK_ERR_CRL_NOT_AUTHORISED},
        // a CRL of another issuer
        RefusalCase{"nocrlsignleaf", "intermediate", "nocrlsign", VTK_ERR_CRL_ISSUER_MISMATCH}));

TEST_F(CrlTest, BadSignatureIsLoggedForTheCaller) {
    crl_ = pki_.Crl("stranger");
    ASSERT_EQ(Check("good", server_.Url("/x.crl")).first, VTK_ERR_BAD_SIGNATURE);
    EXPECT_TRUE(log_.Has(VTK_LOG_ERROR, "crlCheck: Signature verification failed"));
}

// A forward proxy that asks for credentials until it gets "kit:secret".
class ProxyTest : public CrlTest {
protected:
    HttpReply Proxy(const HttpRequest& request) {
        HttpReply reply;
        const auto credentials = request.headers.find("proxy-authorization");
        if (demandCredentials_ && (credentials == request.headers.end() ||
                                   credentials->second != "Basic a2l0OnNlY3JldA==")) {
            reply.status = 407;
            reply.headers = {"Proxy-Authenticate: Basic realm=\"kit proxy\""};
            return reply;
        }
        reply.body = crl_;
        return reply;
    }

    static int Answer(void* user, const char* realm, char* name, char* password, size_t size) {
        auto* test = static_cast<ProxyTest*>(user);
        test->realms_.push_back(realm);
        if (!test->giveCredentials_ || size < 8) return 1;
        std::strcpy(name, "kit");
        std::strcpy(password, "secret");
        return 0;
    }

    void UseProxy() {
        const std::string address = "127.0.0.1:" + std::to_string(proxy_.Port());
        ASSERT_EQ(Vtk_CtxtSetOption(ctx_, VTK_OPT_HTTP_PROXY, address.c_str()), VTK_OK);
        const VTK_PROXY_AUTH auth{Answer, this};
        ASSERT_EQ(Vtk_CtxtSetOption(ctx_, VTK_OPT_PROXY_AUTH, &auth), VTK_OK);
    }

    bool demandCredentials_ = false;
    bool giveCredentials_ = true;
    std::vector<std::string> realms_;
    LoopbackHttpServer proxy_{[this](const HttpRequest& request) { return Proxy(request); }};
};

TEST_F(ProxyTest, RequestGoesThroughTheProxy) {
    UseProxy();
    EXPECT_EQ(Check("good", "http://crl.example.test/intermediate.crl"),
              std::make_pair(int{VTK_OK}, int{VTK_STATUS_GOOD}));
    ASSERT_EQ(proxy_.Requests().size(), 1u);
    EXPECT_EQ(proxy_.Requests()[0].target, "http://crl.example.test/intermediate.crl");
    EXPECT_TRUE(realms_.empty());
}

TEST_F(ProxyTest, CredentialsComeFromTheCallback) {
    demandCredentials_ = true;
    UseProxy();
    EXPECT_EQ(Check("good", "http://crl.example.test/intermediate.crl").first, VTK_OK);
    EXPECT_EQ(realms_, std::vector<std::string>{"kit proxy"});
    EXPECT_EQ(proxy_.Requests().size(), 2u);
}

TEST_F(ProxyTest, RefusedCredentialsFailTheExchange) {
    demandCredentials_ = true;
    giveCredentials_ = false;
    UseProxy();
    EXPECT_EQ(Check("good", "http://crl.example.test/intermediate.crl").first, VTK_ERR_SEND);
    EXPECT_EQ(realms_.size(), 1u);
}

struct LdapCase {
    const char* name;
    std::string answer;
    bool found;
};

TEST(LdapAnswer, TheCrlValueIsFound) {
    const Bytes crl = KitPki::Get().Crl("intermediate");
    qvt::test::TempDir folder("vtk_ldap");
    qvt::test::WriteFile(folder.Path() / "crl.der", crl);
    const qvt::test::ToolResult base64 =
        qvt::test::Openssl({"base64", "-A", "-in", (folder.Path() / "crl.der").string()});
    const std::string raw(crl.begin(), crl.end());
    const LdapCase cases[] = {
        {"binary", "DN: cn=CA\n\tcertificateRevocationList;binary: " + base64.output + "\n\n",
         true},
        {"base64 as libcurl marks it",
         "DN: cn=CA\n\tcertificateRevocationList;binary:: " + base64.output + "\n\n", true},
        {"after another attribute",
         "DN: cn=CA\n\tcn: CA\n\tcertificateRevocationList;binary: " + base64.output + "\n", true},
        {"raw value", "DN: cn=CA\n\tcertificateRevocationList: " + raw + "\n", true},
        {"no attribute", "DN: cn=CA\n\tcn: CA\n", false},
        {"empty", "", false},
    };
    for (const LdapCase& c : cases) {
        const std::optional<Bytes> value = CrlFromLdapAnswer(
            {reinterpret_cast<const unsigned char*>(c.answer.data()), c.answer.size()});
        EXPECT_EQ(value.has_value(), c.found) << c.name;
        if (value && c.found) {
            EXPECT_EQ(*value, crl) << c.name;
        }
    }
}

}  // namespace
}  // namespace qvt::vtk::test

namespace qvt::vtk::test {
namespace {

TEST(UrlForTransfer, BytesAUrlCannotCarryArePercentEncoded) {
    const struct {
        std::string url;
        std::string sent;
    } cases[] = {
        {"http://crl.example.test/ca.crl", "http://crl.example.test/ca.crl"},
        {"ldap://127.0.0.1:389/cn=Kit Test CA,o=Quenda?certificateRevocationList;binary",
         "ldap://127.0.0.1:389/cn=Kit%20Test%20CA,o=Quenda?certificateRevocationList;binary"},
        {"http://h/a%20b", "http://h/a%20b"},
        {std::string("http://h/\t\x7f\xc3\xa9"), "http://h/%09%7F%C3%A9"},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlForTransfer(c.url), c.sent) << c.url;
}

}  // namespace
}  // namespace qvt::vtk::test
