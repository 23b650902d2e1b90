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
#include <string>
#include <vector>

#include "VqwfqdnCtrl.h"
#include "com/dispatch_driver.h"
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

class WfqTest : public ui::testing::ScriptedTest {
protected:
    void SetUp() override;
    void TearDown() override;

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
