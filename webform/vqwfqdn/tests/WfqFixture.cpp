#include "WfqFixture.h"

#include "com/bstr.h"
#include "net/wininet.h"
#include "win/paths.h"
#include "win/reg_key.h"

namespace qvt::vqwfqdn::test {

HttpReply Reply(int status, std::string_view body, std::vector<std::string> headers) {
    HttpReply reply;
    reply.status = status;
    reply.body.assign(body.begin(), body.end());
    reply.headers = std::move(headers);
    return reply;
}

std::unique_ptr<LoopbackHttpServer> Serve(std::vector<HttpReply> replies,
                                          qvt::test::LoopbackHttpOptions options) {
    auto answers = std::make_shared<Replies>(std::move(replies));
    return std::make_unique<LoopbackHttpServer>(
        [answers](const HttpRequest&) { return answers->Next(); }, options);
}

void WfqTest::SetUp() {
    ScriptedTest::SetUp();
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
        environment_.push_back(std::make_unique<qvt::test::ScopedEnv>(name, std::nullopt));
    }
    ASSERT_EQ(
        com::ComObject<CVQWFQDNCtrl>::CreateInstance(nullptr, IID_IDispatch, control_.OutVoid()),
        S_OK);
    driver_.AttachDispatch(control_.get(), false);
}

void WfqTest::TearDown() {
    driver_.ReleaseDispatch();
    control_.Reset();
    environment_.clear();
    ScriptedTest::TearDown();
}

namespace {
std::string TextResult(HRESULT hr, const com::Variant& result) {
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(result.vt, VT_BSTR);
    return result.vt == VT_BSTR ? com::BstrToUtf8(result.bstrVal) : std::string();
}
}  // namespace

std::string WfqTest::DownloadURLToFileEx(const std::string& url, int method,
                                         const std::string& data) {
    com::Variant result;
    const HRESULT hr =
        driver_.InvokeMethod(dispid::DownloadURLToFileEx, &result, url, method, data);
    return TextResult(hr, result);
}

std::string WfqTest::DownloadURLToFile(const std::string& url) {
    com::Variant result;
    const HRESULT hr = driver_.InvokeMethod(dispid::DownloadURLToFile, &result, url);
    return TextResult(hr, result);
}

std::string WfqTest::PostData(const std::string& url, int method, const std::string& data) {
    com::Variant result;
    const HRESULT hr =
        driver_.InvokeMethod(dispid::PostDataForPDFSignVerification, &result, url, method, data);
    return TextResult(hr, result);
}

std::string WfqTest::Status() {
    com::Variant result;
    return TextResult(driver_.InvokeMethod(dispid::GetStatus, &result), result);
}

std::string WfqTest::StatusString() {
    com::Variant result;
    return TextResult(driver_.InvokeMethod(dispid::GetStatusString, &result), result);
}

void WfqTest::SetVersion(int version) {
    EXPECT_EQ(driver_.InvokeMethod(dispid::SetVersion, nullptr, version), S_OK);
}

bool WfqTest::SetUserAgent(const std::string& agent) {
    com::Variant result;
    EXPECT_EQ(driver_.InvokeMethod(dispid::SetUserAgent, &result, agent), S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    return result.boolVal != VARIANT_FALSE;
}

const WfqState& WfqTest::State() const {
    return static_cast<CVQWFQDNCtrl*>(control_.get())->State();
}

std::vector<std::string> WfqTest::TemporaryFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(win::TempFolder())) {
        const std::string name = entry.path().filename().string();
        // The lock that marks the process's own temporary files.
        if (!name.starts_with("zul-owner-")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void WfqTest::SetProxy(const std::string& proxy) {
    win::RegKey key;
    ASSERT_EQ(
        key.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\quenda QVT", KEY_ALL_ACCESS),
        ERROR_SUCCESS);
    ASSERT_EQ(key.WriteString("HTTP Proxy", proxy), ERROR_SUCCESS);
}

void WfqTest::TrustAuthority(const qvt::test::LoopbackCa& ca) {
    const std::filesystem::path file =
        root_.Path() / ("trusted-ca-" + std::to_string(environment_.size()) + ".pem");
    qvt::test::WriteFile(file, ca.CaPem());
    environment_.push_back(std::make_unique<qvt::test::ScopedEnv>("SSL_CERT_FILE", file.string()));
}

void CancelLogin(ui::Script& script) { script.On(IDD_INTERNET_AUTH).Click(IDCANCEL); }

void Login(ui::Script& script) {
    script.On(IDD_INTERNET_AUTH)
        .Type(IDC_INTERNET_AUTH_USERNAME, "ann")
        .Type(IDC_INTERNET_AUTH_PASSWORD, "pw")
        .Click(IDOK);
}

}  // namespace qvt::vqwfqdn::test
