// The time-stamp component against a loopback TSA: tokens it obtains verify with
// `openssl ts -verify`, its own checks tell tokens that cover the data from those that do
// not, and each way an exchange can fail gives its own code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "LoopbackTsa.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "timestamp/ITSPluginManager.h"
#include "win/reg_key.h"
#include "win/strings.h"

namespace {

namespace fs = std::filesystem;
using qvt::test::DataPath;

// The default settings. A provider's own key is this path plus `\Providers\` and its name;
// providers opened as "Any" have no such key and fall back to this one.
constexpr char kSettingsKey[] = "Software\\Quenda Technologies\\quenda QVT\\TimeStamp";

// Writes the values under HKEY_LOCAL_MACHINE. A failed ASSERT returns only from this helper, so
// the calling test runs on and fails again at its next check. An empty policy writes nothing and
// does not remove a Policy value stored earlier.
void Configure(const std::string& key, const std::string& url, const fs::path& anchors,
               const std::string& policy = {}) {
    qvt::win::RegKey settings;
    ASSERT_EQ(settings.Create(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(settings.WriteString("URL", url), ERROR_SUCCESS);
    ASSERT_EQ(settings.WriteString("TrustAnchors", anchors.string()), ERROR_SUCCESS);
    if (!policy.empty()) {
        ASSERT_EQ(settings.WriteString("Policy", policy), ERROR_SUCCESS);
    }
}

// The blob borrows the string's bytes, so the string must outlive it. The const_cast is there only
// because pbData is not a pointer to const.
ZUL_DATA_BLOB BlobOf(const std::string& text) {
    return ZUL_DATA_BLOB{static_cast<DWORD>(text.size()),
                         reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
}

// Copies by length, because DER bytes may contain NUL.
std::string BytesOf(const ZUL_DATA_BLOB& blob) {
    return std::string(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
}

class TimeStampComponentTest : public ::testing::Test {
protected:
    // Registration comes first, since CoCreateInstance has to find the class registered. A fatal
    // failure here makes gtest skip the test body, so tests may use component_ without checking
    // it.
    void SetUp() override {
        ASSERT_EQ(qvt::test::RegisterServer(QVTTIMESTAMP_SERVER), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_TSPluginManager, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ITSPluginManager, reinterpret_cast<void**>(&component_)),
                  S_OK);
    }

    HRESULT Open(const char* provider) {
        const std::u16string name = qvt::win::Utf8ToUtf16(provider);
        return component_->OpenProvider(name.c_str(), nullptr, nullptr);
    }

    // A token of the data (or of the file it names), owned by the test as bytes.
    HRESULT Stamp(const std::string& data, LONG bFile, std::string* token) {
        // Both outcomes are checked for ownership: on success the token is copied and the
        // component's buffer given back, on failure there must be no buffer to give back.
        ZUL_DATA_BLOB in = BlobOf(data);
        ZUL_DATA_BLOB out{};
        const HRESULT hr = component_->GetTimestamp(&in, bFile, 0, 0, &out);
        if (SUCCEEDED(hr)) {
            *token = BytesOf(out);
            // Has to follow the copy above, as out.pbData must not be read once it is freed.
            EXPECT_EQ(component_->FreeBuffer(TS_FREE_BLOB, out.pbData), S_OK);
        } else {
            // The blob starts zeroed, so this catches a pointer the component set before it
            // failed.
            EXPECT_EQ(out.pbData, nullptr);
        }
        return hr;
    }

    // The data goes in as bytes even for a token made from a file, so such a token is checked
    // against the file's content and not its path.
    HRESULT Verify(const std::string& token, const std::string& data) {
        ZUL_DATA_BLOB stamp = BlobOf(token);
        ZUL_DATA_BLOB in = BlobOf(data);
        return component_->VerifyTimestamp(&stamp, &in, 0, 0, 0);
    }

    // What `openssl ts -verify` says of the token over the file, under the TSA's root.
    qvt::test::ToolResult OpensslVerify(const std::string& token, const fs::path& data) {
        // The token is bare, not wrapped in a TSA response, hence -token_in. The root is the fixed
        // ca.pem whatever anchors Configure wrote, which keeps this check independent of the
        // component's settings.
        const fs::path tokenFile = scratch_.Path() / "token.der";
        qvt::test::WriteFile(tokenFile, token);
        return qvt::test::Openssl({"ts", "-verify", "-data", data.string(), "-in",
                                   tokenFile.string(), "-token_in", "-CAfile",
                                   tsa_.File("ca.pem").string()});
    }

    // The order matters: members are destroyed from last to first, so component_ is released while
    // the COM root it was created under still exists.
    qvt::test::ComSystemRoot root_;
    qvt::timestamp::test::LoopbackTsa tsa_{DataPath("")};
    qvt::test::TempDir scratch_{"tsclient"};
    qvt::com::ComPtr<ITSPluginManager> component_;
};

TEST_F(TimeStampComponentTest, TokenOfDataVerifiesWithOpensslAndTellsTimeAndTsa) {
    // The provider's own key wins over the default settings, which point at a failing path.
    Configure(kSettingsKey, tsa_.Url("/error"), tsa_.File("ca.pem"));
    Configure(std::string(kSettingsKey) + "\\Providers\\Loopback", tsa_.Url("/tsa"),
              tsa_.File("ca.pem"));
    ASSERT_EQ(Open("Loopback"), S_OK);

    const std::string data = "Contract text, version 3.";
    std::string token;
    ASSERT_EQ(Stamp(data, 0, &token), S_OK);

    const fs::path dataFile = scratch_.Path() / "data.txt";
    qvt::test::WriteFile(dataFile, data);
    const auto verified = OpensslVerify(token, dataFile);
    EXPECT_EQ(verified.exitCode, 0) << verified.output << verified.errors;
    EXPECT_NE(verified.output.find("Verification: OK"), std::string::npos);
    const fs::path otherFile = scratch_.Path() / "other.txt";
    qvt::test::WriteFile(otherFile, std::string("Contract text, version 4."));
    // The counter-check: without it, an OpenSSL call that accepted anything would pass as well.
    EXPECT_NE(OpensslVerify(token, otherFile).exitCode, 0);

    EXPECT_EQ(Verify(token, data), S_OK);
    EXPECT_EQ(Verify(token, "Contract text, version 4."), TS_E_DATA_MISMATCH);
    // One byte short, the outer DER length runs past the end, so the token is unreadable rather
    // than merely wrong.
    EXPECT_EQ(Verify(token.substr(0, token.size() - 1), data), TS_E_BAD_TOKEN);

    ZUL_DATA_BLOB stamp = BlobOf(token);
    SYSTEMTIME time{};
    BSTR vendor = nullptr;
    ZUL_DATA_BLOB logo{};
    ASSERT_EQ(component_->GetTimestampTokenDetails(&stamp, &time, &vendor, &logo), S_OK);
    SYSTEMTIME now{};
    // GetSystemTime gives UTC, so the token's time is expected in UTC too.
    GetSystemTime(&now);
    EXPECT_EQ(time.wYear, now.wYear);
    EXPECT_NE(qvt::com::BstrToUtf8(vendor).find("CN=Loopback TSA"), std::string::npos)
        << qvt::com::BstrToUtf8(vendor);
    EXPECT_EQ(logo.cbData, 0u);
    SysFreeString(vendor);
}

// A token counts only over digests that hold: one whose imprint is MD5 or MD4, or whose
// signer signed with MD5, is refused as resting on a weak digest, though it verifies under
// the TSA's root and covers the data (it was accepted). SHA-1 and SHA-256 ones verify. The
// tokens are the TSA's own, made by `openssl ts -reply` with the digests of each row.
TEST_F(TimeStampComponentTest, ATokenOverAWeakDigestIsRefused) {
    Configure(kSettingsKey, tsa_.Url("/tsa"), tsa_.File("ca.pem"));
    ASSERT_EQ(Open("Any"), S_OK);
    const std::string data = "Contract text, version 5.";
    const fs::path dataFile = scratch_.Path() / "weak.txt";
    qvt::test::WriteFile(dataFile, data);
    // Each refused row has just one weak digest, either the imprint or the signer's, so its
    // refusal can come from nowhere else.
    const struct {
        const char* imprint;  // the query's digest
        const char* signer;   // the TSA's signer_digest
        HRESULT expected;
    } cases[] = {
        {"sha256", "sha256", S_OK},          {"sha1", "sha256", S_OK},
        {"md5", "sha256", TS_E_WEAK_DIGEST}, {"md4", "sha256", TS_E_WEAK_DIGEST},
        {"sha256", "md5", TS_E_WEAK_DIGEST},
    };
    const std::string config = qvt::test::ReadText(tsa_.File("tsa.cnf"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.imprint) + " " + c.signer);
        // Each row edits a fresh copy, so one row's digests do not reach the next.
        std::string digests = config;
        const std::string line = "signer_digest = sha256";
        // The configuration must contain this exact text: when find returns npos, replace throws
        // std::out_of_range.
        digests.replace(digests.find(line), line.size(),
                        std::string("signer_digest = ") + c.signer);
        // The 10 characters of "digests = " are replaced by themselves plus the row's digest, so
        // for md5 a list "digests = sha256" would become "digests = md5, sha256". The
        // signer_digest line cannot match, having no "s" before the equals sign.
        digests.replace(digests.find("digests = "), 10,
                        std::string("digests = ") + c.imprint + ", ");
        const fs::path cnf = scratch_.Path() / "weak.cnf";
        qvt::test::WriteFile(cnf, digests);
        const fs::path query = scratch_.Path() / "weak.tsq";
        const fs::path token = scratch_.Path() / "weak.tsr";
        // OpenSSL 3 keeps MD4 in its legacy provider. Naming any provider stops the default one
        // from loading by itself, so both are named.
        const std::vector<std::string> legacy = {"-provider", "legacy", "-provider", "default"};
        // With -cert the query asks the TSA to put its signing certificate into the token.
        std::vector<std::string> ask = {
            "ts",    "-query", "-data",       dataFile.string(), std::string("-") + c.imprint,
            "-cert", "-out",   query.string()};
        ask.insert(ask.end(), legacy.begin(), legacy.end());
        const auto asked = qvt::test::Openssl(ask);
        ASSERT_EQ(asked.exitCode, 0) << asked.errors;
        // -token_out writes the bare token, the form VerifyTimestamp is given elsewhere in these
        // tests.
        std::vector<std::string> reply = {"ts",         "-reply",     "-config",
                                          cnf.string(), "-queryfile", query.string(),
                                          "-token_out", "-out",       token.string()};
        reply.insert(reply.end(), legacy.begin(), legacy.end());
        const auto replied = qvt::test::Openssl(reply);
        ASSERT_EQ(replied.exitCode, 0) << replied.errors;
        EXPECT_EQ(Verify(qvt::test::ReadText(token), data), c.expected);
    }
}

TEST_F(TimeStampComponentTest, TokenOfAFileCoversTheFilesBytes) {
    Configure(kSettingsKey, tsa_.Url("/tsa"), tsa_.File("ca.pem"));
    ASSERT_EQ(Open("Any"), S_OK);
    const fs::path dataFile = scratch_.Path() / "document.bin";
    std::string content(200000, '\0');
    // As 7 is odd, the pattern runs through all 256 byte values, NUL included, before it repeats:
    // index 1 gives 7, index 37 gives 259, which is stored as 3.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    qvt::test::WriteFile(dataFile, content);

    std::string token;
    // With bFile set to 1 the blob holds the path, not the content.
    ASSERT_EQ(Stamp(dataFile.string(), 1, &token), S_OK);
    const auto verified = OpensslVerify(token, dataFile);
    EXPECT_EQ(verified.exitCode, 0) << verified.output << verified.errors;
    EXPECT_EQ(Verify(token, content), S_OK);

    std::string none;
    EXPECT_EQ(Stamp((scratch_.Path() / "missing.bin").string(), 1, &none), TS_E_DATA);
}

// The token is obtained under the right root first, because stamping under the wrong one already
// fails with TS_E_UNTRUSTED, as the SignerUnderAnotherRoot case shows. Only the anchors differ
// between stamping and verifying.
TEST_F(TimeStampComponentTest, TokenUnderAnotherRootDoesNotVerify) {
    Configure(kSettingsKey, tsa_.Url("/tsa"), tsa_.File("ca.pem"));
    ASSERT_EQ(Open("Any"), S_OK);
    std::string token;
    ASSERT_EQ(Stamp("data", 0, &token), S_OK);

    Configure(kSettingsKey, tsa_.Url("/tsa"), tsa_.File("other-ca.pem"));
    ASSERT_EQ(Open("Any"), S_OK);
    EXPECT_EQ(Verify(token, "data"), TS_E_UNTRUSTED);
}

struct FailureCase {
    const char* name;
    const char* path;  // on the loopback TSA; empty: a port nobody listens on
    // A file name in the loopback TSA's directory, resolved with tsa_.File.
    const char* anchors;
    // Empty leaves the Policy value unwritten.
    const char* policy;
    HRESULT expected;
};

// gtest finds this by argument-dependent lookup; without it a failing case would be printed as raw
// bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class TimeStampFailureTest : public TimeStampComponentTest,
                             public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TimeStampFailureTest, FailsWithItsCodeAndText) {
    const FailureCase& c = GetParam();
    const std::string url = *c.path != '\0' ? tsa_.Url(c.path) : "http://127.0.0.1:1/tsa";
    Configure(kSettingsKey, url, tsa_.File(c.anchors), c.policy);
    // Opening has to succeed in each case, even with a dead address or the wrong root, so that the
    // expected code comes from the exchange.
    ASSERT_EQ(Open("Any"), S_OK);
    std::string token;
    EXPECT_EQ(Stamp("data", 0, &token), c.expected);

    LPSTR text = nullptr;
    ASSERT_EQ(component_->GetErrorText(c.expected, &text), S_OK);
    // The code must have a text of its own, not this general one.
    EXPECT_STRNE(text, "Time-stamp failure.");
    EXPECT_EQ(component_->FreeBuffer(TS_FREE_ERROR_TEXT, text), S_OK);
}

// The lambda makes the case name part of the test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Exchanges, TimeStampFailureTest,
    ::testing::Values(
        FailureCase{"HttpError", "/error", "ca.pem", "", TS_E_HTTP},
        FailureCase{"WrongContentType", "/wrongtype", "ca.pem", "", TS_E_HTTP},
        FailureCase{"NotAnAnswer", "/garbage", "ca.pem", "", TS_E_BAD_RESPONSE},
        FailureCase{"PolicyTheTsaRefuses", "/tsa", "ca.pem", "1.2.3.4.99", TS_E_REJECTED},
        FailureCase{"SignerUnderAnotherRoot", "/tsa", "other-ca.pem", "", TS_E_UNTRUSTED},
        FailureCase{"NobodyListens", "", "ca.pem", "", TS_E_TRANSPORT}),
    [](const auto& info) { return std::string(info.param.name); });

// Goes through the states in order: no provider opened, no settings present, then settings whose
// anchors file is missing. It relies on starting without a settings key.
TEST_F(TimeStampComponentTest, ProviderNeedsItsSettings) {
    std::string token;
    EXPECT_EQ(Stamp("data", 0, &token), TS_E_NO_PROVIDER);
    EXPECT_EQ(Open("Loopback"), TS_E_NOT_CONFIGURED);

    Configure(kSettingsKey, tsa_.Url("/tsa"), scratch_.Path() / "no-such.pem");
    EXPECT_EQ(Open("Loopback"), TS_E_TRUST_ANCHORS);
    // A failed open leaves no provider behind, so stamping still reports that none is open.
    EXPECT_EQ(Stamp("data", 0, &token), TS_E_NO_PROVIDER);
}

}  // namespace
