/*
 * Gives the tests a live control, driven through IDispatch as a page's script drives it, and
 * loopback servers that play the download page. SetUp creates the control with a neutral
 * environment, the wrappers call its members and check the result types, and TearDown lets go of
 * everything in reverse. Other helpers write and read the registry values and files that the
 * control works with.
 */
#include "WfqFixture.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "com/bstr.h"
#include "testing/Files.h"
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

// The handler holds the replies through a shared pointer, so they live as long as the server and
// copies of the handler take from the same row.
std::unique_ptr<LoopbackHttpServer> Serve(std::vector<HttpReply> replies,
                                          qvt::test::LoopbackHttpOptions options) {
    auto answers = std::make_shared<Replies>(std::move(replies));
    return std::make_unique<LoopbackHttpServer>(
        [answers](const HttpRequest&) { return answers->Next(); }, options);
}

void WfqTest::SetUp() {
    ScriptedTest::SetUp();
    // Proxy and certificate settings of the machine that runs the tests must not steer the
    // requests, so they are overridden before the control exists.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
        environment_.push_back(std::make_unique<qvt::test::ScopedEnv>(name, std::nullopt));
    }
    ASSERT_EQ(
        com::ComObject<CVQWFQDNCtrl>::CreateInstance(nullptr, IID_IDispatch, control_.OutVoid()),
        S_OK);
    // With false the driver does not own the reference; control_ keeps it, and so TearDown
    // detaches the driver before it resets control_.
    driver_.AttachDispatch(control_.get(), false);
}

void WfqTest::TearDown() {
    driver_.ReleaseDispatch();
    control_.Reset();
    environment_.clear();
    ScriptedTest::TearDown();
}

// Uses EXPECT because ASSERT cannot stand in a function that returns a value. A result of another
// type gives an empty text, so bstrVal is read only when it is the active member.
std::string WfqTest::TextResult(HRESULT hr, const com::Variant& result) {
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(result.vt, VT_BSTR);
    return result.vt == VT_BSTR ? com::BstrToUtf8(result.bstrVal) : std::string();
}

// Three bytes form a block of 24 bits that is written as four digits of 6 bits; "=" stands where
// the input ended early. "M" is 0x4D, so the block 0x4D0000 gives the digits 19 and 16 and the
// text "TQ==".
std::string Base64(std::string_view bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t block = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) block |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) block |= static_cast<uint8_t>(bytes[i + 2]);
        out += kDigits[(block >> 18) & 63];
        out += kDigits[(block >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(block >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[block & 63] : '=';
    }
    return out;
}

// The key must follow "?" or "&", so that the end of a longer key does not match. In "/d?a=1&b=2"
// the key "b" is found at 6, and its value starts at 6 + 2 + 1 = 9. The value is returned still
// percent-encoded.
std::string QueryValue(const std::string& target, const std::string& key) {
    const std::string marker = key + "=";
    size_t at = target.find("?" + marker);
    if (at == std::string::npos) at = target.find("&" + marker);
    if (at == std::string::npos) return {};
    at += marker.size() + 1;
    return target.substr(at, target.find('&', at) - at);
}

// Types in `failing` get status 500 before anything else is looked at. Page texts are numbered in
// the order they are served, "page 1", "page 2", so a test can tell repeated requests apart; a
// failed one does not count. Images and PDF documents are sent in Base64, the rest as plain text.
// The counter is atomic and shared, as the handler may be copied and called from the server's
// thread.
std::unique_ptr<LoopbackHttpServer> ServeDownloadPage(std::set<int> failing) {
    auto pages = std::make_shared<std::atomic<int>>(0);
    return std::make_unique<LoopbackHttpServer>([pages, failing](const HttpRequest& request) {
        const int type = std::atoi(QueryValue(request.target, "ZQuendraType").c_str());
        if (failing.count(type) != 0) return Reply(500, "failed");
        switch (type) {
            case 1:
                return Reply(200, "page " + std::to_string(++*pages));
            case 2:
                return Reply(200, "receipt template");
            case 5:
                return Reply(200,
                             Base64("image " + QueryValue(request.target, "ZQuendraImageName")));
            case 6:
                return Reply(200, Base64("%PDF document"));
            case 7:
                return Reply(200, "client signature");
            case 8:
                return Reply(200, Base64("%PDF receipt"));
            case 9:
                return Reply(200, "receipt signature");
            default:
                return Reply(404, "unknown type");
        }
    });
}

// A request without the type key is listed as 0, so the length still equals the number of
// requests.
std::vector<int> RequestTypes(const LoopbackHttpServer& server) {
    std::vector<int> types;
    for (const HttpRequest& request : server.Requests()) {
        types.push_back(std::atoi(QueryValue(request.target, "ZQuendraType").c_str()));
    }
    return types;
}

std::filesystem::path WfqTest::InstallTemplates() {
    const std::filesystem::path folder = root_.Path() / "plugin";
    std::filesystem::create_directories(folder);
    for (const char* name : kTemplateNames) {
        qvt::test::WriteFile(folder / name, std::string("template ") + name);
    }
    win::RegKey key;
    EXPECT_EQ(
        key.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\Quenda WFQ", KEY_ALL_ACCESS),
        ERROR_SUCCESS);
    EXPECT_EQ(key.WriteString("PlugInInstallDirectory", folder.string()), ERROR_SUCCESS);
    return folder;
}

// A failed ASSERT leaves only this function; the calling test runs on with the failure recorded.
void WfqTest::SetClientValue(const char* name, const std::string& value) {
    win::RegKey key;
    ASSERT_EQ(
        key.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\Quenda WFQ", KEY_ALL_ACCESS),
        ERROR_SUCCESS);
    ASSERT_EQ(key.WriteString(name, value), ERROR_SUCCESS);
}

// An empty `subKey` reads the client key itself, a session id the record of that session. The key
// is opened and not created, so looking for a value leaves no trace.
std::optional<std::string> WfqTest::ClientValue(const std::string& subKey, const char* name) {
    std::string path = "Software\\Quenda Technologies\\Quenda WFQ";
    if (!subKey.empty()) path += "\\" + subKey;
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, path.c_str(), KEY_READ) != ERROR_SUCCESS) return std::nullopt;
    const auto value = key.ReadString(name);
    if (!value) return std::nullopt;
    return *value;
}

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
    // Compared with VARIANT_FALSE because an automation TRUE is -1, not 1.
    return result.boolVal != VARIANT_FALSE;
}

const WfqState& WfqTest::State() const {
    // The downcast holds because SetUp created the object as a CVQWFQDNCtrl; it may be used only
    // between SetUp and TearDown.
    return static_cast<CVQWFQDNCtrl*>(control_.get())->State();
}

std::vector<std::string> WfqTest::TemporaryFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(win::TempFolder())) {
        const std::string name = entry.path().filename().string();
        // The lock that marks the process's own temporary files.
        if (!name.starts_with("zul-owner-")) names.push_back(name);
    }
    // A directory is listed in no fixed order, so the names are sorted to let tests compare whole
    // lists.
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
    // The size of environment_ grows with each call, which keeps the file names apart: after the
    // nine entries of SetUp the first file is "trusted-ca-9.pem" and the next "trusted-ca-10.pem".
    // SSL_CERT_FILE then names the newest file alone, so a second authority replaces the first.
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
