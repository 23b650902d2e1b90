// The "Select Certificate" page bringing a credential file onto the software token, as the
// user does with "Get from file": the token asks for the credential's password in its own
// prompt, and the page then signs with the token alone. View on a token credential shows the
// credential dialog with the credential's preview and its counter-signer.
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "CredentialWriter.h"
#include "Doubles.h"
#include "TokenServerFixture.h"
#include "com/bstr.h"
#include "com/dispatch_driver.h"
#include "dialogs/SignerCertSelection.h"
#include "testing/Files.h"
#include "testing/LoopbackHttp.h"
#include "testing/Registry.h"
#include "testing/Tool.h"
#include "token/TokenResources.h"
#include "vqeid/vqeid.h"

// Crypto++ keeps objects of its signing templates (instantiated inside the certificate
// utility's module, which signs the certificates the credential file control makes) for the
// module's life; once the component runtime unloads that module they are no longer
// reachable, and the leak checker would report them at exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:CryptoPP::TF_SignerBase::SignAndRestart\n";
}

namespace qvt::zulbnr {
namespace {

using qvt::ui::WindowSnapshot;

constexpr char kTokenProvider[] = "Quenda Stand Alone Cryptographic Provider";
constexpr DWORD kBothFamilies = 3;
// CreateCredential of the credential file control.
constexpr DISPID kCreateCredential = 13;

class TokenSignerSelectionTest : public kqtest::TokenServerTest {
protected:
    void SetUp() override {
        TokenServerTest::SetUp();
        for (const char* server : {KQWBUTIL_SERVER, KQENCR_SERVER, KQDECR_SERVER}) {
            ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
        }
        test::RegisterDouble("VQCREDS.VqcredsCtrl.1", test::kCredentialFileDouble);
        test::RegisterDouble("KQRNDRSG.KqRndrSgCtrl.1", test::kRendererDouble);
        ASSERT_EQ(sign_.CreateInstances(), S_OK);
        ASSERT_EQ(util_.CreateInstances(), S_OK);
        settings_.secFrk = kBothFamilies;
    }
    void TearDown() override {
        sign_.Release();
        util_.Release();
        TokenServerTest::TearDown();
    }

    facades::CUnionSign sign_;
    facades::CUnionWbUtil util_;
    CSignSettings settings_;
    std::list<CKey> keys_;
};

TEST_F(TokenSignerSelectionTest, PrivateCredentialFileIsImportedOntoTheTokenForThisSigning) {
    const auto credential =
        softtoken::test::MakeTestCredential(Folder(), kqtest::kPassword, "Carol Credential");
    const qvt::test::ScopedEnv privateCredential("CREDS_DOUBLE_TYPE", "7");
    {
        CSignerCertSelection page(keys_, sign_, util_, settings_);
        script().On(IDD_SIGNER_CERT_SELECTION).Click(IDC_GET_FROM_FILE);
        script().AnswerFileDialog(credential.file.string());
        script()
            .On(IDD_CREDENTIAL_PASSWORD)
            .Type(IDC_CREDENTIAL_PASSWORD, kqtest::kPassword)
            .Click(IDOK);
        EXPECT_EQ(page.DoModal(), IDOK);
    }
    EXPECT_EQ(settings_.secFrk, 1u);  // the token alone signs now
    EXPECT_EQ(settings_.provName, kTokenProvider);
    EXPECT_EQ(settings_.certificate, credential.certificateDer);
    EXPECT_EQ(settings_.credentialFileName, credential.file.string());
    EXPECT_EQ(settings_.keyName, "Token test Carol Credential");  // its subject's name
    EXPECT_EQ(settings_.credentialImported, 0);  // a file of the user's, not a download

    // The credential is on the token now: offered, and View shows the credential dialog.
    settings_.secFrk = kBothFamilies;
    keys_.clear();
    CSignerCertSelection again(keys_, sign_, util_, settings_);
    script()
        .On(IDD_SIGNER_CERT_SELECTION)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(s.Control(IDC_KEY_LIST).items.size(), 1u);
            EXPECT_TRUE(s.Control(IDC_KEY_VIEW).enabled);
        })
        .Click(IDC_KEY_VIEW);
    script()
        .On(IDD_CREDENTIAL)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_NE(s.Control(IDC_CREDENTIAL_SUBJECT).text.find("Carol Credential"),
                      std::string::npos);
            EXPECT_EQ(s.Control(IDC_COUNTER_SIGN_STATEMENT).text,
                      "This credential is not counter-signed.");
            EXPECT_FALSE(s.Control(IDC_COUNTER_SIGNER).enabled);
        })
        .Click(IDOK);
    script().On(IDD_SIGNER_CERT_SELECTION).Click(IDOK);
    EXPECT_EQ(again.DoModal(), IDOK);
}

// A credential file as the credential file control makes it (a 2048-bit key of its own and a
// certificate it issued itself), taken through the real control rather than a stand-in: the
// control tells the page it is private, the token imports it with the password typed in its
// prompt, and the token then signs with its key.
TEST_F(TokenSignerSelectionTest, CredentialMadeByTheCredentialControlIsImportedAndSigns) {
    ASSERT_EQ(qvt::test::RegisterServer(VQCREDS_MODULE), S_OK);
    com::DispatchDriver control;
    ASSERT_EQ(control.CreateDispatch("VQCREDS.VqcredsCtrl.1"), S_OK);
    com::Variant preview;
    preview.vt = VT_BSTR;
    preview.bstrVal = com::AllocBstrFromBytes("BM\x01\x02\x03", 5);
    com::Variant made;
    ASSERT_EQ(control.InvokeMethod(kCreateCredential, &made, "CN=Erin Example;O=Acme;C=IN;",
                                   "erin-1", kqtest::kPassword, com::Variant(), preview, 0),
              S_OK);
    const std::string file = com::BstrToUtf8(made.bstrVal);
    ASSERT_FALSE(file.empty());
    control.ReleaseDispatch();
    {
        CSignerCertSelection page(keys_, sign_, util_, settings_);
        script().On(IDD_SIGNER_CERT_SELECTION).Click(IDC_GET_FROM_FILE);
        script().AnswerFileDialog(file);
        script()
            .On(IDD_CREDENTIAL_PASSWORD)
            .Type(IDC_CREDENTIAL_PASSWORD, kqtest::kPassword)
            .Click(IDOK);
        EXPECT_EQ(page.DoModal(), IDOK);
    }
    EXPECT_EQ(settings_.secFrk, 1u);
    EXPECT_EQ(settings_.provName, kTokenProvider);
    EXPECT_EQ(settings_.keyName, "Erin Example");
    EXPECT_EQ(settings_.credentialFileName, file);
    ASSERT_FALSE(settings_.certificate.empty());

    // The token signs with the imported credential's key; openssl verifies the signature
    // with the certificate the page took.
    const auto signer = CreateSigner();
    kqtest::Bytes certificate(settings_.certificate.begin(), settings_.certificate.end());
    ZUL_DATA_BLOB certificateBlob = kqtest::BlobOf(certificate);
    _KEYINFO key{};
    key.cspName = const_cast<LPSTR>(kTokenProvider);
    key.dwKeyUsage = 2;
    key.keyCert = &certificateBlob;
    kqtest::Bytes content = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
    ZUL_DATA_BLOB in = kqtest::BlobOf(content);
    ZUL_DATA_BLOB out{};
    SIGN_OPN_PARAMS params{&key,          kqtest::kSha1, nullptr, TRUE,    FALSE,
                           ADD_USER_CERT, nullptr,       &in,     nullptr, &out};
    ASSERT_EQ(signer->Sign(&params), S_OK);
    const kqtest::Bytes signature = kqtest::BytesOf(out);
    signer->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out));
    const auto signatureFile = Put("signature.der", signature);
    const auto contentFile = Put("content.bin", content);
    const auto verified = qvt::test::Openssl(
        {"cms", "-verify", "-inform", "DER", "-in", signatureFile.string(), "-binary", "-content",
         contentFile.string(), "-noverify", "-out", (Folder() / "out.bin").string()});
    EXPECT_EQ(verified.exitCode, 0) << verified.errors;
}

// "Get from server" through the real credential download control: it asks for the missing
// credential name and access password in its dialog, fetches the credential from a loopback
// credential server over https through the web-form control, the credential file control
// finds it private, the token imports it with its password, and the page closes with its
// certificate selected and the download marked for deletion after the signing.
TEST_F(TokenSignerSelectionTest, GetFromServerImportsTheDownloadedCredential) {
    // The credential download dialog of VQCREDC and its edits.
    constexpr UINT kCredentialDetails = 203;
    constexpr int kCredentialName = 201;
    constexpr int kAccessPassword = 203;
    const auto credential =
        softtoken::test::MakeTestCredential(Folder(), kqtest::kPassword, "Dora Download");
    for (const char* module : {VQCREDC_MODULE, VQWFQDN_MODULE, VQCREDS_MODULE}) {
        ASSERT_EQ(qvt::test::RegisterServer(module), S_OK) << module;
    }
    qvt::test::LoopbackCa ca;
    const auto authority = Put("authority.pem", [&] {
        const std::string pem = ca.CaPem();
        return kqtest::Bytes(pem.begin(), pem.end());
    }());
    const qvt::test::ScopedEnv trust("SSL_CERT_FILE", authority.string());
    const qvt::test::ScopedEnv noProxy("https_proxy", std::nullopt);
    const qvt::test::ScopedEnv noProxyUpper("HTTPS_PROXY", std::nullopt);
    const kqtest::Bytes body = qvt::test::ReadFile(credential.file);
    qvt::test::LoopbackHttpServer server(
        [&](const qvt::test::HttpRequest& request) {
            qvt::test::HttpReply reply;
            const bool known =
                request.target.find("?Userid=dora&AccessPass=s3cret") != std::string::npos;
            reply.status = 200;
            const std::string refused = "<html>unknown user</html>";
            reply.body = known ? body : kqtest::Bytes(refused.begin(), refused.end());
            return reply;
        },
        qvt::test::LoopbackHttpOptions{&ca});
    settings_.credServerURL = server.Url("/StampelServer/retrieve.asp");
    {
        CSignerCertSelection page(keys_, sign_, util_, settings_);
        script().On(IDD_SIGNER_CERT_SELECTION).Click(IDC_GET_FROM_SERVER);
        script()
            .On(kCredentialDetails)
            .Type(kCredentialName, "dora")
            .Type(kAccessPassword, "s3cret")
            .Click(IDOK);
        script()
            .On(IDD_CREDENTIAL_PASSWORD)
            .Type(IDC_CREDENTIAL_PASSWORD, kqtest::kPassword)
            .Click(IDOK);
        EXPECT_EQ(page.DoModal(), IDOK);
    }
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(settings_.secFrk, 1u);
    EXPECT_EQ(settings_.provName, kTokenProvider);
    EXPECT_EQ(settings_.certificate, credential.certificateDer);
    EXPECT_EQ(settings_.keyName, "Token test Dora Download");
    EXPECT_EQ(settings_.credentialImported, 1);  // a download, deleted after the signing
    EXPECT_EQ(qvt::test::ReadFile(settings_.credentialFileName), body);
}

// Element 9 of a credential is an administrator's signature over the credential's certificate
// and preview: the dialog names the signer of that signature; an element 9 that is no
// signature names nobody.
TEST_F(TokenSignerSelectionTest, ViewNamesTheCounterSignerOfTheCredential) {
    const test::Bytes preview = {'B', 'M', 1, 2, 3, 4, 5, 6, 7};
    const auto administrator =
        softtoken::test::MakeTestCredential(Folder(), kqtest::kPassword, "Dana Administrator");
    const auto log = Folder() / "renderer.log";
    const qvt::test::ScopedEnv logged("RENDERER_DOUBLE_LOG", log.string());
    struct Case {
        const char* name;
        bool signature;  // element 9 is the administrator's signature, else other bytes
        const char* counterSigner;
        const char* statement;
    } cases[] = {
        {"Frank", true, "Token test Dana Administrator", "This credential is counter-signed."},
        {"Grace", false, "", "This credential is not counter-signed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto credential =
            softtoken::test::MakeTestCredential(Folder(), kqtest::kPassword, c.name);
        const test::Bytes counterSignature =
            c.signature ? test::CounterSignature(Folder(), administrator, credential.certificateDer,
                                                 preview)
                        : test::Bytes{'n', 'o', 't', ' ', 'C', 'M', 'S'};
        const auto file = test::WriteCredentialFile(
            credential, kqtest::kPassword,
            {{EID_PREVIEW_BITMAP, preview}, {EID_COUNTER_SIGNATURE, counterSignature}});
        ImportOwnCredential(file);
        settings_.provName = kTokenProvider;
        settings_.certificate = credential.certificateDer;
        keys_.clear();
        CSignerCertSelection page(keys_, sign_, util_, settings_);
        script().On(IDD_SIGNER_CERT_SELECTION).Click(IDC_KEY_VIEW);
        script()
            .On(IDD_CREDENTIAL)
            .Inspect([&](const WindowSnapshot& s) {
                EXPECT_NE(s.Control(IDC_CREDENTIAL_SUBJECT).text.find(c.name), std::string::npos);
                EXPECT_EQ(s.Control(IDC_COUNTER_SIGN_STATEMENT).text, c.statement);
                EXPECT_EQ(s.Control(IDC_COUNTER_SIGNER).text, c.counterSigner);
                EXPECT_EQ(s.Control(IDC_COUNTER_SIGNER).enabled, c.signature);
                EXPECT_EQ(s.Control(IDC_COUNTER_SIGNER_LABEL).enabled, c.signature);
            })
            .Click(IDOK);
        script().On(IDD_SIGNER_CERT_SELECTION).Click(IDCANCEL);
        EXPECT_EQ(page.DoModal(), IDCANCEL);
    }
    // The renderer drew the credential's preview each time it was asked.
    const std::string asked = qvt::test::ReadText(log);
    ASSERT_FALSE(asked.empty());
    size_t start = 0;
    for (size_t end = asked.find('\n'); end != std::string::npos;
         start = end + 1, end = asked.find('\n', start)) {
        EXPECT_EQ(asked.substr(start, end - start), "1 \"\" 9");
    }
}

}  // namespace
}  // namespace qvt::zulbnr
