// Counter-signing: element 9 is a detached SHA-1 signature that `openssl cms` verifies over
// the user's certificate followed by the preview, carrying the administrator's certificate
// only; a wrong administrator password or a second counter-signature changes no file; an
// administrator credential brought onto the token for the call is gone from it afterwards.
// And the log, at every level, holds none of the passwords these calls were given.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ControlFixture.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "log/QvtLog.h"
#include "win/reg_key.h"
#include "workbench/IVqWBUtil.h"

namespace qvt::vqcreds::test {
namespace {

namespace fs = std::filesystem;

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// Rebuilds the signed content by hand and lets openssl judge the signature, so the control's own
// verification plays no part in the result.
TEST_F(CredentialControlTest, CounterSignatureVerifiesWithOpensslOverCertificateAndPreview) {
    Bytes certificate;
    Bytes signature;
    Bytes adminCertificate;
    ASSERT_EQ(GetElement(USER_CERTIFICATE, AnnCounterSigned(), "", &certificate), 0);
    ASSERT_EQ(GetElement(COUNTER_SIGNATURE, AnnCounterSigned(), "", &signature), 0);
    ASSERT_EQ(GetElement(USER_CERTIFICATE, Admin(), "", &adminCertificate), 0);
    // The order matters: the signature covers the certificate's bytes followed directly by the
    // preview's. Swapping them or putting anything between them changes the digest, and the
    // verification fails.
    Bytes content = certificate;
    const Bytes preview = PreviewImage();
    content.insert(content.end(), preview.begin(), preview.end());
    qvt::test::WriteFile(Folder() / "content.bin", content);
    qvt::test::WriteFile(Folder() / "signature.der", signature);
    // The signature is detached, so -content supplies the data. -binary keeps openssl from
    // translating line endings in it, and -noverify skips the signer's certificate chain, which a
    // self-issued certificate could not satisfy; the signature itself is still checked.
    Openssl({"cms", "-verify", "-inform", "DER", "-in", "signature.der", "-binary", "-content",
             "content.bin", "-noverify", "-out", "verified.bin"});
    const std::string printed =
        Openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", "signature.der"}).output;
    EXPECT_NE(printed.find("algorithm: sha1"), std::string::npos) << printed;
    // One cert_info means one embedded certificate; the next check shows whose it is.
    EXPECT_EQ(Count(printed, "cert_info:"), 1u) << printed;
    EXPECT_NE(printed.find("CN=Dana Admin"), std::string::npos) << printed;
    EXPECT_EQ(Count(printed, "eContent: <ABSENT>"), 1u) << printed;  // detached
    EXPECT_EQ(GetCredentialType(AnnCounterSigned()), PRIVATE_COUNTER_SIGNED);
}

// Each refusal has its own result and status, and both files must be byte for byte what they were.
// In the second case the user's file already holds a counter-signature, so adding another gives
// 14.
TEST_F(CredentialControlTest, RefusedCounterSigningChangesNoFile) {
    struct Case {
        const char* name;
        fs::path user;
        const char* password;
        LONG result;
        const char* status;
    } cases[] = {
        {"wrong administrator password", Ann(), "wrong", 12, "Invalid password."},
        {"counter-signed already", AnnCounterSigned(), kAdminPassword, 14,
         "Failure inserting counter signer's signature into credential."},
        {"no user credential", Folder() / "missing.eid", kAdminPassword, 9,
         "Failure creating credential object."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copy overwrites, so each case starts from fresh files. The missing credential cannot be
        // copied and keeps its path, which is what leads to result 9.
        const fs::path user = fs::exists(c.user) ? Copy(c.user, "user.eid") : c.user;
        const fs::path admin = Copy(Admin(), "admin.eid");
        const Bytes userBefore = qvt::test::ReadFile(user);
        const Bytes adminBefore = qvt::test::ReadFile(admin);
        EXPECT_EQ(CounterSign(user, admin, c.password), c.result);
        EXPECT_EQ(Status(), c.status);
        EXPECT_EQ(qvt::test::ReadFile(user), userBefore);
        EXPECT_EQ(qvt::test::ReadFile(admin), adminBefore);
    }
}

// Whether the token holds a credential of the administrator's certificate.
bool OnToken(const Bytes& certificate) {
    com::ComPtr<IVqWBUtil> util;
    EXPECT_EQ(CoCreateInstance(CLSID_KQWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                               util.OutVoid()),
              S_OK);
    // The blob takes a pointer to non-const data, so it points into a local copy, which must live
    // until the call returns.
    Bytes copy = certificate;
    ZUL_DATA_BLOB blob{static_cast<DWORD>(copy.size()), copy.data()};
    // Starts as null so that the check after the call can tell whether there is memory to give
    // back.
    ZUL_DATA_BLOB data{0, nullptr};
    const HRESULT hr = util->GetCredentialInformation(
        USER_CERTIFICATE, &blob, static_cast<LONG>(0x80000001), nullptr, &data);
    // The memory came from this object's call and is returned through the same object.
    if (data.pbData != nullptr) util->VqWBUtilFree(eZULDataBlob, reinterpret_cast<LPSTR>(&data));
    return SUCCEEDED(hr);
}

TEST_F(CredentialControlTest, AdministratorBroughtOntoTheTokenIsGoneAfterwards) {
    Bytes adminCertificate;
    ASSERT_EQ(GetElement(USER_CERTIFICATE, Admin(), "", &adminCertificate), 0);
    // Without this check a credential already on the token would make the one after the call say
    // nothing about whether CounterSign cleaned up.
    EXPECT_FALSE(OnToken(adminCertificate));
    const fs::path user = Copy(AnnWithoutPassword(), "user.eid");
    EXPECT_EQ(CounterSign(user, Admin(), kAdminPassword), 0);
    EXPECT_FALSE(OnToken(adminCertificate));
    // Signed all the same: the user credential (no password) is counter-signed now.
    EXPECT_EQ(GetCredentialType(user), PRIVATE_COUNTER_SIGNED);
}

// An administrator credential without a password signs without asking anyone for one (the
// control has no one to ask); a dialog would fail the test.
TEST_F(CredentialControlTest, AdministratorWithoutPasswordCounterSignsWithoutAPrompt) {
    // The roles are swapped: the administrator's credential is the one being signed, and Ann's
    // credential without a password is the signer.
    const fs::path user = Copy(Admin(), "user.eid");
    EXPECT_EQ(CounterSign(user, AnnWithoutPassword(), ""), 0);
    Bytes counterSigner;
    Bytes expected;
    EXPECT_EQ(GetElement(COUNTER_SIGNER_CERTIFICATE, user, kAdminPassword, &counterSigner), 0);
    EXPECT_EQ(GetElement(USER_CERTIFICATE, AnnWithoutPassword(), "", &expected), 0);
    // Whole certificates are compared because Ann has two credentials of the same subject; the
    // name alone would not show which one signed.
    EXPECT_EQ(counterSigner, expected);
}

TEST_F(CredentialControlTest, LogHoldsNoPassword) {
    const fs::path log = Folder() / "qvt.log";
    {
        // The inner scope closes the key before the settings are read back.
        win::RegKey settings;
        ASSERT_EQ(settings.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quenda Technologies\\Quenda QVT",
                                  KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(settings.WriteDword("LogLevel", 14), ERROR_SUCCESS);
        ASSERT_EQ(settings.WriteString("LogFile", log.string()), ERROR_SUCCESS);
    }
    LogReadSettings();
    const fs::path user = Copy(Ann(), "user.eid");
    // The calls below take all three passwords through the control: a wrong guess, the
    // administrator's for signing and Ann's for reading, importing and copying.
    EXPECT_FALSE(VerifyCredential(user, "Wrong-Guess-9"));
    EXPECT_EQ(CounterSign(user, Admin(), kAdminPassword), 0);
    Bytes bytes;
    EXPECT_EQ(GetElement(USER_PRIVATE_KEY, user, kAnnPassword, &bytes), 0);
    EXPECT_EQ(GetElement(COUNTER_SIGNER_CERTIFICATE, user, kAnnPassword, &bytes), 0);
    EXPECT_EQ(ImportCredential(user, kAnnPassword, Folder() / "imported.eid"), 0);
    const std::string made = CreatePublicCredential(user, kAnnPassword);
    fs::remove(made);
    // The level is global and outlives the test, whose folder holds the log file; it is set to 0
    // before that folder goes.
    g_dwLogLevel = 0;

    const std::string text = qvt::test::ReadText(log);
    // Guards against an empty pass: a log that was never written would hold no password either.
    EXPECT_NE(text.find("VQCREDS"), std::string::npos);
    for (const char* password : {kAnnPassword, kAdminPassword, "Wrong-Guess-9"}) {
        EXPECT_EQ(text.find(password), std::string::npos) << password;
    }
}

}  // namespace
}  // namespace qvt::vqcreds::test
