/*
 * Adds a software token to the envelope fixture: SetUp registers two further servers and the
 * token's vendor, opens a session on the token's slot and creates the providers that encrypt and
 * decrypt with it. HoldOnToken and KnowOnToken have openssl pack a recipient into a PKCS #12 file,
 * which Import loads through that session, noting the new handle. TearDown destroys the objects
 * behind those handles before it closes the session and lets go of the driver.
 */
#include "TokenEnvelopeFixture.h"

#include "com/runtime.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/Tool.h"

namespace workbench::test {

void TokenEnvelopeTest::SetUp() {
    EnvelopeTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it is checked before
    // anything builds on it.
    if (HasFatalFailure()) return;
    static qvt::test::RegistryTemplate registrations;
    registrations.Apply([] {
        ASSERT_EQ(Regsvr(ProviderServers()[8]), 0);
        ASSERT_EQ(Regsvr(ProviderServers()[9]), 0);
    });
    if (HasFatalFailure()) return;
    qvt::test::RegisterVendors({TokenVendor()});
    list_ = std::make_unique<qvt::token::CPKCS11DriverList>();
    ASSERT_EQ(list_->GetPKCS11DriverFromSlotName(kSoftTokenProviderName, kSoftTokenSlot, driver_),
              CKR_OK);
    ASSERT_EQ(
        driver_->C_OpenSession(kSoftTokenSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &session_),
        CKR_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_KQEncrypt, nullptr, CLSCTX_INPROC_SERVER, IID_IVqEncrypt,
                               kqEncrypt_.OutVoid()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_KQDecrypt, nullptr, CLSCTX_INPROC_SERVER, IID_IVqDecrypt,
                               kqDecrypt_.OutVoid()),
              S_OK);
}

void TokenEnvelopeTest::TearDown() {
    kqEncrypt_.Reset();
    kqDecrypt_.Reset();
    // TearDown also runs when SetUp stopped halfway, so the driver and the session are tested
    // first. A valid session implies a driver, since it was opened through one.
    if (driver_ != nullptr) qvt::test::DestroyOnSoftToken(*driver_, imported_);
    if (session_ != CK_INVALID_HANDLE) driver_->C_CloseSession(session_);
    driver_.reset();
    list_.reset();
    EnvelopeTest::TearDown();
}

void TokenEnvelopeTest::HoldOnToken(const Recipient& recipient) {
    // The name follows the certificate's: alice.pem gives alice.p12 here and alice-public.p12 in
    // KnowOnToken, so one recipient can have both files.
    const fs::path file = File(recipient.certPem.stem().string() + ".p12");
    Openssl({"pkcs12", "-export", "-legacy", "-inkey", recipient.keyPem.string(), "-in",
             recipient.certPem.string(), "-out", file.string(), "-passout",
             std::string("pass:") + kCredentialPassword});
    Import(file, CKC_QVT_OWN_CREDENTIAL);
}

void TokenEnvelopeTest::KnowOnToken(const Recipient& recipient) {
    const fs::path file = File(recipient.certPem.stem().string() + "-public.p12");
    // -nokeys keeps the private key out of the file, so the token gets the certificate alone.
    Openssl({"pkcs12", "-export", "-legacy", "-nokeys", "-in", recipient.certPem.string(), "-out",
             file.string(), "-passout", std::string("pass:") + kCredentialPassword});
    Import(file, CKC_QVT_PUBLIC_CREDENTIAL);
}

Bytes TokenEnvelopeTest::UnwrapContentKey(const Bytes& recipientInfo, const Recipient& recipient) {
    // Index 3 is encryptedKey, after version, rid and algorithm; at() throws if the structure is
    // shorter.
    const Bytes encryptedKey = Children(recipientInfo).at(3);
    const Element wrapped = ReadElement(encryptedKey, 0);
    // Only the value of the OCTET STRING is ciphertext. A 256-byte value has the header 04 82 01
    // 00, so the copy starts at offset 4.
    qvt::test::WriteFile(
        File("wrapped.bin"),
        Bytes(encryptedKey.begin() + static_cast<ptrdiff_t>(wrapped.header), encryptedKey.end()));
    Openssl({"pkeyutl", "-decrypt", "-inkey", recipient.keyPem.string(), "-in",
             File("wrapped.bin").string(), "-out", File("key.bin").string()});
    return qvt::test::ReadFile(File("key.bin"));
}

void TokenEnvelopeTest::Import(const fs::path& file, CK_CERTIFICATE_TYPE kind) {
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    ASSERT_EQ(
        qvt::test::ImportTemporary(*driver_, session_, file, kCredentialPassword, kind, &handle),
        CKR_OK)
        << file;
    // Reached only after a successful import, so TearDown never gets an invalid handle from a
    // failed one.
    imported_.push_back(handle);
}

}  // namespace workbench::test
