// What the control's tests share: a fresh system root per test (registry, temporary folder),
// no proxy of the machine's environment, the password dialog answered by scripts, a control
// object of the test's own driven through IDispatch, and loopback servers that answer a list
// of replies in order.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VqwfqdnCtrl.h"
#include "com/dispatch_driver.h"
#include "com/variant.h"
#include "testing/Files.h"
#include "testing/LoopbackHttp.h"
#include "testing/SystemRoot.h"
#include "ui/testing/scripted_test.h"

namespace qvt::vqwfqdn::test {

using qvt::test::HttpReply;
using qvt::test::HttpRequest;
using qvt::test::LoopbackHttpServer;

HttpReply Reply(int status, std::string_view body, std::vector<std::string> headers = {});

// The replies in order; the last one again for every later request.
class Replies {
public:
    explicit Replies(std::vector<HttpReply> replies) : replies_(std::move(replies)) {}
    HttpReply Next() {
        const std::lock_guard lock(mutex_);
        return replies_[std::min(next_++, replies_.size() - 1)];
    }

private:
    std::mutex mutex_;
    std::vector<HttpReply> replies_;
    size_t next_ = 0;
};

// A loopback server that answers with the replies.
std::unique_ptr<LoopbackHttpServer> Serve(std::vector<HttpReply> replies,
                                          qvt::test::LoopbackHttpOptions options = {});

std::string Base64(std::string_view bytes);
// The value of `key` in a request target's query ("" when it is not there).
std::string QueryValue(const std::string& target, const std::string& key);

// The server's download page: each request type answers its own body, the encoded types in
// base64, and the types in `failing` with 500.
//   1 "page <n>" (n counts the page requests)   2 "receipt template"
//   5 "image <name>" (encoded)                  6 "%PDF document" (encoded)
//   7 "client signature"                        8 "%PDF receipt" (encoded)
//   9 "receipt signature"
std::unique_ptr<LoopbackHttpServer> ServeDownloadPage(std::set<int> failing = {});
// The request types the server saw, in order.
std::vector<int> RequestTypes(const LoopbackHttpServer& server);

// The names of the plug-in's templates, all of which InstallTemplates writes.
inline constexpr const char* kTemplateNames[] = {"RptPHost.htm", "RptHost.htm",   "Receipt.htm",
                                                 "PReceipt.htm", "e-Tarvisk.gif", "PdfPHost.htm",
                                                 "PdfHost.htm",  "PdfRcpt.htm",   "PPdfRcpt.htm"};

class WfqTest : public ui::testing::ScriptedTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Any member, through IDispatch, answering a text or a truth value.
    template <class... A>
    std::string Text(DISPID id, A&&... args) {
        com::Variant result;
        const HRESULT hr = driver_.InvokeMethod(id, &result, std::forward<A>(args)...);
        return TextResult(hr, result);
    }
    template <class... A>
    bool Bool(DISPID id, A&&... args) {
        com::Variant result;
        EXPECT_EQ(driver_.InvokeMethod(id, &result, std::forward<A>(args)...), S_OK);
        EXPECT_EQ(result.vt, VT_BOOL);
        return result.vt == VT_BOOL && result.boolVal != VARIANT_FALSE;
    }
    static std::string TextResult(HRESULT hr, const com::Variant& result);

    // The plug-in's install folder with a small file for each template, its path written as
    // PlugInInstallDirectory; the files hold "template <name>".
    std::filesystem::path InstallTemplates();
    // Values of HKEY_CURRENT_USER "Software\Quenda Technologies\Quenda WFQ" (and a subkey).
    static void SetClientValue(const char* name, const std::string& value);
    static std::optional<std::string> ClientValue(const std::string& subKey, const char* name);

    // The members, through IDispatch.
    std::string DownloadURLToFileEx(const std::string& url, int method, const std::string& data);
    std::string DownloadURLToFile(const std::string& url);
    std::string PostData(const std::string& url, int method, const std::string& data);
    std::string Status();
    std::string StatusString();
    void SetVersion(int version);
    bool SetUserAgent(const std::string& agent);
    const WfqState& State() const;

    // The names of the files in the private temporary folder.
    static std::vector<std::string> TemporaryFiles();
    // Writes HKEY_LOCAL_MACHINE "Software\Quenda Technologies\quenda QVT" "HTTP Proxy".
    static void SetProxy(const std::string& proxy);
    // Trusts the authority's certificate (SSL_CERT_FILE) for the test.
    void TrustAuthority(const qvt::test::LoopbackCa& ca);

    qvt::test::SystemRoot root_;
    std::vector<std::unique_ptr<qvt::test::ScopedEnv>> environment_;
    com::ComPtr<IDispatch> control_;
    com::DispatchDriver driver_;
};

// A script answers the password dialog: Cancel, or the user "ann" with password "pw".
void CancelLogin(ui::Script& script);
void Login(ui::Script& script);

}  // namespace qvt::vqwfqdn::test
