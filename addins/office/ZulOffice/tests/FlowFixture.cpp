#include "FlowFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "CryptoApiFamily.h"
#include "StorageTestSupport.h"
#include "TestCredentials.h"
#include "TokenTestSupport.h"
#include "softtoken/cryptoki.h"
#include "testing/Servers.h"
#include "token/PKCS11DriverList.h"
#include "win/reg_key.h"

namespace zuloffice::test {

namespace fs = std::filesystem;

struct FlowTest::Suite {
    qvt::test::ComSystemRoot root;
    qvt::test::TempDir folder{"zuloffice-flows"};
    std::unique_ptr<qvt::token::CPKCS11DriverList> list;
    std::unique_ptr<qvt::token::CPKCS11Driver> driver;
    std::string certificate;
    KeyFiles files;
};

namespace {

void WriteSettings(const fs::path& install) {
    qvt::win::RegKey vendor;
    ASSERT_EQ(vendor.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies", KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    ASSERT_EQ(vendor.WriteDword("Sec_Frk", 1), ERROR_SUCCESS);
    for (const char* key : {"Software\\Quenda Technologies\\quenda QVT",
                            "Software\\Quenda Technologies\\Tarvisk Office"}) {
        qvt::win::RegKey product;
        ASSERT_EQ(product.Create(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(product.WriteString("InstallDirectory", install.string()), ERROR_SUCCESS);
    }
    // The signing pages without the preferences page.
    qvt::win::RegKey user;
    ASSERT_EQ(user.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\quenda QVT",
                          KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    ASSERT_EQ(user.WriteDword("EnableSigningPreferences", 0), ERROR_SUCCESS);
    // The self-issued signer is validated by the token's own credentials.
    qvt::win::RegKey validation;
    ASSERT_EQ(validation.Create(HKEY_LOCAL_MACHINE,
                                "Software\\Quenda Technologies\\quenda QVT\\QVT Validation",
                                KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    ASSERT_EQ(validation.WriteString("KQPINVSP", KQPINVSP_PROVIDER), ERROR_SUCCESS);
}

}  // namespace

std::unique_ptr<FlowTest::Suite>& FlowTest::TheSuite() {
    static std::unique_ptr<Suite> suite;
    return suite;
}

void FlowTest::SetUpTestSuite() {
    auto& suite_ = TheSuite();
    suite_ = std::make_unique<Suite>();
    token::test::RegisterVendors({token::test::SoftTokenVendor()});
    ASSERT_EQ(qvt::polenf::testing::AdmitCryptoApiProviders(), S_OK);
    WriteSettings(suite_->folder.Path() / "install");
    for (const char* server : {ZULBNR_SERVER, QVTFF_SERVER, QVTPOLENF_SERVER, VQWBUTIL_SERVER,
                               KQWBUTIL_SERVER, VQSIGN_SERVER, KQSIGN_SERVER, KQVERF_SERVER,
                               KQENCR_SERVER, KQDECR_SERVER, VQVERF_SERVER, VQENCR_SERVER,
                               VQDECR_SERVER, VQCERTVAL_SERVER, ZULBPSUI_SERVER,
                               ZEDIVAZ_SERVER, XFERLINK_SERVER}) {
        ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
    }
    // The signer's credential on the token for the process's life.
    const auto credential =
        softtoken::test::MakeTestCredential(suite_->folder.Path(), kPassword, "Deed Signer");
    suite_->certificate.assign(credential.certificateDer.begin(), credential.certificateDer.end());
    suite_->files = {credential.key, credential.certificate};
    suite_->list = std::make_unique<qvt::token::CPKCS11DriverList>();
    ASSERT_EQ(suite_->list->GetPKCS11DriverFromSlotName(kSoftTokenProviderName, kSoftTokenSlot,
                                                        suite_->driver),
              CKR_OK);
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    ASSERT_EQ(suite_->driver->C_OpenSession(kSoftTokenSlot, CKF_SERIAL_SESSION, nullptr, nullptr,
                                            &session),
              CKR_OK);
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    EXPECT_EQ(token::test::ImportTemporary(*suite_->driver, session, credential.file, kPassword,
                                           CKC_QVT_OWN_CREDENTIAL, &handle),
              CKR_OK);
    suite_->driver->C_CloseSession(session);
}

void FlowTest::TearDownTestSuite() { TheSuite().reset(); }

void FlowTest::SetUp() {
    ScriptedTest::SetUp();
    ASSERT_NE(TheSuite(), nullptr);
    folder_ = std::make_unique<qvt::test::TempDir>("zuloffice-flow");
    module_ = LoadLibrary(ZULOFFICE_MODULE);
    ASSERT_NE(module_, nullptr);
}

void FlowTest::TearDown() {
    if (module_ != nullptr) FreeLibrary(module_);
    folder_.reset();
    ScriptedTest::TearDown();
}

FARPROC FlowTest::Bound(const char* name) {
    FARPROC bound = GetProcAddress(module_, name);
    EXPECT_NE(bound, nullptr) << name;
    return bound;
}

const std::string& FlowTest::SignerCertificate() { return TheSuite()->certificate; }
const FlowTest::KeyFiles& FlowTest::SignerFiles() { return TheSuite()->files; }

fs::path FlowTest::CopyFixture(const char* fixture, const std::string& name) {
    const fs::path path = Folder() / name;
    fs::copy_file(qvt::test::DataPath(fixture), path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    return path;
}

void FlowTest::ScriptSigning() {
    script().On(kSignerPage).Click(IDOK);
    script().On(kDeclarationPage).Click(IDOK);
}

std::string FlowTest::ElementsWithoutSignature(const fs::path& document) {
    std::vector<std::string> lines = qvt::storage::test::OlefileWalk(document);
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("Quenda-30\t"); });
    std::string joined;
    for (const std::string& line : lines) joined += line + "\n";
    return joined;
}

std::string FlowTest::Listing(const fs::path& document) {
    std::string names;
    for (const std::string& line : qvt::storage::test::OlefileWalk(document)) {
        if (line.starts_with("version\t")) continue;
        names += line.substr(0, line.find('\t')) + "\n";
    }
    return names;
}

}  // namespace zuloffice::test
