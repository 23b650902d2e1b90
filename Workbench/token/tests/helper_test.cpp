// The token helper on the software token: credential searches and attribute reads, the
// certificate lists, the lookup by issuer and serial number, and the private key of a
// certificate with its password remembered, typed in the password dialog, or not asked for.
//
// The token keeps its credentials for the life of the process and reads those it keeps for
// the user once per process, so each test needs a process of its own (as CTest runs them),
// and a credential whose password this process must not know is created by another process
// before this one first opens the token.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestCredentials.h"
#include "testing/SystemRoot.h"
#include "testing/TokenTestSupport.h"
#include "token/PKCS11DriverList.h"
#include "token/PublicKeyObject.h"
#include "token/TokenCredential.h"
#include "token/TokenResources.h"
#include "ui/testing/scripted_test.h"
#include "workbench/ProviderMemory.h"

namespace token::test {

using qvt::test::ImportInAnotherProcess;
using qvt::test::RegisterVendors;
using qvt::test::SoftTokenVendor;

namespace {

using qvt::token::CPKCS11Driver;
using qvt::token::CPKCS11DriverList;
using qvt::token::CTokenCredential;
using qvt::win::SecretString;
using Bytes = std::vector<BYTE>;

constexpr char kPassword[] = "secret";

// The DER issuer Name and serial number INTEGER of a certificate, as OpenSSL encodes them.
struct IssuerAndSerial {
    Bytes issuer;
    Bytes serial;
};

IssuerAndSerial IssuerAndSerialOf(const Bytes& certificate) {
    const unsigned char* in = certificate.data();
    X509* x509 = d2i_X509(nullptr, &in, static_cast<long>(certificate.size()));
    EXPECT_NE(x509, nullptr);
    IssuerAndSerial out;
    unsigned char* der = nullptr;
    int length = i2d_X509_NAME(X509_get_issuer_name(x509), &der);
    out.issuer.assign(der, der + length);
    OPENSSL_free(der);
    der = nullptr;
    length = i2d_ASN1_INTEGER(X509_get_serialNumber(x509), &der);
    out.serial.assign(der, der + length);
    OPENSSL_free(der);
    X509_free(x509);
    return out;
}

// The software token opened through the registry, as a provider object opens it, with a
// session on slot 2.
class TokenFixture : public qvt::ui::testing::ScriptedTest {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        RegisterVendors({SoftTokenVendor()});
        list_ = std::make_unique<CPKCS11DriverList>();
    }

    void TearDown() override {
        if (session_ != CK_INVALID_HANDLE) Driver().C_CloseSession(session_);
        helper_.reset();
        ScriptedTest::TearDown();
    }

    // Opens the token (after any credential another process must create).
    void OpenToken() {
        std::unique_ptr<CPKCS11Driver> driver;
        ASSERT_EQ(list_->GetPKCS11DriverFromSlotName(kSoftTokenProviderName, 2, driver), CKR_OK);
        helper_->SetDriver(std::move(driver));
        ASSERT_EQ(Driver().C_OpenSession(2, CKF_SERIAL_SESSION, nullptr, nullptr, &session_),
                  CKR_OK);
    }

    CPKCS11Driver& Driver() { return *helper_->GetDriver(); }

    // Creates a credential in this process, as the certificate utility imports one: the
    // name and password with their terminating zeros, the kind, a temporary flag.
    CK_OBJECT_HANDLE Import(const softtoken::test::TestCredential& credential,
                            const std::string& password, CK_CERTIFICATE_TYPE kind) {
        CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
        EXPECT_EQ(qvt::test::ImportTemporary(Driver(), session_, credential.file, password, kind,
                                             &handle),
                  CKR_OK);
        return handle;
    }

    qvt::test::SystemRoot root_;
    qvt::test::TempDir files_{"credentials"};
    std::unique_ptr<CPKCS11DriverList> list_;  // scans once the providers are registered
    std::unique_ptr<CTokenCredential> helper_ = std::make_unique<CTokenCredential>();
    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
};

TEST_F(TokenFixture, CredentialIsFoundByCertificateAndNameAndReadBack) {
    const auto own = softtoken::test::MakeTestCredential(files_.Path(), kPassword, "own");
    OpenToken();
    const CK_OBJECT_HANDLE credential = Import(own, kPassword, CKC_QVT_OWN_CREDENTIAL);

    CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
    EXPECT_EQ(CTokenCredential::FindCredentialObjFromCertBlob(
                  own.certificateDer, CKC_QVT_OWN_CREDENTIAL, Driver(), session_, found),
              CKR_OK);
    EXPECT_EQ(found, credential);
    EXPECT_EQ(CTokenCredential::FindCredentialObjFromCertBlob(
                  own.certificateDer, CKC_QVT_PUBLIC_CREDENTIAL, Driver(), session_, found),
              qvt::token::kCredentialNotFound);
    // Created with the name's terminating zero, found by the name without it.
    found = CK_INVALID_HANDLE;
    EXPECT_EQ(CTokenCredential::FindCredentialObjFromName(own.file.string(), CKC_QVT_OWN_CREDENTIAL,
                                                          Driver(), session_, found),
              CKR_OK);
    EXPECT_EQ(found, credential);
    EXPECT_EQ(CTokenCredential::FindCredentialObjFromName("other.p12", CKC_QVT_OWN_CREDENTIAL,
                                                          Driver(), session_, found),
              qvt::token::kCredentialNameNotFound);

    std::string name;
    EXPECT_EQ(CTokenCredential::GetCredentialName(credential, Driver(), session_, name), CKR_OK);
    EXPECT_EQ(name, own.file.string());
    DWORD type = 0;
    EXPECT_EQ(CTokenCredential::GetCredentialType(credential, Driver(), session_, type), CKR_OK);
    EXPECT_TRUE(type == 1 || type == 7) << type;
    ZUL_DATA_BLOB certificate{};
    EXPECT_EQ(
        CTokenCredential::GetCredentialCertificate(credential, Driver(), session_, &certificate),
        CKR_OK);
    EXPECT_EQ(Bytes(certificate.pbData, certificate.pbData + certificate.cbData),
              own.certificateDer);
    qvt::workbench::ReleaseBlobBytes(certificate);

    SecretString password;
    EXPECT_EQ(CTokenCredential::GetCredentialPassword(credential, Driver(), session_, password),
              CKR_OK);
    EXPECT_EQ(password.view(), kPassword);
    EXPECT_EQ(CTokenCredential::SetCredentialPassword(credential, SecretString("wrong"), Driver(),
                                                      session_),
              CKR_QVT_WRONG_PASSWORD);
    EXPECT_EQ(CTokenCredential::SetCredentialPassword(credential, SecretString(kPassword), Driver(),
                                                      session_),
              CKR_OK);
}

TEST_F(TokenFixture, CertificatesAreListedByKind) {
    const auto own = softtoken::test::MakeTestCredential(files_.Path(), kPassword, "own");
    const auto other = softtoken::test::MakeTestCredential(files_.Path(), kPassword, "other");
    OpenToken();
    Import(own, kPassword, CKC_QVT_OWN_CREDENTIAL);
    Import(other, kPassword, CKC_QVT_PUBLIC_CREDENTIAL);

    struct Kind {
        CK_CERTIFICATE_TYPE kind;
        const softtoken::test::TestCredential* credential;
        const char* subject;
    };
    for (const Kind& k : {Kind{CKC_QVT_OWN_CREDENTIAL, &own, "Token test own"},
                          Kind{CKC_QVT_PUBLIC_CREDENTIAL, &other, "Token test other"}}) {
        SCOPED_TRACE(k.subject);
        ENCKEYINFO_ARR certificates{};
        ASSERT_EQ(CTokenCredential::GetCertificates(2, k.kind, Driver(), &certificates), CKR_OK);
        ASSERT_EQ(certificates.nkeys, 1u);
        const ENCKEYINFO& entry = certificates.pkeyinfo[0];
        EXPECT_STREQ(entry.szname, k.subject);
        ASSERT_NE(entry.szcertstring, nullptr);
        EXPECT_NE(std::string(entry.szcertstring).find(k.subject), std::string::npos);
        EXPECT_EQ(Bytes(entry.certblob.pbData, entry.certblob.pbData + entry.certblob.cbData),
                  k.credential->certificateDer);
        EXPECT_EQ(entry.lKeyExpired, 0);
        qvt::workbench::ReleaseEncKeyInfoArr(certificates,
                                             qvt::workbench::CertificateBytes::Release);

        st_VQ_DATA_BLOB_LIST blobs{};
        ASSERT_EQ(CTokenCredential::GetCertsOfSpecifiedType(k.kind, 2, Driver(), &blobs), CKR_OK);
        ASSERT_EQ(blobs.dwSizeOfList, 1u);
        EXPECT_EQ(Bytes(blobs.pListOfBlob[0].pbData,
                        blobs.pListOfBlob[0].pbData + blobs.pListOfBlob[0].cbData),
                  k.credential->certificateDer);
        qvt::workbench::ReleaseBlobList(blobs);
    }
    // Another slot of the module has no token.
    ENCKEYINFO_ARR none{};
    EXPECT_NE(CTokenCredential::GetCertificates(3, CKC_QVT_OWN_CREDENTIAL, Driver(), &none),
              CKR_OK);
    EXPECT_EQ(none.nkeys, 0u);
}

TEST_F(TokenFixture, CertificateIsFoundByIssuerAndTheSerialNumbersDerInteger) {
    const auto own = softtoken::test::MakeTestCredential(files_.Path(), kPassword, "own");
    OpenToken();
    Import(own, kPassword, CKC_QVT_OWN_CREDENTIAL);
    const IssuerAndSerial id = IssuerAndSerialOf(own.certificateDer);

    Bytes found;
    EXPECT_EQ(CTokenCredential::FindCertByIssuerAndSerial(Driver(), session_, id.issuer, id.serial,
                                                          found),
              CKR_OK);
    EXPECT_EQ(found, own.certificateDer);
    // The INTEGER's content octets alone are not the attribute's form: nothing is found.
    const Bytes contents(id.serial.begin() + 2, id.serial.end());
    EXPECT_EQ(
        CTokenCredential::FindCertByIssuerAndSerial(Driver(), session_, id.issuer, contents, found),
        CKR_OK);
    EXPECT_TRUE(found.empty());
}

// FindPrivateKeyFromCert's password: remembered by the token, not asked in silent mode, or
// typed (or refused) in the password dialog, over one or more calls.
struct Attempt {
    std::optional<std::string> typed;  // the dialog's text and OK; nullopt: Cancel; "-": no dialog
    CK_RV expected;
    bool keyFound;
};

struct PasswordCase {
    const char* title;
    const char* filePassword;
    bool createdHere;  // the token remembers the password this process gave
    int silent;
    std::vector<Attempt> attempts;
};

const std::string kNoDialog = "-";

const PasswordCase kPasswordCases[] = {
    {"Remembered", kPassword, true, 0, {{kNoDialog, CKR_OK, true}}},
    {"RememberedInSilentMode", kPassword, true, 1, {{kNoDialog, CKR_OK, true}}},
    {"RememberedEmpty", "", true, 1, {{kNoDialog, CKR_OK, true}}},
    {"SilentSearchesWithoutPassword",
     kPassword,
     false,
     1,
     {{kNoDialog, CKR_QVT_WRONG_PASSWORD, false}}},
    {"Typed", kPassword, false, 0, {{kPassword, CKR_OK, true}}},
    {"WrongThenRight",
     kPassword,
     false,
     0,
     {{"wrong", CKR_QVT_WRONG_PASSWORD, false}, {kPassword, CKR_OK, true}}},
    {"Cancelled", kPassword, false, 0, {{std::nullopt, qvt::token::kUserCancelled, false}}},
};

class PasswordTest : public TokenFixture, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordTest, FindsThePrivateKey) {
    const PasswordCase& c = GetParam();
    const auto own = softtoken::test::MakeTestCredential(files_.Path(), c.filePassword, "own");
    if (!c.createdHere) {
        ASSERT_EQ(ImportInAnotherProcess(own.file, c.filePassword), CKR_OK);
    }
    OpenToken();
    if (c.createdHere) {
        Import(own, c.filePassword, CKC_QVT_OWN_CREDENTIAL);
    }
    helper_->SetSilentFlag(c.silent);
    size_t dialogs = 0;
    for (const Attempt& attempt : c.attempts) {
        SCOPED_TRACE(attempt.typed.value_or("cancel"));
        if (attempt.typed != kNoDialog) {
            ++dialogs;
            auto steps = script().On(IDD_CREDENTIAL_PASSWORD);
            steps.Inspect([](const qvt::ui::WindowSnapshot& s) {
                EXPECT_EQ(s.text, "Credential password");
                EXPECT_EQ(s.Control(IDC_CREDENTIAL_PASSWORD_LABEL).text, "Please enter &password:");
                EXPECT_NE(s.Control(IDC_CREDENTIAL_PASSWORD).style & ES_PASSWORD, 0u);
            });
            if (attempt.typed) {
                steps.Type(IDC_CREDENTIAL_PASSWORD, *attempt.typed).Click(IDOK);
            } else {
                steps.Type(IDC_CREDENTIAL_PASSWORD, kPassword).Click(IDCANCEL);
            }
        }
        CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
        CK_MECHANISM_TYPE unwrap = 0;
        EXPECT_EQ(
            helper_->FindPrivateKeyFromCert(Driver(), session_, own.certificateDer, key, &unwrap),
            attempt.expected);
        EXPECT_EQ(key != CK_INVALID_HANDLE, attempt.keyFound);
        EXPECT_EQ(unwrap, CKM_RSA_PKCS);
        EXPECT_TRUE(script().Empty());
    }
    EXPECT_EQ(qvt::ui::ClosedDialogs().size(), dialogs);
    if (dialogs > 0) {
        EXPECT_EQ(helper_->PromptName(), kSoftTokenProviderName);
    }
    // A closed password dialog shows no password.
    for (const auto& closed : qvt::ui::ClosedDialogs()) {
        EXPECT_EQ(closed.snapshot.Control(IDC_CREDENTIAL_PASSWORD).text.find(kPassword),
                  std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Passwords, PasswordTest, ::testing::ValuesIn(kPasswordCases),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(TokenFixture, PrivateKeyOfAnUnknownOrUnreadableCertificate) {
    const auto own = softtoken::test::MakeTestCredential(files_.Path(), kPassword, "own");
    OpenToken();
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    CK_MECHANISM_TYPE unwrap = 0;
    EXPECT_EQ(helper_->FindPrivateKeyFromCert(Driver(), session_, own.certificateDer, key, &unwrap),
              qvt::token::kCredentialNotFound);
    EXPECT_EQ(unwrap, CKM_RSA_PKCS);
    const Bytes garbage{0x30, 0x03, 0x02, 0x01};
    unwrap = 0;
    EXPECT_EQ(helper_->FindPrivateKeyFromCert(Driver(), session_, garbage, key, &unwrap), 2u);
    EXPECT_EQ(unwrap, 0u);
    EXPECT_EQ(key, CK_INVALID_HANDLE);
}

// A secret key wrapped on the token with a certificate's public key object is unwrapped with
// the private key found by the certificate's issuer and serial number, in the session that
// search opens, and then decrypts what the original key encrypted.
TEST_F(TokenFixture, KeyWrappedForACertificateUnwrapsWithTheKeyFoundByIssuerAndSerial) {
    const auto own = softtoken::test::MakeTestCredential(files_.Path(), kPassword, "own");
    OpenToken();
    Import(own, kPassword, CKC_QVT_OWN_CREDENTIAL);

    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
    ASSERT_EQ(qvt::token::CreatePublicKeyObjectFromCert(Driver(), session_, own.certificateDer,
                                                        publicKey),
              CKR_OK);
    CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
    CK_KEY_TYPE aes = CKK_AES;
    CK_BBOOL yes = CK_TRUE;
    CK_ULONG bytes = 16;
    CK_ATTRIBUTE generate[] = {{CKA_CLASS, &secretClass, sizeof secretClass},
                               {CKA_KEY_TYPE, &aes, sizeof aes},
                               {CKA_ENCRYPT, &yes, sizeof yes},
                               {CKA_EXTRACTABLE, &yes, sizeof yes},
                               {CKA_VALUE_LEN, &bytes, sizeof bytes}};
    CK_MECHANISM keyGen{CKM_AES_KEY_GEN, nullptr, 0};
    CK_OBJECT_HANDLE secret = CK_INVALID_HANDLE;
    ASSERT_EQ(Driver().C_GenerateKey(session_, &keyGen, generate, 5, &secret), CKR_OK);
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    Bytes wrapped(512);
    CK_ULONG wrappedLength = wrapped.size();
    ASSERT_EQ(Driver().WrapKey(session_, &rsa, publicKey, secret, wrapped.data(), &wrappedLength),
              CKR_OK);
    wrapped.resize(wrappedLength);
    EXPECT_EQ(wrapped.size(), own.modulus.size());

    const IssuerAndSerial id = IssuerAndSerialOf(own.certificateDer);
    CTokenCredential fresh;  // without a driver: it looks the token up itself
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
    CK_MECHANISM_TYPE unwrapMechanism = 0;
    CK_SESSION_HANDLE keySession = CK_INVALID_HANDLE;
    CPKCS11Driver* keyDriver = nullptr;
    ASSERT_EQ(fresh.GetPvtKeyObjectFromIssuerAndSerialNo(id.issuer, id.serial, privateKey,
                                                         unwrapMechanism, 2, keySession, keyDriver),
              CKR_OK);
    EXPECT_EQ(keyDriver, fresh.GetDriver());
    EXPECT_EQ(unwrapMechanism, CKM_RSA_PKCS);
    EXPECT_EQ(fresh.PromptName(), "");
    CK_ATTRIBUTE unwrapTemplate[] = {{CKA_CLASS, &secretClass, sizeof secretClass},
                                     {CKA_KEY_TYPE, &aes, sizeof aes},
                                     {CKA_DECRYPT, &yes, sizeof yes}};
    CK_OBJECT_HANDLE unwrapped = CK_INVALID_HANDLE;
    ASSERT_EQ(keyDriver->UnwrapKey(keySession, &rsa, privateKey, wrapped.data(), wrapped.size(),
                                   unwrapTemplate, 3, &unwrapped),
              CKR_OK);

    // Room for a block more than the input, as the token asks of every update.
    Bytes plain(16, 0x5A);
    Bytes sealed(32);
    CK_ULONG length = sealed.size();
    CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
    ASSERT_EQ(Driver().EncryptInit(session_, &ecb, secret), CKR_OK);
    ASSERT_EQ(Driver().EncryptUpdate(session_, plain.data(), 16, sealed.data(), &length), CKR_OK);
    Bytes opened(32);
    length = opened.size();
    ASSERT_EQ(keyDriver->DecryptInit(keySession, &ecb, unwrapped), CKR_OK);
    ASSERT_EQ(keyDriver->DecryptUpdate(keySession, sealed.data(), 16, opened.data(), &length),
              CKR_OK);
    opened.resize(length);
    EXPECT_EQ(opened, plain);
    EXPECT_EQ(keyDriver->C_CloseSession(keySession), CKR_OK);

    // Another serial number: no certificate, no session left open.
    Bytes otherSerial = id.serial;
    otherSerial.back() ^= 1;
    keySession = CK_INVALID_HANDLE;
    EXPECT_EQ(fresh.GetPvtKeyObjectFromIssuerAndSerialNo(id.issuer, otherSerial, privateKey,
                                                         unwrapMechanism, 2, keySession, keyDriver),
              qvt::token::kCredentialNotFound);
    EXPECT_EQ(keySession, CK_INVALID_HANDLE);
    EXPECT_EQ(privateKey, CK_INVALID_HANDLE);
}

TEST_F(TokenFixture, TheFirstDriverStays) {
    OpenToken();
    CPKCS11Driver* first = helper_->GetDriver();
    std::unique_ptr<CPKCS11Driver> second;
    ASSERT_EQ(list_->GetPKCS11DriverFromSlotName(kSoftTokenProviderName, 2, second), CKR_OK);
    helper_->SetDriver(std::move(second));
    EXPECT_EQ(helper_->GetDriver(), first);
    helper_->SetPromptName(nullptr);
    EXPECT_EQ(helper_->PromptName(), "");
}

}  // namespace
}  // namespace token::test
