#include "XferlinkFixture.h"

#include <algorithm>

#include "com/runtime.h"
#include "testing/Bytes.h"
#include "testing/Registry.h"
#include "win/reg_key.h"

namespace xferlinktest {

std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

HttpReply Reply(int status, const std::string& body, std::vector<std::string> headers) {
    HttpReply reply;
    reply.status = status;
    reply.body = Bytes(body);
    reply.headers = std::move(headers);
    return reply;
}

HttpReply DemandLogin(const HttpRequest& request) {
    const auto authorization = request.headers.find("authorization");
    if (authorization == request.headers.end() ||
        authorization->second != "Basic " + Base64(std::string(kUser) + ":" + kPassword)) {
        return Reply(401, "who are you", {"WWW-Authenticate: Basic realm=\"files\""});
    }
    return Reply(200, "stored");
}

void XferlinkTest::SetUp() {
    ScriptedTest::SetUp();
    // No proxy of the machine's environment stands between the tests and their servers.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY", "SSL_CERT_FILE"}) {
        environment_.emplace_back(std::make_unique<qvt::test::ScopedEnv>(name, std::nullopt));
    }
    root_ = std::make_unique<qvt::test::ComSystemRoot>();
    folder_ = std::make_unique<qvt::test::TempDir>("xferlink");
    BeforeRegistration();
    ASSERT_EQ(qvt::test::RegisterServer(XFERLINK_MODULE), S_OK);
    object_ = Create(u"xferlink.HtransCtl.1");
    ASSERT_NE(object_.get(), nullptr);
}

void XferlinkTest::TearDown() {
    object_.Reset();
    root_.reset();
    ScriptedTest::TearDown();
}

ComPtr<IHtransCtl> XferlinkTest::Create(const char16_t* progId) {
    CLSID clsid{};
    ComPtr<IHtransCtl> made;
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    EXPECT_EQ(
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IHtransCtl, made.OutVoid()),
        S_OK);
    return made;
}

Outcome XferlinkTest::Finish(IHtransCtl* object, HRESULT hr, BSTR result) {
    Outcome outcome;
    outcome.hr = hr;
    EXPECT_EQ(object->GetOperationStatusCode(&outcome.code), S_OK);
    BSTR text = nullptr;
    EXPECT_EQ(object->GetOperationStatusString(&text), S_OK);
    outcome.text = qvt::com::BstrToUtf8(text);
    SysFreeString(text);
    if (result != nullptr) outcome.result = qvt::com::BstrToUtf8(result);
    SysFreeString(result);
    return outcome;
}

Outcome XferlinkTest::Upload(const std::string& path, const std::string& name,
                             const std::string& url, const std::string& header) {
    const Bstr filePath = Bstr::FromUtf8(path);
    const Bstr fileName = Bstr::FromUtf8(name);
    const Bstr target = Bstr::FromUtf8(url);
    const Bstr headerValue = Bstr::FromUtf8(header);
    BSTR response = nullptr;
    const HRESULT hr = object_->UploadFile(filePath.get(), fileName.get(), target.get(),
                                           headerValue.get(), &response);
    return Finish(object_.get(), hr, response);
}

Outcome XferlinkTest::Download(const std::string& url, const std::string& folder, bool remove) {
    return Download(object_.get(), url, folder, remove);
}

Outcome XferlinkTest::Download(IHtransCtl* object, const std::string& url,
                               const std::string& folder, bool remove) {
    const Bstr target = Bstr::FromUtf8(url);
    const Bstr place = Bstr::FromUtf8(folder);
    BSTR name = nullptr;
    const HRESULT hr = object->DownloadFile(target.get(), place.get(), remove ? 1 : 0, &name);
    return Finish(object, hr, name);
}

void XferlinkTest::Put(IHtransCtl* object, HRESULT (STDMETHODCALLTYPE IHtransCtl::*put)(BSTR),
                       const std::string& value) {
    const Bstr text = Bstr::FromUtf8(value);
    EXPECT_EQ((object->*put)(text.get()), S_OK);
}

std::optional<std::string> XferlinkTest::Get(IHtransCtl* object,
                                             HRESULT (STDMETHODCALLTYPE IHtransCtl::*get)(BSTR*)) {
    BSTR value = reinterpret_cast<BSTR>(1);
    EXPECT_EQ((object->*get)(&value), S_OK);
    if (value == nullptr) return std::nullopt;
    std::string text = qvt::com::BstrToUtf8(value);
    SysFreeString(value);
    return text;
}

void XferlinkTest::SetTimeouts(DWORD connect, DWORD receive) {
    qvt::win::RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER,
                         "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                         KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    ASSERT_EQ(key.WriteDword("ConnectTimeout", connect), ERROR_SUCCESS);
    ASSERT_EQ(key.WriteDword("ReceiveTimeout", receive), ERROR_SUCCESS);
}

std::vector<std::string> XferlinkTest::FolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_->Path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace xferlinktest
