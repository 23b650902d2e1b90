// CRL checking through the kit: CRLs served over loopback HTTP (directly and through a
// proxy), by slapd and from file URLs, the cache folder they land in, and servers that send
// more than the kit's limit or send it too slowly.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "Crl.h"
#include "Http.h"
#include "KitTest.h"
#include "testing/LoopbackDirectory.h"
#include "testing/LoopbackHttp.h"
#include "testing/LoopbackTcp.h"
#include "testing/Files.h"
#include "testing/Tool.h"
#include "win/paths.h"
#include "win/time.h"

namespace qvt::vtk::test {
namespace {

using qvt::test::HttpReply;
using qvt::test::HttpRequest;
using qvt::test::LoopbackHttpServer;
using qvt::test::LoopbackTcpServer;
using qvt::test::ReceiveAll;
using qvt::test::SendAll;

Bytes Joined(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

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

    // The subject key identifier of the PKI's certificate `name` as openssl prints it, in
    // upper-case hexadecimal without colons: the SHA-1 of its public key.
    std::string KeyHex(const std::string& name) {
        const qvt::test::ToolResult keyId = qvt::test::Openssl(
            {"x509", "-in", pki_.Pem(name).string(), "-noout", "-ext", "subjectKeyIdentifier"});
        std::string key = Trim(keyId.output.substr(keyId.output.find('\n') + 1));
        std::erase(key, ':');
        return key;
    }

    // Installs the PKI's CRL `crl` into the cache as the installation utility does: in the
    // folder of the key of `signer`, which signed it.
    void Install(const std::string& crl, const std::string& signer) {
        const std::filesystem::path folder = std::filesystem::path(cacheFolder_) / KeyHex(signer);
        std::filesystem::create_directories(folder);
        qvt::test::WriteFile(folder / "latest.crl", pki_.Crl(crl));
    }

    // The cache folder's name for the intermediate and `url`, made with the openssl command:
    // the intermediate's subject key identifier is the SHA-1 of its public key (RFC 3280
    // §4.2.1.2 method 1), and the URL's digest is taken over its DER IA5String.
    std::string CacheName(const std::string& url) {
        const std::string key = KeyHex("intermediate");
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
        LoopbackHttpServer once([this](const HttpRequest& request) { return Serve(request); });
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
    const std::string config =
        "[ca]\ndefault_ca = own\n[own]\ndatabase = " + (folder / "index.txt").string() +
        "\ncrlnumber = " + (folder / "crlnumber").string() +
        "\ncertificate = " + pki.Pem("intermediate").string() +
        "\nprivate_key = " + (pki.Folder() / "intermediate.key").string() +
        "\ndefault_md = sha256\n";
    qvt::test::WriteFile(folder / "ca.cnf", config);
    const qvt::test::ToolResult made =
        qvt::test::Openssl({"ca", "-config", (folder / "ca.cnf").string(), "-gencrl",
                            "-crl_lastupdate", stamp(now - 2 * 86400), "-crl_nextupdate",
                            stamp(now + 60 * 86400), "-out", (folder / "earlier.pem").string()});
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
    EXPECT_EQ(
        qvt::test::ReadFile(std::filesystem::path(cacheFolder_) / CacheName(url) / "latest.crl"),
        newer);
}

// ---- What a CRL decides, beside `openssl verify -crl_check_all` --------------------------------

const std::vector<std::string> kPlain = {"-crl_check_all"};
const std::vector<std::string> kExtended = {"-crl_check_all", "-extended_crl"};

// A certificate checked against the CRL its distribution point serves, with CRLs installed
// in the cache; the same certificate, CRLs and certificates handed to `openssl verify`, with
// the CRLs of root and of any other anchor for the rest of the chain when it checks it.
struct DecisionCase {
    const char* name;
    const char* certificate;
    const char* issuer;
    const char* crl;  // served at the distribution point
    int result;
    int status;
    CrlVerdict verdict;
    // The options of `openssl verify`; none: openssl cannot be asked the same question.
    std::vector<std::string> openssl = kExtended;
    std::vector<std::pair<const char*, const char*>> installed = {};  // CRL, its signer
    std::vector<const char*> anchors = {};                            // trusted beside root
};

void PrintTo(const DecisionCase& c, std::ostream* out) { *out << c.name; }

class CrlDecision : public CrlTest, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(CrlDecision, KitAndOpensslAgree) {
    const DecisionCase& c = GetParam();
    Give(VTK_CERTS_INTERMEDIATE, {"split", "splitsigner", "splitforeign", "printable"});
    std::vector<std::string> anchors = {"root"};
    std::vector<std::string> crls = {c.crl};
    bool rootCrl = false;
    for (const auto& [crl, signer] : c.installed) {
        Install(crl, signer);
        crls.push_back(crl);
        rootCrl = rootCrl || std::string(signer) == "root";
    }
    for (const char* anchor : c.anchors) {
        Give(VTK_CERTS_TRUSTED, {anchor});
        anchors.push_back(anchor);
        crls.push_back(anchor);
    }
    const bool wholeChain =
        std::find(c.openssl.begin(), c.openssl.end(), "-crl_check_all") != c.openssl.end();
    if (!rootCrl && wholeChain) crls.push_back("root");
    crl_ = pki_.Crl(c.crl);
    EXPECT_EQ(Check(c.certificate, server_.Url("/point.crl"), c.issuer),
              std::make_pair(c.result, c.status));

    if (c.openssl.empty()) return;
    std::string said;
    const CrlVerdict verdict =
        OpensslCrlVerdict(c.certificate, anchors,
                          {"intermediate", "split", "splitsigner", "splitforeign", "printable"},
                          crls, c.openssl, &said);
    EXPECT_EQ(verdict, c.verdict) << said;
    // Good and revoked alike, or neither deciding.
    const CrlVerdict kit = c.result != VTK_OK               ? CrlVerdict::Undecided
                           : c.status == VTK_STATUS_REVOKED ? CrlVerdict::Revoked
                                                            : CrlVerdict::Good;
    EXPECT_EQ(kit, verdict) << said;
}

constexpr int kGood = VTK_STATUS_GOOD;
constexpr int kRevoked = VTK_STATUS_REVOKED;
constexpr int kUnknown = VTK_STATUS_UNKNOWN;
constexpr CrlVerdict kSaysGood = CrlVerdict::Good;
constexpr CrlVerdict kSaysRevoked = CrlVerdict::Revoked;
constexpr CrlVerdict kUndecided = CrlVerdict::Undecided;

// clang-format off
const DecisionCase kDecisionCases[] = {
    // The scope of a CRL (RFC 5280 §6.3.3 (b), (d)).
    {"PointTheCertificateNames", "good", "intermediate", "samepoint", VTK_OK, kGood, kSaysGood},
    {"PointTheCertificateNamesListingIt", "revoked", "intermediate", "samepoint", VTK_OK, kRevoked,
     kSaysRevoked},
    {"AnotherPoint", "good", "intermediate", "otherpoint", VTK_ERR_CRL_OUT_OF_SCOPE, kUnknown,
     kUndecided},
    {"APointOfACertificateWithoutPoints", "plain", "intermediate", "samepoint",
     VTK_ERR_CRL_OUT_OF_SCOPE, kUnknown, kUndecided},
    {"SomeReasonsNotListingIt", "good", "intermediate", "somereasons", VTK_ERR_CRL_SOME_REASONS,
     kUnknown, kUndecided},
    {"SomeReasonsListingIt", "revoked", "intermediate", "somereasons", VTK_OK, kRevoked,
     kSaysRevoked},
    {"PointAskingForSomeReasons", "reasonspoint", "intermediate", "intermediate",
     VTK_ERR_CRL_SOME_REASONS, kUnknown, kUndecided},
    {"AttributeCertificatesOnly", "good", "intermediate", "attributes", VTK_ERR_CRL_OUT_OF_SCOPE,
     kUnknown, kUndecided},
    // Neither is used: openssl, too, uses indirect CRLs only with -extended_crl, and delta
    // CRLs only with -use_deltas.
    {"IndirectCrl", "good", "intermediate", "indirect", VTK_ERR_CRL_UNSUPPORTED, kUnknown,
     kUndecided, kPlain},
    {"DeltaCrl", "good", "intermediate", "delta", VTK_ERR_CRL_UNSUPPORTED, kUnknown, kUndecided},
    // A CRL signed by another key of its issuer (RFC 5280 §6.3.3 (f)): the signer's path, and
    // its own status by root's CRL installed in the cache.
    {"SignedByTheIssuersCrlKey", "splitgood", "split", "split", VTK_OK, kGood, kSaysGood,
     kExtended, {{"root", "root"}}},
    {"SignedByTheIssuersCrlKeyListingIt", "splitrevoked", "split", "split", VTK_OK, kRevoked,
     kSaysRevoked, kExtended, {{"root", "root"}}},
    {"CrlKeyRevoked", "splitgood", "split", "split", VTK_ERR_CRL_NOT_AUTHORISED, kUnknown,
     kUndecided, kExtended, {{"rootrevokes", "root"}}},
    // openssl checks a CRL signer's status only with the whole chain's (-crl_check_all), and
    // the CRL of root that split's status needs would tell the signer's too.
    {"CrlKeyOfUnknownStatus", "splitgood", "split", "split", VTK_ERR_CRL_NOT_AUTHORISED,
     kUnknown, kUndecided, {}},
    {"CrlKeyOfAnotherAnchor", "splitgood", "split", "splitforeign", VTK_ERR_CRL_NOT_AUTHORISED,
     kUnknown, kUndecided, kExtended, {{"root", "root"}}, {"stranger"}},
    {"IssuersKeyThatMayNotSignCrls", "splitgood", "split", "splitown",
     VTK_ERR_CRL_NOT_AUTHORISED, kUnknown, kUndecided, kExtended, {{"root", "root"}}},
    // Names compared as RFC 5280 §7.1 says: a PrintableString and a UTF8String of one name.
    {"IssuerNameInAnotherEncoding", "printableleaf", "printable", "printable", VTK_OK, kGood,
     kSaysGood, kPlain, {{"root", "root"}}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, CrlDecision, ::testing::ValuesIn(kDecisionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Of the cache's CRLs of an issuer, the distribution point's and the installed one, the one
// issued last decides, and the point keeps it.
TEST_F(CrlTest, TheCachesLatestCrlDecides) {
    const struct {
        const char* name;
        const char* atPoint;  // null: none
        const char* installed;
        int status;
        const char* pointAfter;
    } cases[] = {
        {"installed after the point's", "earlier", "intermediate", kRevoked, "intermediate"},
        {"installed before the point's", "intermediate", "earlier", kRevoked, "intermediate"},
        {"installed only", nullptr, "earlier", kGood, "earlier"},
    };
    int cacheOnly = 1;
    ASSERT_EQ(Vtk_CtxtSetOption(ctx_, VTK_OPT_CRL_CACHE_ONLY, &cacheOnly), VTK_OK);
    const std::string url = "http://crl.example.test/intermediate.crl";
    const std::filesystem::path point =
        std::filesystem::path(cacheFolder_) / CacheName(url) / "latest.crl";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(cacheFolder_);
        if (c.atPoint != nullptr) {
            std::filesystem::create_directories(point.parent_path());
            qvt::test::WriteFile(point, pki_.Crl(c.atPoint));
        }
        Install(c.installed, "intermediate");
        EXPECT_EQ(Check("revoked", url), std::make_pair(int{VTK_OK}, c.status));
        EXPECT_EQ(qvt::test::ReadFile(point), pki_.Crl(c.pointAfter));
    }
}

// The process keeps the CRL files it decoded, but a file written anew, in place or by
// rename, is read again at the next check.
TEST_F(CrlTest, ACrlFileWrittenAgainDecidesAtTheNextCheck) {
    int cacheOnly = 1;
    ASSERT_EQ(Vtk_CtxtSetOption(ctx_, VTK_OPT_CRL_CACHE_ONLY, &cacheOnly), VTK_OK);
    const std::string kUrl = "http://crl.example.test/intermediate.crl";
    const std::filesystem::path installed =
        std::filesystem::path(cacheFolder_) / KeyHex("intermediate") / "latest.crl";
    for (const bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "written in place" : "replaced by rename");
        std::filesystem::remove_all(cacheFolder_);
        Install("earlier", "intermediate");
        EXPECT_EQ(Check("revoked", kUrl).second, kGood);
        EXPECT_EQ(Check("revoked", kUrl).second, kGood);
        const std::filesystem::path written =
            inPlace ? installed : std::filesystem::path(installed.string() + ".new");
        qvt::test::WriteFile(written, pki_.Crl("intermediate"));
        if (!inPlace) std::filesystem::rename(written, installed);
        EXPECT_EQ(Check("revoked", kUrl).second, kRevoked);
    }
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

// ---- The LDAP client against slapd ----------------------------------------------------------

// The parts of an LDAP URL (RFC 4516) and the filters (RFC 4515) the client encodes, as a real
// directory understands them.
TEST_F(CrlTest, DirectoryAnswersTheSearchTheUrlDescribes) {
    const qvt::test::LoopbackDirectory directory(
        {.entries = {
             qvt::test::CrlEntry("cn=Kit Test Intermediate", "Kit Test Intermediate", crl_)}});
    const std::string base = "ldap://127.0.0.1:" + std::to_string(directory.Port()) + "/";
    const std::string entry = "cn=Kit Test Intermediate";
    const std::string attribute = "?certificateRevocationList;binary";
    const struct {
        const char* name;
        std::string path;
        int result;
    } cases[] = {
        {"the attribute named", entry + attribute, VTK_OK},
        {"a percent-encoded name", "cn=Kit%20Test%20Intermediate" + attribute, VTK_OK},
        {"every attribute", entry, VTK_OK},
        {"a subtree with a filter", entry + attribute + "?sub?(cn=Kit Test Intermediate)", VTK_OK},
        {"and, or, not and substrings",
         entry + attribute +
             "?base?(&(objectClass=cRLDistributionPoint)(|(cn=Kit*Inter*)(cn=x))(!(cn=Other)))",
         VTK_OK},
        {"an escaped filter value", entry + attribute + "?base?(cn=Kit\\20Test*)", VTK_OK},
        {"a filter without parentheses",
         entry + attribute + "?base?objectClass=cRLDistributionPoint", VTK_OK},
        {"a filter that matches nothing", entry + attribute + "?base?(cn=Other)",
         VTK_ERR_BAD_RESPONSE},
        {"one level below the entry", entry + attribute + "?one", VTK_ERR_BAD_RESPONSE},
        {"no such entry", "cn=No Such Entry" + attribute, VTK_ERR_SEND},
        {"a critical extension", entry + attribute + "?base?" + "?!x-unknown", VTK_ERR_BAD_URL},
        {"an extensible match", entry + attribute + "?base?(cn:dn:=x)", VTK_ERR_BAD_URL},
    };
    for (const auto& c : cases) {
        const int status = c.result == VTK_OK ? VTK_STATUS_REVOKED : VTK_STATUS_UNKNOWN;
        EXPECT_EQ(Check("revoked", base + c.path), std::make_pair(c.result, status)) << c.name;
    }
}

// ---- Bounds of an exchange: the answer's size and the whole exchange's time ------------------

constexpr unsigned kSmallLimit = 4096;
constexpr unsigned kShortTimeoutMs = 1000;
// Far slower than the time-out allows for the few hundred bytes of a CRL.
constexpr auto kDrip = std::chrono::milliseconds(100);

Bytes Ber(unsigned char tag, const Bytes& contents) {
    Bytes out{tag};
    if (contents.size() < 0x80) {
        out.push_back(static_cast<unsigned char>(contents.size()));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(contents.size() >> 8));
        out.push_back(static_cast<unsigned char>(contents.size()));
    }
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

Bytes BerText(unsigned char tag, std::string_view text) {
    return Ber(tag, Bytes(text.begin(), text.end()));
}

// Reads one of the client's LDAP messages; false when none comes.
bool ReadMessage(int connection) {
    unsigned char head[2];
    if (!ReceiveAll(connection, head)) return false;
    size_t length = head[1];
    if ((length & 0x80) != 0) {
        unsigned char digits[4];
        const size_t count = length & 0x7F;
        if (count > sizeof digits || !ReceiveAll(connection, {digits, count})) return false;
        length = 0;
        for (size_t i = 0; i < count; ++i) length = length << 8 | digits[i];
    }
    Bytes body(length);
    return ReceiveAll(connection, body);
}

// Sends bytes for as long as the client reads them and the server runs.
void Flood(int connection, const std::atomic<bool>& stopping) {
    const Bytes zeros(1 << 16, 0);
    while (!stopping && SendAll(connection, zeros)) {
    }
}

void Drip(int connection, const std::atomic<bool>& stopping) {
    const unsigned char zero = 0;
    while (!stopping && SendAll(connection, {&zero, 1})) std::this_thread::sleep_for(kDrip);
}

class CrlBoundsTest : public CrlTest {
protected:
    void SetUp() override {
        CrlTest::SetUp();
        ASSERT_EQ(Vtk_CtxtSetOption(ctx_, VTK_OPT_MAX_CRL_SIZE, &kSmallLimit), VTK_OK);
        ASSERT_EQ(Vtk_CtxtSetOption(ctx_, VTK_OPT_EXCHANGE_TIMEOUT, &kShortTimeoutMs), VTK_OK);
    }

public:
    // A server that answers the CRL's GET as `shape` makes the reply.
    std::string Http(std::function<void(HttpReply&)> shape) {
        http_.emplace([this, shape](const HttpRequest& request) {
            HttpReply reply = Serve(request);
            shape(reply);
            return reply;
        });
        return http_->Url("/intermediate.crl");
    }

    // A directory of the test's own: it grants the anonymous bind, reads the search and
    // answers it with `answer`.
    std::string Directory(std::function<void(int, const std::atomic<bool>&)> answer) {
        directory_.emplace([answer](int connection, const std::atomic<bool>& stopping) {
            const Bytes bound = {0x30, 0x0c, 0x02, 0x01, 0x01, 0x61, 0x07,
                                 0x0a, 0x01, 0x00, 0x04, 0x00, 0x04, 0x00};
            if (ReadMessage(connection) && SendAll(connection, bound) && ReadMessage(connection)) {
                answer(connection, stopping);
            }
        });
        return "ldap://127.0.0.1:" + std::to_string(directory_->Port()) +
               "/cn=Kit Test Intermediate?certificateRevocationList;binary";
    }

    std::optional<LoopbackHttpServer> http_;
    std::optional<LoopbackTcpServer> directory_;
};

struct BoundCase {
    const char* name;
    std::function<std::string(CrlBoundsTest&)> serve;  // starts the server; the CRL's URL
    int result;
    const char* logged;  // a part of the error line
};

void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.name; }

class CrlBound : public CrlBoundsTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(CrlBound, ExchangeEndsWithItsCode) {
    OpenLog();
    const std::string url = GetParam().serve(*this);
    const int status = GetParam().result == VTK_OK ? VTK_STATUS_GOOD : VTK_STATUS_UNKNOWN;
    EXPECT_EQ(Check("good", url), std::make_pair(GetParam().result, status));
    if (GetParam().logged != nullptr) {
        EXPECT_TRUE(log_.Has(VTK_LOG_ERROR, GetParam().logged)) << GetParam().logged;
        EXPECT_FALSE(std::filesystem::exists(cacheFolder_));
    }
}

const BoundCase kBoundCases[] = {
    {"HttpCrlWithinTheLimit", [](CrlBoundsTest& t) { return t.Http([](HttpReply&) {}); }, VTK_OK,
     nullptr},
    {"HttpLengthAnnouncedBeyondTheLimit",
     [](CrlBoundsTest& t) { return t.Http([](HttpReply& r) { r.announced = size_t{1} << 31; }); },
     VTK_ERR_TOO_LARGE, "the answer exceeds its limit of 4096 bytes"},
    {"HttpBodyBeyondTheLimitWithoutALength",
     [](CrlBoundsTest& t) {
         return t.Http([](HttpReply& r) {
             r.withoutLength = true;
             r.body.assign(size_t{1} << 20, 0x30);
         });
     },
     VTK_ERR_TOO_LARGE, "the answer exceeds its limit of 4096 bytes"},
    {"HttpBodyDrippedPastTheDeadline",
     [](CrlBoundsTest& t) { return t.Http([](HttpReply& r) { r.pace = kDrip; }); },
     VTK_ERR_NO_RESPONSE, "no complete answer within 1000 ms"},
    // A 2 GiB entry announced and then sent for as long as the client reads.
    {"DirectoryAnnouncesBeyondTheLimit",
     [](CrlBoundsTest& t) {
         return t.Directory([](int connection, const std::atomic<bool>& stopping) {
             const Bytes head = {0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF};
             if (SendAll(connection, head)) Flood(connection, stopping);
         });
     },
     VTK_ERR_TOO_LARGE, "the answer exceeds its limit of 4096 bytes"},
    // Small entries without a CRL, beyond the limit together.
    {"DirectorySendsEntriesBeyondTheLimit",
     [](CrlBoundsTest& t) {
         return t.Directory([](int connection, const std::atomic<bool>&) {
             const Bytes cn = Ber(0x30, Joined(BerText(0x04, "cn"),
                                               Ber(0x31, BerText(0x04, "Kit Test Intermediate"))));
             const Bytes entry =
                 Ber(0x30, Joined(Bytes{0x02, 0x01, 0x02},
                                  Ber(0x64, Joined(BerText(0x04, "cn=Kit Test Intermediate"),
                                                   Ber(0x30, cn)))));
             for (int i = 0; i < 200 && SendAll(connection, entry); ++i) {
             }
         });
     },
     VTK_ERR_TOO_LARGE, "the answer exceeds its limit of 4096 bytes"},
    {"DirectoryDripsItsAnswer",
     [](CrlBoundsTest& t) {
         return t.Directory([](int connection, const std::atomic<bool>& stopping) {
             const Bytes head = {0x30, 0x82, 0x01, 0x00};
             if (SendAll(connection, head)) Drip(connection, stopping);
         });
     },
     VTK_ERR_NO_RESPONSE, "no complete answer within 1000 ms"},
};

INSTANTIATE_TEST_SUITE_P(Servers, CrlBound, ::testing::ValuesIn(kBoundCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A real directory's answer beyond a limit smaller than its CRL.
TEST_F(CrlBoundsTest, DirectoryCrlBeyondTheLimitIsRefused) {
    const qvt::test::LoopbackDirectory directory(
        {.entries = {
             qvt::test::CrlEntry("cn=Kit Test Intermediate", "Kit Test Intermediate", crl_)}});
    const unsigned limit = static_cast<unsigned>(crl_.size() / 2);
    ASSERT_EQ(Vtk_CtxtSetOption(ctx_, VTK_OPT_MAX_CRL_SIZE, &limit), VTK_OK);
    EXPECT_EQ(Check("good", "ldap://127.0.0.1:" + std::to_string(directory.Port()) +
                                "/cn=Kit Test Intermediate?certificateRevocationList;binary"),
              std::make_pair(int{VTK_ERR_TOO_LARGE}, int{VTK_STATUS_UNKNOWN}));
}

TEST_F(CrlTest, BoundsOfZeroAreRefused) {
    const unsigned zero = 0;
    for (const int option :
         {VTK_OPT_EXCHANGE_TIMEOUT, VTK_OPT_MAX_CRL_SIZE, VTK_OPT_MAX_OCSP_SIZE}) {
        EXPECT_EQ(Vtk_CtxtSetOption(ctx_, option, &zero), VTK_ERR_BAD_OPTION) << option;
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
