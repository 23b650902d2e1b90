// The engine's certificate helpers: thumbprints against openssl, the failure reasons, server
// addresses, and the certificate viewer opened on chains of certificates made by openssl,
// with the CryptoAPI family's providers and certificate validation registered in the test's
// system root.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

#include "certview/CertViewResources.h"
#include "com/bstr.h"
#include "engine/CertHelpers.h"
#include "engine/VerfResult.h"
#include "testing/CryptoApiFamily.h"
#include "testing/Registry.h"
#include "testing/Servers.h"
#include "testing/TestPki.h"
#include "testing/Tool.h"
#include "ui/afxdlgs.h"
#include "ui/recorder.h"
#include "ui/testing/pictures.h"
#include "ui/testing/scripted_test.h"
#include "ui/user.h"
#include "win/reg_key.h"

namespace qvt::engine {
namespace {

using qvt::test::Certificate;
using qvt::test::TestPki;
using qvt::ui::WindowSnapshot;

constexpr char kUser[] = "Test User";
constexpr char kPassword[] = "pfx password";

// A chain record over the certificates (end entity first) with one status for each.
struct Chain {
    Chain(const std::vector<Certificate>& certificates, const std::vector<DWORD>& statuses) {
        for (size_t i = 0; i < certificates.size(); ++i) {
            bytes.push_back(certificates[i].der);
            items.push_back({{static_cast<DWORD>(bytes[i].size()), bytes[i].data()}, statuses[i]});
        }
        record = {static_cast<DWORD>(items.size()), items.data()};
    }
    std::vector<std::vector<BYTE>> bytes;
    std::vector<st_VQ_ENCODED_CERT_STATUS> items;
    st_VQ_ENCODED_CERT_STATUS_CHAIN record{};
};

class CertHelpersTest : public qvt::ui::testing::ScriptedTest {
protected:
    explicit CertHelpersTest(qvt::ui::BackendKind backend = qvt::ui::BackendKind::Scripted)
        : ScriptedTest(backend) {}
    void SetUp() override {
        ScriptedTest::SetUp();
        ASSERT_EQ(qvt::test::AdmitCryptoApiProviders(), S_OK);
        for (const char* server : {VQSIGN_SERVER, VQWBUTIL_SERVER, VQCERTVAL_SERVER}) {
            ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
        }
        const auto made = pki_.Chain();  // root, intermediate, end entity
        chain_ = {made[2], made[1], made[0]};
    }
    // The end entity's key where CryptoAPI finds it, as the user imports it.
    void ImportEndEntityKey() {
        const auto pfx = pki_.Folder() / "leaf.p12";
        const auto exported = qvt::test::Openssl(
            {"pkcs12", "-export", "-inkey", (pki_.Folder() / "leaf.key").string(), "-in",
             chain_[0].pem.string(), "-passout", std::string("pass:") + kPassword, "-out",
             pfx.string()});
        ASSERT_EQ(exported.exitCode, 0) << exported.errors;
        const auto imported =
            qvt::test::RunTool({QVT_CERTUTIL, "-importpfx", "-p", kPassword, pfx.string()});
        ASSERT_EQ(imported.exitCode, 0) << imported.output << imported.errors;
    }
    qvt::test::ComSystemRoot root_;
    TestPki pki_;
    std::vector<Certificate> chain_;  // end entity first
};

TEST_F(CertHelpersTest, ThumbprintIsTheSha1OfTheCertificateInGroupsOfFour) {
    facades::CUnionSign sign;
    ASSERT_EQ(sign.CreateInstances(), S_OK);
    ZUL_DATA_BLOB blob{static_cast<DWORD>(chain_[0].der.size()), chain_[0].der.data()};
    std::string thumbprint;
    ASSERT_EQ(GetCertThumbprint(sign, blob, &thumbprint), S_OK);
    sign.Release();

    // openssl: "SHA1 Fingerprint=AB:CD:...".
    std::string fingerprint = qvt::test::Openssl({"x509", "-noout", "-fingerprint", "-sha1", "-in",
                                                  chain_[0].pem.string()})
                                  .output;
    fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
    std::string expected;
    for (char c : fingerprint) {
        if (c == ':' || c == '\n') continue;
        if (!expected.empty() && (expected.size() + 1) % 5 == 0) expected += ' ';
        expected += c;
    }
    EXPECT_EQ(thumbprint, expected);
    EXPECT_EQ(thumbprint.size(), 49u);
}

TEST(CertHelpers, VerificationFailureTexts) {
    const struct {
        HRESULT integrity;
        DWORD status;
        const char* text;
    } cases[] = {
        {static_cast<HRESULT>(0x8004b824), 0x2A, "Contents altered after data was signed."},
        // Verified, but by a certificate whose key usage names another purpose: whatever its
        // status.
        {static_cast<HRESULT>(0x8004b82b), 0x2A,
         "The signer's certificate is not allowed to sign."},
        {static_cast<HRESULT>(0x8004b82b), 0x10,
         "The signer's certificate is not allowed to sign."},
        // No certificate of the container is the signer's: never an expiry, whatever the bits.
        {NR_E_SIGNER_CERT_MISMATCH, 0x401,
         "The signature does not match the signer's certificate."},
        {S_OK, 0x10, "Certificate validation result : revoked."},
        {S_OK, 0x1000 | 0x2A, "Certificate validation result : revoked."},
        {S_OK, 0x4, "Signer's certificate is not trusted."},
        {NR_E_POLICY_MISMATCH, 0x2A,
         "Signature not valid: it was not made under the container's policy (the policy was "
         "changed or removed after signing, or the signature was moved in from another "
         "container)."},
        // Untrusted, though the container's policy named the authority to trust: its signer
        // is not one of the user's roots, so the policy's trust was not used.
        {S_OK, 0x4 | 0x200,
         "Signer's certificate is not trusted: the container's policy names the authorities "
         "to trust, but the policy's signer is not one of your trusted roots, so only your own "
         "trusted roots count."},
        {S_OK, 0x4 | 0x8, ""},
        {S_OK, 0x401, "Signer / Issuing Authority certificate is expired or is not yet valid."},
        {S_OK, 0x1, "Signer / Issuing Authority certificate is expired or is not yet valid."},
        {S_OK, 0x801,
         "Signer / Issuing Authority Certificate not expired at signing time, but now expired."},
        // A signing time later than now: said as that, whatever the certificate's dates.
        {S_OK, 0x8000 | 0x2A,
         "Signature not valid: its signing time is later than now, and no signature can have "
         "been made then (the signer's clock was wrong, or the time was set falsely)."},
        {S_OK, 0x8000 | 0x401,
         "Signature not valid: its signing time is later than now, and no signature can have "
         "been made then (the signer's clock was wrong, or the time was set falsely)."},
        {S_OK, 0x2A, ""},
    };
    for (const auto& c : cases) {
        BSTR text = nullptr;
        EXPECT_EQ(GetVerificationFailureText(c.integrity, c.status, &text), 0);
        const com::Bstr owned = com::Bstr::Attach(text);
        EXPECT_EQ(owned.Utf8(), c.text) << std::hex << c.status;
    }
}

TEST(CertHelpers, ServerAddressesAsShown) {
    const struct {
        const char* url;
        bool ok;
        const char* shown;
    } cases[] = {
        {"http://ocsp.example.com/status", true, "http://ocsp.example.com/status"},
        {"http://user:secret@ocsp.example.com:8080/a%20b?x=1#f", true,
         "http://ocsp.example.com:8080/a b"},
        {"https://ocsp.example.com:0/", true, "https://ocsp.example.com/"},
        {"ldap://dir.example.com:389/cn=CA", true, "ldap://dir.example.com:389/cn=CA"},
        {"not a url", false, ""},
    };
    for (const auto& c : cases) {
        char buffer[260] = "x";
        EXPECT_EQ(CrackServerURL(c.url, buffer, sizeof buffer), c.ok) << c.url;
        EXPECT_STREQ(buffer, c.shown) << c.url;
    }
    // An address that does not fit is not cut: the buffer holds nothing.
    char small[16] = "x";
    EXPECT_FALSE(CrackServerURL("http://ocsp.example.com/status", small, sizeof small));
    EXPECT_STREQ(small, "");
}

TEST(CertHelpers, ChainUsability) {
    BYTE byte = 0x30;
    st_VQ_ENCODED_CERT_STATUS items[2] = {{{1, &byte}, 0}, {{0, nullptr}, 0}};
    st_VQ_ENCODED_CERT_STATUS_CHAIN one{1, items}, withHole{2, items}, empty{0, items};
    EXPECT_TRUE(IsChainUsable(&one));
    EXPECT_FALSE(IsChainUsable(&withHole));
    EXPECT_FALSE(IsChainUsable(&empty));
    EXPECT_FALSE(IsChainUsable(nullptr));
}

TEST_F(CertHelpersTest, UndescribableCertificateIsToldAndOpensNoViewer) {
    EXPECT_EQ(ShowCertificate(nullptr), E_FAIL);
    std::vector<Certificate> broken = {chain_[0]};
    broken[0].der.resize(20);
    Chain chain(broken, {0x2A});
    script().ExpectMessageBox("Certificate information cannot be determined.", IDOK);
    EXPECT_EQ(ShowCertificate(&chain.record), E_FAIL);
    EXPECT_TRUE(qvt::ui::ClosedDialogs().empty());
    ASSERT_EQ(qvt::ui::ShownMessageBoxes().size(), 1u);
    EXPECT_EQ(qvt::ui::ShownMessageBoxes()[0].caption, "Quenda");
}

TEST_F(CertHelpersTest, ChainWithAHoleShowsTheCertificateAlone) {
    Chain chain(chain_, {0x2A, 0x2A, 0x2A});
    chain.items[1].certEncoded = {0, nullptr};
    const st_VQ_ENCODED_CERT_STATUS given{chain.items[0].certEncoded, 0x4};
    script().On(IDD_CERT_GENERAL).ShowPage(2);
    script()
        .On(IDD_CERT_CHAIN)
        .Inspect([](const WindowSnapshot& s) {
            ASSERT_EQ(s.Control(IDC_CHAIN_TREE).treeItems.size(), 1u);
            EXPECT_EQ(s.Control(IDC_CHAIN_TREE).treeItems[0].text, kUser);
            EXPECT_EQ(s.Control(IDC_CHAIN_STATUS).text,
                      "Certificate has not expired but it is untrusted.");
        })
        .Click(IDOK);
    EXPECT_EQ(ValidateSignerCertificate(given, &chain.record), S_OK);
}

TEST_F(CertHelpersTest, WithoutAChainTheOfflineValidationDecidesTheStatusShown) {
    ImportEndEntityKey();
    // The kit's provider answers a chain of the certificate alone with the status bits asked
    // for; without a provider the validation fails and the given status stands.
    const struct {
        const char* provider;  // the library registered as the kit's provider
        const char* status;    // what that provider answers (hex)
        DWORD given;
        const char* shown;
    } cases[] = {
        {VALICERT_PROVIDER, "2A", 0x4, "Certificate is ok."},
        {VALICERT_PROVIDER, "6", 0x2A, "Certificate has not expired but it is untrusted."},
        {"/nonexistent/provider.so", "2A", 0x4, "Certificate has not expired but it is untrusted."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider + std::string(" ") + c.status);
        qvt::win::RegKey providers;
        ASSERT_EQ(providers.Create(HKEY_LOCAL_MACHINE,
                                   "Software\\Quenda Technologies\\quenda QVT\\QVT Validation",
                                   KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(providers.WriteString("Valicert", c.provider), ERROR_SUCCESS);
        qvt::test::ScopedEnv status("CERTVAL_PROVIDER_STATUS", c.status);
        const st_VQ_ENCODED_CERT_STATUS given{
            {static_cast<DWORD>(chain_[0].der.size()), chain_[0].der.data()}, c.given};
        script()
            .On(IDD_CERT_GENERAL)
            .Inspect([&](const WindowSnapshot& s) {
                EXPECT_EQ(s.Control(IDC_ISSUED_TO).text, kUser);
                EXPECT_EQ(s.Control(IDC_GENERAL_STATUS).text, c.shown);
                EXPECT_EQ(s.Control(IDC_KEY_NOTE).text,
                          "You have a private key that corresponds to this certificate.");
            })
            .ShowPage(2);
        script()
            .On(IDD_CERT_CHAIN)
            .Inspect([](const WindowSnapshot& s) {
                ASSERT_EQ(s.Control(IDC_CHAIN_TREE).treeItems.size(), 1u);
                EXPECT_TRUE(s.Control(IDC_CHAIN_TREE).treeItems[0].selected);
            })
            .ShowPage(1);
        script()
            .On(IDD_CERT_DETAILS)
            .Pick(IDC_DETAILS_SHOW, "Properties Only")
            .Inspect([](const WindowSnapshot& s) {
                const auto& rows = s.Control(IDC_DETAILS_LIST).items;
                ASSERT_EQ(rows.size(), 2u);
                EXPECT_EQ(rows[1].cells.at(0), "Thumbprint");
                EXPECT_EQ(rows[1].cells.at(1).size(), 49u);
            })
            .Click(IDOK);
        EXPECT_EQ(ValidateSignerCertificate(given, nullptr), S_OK);
    }
}

// ---- Pictures of the sheet ----------------------------------------------------------------

// Width and height of a PNG file (its IHDR chunk).
std::pair<uint32_t, uint32_t> PngSize(const std::filesystem::path& png) {
    const qvt::test::Bytes bytes = qvt::test::ReadFile(png);
    if (bytes.size() < 24) return {0, 0};
    const auto at = [&](size_t i) {
        return (uint32_t{bytes[i]} << 24) | (uint32_t{bytes[i + 1]} << 16) |
               (uint32_t{bytes[i + 2]} << 8) | bytes[i + 3];
    };
    return {at(16), at(20)};
}

class CertViewerPictureTest : public CertHelpersTest {
protected:
    CertViewerPictureTest() : CertHelpersTest(qvt::ui::BackendKind::Qt) {}
};

TEST_F(CertViewerPictureTest, OnePicturePerTabAtTheSheetsSize) {
    ImportEndEntityKey();
    Chain chain(chain_, {0x2A, 0x2A, 0x2A});
    const char* tabs[] = {"general.png", "details.png", "path.png"};
    const UINT templates[] = {IDD_CERT_GENERAL, IDD_CERT_DETAILS, IDD_CERT_CHAIN};
    // On each tab, a control whose text the picture must show where the control lies: the
    // subject's name on the first two, the chain's certificates on the third.
    const int shown[] = {IDC_ISSUED_TO, IDC_DETAILS_SUBJECT, IDC_CHAIN_TREE};
    RECT places[3] = {};
    RECT client{};
    for (int i = 0; i < 3; ++i) {
        auto steps = script().On(templates[i]);
        if (i == 1) steps.Pick(IDC_DETAILS_SHOW, "Extensions Only");
        steps.Do([&, i](HWND hwnd) {
            GetClientRect(hwnd, &client);
            places[i] = qvt::ui::testing::PlaceInPicture(qvt::ui::TakeSnapshot(hwnd), shown[i]);
            ASSERT_TRUE(qvt::ui::SaveScreenshot(hwnd, (pki_.Folder() / tabs[i]).string()));
        });
        steps.Inspect([i](const WindowSnapshot& s) {
            EXPECT_EQ(s.Control(AFX_IDC_TAB_CONTROL).entries,
                      (std::vector<std::string>{"General", "Details", "Certification Path"}));
            if (i == 0) {
                EXPECT_EQ(s.Control(IDC_ISSUED_TO).text, kUser);
                EXPECT_EQ(s.Control(IDC_KEY_PICTURE).image.width, 16);
                EXPECT_EQ(s.Control(IDC_KEY_NOTE).text,
                          "You have a private key that corresponds to this certificate.");
            } else if (i == 1) {
                const auto& rows = s.Control(IDC_DETAILS_LIST).items;
                EXPECT_FALSE(rows.empty());
                for (const auto& row : rows) EXPECT_EQ(row.image, 1) << row.cells.at(0);
            } else {
                EXPECT_EQ(s.Control(IDC_CHAIN_TREE).treeItems.size(), 3u);
                EXPECT_TRUE(s.Control(IDC_CHAIN_TREE).treeItems[2].selected);
                EXPECT_EQ(s.Control(IDC_CHAIN_STATUS).text, "Certificate is ok.");
            }
        });
        if (i < 2)
            steps.ShowPage(i + 1);
        else
            steps.Click(IDOK);
    }
    EXPECT_EQ(ShowCertificate(&chain.record), S_OK);
    for (int i = 0; i < 3; ++i) {
        const char* tab = tabs[i];
        const auto [width, height] = PngSize(pki_.Folder() / tab);
        EXPECT_GT(width, 0u) << tab;
        EXPECT_EQ(width, static_cast<uint32_t>(client.right - client.left)) << tab;
        EXPECT_EQ(height, static_cast<uint32_t>(client.bottom - client.top)) << tab;
        const QImage picture(QString::fromStdString((pki_.Folder() / tab).string()));
        ASSERT_FALSE(picture.isNull()) << tab;
        ASSERT_GT(places[i].right, places[i].left) << tab;
        EXPECT_GT(qvt::ui::testing::CountPixels(picture, places[i], qvt::ui::testing::DarkInk, 2),
                  20)
            << tab << ": the text of " << shown[i] << " is not drawn where it lies";
    }
}

}  // namespace
}  // namespace qvt::engine
