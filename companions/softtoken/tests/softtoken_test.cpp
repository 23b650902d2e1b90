// What only the software token does: its one slot, its departures from the standard that
// the token providers rely on, and the tools that talk to it.
#include <dlfcn.h>

#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "ConformanceFixture.h"
#include "TestCredentials.h"
#include "testing/Bytes.h"
#include "testing/Files.h"
#include "testing/Tool.h"

namespace softtoken::test {
namespace {

class SoftTokenTest : public ConformanceTest {
protected:
    // Creates a credential object as the token utility imports one: the name and the
    // password with their terminating zeros, the kind and the one-byte temporary flag.
    CK_RV Import(const std::filesystem::path& file, const std::string& password, bool temporary,
                 CK_OBJECT_HANDLE& handle, CK_ULONG kind = CKC_QVT_OWN_CREDENTIAL) {
        CK_ULONG cls = CKO_QVT_CREDENTIAL;
        std::string name = file.string();
        std::string pass = password;
        CK_BYTE flag = temporary ? 1 : 0;
        CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &cls, sizeof cls},
                                     {CKA_QVT_NAME, name.data(), name.size() + 1},
                                     {CKA_QVT_PASSWORD, pass.data(), pass.size() + 1},
                                     {CKA_CERTIFICATE_TYPE, &kind, sizeof kind},
                                     {CKA_QVT_TEMPORARY, &flag, 1}};
        return F()->C_CreateObject(session_, attributes, 5, &handle);
    }

    // The private key of a credential, searched as the signing provider searches it.
    CK_RV FindKey(const Bytes& certificate, const std::string& password, CK_ULONG& count,
                  CK_OBJECT_HANDLE& key) {
        CK_ULONG cls = CKO_PRIVATE_KEY, type = CKK_RSA;
        Bytes cert = certificate;
        std::string pass = password;
        CK_ATTRIBUTE search[] = {{CKA_CLASS, &cls, sizeof cls},
                                 {CKA_KEY_TYPE, &type, sizeof type},
                                 {CKA_QVT_CERTIFICATE, cert.data(), cert.size()},
                                 {CKA_QVT_PASSWORD, pass.data(), pass.size()}};
        count = 0;
        const CK_RV rv = F()->C_FindObjectsInit(session_, search, 4);
        if (rv != CKR_OK) return rv;
        F()->C_FindObjects(session_, &key, 1, &count);
        return F()->C_FindObjectsFinal(session_);
    }

    // What the probe program prints about the token, from a process of its own.
    std::string Probe(const std::vector<std::string>& password = {}) {
        std::vector<std::string> argv{SOFTTOKEN_PROBE, GetParam().path};
        argv.insert(argv.end(), password.begin(), password.end());
        const auto result = qvt::test::RunTool(argv);
        EXPECT_EQ(result.exitCode, 0) << qvt::test::Describe(argv, result);
        return result.output;
    }

    qvt::test::TempDir folder_;
};

TEST_P(SoftTokenTest, AnswersOnSlotTwoUnderTheProviderName) {
    CK_SLOT_ID slots[4];
    CK_ULONG count = 4;
    ASSERT_EQ(F()->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(slots[0], 2u);
    CK_SLOT_INFO info{};
    ASSERT_EQ(F()->C_GetSlotInfo(2, &info), CKR_OK);
    const std::string description(reinterpret_cast<const char*>(info.slotDescription),
                                  sizeof info.slotDescription);
    EXPECT_EQ(description.substr(0, description.find_last_not_of(' ') + 1), kSoftTokenProviderName);
    CK_TOKEN_INFO token{};
    ASSERT_EQ(F()->C_GetTokenInfo(2, &token), CKR_OK);
    EXPECT_EQ(token.flags & CKF_LOGIN_REQUIRED, 0u);
    EXPECT_EQ(F()->C_GetTokenInfo(0, &token), CKR_SLOT_ID_INVALID);
}

TEST_P(SoftTokenTest, ReadOnlySerialSessionsMakeSessionObjectsButNoTokenObjects) {
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(F()->C_OpenSession(2, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE data[] = {{CKA_CLASS, &cls, sizeof cls}};
    CK_OBJECT_HANDLE object = 0;
    EXPECT_EQ(F()->C_CreateObject(session, data, 1, &object), CKR_OK);
    CK_ATTRIBUTE onToken[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_TOKEN, &yes, 1}};
    EXPECT_EQ(F()->C_CreateObject(session, onToken, 2, &object), CKR_TEMPLATE_INCONSISTENT);
    // The class as four bytes, as the system's callers pass it.
    uint32_t shortClass = CKO_DATA;
    CK_ATTRIBUTE fourBytes[] = {{CKA_CLASS, &shortClass, sizeof shortClass}};
    EXPECT_EQ(F()->C_CreateObject(session, fourBytes, 1, &object), CKR_OK);
    EXPECT_EQ(Attribute(object, CKA_CLASS).size(), sizeof(CK_OBJECT_CLASS));
}

TEST_P(SoftTokenTest, LengthQueriesAnswerBufferTooSmallAndKeepTheOperation) {
    CK_MECHANISM sha1{CKM_SHA_1, nullptr, 0};
    CK_BYTE data[] = {'a', 'b', 'c'};
    ASSERT_EQ(F()->C_DigestInit(session_, &sha1), CKR_OK);
    CK_ULONG length = 0;
    ASSERT_EQ(F()->C_Digest(session_, data, 3, nullptr, &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 20u);
    Bytes out(length);
    ASSERT_EQ(F()->C_Digest(session_, data, 3, out.data(), &length), CKR_OK);
    EXPECT_EQ(out, qvt::test::Hex("a9993e364706816aba3e25717850c26c9cd0d89d"));

    ASSERT_EQ(F()->C_DigestInit(session_, &sha1), CKR_OK);
    ASSERT_EQ(F()->C_DigestUpdate(session_, data, 3), CKR_OK);
    length = 3;
    ASSERT_EQ(F()->C_DigestFinal(session_, out.data(), &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 20u);
    ASSERT_EQ(F()->C_DigestFinal(session_, out.data(), &length), CKR_OK);
    EXPECT_EQ(out, qvt::test::Hex("a9993e364706816aba3e25717850c26c9cd0d89d"));
}

TEST_P(SoftTokenTest, ExportsOnlyThePkcs11EntryPoints) {
    void* library = dlopen(GetParam().path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    EXPECT_NE(dlsym(library, "C_GetFunctionList"), nullptr);
    EXPECT_EQ(dlsym(library, "LogMessage"), nullptr);
    dlclose(library);
}

TEST_P(SoftTokenTest, Pkcs11ToolListsSlotTwoAndTheMechanisms) {
    const std::vector<std::string> argv{"pkcs11-tool", "--module", GetParam().path, "-L", "-M"};
    std::optional<qvt::test::ScopedEnv> preload, options;
    if (std::string_view(SANITIZER_PRELOAD).size() > 0) {
        preload.emplace("LD_PRELOAD", SANITIZER_PRELOAD);
        options.emplace("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0");
    }
    const auto result = qvt::test::RunTool(argv);
    if (result.exitCode == -1) {
        GTEST_SKIP() << "pkcs11-tool is not installed";
    }
    ASSERT_EQ(result.exitCode, 0) << qvt::test::Describe(argv, result);
    EXPECT_NE(result.output.find("(0x2): Quenda Stand Alone Cryptographic Provider"),
              std::string::npos)
        << result.output;
    for (const char* name :
         {"MD2, digest", "MD5, digest", "SHA-1, digest",
          "RSA-PKCS, keySize={512,16384}, encrypt, decrypt, sign, verify, wrap, unwrap",
          "SHA1-RSA-PKCS, keySize={512,16384}, sign, verify"}) {
        EXPECT_NE(result.output.find(name), std::string::npos) << name << "\n" << result.output;
    }
}

TEST_P(SoftTokenTest, CredentialOpensWithItsPasswordAndPresentsCertificateAndKey) {
    const TestCredential c = MakeTestCredential(folder_.Path(), "secret");
    CK_OBJECT_HANDLE credential = 0;
    ASSERT_EQ(Import(c.file, "secret", true, credential), CKR_OK);
    EXPECT_EQ(Attribute(credential, CKA_QVT_CERTIFICATE), c.certificateDer);
    EXPECT_EQ(Attribute(credential, CKA_QVT_NAME), Text(c.file.string()));
    EXPECT_EQ(Attribute(credential, CKA_QVT_TYPE), (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(Attribute(credential, CKA_QVT_TEMPORARY), Bytes{1});

    // The certificate object, as the providers list it.
    CK_ULONG cls = CKO_CERTIFICATE, kind = CKC_QVT_OWN_CREDENTIAL;
    const auto certificates =
        Find({{CKA_CLASS, &cls, sizeof cls}, {CKA_CERTIFICATE_TYPE, &kind, sizeof kind}});
    ASSERT_EQ(certificates.size(), 1u);
    EXPECT_EQ(Attribute(certificates[0], CKA_VALUE), c.certificateDer);
    // Found again by issuer and serial number, as the decryption provider looks for it.
    Bytes issuer = Attribute(certificates[0], CKA_ISSUER);
    Bytes serial = Attribute(certificates[0], CKA_SERIAL_NUMBER);
    CK_BBOOL yes = CK_TRUE;
    EXPECT_EQ(Find({{CKA_CLASS, &cls, sizeof cls},
                    {CKA_TOKEN, &yes, 1},
                    {CKA_ISSUER, issuer.data(), issuer.size()},
                    {CKA_SERIAL_NUMBER, serial.data(), serial.size()}}),
              certificates);

    // The name compares as text, with or without its terminating zero.
    CK_ULONG credentialClass = CKO_QVT_CREDENTIAL;
    std::string name = c.file.string();
    for (size_t length : {name.size(), name.size() + 1}) {
        EXPECT_EQ(Find({{CKA_CLASS, &credentialClass, sizeof credentialClass},
                        {CKA_QVT_NAME, name.data(), length}}),
                  std::vector<CK_OBJECT_HANDLE>{credential});
    }

    CK_ULONG count = 0;
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(FindKey(c.certificateDer, "secret", count, key), CKR_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(Attribute(key, CKA_MODULUS), c.modulus);
}

TEST_P(SoftTokenTest, WrongPasswordIsRefusedWithTheTokensCode) {
    const TestCredential c = MakeTestCredential(folder_.Path(), "secret");
    CK_OBJECT_HANDLE credential = 0;
    EXPECT_EQ(Import(c.file, "wrong", true, credential), CKR_QVT_WRONG_PASSWORD);
    EXPECT_EQ(Import(c.file, "", true, credential), CKR_QVT_WRONG_PASSWORD);
    CK_ULONG cls = CKO_QVT_CREDENTIAL;
    EXPECT_TRUE(Find({{CKA_CLASS, &cls, sizeof cls}}).empty());
    EXPECT_EQ(Import(folder_.Path() / "missing.p12", "secret", true, credential),
              CKR_ATTRIBUTE_VALUE_INVALID);

    // Opened, the credential's key is found by its password only.
    ASSERT_EQ(Import(c.file, "secret", true, credential), CKR_OK);
    CK_ULONG count = 0;
    CK_OBJECT_HANDLE key = 0;
    EXPECT_EQ(FindKey(c.certificateDer, "wrong", count, key), CKR_QVT_WRONG_PASSWORD);
    EXPECT_EQ(count, 0u);
    std::string wrong = "wrong";
    CK_ATTRIBUTE set{CKA_QVT_PASSWORD, wrong.data(), wrong.size()};
    EXPECT_EQ(F()->C_SetAttributeValue(session_, credential, &set, 1), CKR_QVT_WRONG_PASSWORD);
}

TEST_P(SoftTokenTest, PasswordIsGivenBackOnlyInTheProcessThatGaveIt) {
    const TestCredential c = MakeTestCredential(folder_.Path(), "secret");
    CK_OBJECT_HANDLE credential = 0;
    ASSERT_EQ(Import(c.file, "secret", false, credential), CKR_OK);
    EXPECT_EQ(Attribute(credential, CKA_QVT_PASSWORD), Text("secret"));
    // Never from the key.
    CK_ULONG count = 0;
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(FindKey(c.certificateDer, "secret", count, key), CKR_OK);
    CK_ATTRIBUTE read{CKA_QVT_PASSWORD, nullptr, 0};
    EXPECT_EQ(F()->C_GetAttributeValue(session_, key, &read, 1), CKR_ATTRIBUTE_SENSITIVE);

    // The kept record is the user's alone and holds no password.
    const std::filesystem::path store =
        std::filesystem::path(std::getenv("QVT_ROOT")) / "softtoken";
    struct stat info {};
    ASSERT_EQ(::stat(store.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    for (const auto& entry : std::filesystem::directory_iterator(store)) {
        const std::string record = qvt::test::ReadText(entry.path());
        EXPECT_EQ(record.find("secret"), std::string::npos);
        EXPECT_EQ(record.find(qvt::test::ToHex(Text("secret"))), std::string::npos);
        EXPECT_EQ(record.find("736563726574"), std::string::npos);
    }

    // Another process sees the credential but not its password, until it gives it.
    EXPECT_EQ(Probe(), "credentials 1\npassword sensitive\nkeys 0x80000007 0\n");
    EXPECT_EQ(Probe({"wrong"}),
              "credentials 1\npassword sensitive\nset 0x80000007\nkeys 0x80000007 0\n");
    EXPECT_EQ(Probe({"secret"}), "credentials 1\npassword sensitive\nset 0\nkeys 0 1\nsign 0\n");
}

TEST_P(SoftTokenTest, TemporaryCredentialsEndWithTheProcessAndDestroyedOnesAtOnce) {
    const TestCredential kept = MakeTestCredential(folder_.Path(), "secret", "kept");
    const TestCredential passing = MakeTestCredential(folder_.Path(), "", "passing");
    CK_OBJECT_HANDLE keptHandle = 0, passingHandle = 0;
    ASSERT_EQ(Import(passing.file, "", true, passingHandle), CKR_OK);
    EXPECT_EQ(Probe(), "credentials 0\n");
    ASSERT_EQ(Import(kept.file, "secret", false, keptHandle), CKR_OK);
    EXPECT_EQ(Probe().substr(0, 14), "credentials 1\n");

    ASSERT_EQ(F()->C_DestroyObject(session_, keptHandle), CKR_OK);
    EXPECT_EQ(Probe(), "credentials 0\n");
    CK_ULONG cls = CKO_CERTIFICATE;
    // The temporary one's certificate remains; the destroyed one's went with it.
    EXPECT_EQ(Find({{CKA_CLASS, &cls, sizeof cls}}).size(), 1u);
}

TEST_P(SoftTokenTest, CredentialWithoutPasswordIsOpenedWithoutOne) {
    const TestCredential c = MakeTestCredential(folder_.Path(), "");
    CK_OBJECT_HANDLE credential = 0;
    ASSERT_EQ(Import(c.file, "", false, credential), CKR_OK);
    EXPECT_EQ(Attribute(credential, CKA_QVT_PASSWORD), Bytes{});
    EXPECT_EQ(Probe({""}), "credentials 1\npassword 0\nset 0\nkeys 0 1\nsign 0\n");
}

struct SignatureCase {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    CK_MECHANISM_TYPE digest;
    const char* digestInfoPrefix;
};

const SignatureCase kSignatures[] = {
    {"MD2", CKM_MD2_RSA_PKCS, CKM_MD2, "3020300c06082a864886f70d020205000410"},
    {"MD5", CKM_MD5_RSA_PKCS, CKM_MD5, "3020300c06082a864886f70d020505000410"},
    {"SHA1", CKM_SHA1_RSA_PKCS, CKM_SHA_1, "3021300906052b0e03021a05000414"},
};

TEST_P(SoftTokenTest, CredentialKeysSignInPartsWhatOpensslRecovers) {
    const TestCredential c = MakeTestCredential(folder_.Path(), "secret");
    CK_OBJECT_HANDLE credential = 0, key = 0;
    ASSERT_EQ(Import(c.file, "secret", true, credential), CKR_OK);
    CK_ULONG count = 0;
    ASSERT_EQ(FindKey(c.certificateDer, "secret", count, key), CKR_OK);
    ASSERT_EQ(count, 1u);
    const CK_OBJECT_HANDLE publicKey = PublicKey(c.modulus, c.exponent);
    Bytes data = Text("data signed on the token in several parts");
    for (const SignatureCase& s : kSignatures) {
        SCOPED_TRACE(s.name);
        CK_MECHANISM mechanism{s.mechanism, nullptr, 0};
        ASSERT_EQ(F()->C_SignInit(session_, &mechanism, key), CKR_OK);
        ASSERT_EQ(F()->C_SignUpdate(session_, data.data(), 10), CKR_OK);
        ASSERT_EQ(F()->C_SignUpdate(session_, data.data() + 10, data.size() - 10), CKR_OK);
        CK_ULONG length = 0;
        ASSERT_EQ(F()->C_SignFinal(session_, nullptr, &length), CKR_BUFFER_TOO_SMALL);
        ASSERT_EQ(length, c.modulus.size());
        Bytes signature(length);
        ASSERT_EQ(F()->C_SignFinal(session_, signature.data(), &length), CKR_OK);

        // openssl recovers the DigestInfo of the data's digest.
        const auto file = folder_.Path() / "signature.bin";
        qvt::test::WriteFile(file, signature);
        const auto recovered = qvt::test::Openssl({"pkeyutl", "-verifyrecover", "-pubin", "-inkey",
                                                   c.publicKey.string(), "-in", file.string()});
        ASSERT_EQ(recovered.exitCode, 0) << recovered.errors;
        CK_MECHANISM digest{s.digest, nullptr, 0};
        Bytes hash;
        ASSERT_EQ(F()->C_DigestInit(session_, &digest), CKR_OK);
        ASSERT_EQ(TwoStep(
                      [&](CK_BYTE_PTR out, CK_ULONG_PTR n) {
                          return F()->C_Digest(session_, data.data(), data.size(), out, n);
                      },
                      hash),
                  CKR_OK);
        Bytes expected = qvt::test::Hex(s.digestInfoPrefix);
        expected.insert(expected.end(), hash.begin(), hash.end());
        EXPECT_EQ(Bytes(recovered.output.begin(), recovered.output.end()), expected);

        ASSERT_EQ(F()->C_VerifyInit(session_, &mechanism, publicKey), CKR_OK);
        EXPECT_EQ(
            F()->C_Verify(session_, data.data(), data.size(), signature.data(), signature.size()),
            CKR_OK);
    }
}

TEST_P(SoftTokenTest, CredentialKeysUnwrapAndDecryptWhatOpensslSeals) {
    const TestCredential c = MakeTestCredential(folder_.Path(), "secret");
    CK_OBJECT_HANDLE credential = 0, key = 0;
    ASSERT_EQ(Import(c.file, "secret", true, credential), CKR_OK);
    CK_ULONG count = 0;
    ASSERT_EQ(FindKey(c.certificateDer, "secret", count, key), CKR_OK);
    const Bytes des3 = qvt::test::Hex("0123456789abcdeffedcba9876543210f1e2d3c4b5a69788");
    const auto plain = folder_.Path() / "key.bin";
    const auto sealed = folder_.Path() / "key.sealed";
    qvt::test::WriteFile(plain, des3);
    ASSERT_EQ(qvt::test::Openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", c.publicKey.string(),
                                  "-in", plain.string(), "-out", sealed.string()})
                  .exitCode,
              0);
    Bytes wrapped = qvt::test::ReadFile(sealed);

    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    CK_ULONG cls = CKO_SECRET_KEY, type = CKK_DES3;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE unwrapTemplate[] = {
        {CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}, {CKA_DECRYPT, &yes, 1}};
    CK_OBJECT_HANDLE unwrapped = 0;
    ASSERT_EQ(F()->C_UnwrapKey(session_, &rsa, key, wrapped.data(), wrapped.size(), unwrapTemplate,
                               3, &unwrapped),
              CKR_OK);
    EXPECT_EQ(Attribute(unwrapped, CKA_VALUE), des3);
    EXPECT_EQ(Attribute(unwrapped, CKA_VALUE_LEN), qvt::test::Hex("1800000000000000"));

    ASSERT_EQ(F()->C_DecryptInit(session_, &rsa, key), CKR_OK);
    Bytes decrypted;
    ASSERT_EQ(TwoStep(
                  [&](CK_BYTE_PTR out, CK_ULONG_PTR n) {
                      return F()->C_Decrypt(session_, wrapped.data(), wrapped.size(), out, n);
                  },
                  decrypted),
              CKR_OK);
    EXPECT_EQ(decrypted, des3);

    wrapped[5] ^= 0x40;
    EXPECT_EQ(F()->C_UnwrapKey(session_, &rsa, key, wrapped.data(), wrapped.size(), unwrapTemplate,
                               3, &unwrapped),
              CKR_WRAPPED_KEY_INVALID);
}

INSTANTIATE_TEST_SUITE_P(Token, SoftTokenTest,
                         ::testing::Values(ModuleProfile{"SoftToken", SOFTTOKEN_MODULE, false,
                                                         true}),
                         ProfileName);

}  // namespace
}  // namespace softtoken::test
