// Signatures across the two provider families, as the facades mix them: what the token
// signing provider makes verifies with the CryptoAPI verification provider, and what the
// CryptoAPI signing provider makes verifies with the token verification provider, in every
// form (attached, detached, bare) and with and without signed attributes; and the token
// certificate utility names the signer of what the CryptoAPI signing provider made. The two
// verification providers answer alike where both handle a case: content that cannot be
// written whole, an inner content type other than the expected one, detached content that
// is empty, and signatures other writers make (a signer named by subject key identifier, an
// RSA-PSS signature). Both signing providers sign content in parts as they sign it joined,
// and both verification providers verify it in parts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "SigningFixture.h"
#include "TestCredentials.h"
#include "softtoken/cryptoki.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/TokenTestSupport.h"
#include "token/PKCS11DriverList.h"
#include "workbench/IVqSignParts.h"
#include "workbench/IVqVerifyParts.h"
#include "workbench/IVqWBUtil.h"

namespace workbench::test {
namespace {

using qvt::test::ReadFile;
using qvt::test::WriteFile;

constexpr char kSha1[] = "1.3.14.3.2.26";
constexpr char kData[] = "1.2.840.113549.1.7.1";
// A content type of the system's own: both signers sign attributes for it.
constexpr char kOwnContentType[] = "1.3.6.1.4.1.32473.0.1";
constexpr char kPassword[] = "secret";
// The token utility's selector of the signer's subject (the ASN.1 library's).
constexpr DWORD kSubjectName = 0xD04;
constexpr char kDigestedData[] = "1.2.840.113549.1.7.5";
// Content that cannot be written whole to its file (HRESULT_FROM_WIN32 of
// ERROR_CANT_ACCESS_FILE), and an inner content type other than the expected one
// (CRYPT_E_OID_FORMAT).
constexpr HRESULT kContentIo = static_cast<HRESULT>(0x80070780);
constexpr HRESULT kOidFormat = static_cast<HRESULT>(0x80091003);
// "Algorithm not supported." of the verification family.
constexpr HRESULT kAlgorithmNotSupported = static_cast<HRESULT>(0x8004b817);

// Both families registered in the test's system root, the software token listed.
class TwoFamilyTest : public SigningTest {
protected:
    void SetUp() override {
        SigningTest::SetUp();
        if (HasFatalFailure()) return;
        static qvt::test::RegistryTemplate registrations;
        registrations.Apply([] {
            ASSERT_EQ(Regsvr(ProviderServers()[6]), 0);  // KQSign
            ASSERT_EQ(Regsvr(ProviderServers()[7]), 0);  // KQVerf
        });
        qvt::test::RegisterVendors({qvt::test::SoftTokenVendor()});
    }
    void TearDown() override {
        tokenVerifier_.Reset();
        if (driver_ != nullptr && credentialHandle_ != CK_INVALID_HANDLE) {
            qvt::test::DestroyOnSoftToken(*driver_, {credentialHandle_});
        }
        driver_.reset();
        list_.reset();
        SigningTest::TearDown();
    }

    IVqVerify* TokenVerifier() {
        if (!tokenVerifier_) {
            EXPECT_EQ(CoCreateInstance(CLSID_KQVerify, nullptr, CLSCTX_INPROC_SERVER, IID_IVqVerify,
                                       tokenVerifier_.OutVoid()),
                      S_OK);
        }
        return tokenVerifier_.get();
    }

    // `data` signed by the CryptoAPI signing provider with the test signer, SHA-1, in the
    // form and inner type given, the signer's certificate included.
    void SignWithCryptoApi(Form form, const char* innerOid, Bytes& data, Bytes* signature) {
        KeyInfo key;
        FillKeyInfo(Signer().certDer, &key);
        ZUL_DATA_BLOB in{static_cast<DWORD>(data.size()), data.data()};
        ZUL_DATA_BLOB out{};
        SIGN_OPN_PARAMS params{&key.info,
                               kSha1,
                               innerOid,
                               form == Form::Detached,
                               form == Form::Bare,
                               ADD_USER_CERT,
                               nullptr,
                               &in,
                               nullptr,
                               &out};
        ASSERT_EQ(sign_->Sign(&params), S_OK);
        signature->assign(out.pbData, out.pbData + out.cbData);
        sign_->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out));
    }

    // An own credential on the software token with its password remembered.
    void AddOwnCredential() {
        credential_ = softtoken::test::MakeTestCredential(root_, kPassword, "cross");
        list_ = std::make_unique<qvt::token::CPKCS11DriverList>();
        ASSERT_EQ(
            list_->GetPKCS11DriverFromSlotName(kSoftTokenProviderName, kSoftTokenSlot, driver_),
            CKR_OK);
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        ASSERT_EQ(
            driver_->C_OpenSession(kSoftTokenSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &session),
            CKR_OK);
        EXPECT_EQ(qvt::test::ImportTemporary(*driver_, session, credential_.file, kPassword,
                                             CKC_QVT_OWN_CREDENTIAL, &credentialHandle_),
                  CKR_OK);
        driver_->C_CloseSession(session);
    }

    softtoken::test::TestCredential credential_;
    CK_OBJECT_HANDLE credentialHandle_ = CK_INVALID_HANDLE;
    std::unique_ptr<qvt::token::CPKCS11DriverList> list_;
    std::unique_ptr<qvt::token::CPKCS11Driver> driver_;
    qvt::com::ComPtr<IVqVerify> tokenVerifier_;
};

struct CrossCase {
    const char* name;
    Form form;
    const char* innerOid;
};

class CrossFamilyTest : public TwoFamilyTest, public ::testing::WithParamInterface<CrossCase> {};

TEST_P(CrossFamilyTest, TheCryptoApiVerifierChecksWhatTheTokenSigned) {
    const CrossCase& c = GetParam();
    AddOwnCredential();
    qvt::com::ComPtr<IVqSign> tokenSigner;
    ASSERT_EQ(CoCreateInstance(CLSID_KQSign, nullptr, CLSCTX_INPROC_SERVER, IID_IVqSign,
                               tokenSigner.OutVoid()),
              S_OK);
    CSPINFO provider{const_cast<LPSTR>(kSoftTokenProviderName), 2};
    KEYINFO_ARR keys{};
    ASSERT_EQ(tokenSigner->EnumCSPKeys(&provider, &keys), S_OK);
    ASSERT_EQ(keys.nKeys, 1u);
    Bytes data = Pattern(5000);
    ZUL_DATA_BLOB in{static_cast<DWORD>(data.size()), data.data()};
    ZUL_DATA_BLOB out{};
    SIGN_OPN_PARAMS params{&keys.pKeys[0],
                           kSha1,
                           c.innerOid,
                           c.form == Form::Detached,
                           c.form == Form::Bare,
                           ADD_USER_CERT,
                           nullptr,
                           &in,
                           nullptr,
                           &out};
    ASSERT_EQ(tokenSigner->Sign(&params), S_OK);
    const Bytes signature(out.pbData, out.pbData + out.cbData);
    tokenSigner->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out));
    tokenSigner->VqSignFree(eKeyInfoArr, reinterpret_cast<LPSTR>(&keys));

    Bytes content;
    VerifyCall call;
    call.form = c.form;
    call.innerOid = c.innerOid;
    call.signature = &signature;
    call.data = c.form == Form::Detached ? &data : nullptr;
    call.content = &content;
    EXPECT_EQ(Verify(call), S_OK);
    EXPECT_TRUE(content == (c.form == Form::Detached ? Bytes() : data));
}

TEST_P(CrossFamilyTest, TheTokenVerifierChecksWhatCryptoApiSigned) {
    const CrossCase& c = GetParam();
    Bytes data = Pattern(5000);
    Bytes signature;
    ASSERT_NO_FATAL_FAILURE(SignWithCryptoApi(c.form, c.innerOid, data, &signature));

    IVqVerify* tokenVerifier = TokenVerifier();
    ASSERT_NE(tokenVerifier, nullptr);
    ZUL_DATA_BLOB signatureBlob{static_cast<DWORD>(signature.size()), signature.data()};
    ZUL_DATA_BLOB detached{static_cast<DWORD>(data.size()), data.data()};
    ZUL_DATA_BLOB content{};
    VERF_OPN_PARAMS verify{};
    verify.pDataToVerify = c.form == Form::Detached ? &detached : nullptr;
    verify.pSignatureBlob = &signatureBlob;
    verify.bBare = c.form == Form::Bare;
    verify.lpszInnerOID = c.innerOid;
    verify.pOutData = &content;
    EXPECT_EQ(tokenVerifier->Verify(&verify), S_OK);
    EXPECT_TRUE(Bytes(content.pbData, content.pbData + content.cbData) ==
                (c.form == Form::Detached ? Bytes() : data));
    tokenVerifier->VqVerfFree(eZULDataBlob, reinterpret_cast<LPSTR>(&content));
}

TEST_P(CrossFamilyTest, TheTokenUtilityNamesTheSignerOfWhatCryptoApiSigned) {
    const CrossCase& c = GetParam();
    ASSERT_EQ(Regsvr(ProviderServers()[5]), 0);  // KQWBUtil
    Bytes data = Pattern(100);
    Bytes signature;
    ASSERT_NO_FATAL_FAILURE(SignWithCryptoApi(c.form, c.innerOid, data, &signature));

    qvt::com::ComPtr<IVqWBUtil> utility;
    ASSERT_EQ(CoCreateInstance(CLSID_KQWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                               utility.OutVoid()),
              S_OK);
    // The utility reads signatures inside their ContentInfo only.
    const HRESULT expected = c.form == Form::Bare ? static_cast<HRESULT>(0x83ff0408) : S_OK;
    ZUL_DATA_BLOB signatureBlob{static_cast<DWORD>(signature.size()), signature.data()};
    ZUL_DATA_BLOB certificate{};
    EXPECT_EQ(utility->GetSignerCertFromSignature(&signatureBlob, nullptr, 0, &certificate),
              expected);
    EXPECT_TRUE(Bytes(certificate.pbData, certificate.pbData + certificate.cbData) ==
                (expected == S_OK ? Signer().certDer : Bytes()));
    utility->VqWBUtilFree(eZULDataBlob, reinterpret_cast<LPSTR>(&certificate));
    LPSTR name = nullptr;
    EXPECT_EQ(
        utility->GetSignerCertInfoFromSignature(&signatureBlob, nullptr, 0, kSubjectName, &name),
        expected);
    if (expected == S_OK) {
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(name), "Signer");
    }
    utility->VqWBUtilFree(eASNEncodedCert, name);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CrossFamilyTest,
    ::testing::Values(CrossCase{"Attached", Form::Attached, kData},
                      CrossCase{"Detached", Form::Detached, kData},
                      CrossCase{"Bare", Form::Bare, kData},
                      CrossCase{"AttributesAttached", Form::Attached, kOwnContentType},
                      CrossCase{"AttributesDetached", Form::Detached, kOwnContentType},
                      CrossCase{"AttributesBare", Form::Bare, kOwnContentType}),
    [](const ::testing::TestParamInfo<CrossCase>& info) { return std::string(info.param.name); });

// ---- Both verification providers alike --------------------------------------------------------

enum class Family { CryptoApi, Token };

class BothVerifiersTest : public TwoFamilyTest, public ::testing::WithParamInterface<Family> {
protected:
    IVqVerify* Verifier() {
        return GetParam() == Family::CryptoApi ? verify_.get() : TokenVerifier();
    }
};

// Content that cannot be written whole (its folder missing, or the process's file size limit
// reached half way) fails the call; an output file that was there stays as it was, and no
// partial or temporary file is left beside it or in the user's temporary folder.
TEST_P(BothVerifiersTest, ContentThatCannotBeWrittenWholeLeavesTheOldOutput) {
    Bytes data = Pattern(50000);
    Bytes signature;
    ASSERT_NO_FATAL_FAILURE(SignWithCryptoApi(Form::Attached, kData, data, &signature));
    WriteFile(File("data.p7s"), signature);
    const fs::path temporary = TemporaryFolder();
    VerifyCall call;
    call.verifier = Verifier();
    call.signatureFile = File("data.p7s").string();

    call.outFile = File("missing/content.out").string();
    EXPECT_EQ(Verify(call), kContentIo);
    EXPECT_FALSE(fs::exists(File("missing")));

    call.outFile = File("content.out").string();
    WriteFile(File("content.out"), std::string_view("the old content"));
    const auto rootBefore = Entries(root_);
    const auto temporaryBefore = Entries(temporary);
    EXPECT_EQ(WithFileSizeLimit(data.size() / 2, [&] { return Verify(call); }), kContentIo);
    EXPECT_TRUE(qvt::test::ReadText(File("content.out")) == "the old content");
    EXPECT_EQ(Entries(root_), rootBefore);
    EXPECT_EQ(Entries(temporary), temporaryBefore);

    EXPECT_EQ(Verify(call), S_OK);
    EXPECT_TRUE(ReadFile(File("content.out")) == data);
}

// The inner content type must be the one the caller expects, when it names one: another
// fails though the signature is valid, and then no content is handed out, into memory or a
// file.
TEST_P(BothVerifiersTest, AnInnerContentTypeOtherThanTheExpectedOneIsRefused) {
    struct Case {
        const char* signedType;
        const char* expectedType;
        HRESULT result;
    };
    for (const Case& c :
         {Case{kData, nullptr, S_OK}, Case{kData, kData, S_OK},
          Case{kData, kDigestedData, kOidFormat}, Case{kOwnContentType, kOwnContentType, S_OK},
          Case{kOwnContentType, kData, kOidFormat}}) {
        SCOPED_TRACE(std::string(c.signedType) + " expecting " +
                     (c.expectedType != nullptr ? c.expectedType : "none"));
        Bytes data = Pattern(3000);
        Bytes signature;
        ASSERT_NO_FATAL_FAILURE(SignWithCryptoApi(Form::Attached, c.signedType, data, &signature));
        Bytes content;
        VerifyCall memory;
        memory.verifier = Verifier();
        memory.innerOid = c.expectedType;
        memory.signature = &signature;
        memory.content = &content;
        EXPECT_EQ(Verify(memory), c.result);
        EXPECT_TRUE(content == (c.result == S_OK ? data : Bytes()));

        fs::remove(File("content.out"));
        VerifyCall files = memory;
        files.content = nullptr;
        files.outFile = File("content.out").string();
        EXPECT_EQ(Verify(files), c.result);
        EXPECT_EQ(fs::exists(File("content.out")), c.result == S_OK);
    }
}

// A detached signature over empty content verifies against no bytes given in memory (a null
// pointer with a size of zero) and against an empty file, with and without signed
// attributes.
TEST_P(BothVerifiersTest, ADetachedSignatureOverEmptyContentVerifies) {
    WriteFile(File("empty.bin"), Bytes());
    for (const bool attributes : {true, false}) {
        SCOPED_TRACE(attributes ? "signed attributes" : "no signed attributes");
        std::vector<std::string> arguments = {"cms",
                                              "-sign",
                                              "-binary",
                                              "-md",
                                              "sha1",
                                              "-in",
                                              File("empty.bin").string(),
                                              "-signer",
                                              Signer().certPem.string(),
                                              "-inkey",
                                              Signer().keyPem.string(),
                                              "-outform",
                                              "DER",
                                              "-out",
                                              File("empty.p7s").string()};
        if (!attributes) arguments.push_back("-noattr");
        const auto signedByOpenssl = Openssl(arguments);
        ASSERT_EQ(signedByOpenssl.exitCode, 0) << signedByOpenssl.errors;
        Bytes signature = ReadFile(File("empty.p7s"));

        ZUL_DATA_BLOB signatureBlob{static_cast<DWORD>(signature.size()), signature.data()};
        ZUL_DATA_BLOB none{0, nullptr};
        VERF_OPN_PARAMS params{};
        params.pSignatureBlob = &signatureBlob;
        params.pDataToVerify = &none;
        EXPECT_EQ(Verifier()->Verify(&params), S_OK) << "no bytes in memory";

        VerifyCall file;
        file.verifier = Verifier();
        file.form = Form::Detached;
        file.signature = &signature;
        file.dataFile = File("empty.bin").string();
        EXPECT_EQ(Verify(file), S_OK) << "an empty file";
    }

    // No bytes in memory beside a data file (as policy enforcement passes a record's data) do
    // not replace the file.
    Bytes data = Pattern(3000);
    WriteFile(File("data.bin"), data);
    Bytes signature;
    ASSERT_NO_FATAL_FAILURE(SignWithCryptoApi(Form::Detached, kOwnContentType, data, &signature));
    ZUL_DATA_BLOB signatureBlob{static_cast<DWORD>(signature.size()), signature.data()};
    ZUL_DATA_BLOB none{0, nullptr};
    const std::string dataFile = File("data.bin").string();
    VERF_OPN_PARAMS params{};
    params.lpszInDataFilename = dataFile.c_str();
    params.pDataToVerify = &none;
    params.pSignatureBlob = &signatureBlob;
    EXPECT_EQ(Verifier()->Verify(&params), S_OK) << "no bytes in memory beside a file";
}

INSTANTIATE_TEST_SUITE_P(Families, BothVerifiersTest,
                         ::testing::Values(Family::CryptoApi, Family::Token),
                         [](const ::testing::TestParamInfo<Family>& info) {
                             return std::string(info.param == Family::CryptoApi ? "CryptoApi"
                                                                                : "Token");
                         });

// ---- Signatures other writers make -------------------------------------------------------------

// What `openssl cms -sign` makes with the options given, verified by both families: a signer
// named by subject key identifier is found (in the message, or as the caller's certificate;
// RFC 5652 §5.3), and a signature algorithm other than RSA PKCS #1 v1.5 is an algorithm not
// supported, not an invalid signature.
struct ForeignSignature {
    const char* name;
    std::vector<std::string> options;
    bool callerHasCertificate;
    HRESULT expected;
};

std::vector<ForeignSignature> ForeignSignatures() {
    return {
        {"SignerByKeyIdentifier", {"-keyid"}, false, S_OK},
        {"SignerByKeyIdentifierNoAttributes", {"-keyid", "-noattr"}, false, S_OK},
        {"SignerByKeyIdentifierCertificateFromTheCaller", {"-keyid", "-nocerts"}, true, S_OK},
        {"RsaPss", {"-keyopt", "rsa_padding_mode:pss"}, false, kAlgorithmNotSupported},
        {"RsaPssNoAttributes",
         {"-noattr", "-keyopt", "rsa_padding_mode:pss"},
         false,
         kAlgorithmNotSupported},
    };
}

class ForeignSignatureTest
    : public TwoFamilyTest,
      public ::testing::WithParamInterface<std::tuple<ForeignSignature, Family>> {};

TEST_P(ForeignSignatureTest, BothFamiliesAnswerAlike) {
    const ForeignSignature& c = std::get<0>(GetParam());
    const Bytes data = Pattern(3000);
    WriteFile(File("data.bin"), data);
    std::vector<std::string> arguments = {"cms",      "-sign",
                                          "-binary",  "-nodetach",
                                          "-md",      "sha1",
                                          "-in",      File("data.bin").string(),
                                          "-signer",  Signer().certPem.string(),
                                          "-inkey",   Signer().keyPem.string(),
                                          "-outform", "DER",
                                          "-out",     File("data.p7s").string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const auto signedByOpenssl = Openssl(arguments);
    ASSERT_EQ(signedByOpenssl.exitCode, 0) << signedByOpenssl.errors;
    const Bytes signature = ReadFile(File("data.p7s"));

    Bytes content;
    VerifyCall call;
    call.verifier = std::get<1>(GetParam()) == Family::CryptoApi ? verify_.get() : TokenVerifier();
    call.signature = &signature;
    call.signerCertificate = c.callerHasCertificate ? &Signer().certDer : nullptr;
    call.content = &content;
    EXPECT_EQ(Verify(call), c.expected);
    EXPECT_TRUE(content == (c.expected == S_OK ? data : Bytes()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignSignatureTest,
    ::testing::Combine(::testing::ValuesIn(ForeignSignatures()),
                       ::testing::Values(Family::CryptoApi, Family::Token)),
    [](const ::testing::TestParamInfo<std::tuple<ForeignSignature, Family>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == Family::CryptoApi ? "_CryptoApi" : "_Token");
    });

// ---- The signer's key usage ------------------------------------------------------------------

// A signature that verifies counts only when its signer's certificate may sign: a key usage,
// when the certificate has one, that allows digitalSignature or nonRepudiation, and an extended
// key usage, when it has one, that names document signing. openssl signs with the test
// signer's key under a certificate of each kind; both families verify, with and without signed
// attributes, and hand out no content for a signer who may not sign.
constexpr HRESULT kSignerNotAllowed = static_cast<HRESULT>(0x8004b82b);

struct SignerUsage {
    const char* name;
    std::vector<std::string> extensions;  // -addext values
    HRESULT expected;
};

std::vector<SignerUsage> SignerUsages() {
    return {
        {"NoExtensions", {}, S_OK},
        {"DigitalSignature", {"keyUsage=critical,digitalSignature"}, S_OK},
        {"NonRepudiation", {"keyUsage=critical,nonRepudiation"}, S_OK},
        {"KeyEnciphermentOnly", {"keyUsage=critical,keyEncipherment"}, kSignerNotAllowed},
        {"AuthorityKey",
         {"basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign"},
         kSignerNotAllowed},
        {"ServerAuthOnly",
         {"keyUsage=digitalSignature", "extendedKeyUsage=serverAuth"},
         kSignerNotAllowed},
        {"EmailProtection",
         {"keyUsage=digitalSignature", "extendedKeyUsage=emailProtection"},
         S_OK},
        {"DocumentSigning", {"extendedKeyUsage=1.3.6.1.5.5.7.3.36"}, S_OK},
        {"AnyExtendedKeyUsage", {"extendedKeyUsage=serverAuth,anyExtendedKeyUsage"}, S_OK},
        {"CodeSigningOnly", {"extendedKeyUsage=codeSigning"}, kSignerNotAllowed},
    };
}

class SignerUsageTest
    : public TwoFamilyTest,
      public ::testing::WithParamInterface<std::tuple<SignerUsage, Family, bool>> {};

TEST_P(SignerUsageTest, OnlyASignerWhoMaySignMakesAValidSignature) {
    const SignerUsage& c = std::get<0>(GetParam());
    const bool attributes = std::get<2>(GetParam());
    std::vector<std::string> request = {
        "req",   "-x509", "-key",  Signer().keyPem.string(), "-out", File("signer.pem").string(),
        "-days", "30",    "-subj", "/CN=Usage Signer"};
    for (const std::string& extension : c.extensions) {
        request.insert(request.end(), {"-addext", extension});
    }
    const auto made = Openssl(request);
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    const Bytes data = Pattern(2000);
    WriteFile(File("data.bin"), data);
    std::vector<std::string> arguments = {"cms",      "-sign",
                                          "-binary",  "-nodetach",
                                          "-md",      "sha1",
                                          "-in",      File("data.bin").string(),
                                          "-signer",  File("signer.pem").string(),
                                          "-inkey",   Signer().keyPem.string(),
                                          "-outform", "DER",
                                          "-out",     File("data.p7s").string()};
    if (!attributes) arguments.push_back("-noattr");
    const auto signedByOpenssl = Openssl(arguments);
    ASSERT_EQ(signedByOpenssl.exitCode, 0) << signedByOpenssl.errors;
    const Bytes signature = ReadFile(File("data.p7s"));

    Bytes content;
    VerifyCall call;
    call.verifier = std::get<1>(GetParam()) == Family::CryptoApi ? verify_.get() : TokenVerifier();
    call.signature = &signature;
    call.content = &content;
    EXPECT_EQ(Verify(call), c.expected);
    EXPECT_TRUE(content == (c.expected == S_OK ? data : Bytes()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignerUsageTest,
    ::testing::Combine(::testing::ValuesIn(SignerUsages()),
                       ::testing::Values(Family::CryptoApi, Family::Token), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<SignerUsage, Family, bool>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == Family::CryptoApi ? "_CryptoApi" : "_Token") +
               (std::get<2>(info.param) ? "" : "_NoAttributes");
    });

// ---- Content in parts ------------------------------------------------------------------------

// Both signing providers' parts entry (IVqSignParts), with the signer of each family.
class PartsTest : public TwoFamilyTest, public ::testing::WithParamInterface<Family> {
protected:
    void SetUp() override {
        TwoFamilyTest::SetUp();
        if (HasFatalFailure()) return;
        const bool token = GetParam() == Family::Token;
        if (token) {
            ASSERT_NO_FATAL_FAILURE(AddOwnCredential());
        }
        ASSERT_EQ(CoCreateInstance(token ? CLSID_KQSign : CLSID_VqSign, nullptr,
                                   CLSCTX_INPROC_SERVER, IID_IVqSign, signer_.OutVoid()),
                  S_OK);
        ASSERT_EQ(signer_.QueryInterface(IID_IVqSignParts, parts_), S_OK);
        if (token) {
            CSPINFO provider{const_cast<LPSTR>(kSoftTokenProviderName), 2};
            ASSERT_EQ(signer_->EnumCSPKeys(&provider, &keys_), S_OK);
            ASSERT_EQ(keys_.nKeys, 1u);
        } else {
            FillKeyInfo(Signer().certDer, &capiKey_);
        }
    }
    void TearDown() override {
        if (keys_.pKeys != nullptr) {
            signer_->VqSignFree(eKeyInfoArr, reinterpret_cast<LPSTR>(&keys_));
        }
        parts_.Reset();
        signer_.Reset();
        TwoFamilyTest::TearDown();
    }

    // A detached SHA-1 signature with the signer's certificate, into `out`.
    SIGN_OPN_PARAMS Params(const char* innerOid, ZUL_DATA_BLOB* out) {
        _KEYINFO* key = GetParam() == Family::Token ? &keys_.pKeys[0] : &capiKey_.info;
        return SIGN_OPN_PARAMS{key,           kSha1,   innerOid, TRUE,    FALSE,
                               ADD_USER_CERT, nullptr, nullptr,  nullptr, out};
    }
    // The output's bytes, given back to the provider.
    Bytes Take(ZUL_DATA_BLOB& out) {
        Bytes bytes(out.pbData, out.pbData + out.cbData);
        signer_->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out));
        return bytes;
    }

    qvt::com::ComPtr<IVqSign> signer_;
    qvt::com::ComPtr<IVqSignParts> parts_;
    KEYINFO_ARR keys_{};
    KeyInfo capiKey_;
};

// Bytes, a file larger than a read of either provider's, no bytes and bytes again are signed
// as Sign signs one file holding them joined, byte for byte (the RSA signatures of both are
// deterministic), with and without signed attributes; openssl verifies it over the joined
// content.
TEST_P(PartsTest, SignsAsSignSignsTheJoinedFile) {
    const Bytes head = Pattern(300), middle = Pattern(300000), tail = Pattern(77);
    Bytes joined = head;
    joined.insert(joined.end(), middle.begin(), middle.end());
    joined.insert(joined.end(), tail.begin(), tail.end());
    WriteFile(File("middle.bin"), middle);
    WriteFile(File("joined.bin"), joined);
    const std::string middleFile = File("middle.bin").string();
    const std::string joinedFile = File("joined.bin").string();
    const CONTENT_PART parts[] = {
        {nullptr, head.data(), static_cast<DWORD>(head.size())},
        {middleFile.c_str(), nullptr, static_cast<DWORD>(middle.size())},
        {nullptr, nullptr, 0},
        {nullptr, tail.data(), static_cast<DWORD>(tail.size())},
    };
    for (const char* innerOid : {kData, kOwnContentType}) {
        SCOPED_TRACE(innerOid);
        ZUL_DATA_BLOB out{};
        SIGN_OPN_PARAMS params = Params(innerOid, &out);
        ASSERT_EQ(parts_->SignParts(&params, parts, 4), S_OK);
        const Bytes signature = Take(out);

        params = Params(innerOid, &out);
        params.lpszInFilename = joinedFile.c_str();
        ASSERT_EQ(signer_->Sign(&params), S_OK);
        EXPECT_TRUE(signature == Take(out)) << "not the signature of the joined file";
        ExpectOpensslVerifies(signature, Form::Detached, joined);
    }
}

// What cannot be signed as the caller framed it is refused, with no output: a file that
// holds more than its part names, a missing file, a request for the content in the
// signature and an input of the request's own beside the parts.
TEST_P(PartsTest, RefusesWhatCannotBeSignedAsFramed) {
    constexpr HRESULT kInvalidParameter = static_cast<HRESULT>(0x8004b006);
    constexpr HRESULT kInputFile = static_cast<HRESULT>(0x8004b010);
    constexpr HRESULT kBadInput = static_cast<HRESULT>(0x8004b011);
    const Bytes data = Pattern(1000);
    WriteFile(File("data.bin"), data);
    const std::string dataFile = File("data.bin").string();
    const std::string missing = File("missing.bin").string();
    ZUL_DATA_BLOB own{static_cast<DWORD>(data.size()), const_cast<BYTE*>(data.data())};
    const struct {
        const char* name;
        const char* file;
        DWORD named;
        BOOL detached;
        ZUL_DATA_BLOB* input;
        HRESULT capi, token;
    } kCases[] = {
        {"FileLongerThanNamed", dataFile.c_str(), 999, TRUE, nullptr, kBadInput, kInputFile},
        {"MissingFile", missing.c_str(), 1000, TRUE, nullptr, kInputFile, kInputFile},
        {"Attached", dataFile.c_str(), 1000, FALSE, nullptr, kInvalidParameter, kInvalidParameter},
        {"InputOfItsOwn", dataFile.c_str(), 1000, TRUE, &own, kInvalidParameter, kInvalidParameter},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const CONTENT_PART part{c.file, nullptr, c.named};
        ZUL_DATA_BLOB out{};
        SIGN_OPN_PARAMS params = Params(kData, &out);
        params.bDetached = c.detached;
        params.pDataToSign = c.input;
        EXPECT_EQ(parts_->SignParts(&params, &part, 1),
                  GetParam() == Family::Token ? c.token : c.capi);
        EXPECT_EQ(out.pbData, nullptr);
    }
}

// What either family signed in parts verifies in parts with both verification providers
// (IVqVerifyParts), with and without signed attributes; a changed byte of a part in memory is
// an invalid signature, a file of another size than its part names is refused before
// anything is verified, and a request for content a detached signature does not carry is an
// invalid parameter.
TEST_P(PartsTest, BothVerifiersCheckWhatWasSignedInParts) {
    constexpr HRESULT kInvalidParameter = static_cast<HRESULT>(0x8004b801);
    constexpr HRESULT kInputFile = static_cast<HRESULT>(0x8004b812);
    constexpr HRESULT kBadSignature = static_cast<HRESULT>(0x8004b824);
    Bytes head = Pattern(41), tail = Pattern(300);
    const Bytes middle = Pattern(300000);
    WriteFile(File("middle.bin"), middle);
    const std::string middleFile = File("middle.bin").string();
    // The middle part again, as a range inside a larger file.
    Bytes around = Pattern(11);
    around.insert(around.end(), middle.begin(), middle.end());
    around.insert(around.end(), 5, 0xEE);
    WriteFile(File("around.bin"), around);
    const std::string aroundFile = File("around.bin").string();
    const CONTENT_PART parts[] = {
        {nullptr, head.data(), static_cast<DWORD>(head.size())},
        {middleFile.c_str(), nullptr, static_cast<DWORD>(middle.size())},
        {nullptr, tail.data(), static_cast<DWORD>(tail.size())},
    };
    for (const char* innerOid : {kData, kOwnContentType}) {
        ZUL_DATA_BLOB out{};
        SIGN_OPN_PARAMS signing = Params(innerOid, &out);
        ASSERT_EQ(parts_->SignParts(&signing, parts, 3), S_OK);
        Bytes signature = Take(out);
        for (const Family verifierFamily : {Family::CryptoApi, Family::Token}) {
            SCOPED_TRACE(std::string(innerOid) +
                         (verifierFamily == Family::Token ? " token" : " CryptoAPI"));
            IVqVerify* verifier = verifierFamily == Family::Token ? TokenVerifier() : verify_.get();
            qvt::com::ComPtr<IVqVerifyParts> verifyParts;
            ASSERT_EQ(verifier->QueryInterface(IID_IVqVerifyParts, verifyParts.OutVoid()), S_OK);
            ZUL_DATA_BLOB signatureBlob{static_cast<DWORD>(signature.size()), signature.data()};
            VERF_OPN_PARAMS params{};
            params.pSignatureBlob = &signatureBlob;
            EXPECT_EQ(verifyParts->VerifyParts(&params, parts, 3), S_OK);

            // Content that does not match is an invalid signature in both families, whether
            // the signature or the message-digest attribute finds it.
            tail[7] ^= 1;
            EXPECT_EQ(verifyParts->VerifyParts(&params, parts, 3), kBadSignature);
            tail[7] ^= 1;

            CONTENT_PART resized[3] = {parts[0], parts[1], parts[2]};
            resized[1].cbData -= 1;
            EXPECT_EQ(verifyParts->VerifyParts(&params, resized, 3), kInputFile);

            // A range of a file: its bytes, wherever they lie; the file must hold them all.
            CONTENT_PART ranged[3] = {
                parts[0], {aroundFile.c_str(), nullptr, parts[1].cbData, 11}, parts[2]};
            EXPECT_EQ(verifyParts->VerifyParts(&params, ranged, 3), S_OK);
            ranged[1].qwOffset = 10;
            EXPECT_EQ(verifyParts->VerifyParts(&params, ranged, 3), kBadSignature);
            ranged[1].qwOffset = 17;
            EXPECT_EQ(verifyParts->VerifyParts(&params, ranged, 3), kInputFile);

            ZUL_DATA_BLOB content{};
            params.pOutData = &content;
            EXPECT_EQ(verifyParts->VerifyParts(&params, parts, 3), kInvalidParameter);
            EXPECT_EQ(content.pbData, nullptr);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Families, PartsTest, ::testing::Values(Family::CryptoApi, Family::Token),
                         [](const ::testing::TestParamInfo<Family>& info) {
                             return std::string(info.param == Family::CryptoApi ? "CryptoApi"
                                                                                : "Token");
                         });

}  // namespace
}  // namespace workbench::test
