// The log at its highest level, written by the server from its first load in this process:
// every member's entry and exit is there, and no password given to the object, typed into
// its dialog or written into a URL.
#include "XferlinkFixture.h"
#include "net/wininet.h"
#include "win/reg_key.h"

namespace xferlinktest {
namespace {

class XferlinkLogTest : public XferlinkTest {
protected:
    void BeforeRegistration() override {
        log_ = (folder_->Path() / "qvtlog.txt").string();
        qvt::win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quenda Technologies\\Quenda QVT",
                             KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(key.WriteDword("LogLevel", 0xFFFFFFFF), ERROR_SUCCESS);
        ASSERT_EQ(key.WriteString("LogFile", log_), ERROR_SUCCESS);
    }

    std::string log_;
};

TEST_F(XferlinkLogTest, NoPasswordReachesTheLog) {
    LoopbackHttpServer server(DemandLogin);
    const fs::path file = folder_->Path() / "f.txt";
    qvt::test::WriteFile(file.string(), std::string("data"));
    Put(object_.get(), &IHtransCtl::put_bstrServerAuthUsername, kUser);
    Put(object_.get(), &IHtransCtl::put_bstrServerAuthPassword, kPassword);
    Put(object_.get(), &IHtransCtl::put_bstrProxyUsername, "pat");
    Put(object_.get(), &IHtransCtl::put_bstrProxyPassword, "proxy-secret");
    EXPECT_EQ(Get(object_.get(), &IHtransCtl::get_bstrServerAuthPassword), kPassword);
    EXPECT_EQ(Get(object_.get(), &IHtransCtl::get_bstrProxyPassword), "proxy-secret");
    EXPECT_EQ(Upload(file.string(), "", server.Url("/a")).code, 0);

    ComPtr<IHtransCtl> asking = Create(u"xferlink.HtransCtl.1");
    script()
        .On(IDD_INTERNET_AUTH)
        .Type(IDC_INTERNET_AUTH_USERNAME, kUser)
        .Type(IDC_INTERNET_AUTH_PASSWORD, kPassword)
        .Click(IDOK);
    std::string url = server.Url("/b.txt");
    url.insert(url.find("//") + 2, "ann:url-secret@");
    EXPECT_EQ(Download(asking.get(), url, folder_->Path().string()).code, 0);

    const std::string log = qvt::test::ReadText(log_);
    EXPECT_NE(log.find("UploadFile left: status 0 (OK)"), std::string::npos) << log;
    EXPECT_NE(log.find("DownloadFile(http://ann:****@127.0.0.1"), std::string::npos) << log;
    EXPECT_NE(log.find("Server password set."), std::string::npos);
    for (const char* secret : {kPassword, "proxy-secret", "url-secret"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

}  // namespace
}  // namespace xferlinktest
