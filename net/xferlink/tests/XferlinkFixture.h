// The HTTP transfer object as its users have it: registered into a fresh system root,
// created by ProgID, driven through IHtransCtl against loopback servers, with the credential
// dialog answered by scripts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "testing/Bytes.h"
#include "testing/Files.h"
#include "testing/LoopbackHttp.h"
#include "testing/Servers.h"
#include "ui/testing/scripted_test.h"
#include "xferlink/HtransCtl.h"

namespace xferlinktest {

namespace fs = std::filesystem;
using qvt::com::Bstr;
using qvt::com::ComPtr;
using qvt::test::HttpReply;
using qvt::test::HttpRequest;
using qvt::test::LoopbackHttpServer;

std::vector<unsigned char> Bytes(const std::string& text);
using qvt::test::Base64;
// A reply with this status and body.
HttpReply Reply(int status, const std::string& body, std::vector<std::string> headers = {});
// Answers 401 until the request carries Basic credentials for "ann" / "s3cret-pw".
HttpReply DemandLogin(const HttpRequest& request);
inline constexpr char kUser[] = "ann";
inline constexpr char kPassword[] = "s3cret-pw";

// The outcome of one transfer.
struct Outcome {
    HRESULT hr = E_FAIL;
    LONG code = 0;
    std::string text;
    std::optional<std::string> result;  // the response, or the file name; none when null
};

class XferlinkTest : public qvt::ui::testing::ScriptedTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Runs in the fresh system root before the server is registered (and so loaded).
    virtual void BeforeRegistration() {}

    static ComPtr<IHtransCtl> Create(const char16_t* progId);
    Outcome Upload(const std::string& path, const std::string& name, const std::string& url,
                   const std::string& header = "");
    Outcome Download(const std::string& url, const std::string& folder, bool remove = false);
    Outcome Download(IHtransCtl* object, const std::string& url, const std::string& folder,
                     bool remove = false);
    static Outcome Finish(IHtransCtl* object, HRESULT hr, BSTR result);
    static void Put(IHtransCtl* object, HRESULT (STDMETHODCALLTYPE IHtransCtl::*put)(BSTR),
                    const std::string& value);
    static std::optional<std::string> Get(IHtransCtl* object,
                                          HRESULT (STDMETHODCALLTYPE IHtransCtl::*get)(BSTR*));
    void SetTimeouts(DWORD connect, DWORD receive);
    std::vector<std::string> FolderNames() const;

    std::unique_ptr<qvt::test::ComSystemRoot> root_;
    std::vector<std::unique_ptr<qvt::test::ScopedEnv>> environment_;
    std::unique_ptr<qvt::test::TempDir> folder_;
    ComPtr<IHtransCtl> object_;
};

}  // namespace xferlinktest
