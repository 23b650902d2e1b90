// The conformance suite: what any PKCS#11 module must do, run against the software token
// and against SoftHSM2, each with the mechanisms it offers.
#include <cstring>
#include <set>
#include <string>

#include "ConformanceFixture.h"
#include "TestCredentials.h"
#include "testing/Bytes.h"
#include "testing/Files.h"
#include "testing/Tool.h"

namespace softtoken::test {
namespace {

using qvt::test::Hex;

TEST_P(ConformanceTest, SecondInitializeAnswersAlreadyInitialized) {
    EXPECT_EQ(F()->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
}

TEST_P(ConformanceTest, FinalizedModuleRefusesCallsUntilInitializedAgain) {
    ASSERT_EQ(F()->C_Finalize(nullptr), CKR_OK);
    CK_ULONG count = 0;
    EXPECT_EQ(F()->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(F()->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    ASSERT_EQ(F()->C_Initialize(nullptr), CKR_OK);
    // Sessions of the earlier initialization are gone.
    CK_SESSION_INFO info{};
    EXPECT_EQ(F()->C_GetSessionInfo(session_, &info), CKR_SESSION_HANDLE_INVALID);
}

TEST_P(ConformanceTest, SlotListAnswersLengthQueriesAndShortBuffers) {
    CK_ULONG count = 0;
    ASSERT_EQ(F()->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    ASSERT_GE(count, 1u);
    std::vector<CK_SLOT_ID> slots(count);
    CK_ULONG tooFew = 0;
    EXPECT_EQ(F()->C_GetSlotList(CK_TRUE, slots.data(), &tooFew), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(tooFew, count);
    CK_SLOT_INFO slotInfo{};
    ASSERT_EQ(F()->C_GetSlotInfo(slot_, &slotInfo), CKR_OK);
    EXPECT_NE(slotInfo.flags & CKF_TOKEN_PRESENT, 0u);
    CK_TOKEN_INFO tokenInfo{};
    ASSERT_EQ(F()->C_GetTokenInfo(slot_, &tokenInfo), CKR_OK);
    EXPECT_NE(tokenInfo.flags & CKF_TOKEN_INITIALIZED, 0u);
    EXPECT_EQ(F()->C_GetSlotInfo(slot_ + 1000, &slotInfo), CKR_SLOT_ID_INVALID);
}

TEST_P(ConformanceTest, MechanismListAndInformationAgree) {
    CK_ULONG count = 0;
    ASSERT_EQ(F()->C_GetMechanismList(slot_, nullptr, &count), CKR_OK);
    std::vector<CK_MECHANISM_TYPE> mechanisms(count);
    ASSERT_EQ(F()->C_GetMechanismList(slot_, mechanisms.data(), &count), CKR_OK);
    const std::set<CK_MECHANISM_TYPE> listed(mechanisms.begin(), mechanisms.end());
    for (CK_MECHANISM_TYPE m : {CKM_MD5, CKM_SHA_1}) {
        EXPECT_TRUE(listed.count(m)) << std::hex << m;
        EXPECT_TRUE(Supports(m, CKF_DIGEST)) << std::hex << m;
    }
    for (CK_MECHANISM_TYPE m : mechanisms) {
        CK_MECHANISM_INFO info{};
        EXPECT_EQ(F()->C_GetMechanismInfo(slot_, m, &info), CKR_OK) << std::hex << m;
    }
    CK_MECHANISM_INFO info{};
    EXPECT_EQ(F()->C_GetMechanismInfo(slot_, CKM_VENDOR_DEFINED + 0x7777, &info),
              CKR_MECHANISM_INVALID);
}

TEST_P(ConformanceTest, SessionsOpenDescribeAndClose) {
    CK_SESSION_HANDLE second = 0;
    ASSERT_EQ(F()->C_OpenSession(slot_, CKF_SERIAL_SESSION, nullptr, nullptr, &second), CKR_OK);
    EXPECT_NE(second, session_);
    CK_SESSION_INFO info{};
    ASSERT_EQ(F()->C_GetSessionInfo(second, &info), CKR_OK);
    EXPECT_EQ(info.slotID, slot_);
    EXPECT_NE(info.flags & CKF_SERIAL_SESSION, 0u);
    EXPECT_EQ(info.flags & CKF_RW_SESSION, 0u);
    ASSERT_EQ(F()->C_CloseSession(second), CKR_OK);
    EXPECT_EQ(F()->C_CloseSession(second), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(F()->C_GetSessionInfo(second, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(F()->C_OpenSession(slot_, 0, nullptr, nullptr, &second),
              CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    ASSERT_EQ(F()->C_CloseAllSessions(slot_), CKR_OK);
    EXPECT_EQ(F()->C_GetSessionInfo(session_, &info), CKR_SESSION_HANDLE_INVALID);
}

TEST_P(ConformanceTest, DataObjectsAreMadeReadChangedFoundAndDestroyed) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL no = CK_FALSE;
    std::string label = "conformance data", value = "the value";
    CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &cls, sizeof cls},
                                 {CKA_TOKEN, &no, 1},
                                 {CKA_LABEL, label.data(), label.size()},
                                 {CKA_VALUE, value.data(), value.size()}};
    CK_OBJECT_HANDLE object = 0;
    ASSERT_EQ(F()->C_CreateObject(session_, attributes, 4, &object), CKR_OK);
    EXPECT_EQ(Attribute(object, CKA_VALUE), Text(value));

    // A short buffer is refused and marked; an attribute the object lacks too.
    char small[2];
    CK_ATTRIBUTE shortRead[] = {{CKA_VALUE, small, sizeof small}};
    EXPECT_EQ(F()->C_GetAttributeValue(session_, object, shortRead, 1), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortRead[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    CK_ATTRIBUTE missing[] = {{CKA_MODULUS, nullptr, 0}};
    EXPECT_EQ(F()->C_GetAttributeValue(session_, object, missing, 1), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(missing[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);

    std::string relabel = "renamed";
    CK_ATTRIBUTE change[] = {{CKA_LABEL, relabel.data(), relabel.size()}};
    ASSERT_EQ(F()->C_SetAttributeValue(session_, object, change, 1), CKR_OK);
    EXPECT_EQ(Attribute(object, CKA_LABEL), Text(relabel));
    EXPECT_TRUE(Find({{CKA_LABEL, label.data(), label.size()}}).empty());
    EXPECT_EQ(Find({{CKA_LABEL, relabel.data(), relabel.size()}}),
              std::vector<CK_OBJECT_HANDLE>{object});

    ASSERT_EQ(F()->C_DestroyObject(session_, object), CKR_OK);
    EXPECT_EQ(F()->C_DestroyObject(session_, object), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_TRUE(Find({{CKA_LABEL, relabel.data(), relabel.size()}}).empty());
}

TEST_P(ConformanceTest, SearchesResumeAndEndWithTheirSession) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL no = CK_FALSE;
    std::string app = "conformance search";
    std::vector<CK_OBJECT_HANDLE> made;
    for (int i = 0; i < 5; ++i) {
        CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &cls, sizeof cls},
                                     {CKA_TOKEN, &no, 1},
                                     {CKA_APPLICATION, app.data(), app.size()}};
        CK_OBJECT_HANDLE object = 0;
        ASSERT_EQ(F()->C_CreateObject(session_, attributes, 3, &object), CKR_OK);
        made.push_back(object);
    }
    auto found = Find({{CKA_APPLICATION, app.data(), app.size()}});
    std::sort(found.begin(), found.end());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(found, made);
    // A second search while one runs is refused; the first one goes on.
    CK_ATTRIBUTE none[] = {{CKA_CLASS, &cls, sizeof cls}};
    ASSERT_EQ(F()->C_FindObjectsInit(session_, none, 1), CKR_OK);
    EXPECT_EQ(F()->C_FindObjectsInit(session_, none, 1), CKR_OPERATION_ACTIVE);
    EXPECT_EQ(F()->C_FindObjectsFinal(session_), CKR_OK);
    EXPECT_EQ(F()->C_FindObjectsFinal(session_), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_P(ConformanceTest, SessionObjectsGoWithTheirSession) {
    CK_SESSION_HANDLE other = 0;
    ASSERT_EQ(
        F()->C_OpenSession(slot_, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &other),
        CKR_OK);
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL no = CK_FALSE;
    std::string label = "short-lived";
    CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &cls, sizeof cls},
                                 {CKA_TOKEN, &no, 1},
                                 {CKA_LABEL, label.data(), label.size()}};
    CK_OBJECT_HANDLE object = 0;
    ASSERT_EQ(F()->C_CreateObject(other, attributes, 3, &object), CKR_OK);
    EXPECT_EQ(Find({{CKA_LABEL, label.data(), label.size()}}).size(), 1u);
    ASSERT_EQ(F()->C_CloseSession(other), CKR_OK);
    EXPECT_TRUE(Find({{CKA_LABEL, label.data(), label.size()}}).empty());
}

struct DigestCase {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    std::string input;
    const char* expected;
};

// Digests of RFC 1319 (MD2), RFC 1321 (MD5) and FIPS 180 (SHA-1) test inputs.
const DigestCase kDigests[] = {
    {"MD2_abc", CKM_MD2, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
    {"MD2_empty", CKM_MD2, "", "8350e5a3e24c153df2275c9f80692773"},
    {"MD5_abc", CKM_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"MD5_empty", CKM_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {"SHA1_abc", CKM_SHA_1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"SHA1_two_blocks", CKM_SHA_1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
};

TEST_P(ConformanceTest, DigestsInOnePartAndInMany) {
    for (const DigestCase& c : kDigests) {
        SCOPED_TRACE(c.name);
        if (!Supports(c.mechanism, CKF_DIGEST)) {
            EXPECT_FALSE(GetParam().vendorMechanisms) << "the software token offers every digest";
            continue;
        }
        CK_MECHANISM mechanism{c.mechanism, nullptr, 0};
        std::string input = c.input;
        auto* data = reinterpret_cast<CK_BYTE_PTR>(input.data());

        ASSERT_EQ(F()->C_DigestInit(session_, &mechanism), CKR_OK);
        Bytes single;
        ASSERT_EQ(TwoStep(
                      [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
                          return F()->C_Digest(session_, data, input.size(), out, length);
                      },
                      single),
                  CKR_OK);
        EXPECT_EQ(single, Hex(c.expected));

        ASSERT_EQ(F()->C_DigestInit(session_, &mechanism), CKR_OK);
        EXPECT_EQ(F()->C_DigestInit(session_, &mechanism), CKR_OPERATION_ACTIVE);
        for (size_t i = 0; i < input.size(); ++i) {
            ASSERT_EQ(F()->C_DigestUpdate(session_, data + i, 1), CKR_OK);
        }
        Bytes parts;
        ASSERT_EQ(
            TwoStep([&](CK_BYTE_PTR out,
                        CK_ULONG_PTR length) { return F()->C_DigestFinal(session_, out, length); },
                    parts),
            CKR_OK);
        EXPECT_EQ(parts, Hex(c.expected));
        // The operation ended with its result.
        EXPECT_EQ(F()->C_DigestUpdate(session_, data, input.size()), CKR_OPERATION_NOT_INITIALIZED);
    }
}

TEST_P(ConformanceTest, DigestOfAnUnknownMechanismIsRefused) {
    CK_MECHANISM mechanism{CKM_VENDOR_DEFINED + 0x7777, nullptr, 0};
    EXPECT_EQ(F()->C_DigestInit(session_, &mechanism), CKR_MECHANISM_INVALID);
    CK_BYTE out[20];
    CK_ULONG length = sizeof out;
    EXPECT_EQ(F()->C_DigestFinal(session_, out, &length), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_P(ConformanceTest, RandomBytesDiffer) {
    Bytes a(32), b(32);
    ASSERT_EQ(F()->C_GenerateRandom(session_, a.data(), a.size()), CKR_OK);
    ASSERT_EQ(F()->C_GenerateRandom(session_, b.data(), b.size()), CKR_OK);
    EXPECT_NE(a, b);
    EXPECT_NE(a, Bytes(32, 0));
}

TEST_P(ConformanceTest, ExtractableSecretKeysShowTheirValueAndSensitiveOnesDoNot) {
    const Bytes value = Hex("000102030405060708090a0b0c0d0e0f");
    const CK_OBJECT_HANDLE key = SecretKey(CKK_AES, value);
    EXPECT_EQ(Attribute(key, CKA_VALUE), value);
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_AES;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    Bytes copy = value;
    CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &cls, sizeof cls},
                                 {CKA_KEY_TYPE, &type, sizeof type},
                                 {CKA_TOKEN, &no, 1},
                                 {CKA_SENSITIVE, &yes, 1},
                                 {CKA_VALUE, copy.data(), copy.size()}};
    CK_OBJECT_HANDLE sensitive = 0;
    ASSERT_EQ(F()->C_CreateObject(session_, attributes, 5, &sensitive), CKR_OK);
    CK_ATTRIBUTE read{CKA_VALUE, nullptr, 0};
    EXPECT_EQ(F()->C_GetAttributeValue(session_, sensitive, &read, 1), CKR_ATTRIBUTE_SENSITIVE);
}

// Runs the openssl command and fails the test when it fails.
qvt::test::ToolResult OpensslOk(const std::vector<std::string>& arguments) {
    auto result = qvt::test::Openssl(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return result;
}

TEST_P(ConformanceTest, RsaPublicKeysVerifyWhatOpensslSigns) {
    qvt::test::TempDir folder;
    const TestCredential c = MakeTestCredential(folder.Path(), "unused");
    const auto data = folder.Path() / "data.txt";
    const auto signature = folder.Path() / "data.sig";
    qvt::test::WriteFile(data, "signed by openssl");
    OpensslOk(
        {"dgst", "-sha1", "-sign", c.key.string(), "-out", signature.string(), data.string()});
    Bytes message = Text("signed by openssl");
    Bytes sig = qvt::test::ReadFile(signature);
    const CK_OBJECT_HANDLE key = PublicKey(c.modulus, c.exponent);
    CK_MECHANISM mechanism{CKM_SHA1_RSA_PKCS, nullptr, 0};

    ASSERT_EQ(F()->C_VerifyInit(session_, &mechanism, key), CKR_OK);
    ASSERT_EQ(F()->C_VerifyUpdate(session_, message.data(), 6), CKR_OK);
    ASSERT_EQ(F()->C_VerifyUpdate(session_, message.data() + 6, message.size() - 6), CKR_OK);
    EXPECT_EQ(F()->C_VerifyFinal(session_, sig.data(), sig.size()), CKR_OK);

    sig[sig.size() / 2] ^= 1;
    ASSERT_EQ(F()->C_VerifyInit(session_, &mechanism, key), CKR_OK);
    EXPECT_EQ(F()->C_Verify(session_, message.data(), message.size(), sig.data(), sig.size()),
              CKR_SIGNATURE_INVALID);
    ASSERT_EQ(F()->C_VerifyInit(session_, &mechanism, key), CKR_OK);
    EXPECT_EQ(F()->C_Verify(session_, message.data(), message.size(), sig.data(), 10),
              CKR_SIGNATURE_LEN_RANGE);
}

TEST_P(ConformanceTest, RsaEncryptionAndWrappingOpenWithOpenssl) {
    qvt::test::TempDir folder;
    const TestCredential c = MakeTestCredential(folder.Path(), "unused");
    const CK_OBJECT_HANDLE publicKey = PublicKey(c.modulus, c.exponent);
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    const auto sealed = folder.Path() / "sealed.bin";

    Bytes message = Text("a short message");
    ASSERT_EQ(F()->C_EncryptInit(session_, &rsa, publicKey), CKR_OK);
    Bytes encrypted;
    ASSERT_EQ(TwoStep(
                  [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
                      return F()->C_Encrypt(session_, message.data(), message.size(), out, length);
                  },
                  encrypted),
              CKR_OK);
    EXPECT_EQ(encrypted.size(), c.modulus.size());
    qvt::test::WriteFile(sealed, encrypted);
    EXPECT_EQ(
        OpensslOk({"pkeyutl", "-decrypt", "-inkey", c.key.string(), "-in", sealed.string()}).output,
        "a short message");

    const Bytes value = Hex("00112233445566778899aabbccddeeff");
    const CK_OBJECT_HANDLE aes = SecretKey(CKK_AES, value);
    Bytes wrapped;
    ASSERT_EQ(TwoStep(
                  [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
                      return F()->C_WrapKey(session_, &rsa, publicKey, aes, out, length);
                  },
                  wrapped),
              CKR_OK);
    qvt::test::WriteFile(sealed, wrapped);
    const auto opened =
        OpensslOk({"pkeyutl", "-decrypt", "-inkey", c.key.string(), "-in", sealed.string()});
    EXPECT_EQ(Bytes(opened.output.begin(), opened.output.end()), value);
}

INSTANTIATE_TEST_SUITE_P(Modules, ConformanceTest, ::testing::ValuesIn(ConformanceProfiles()),
                         ProfileName);

}  // namespace
}  // namespace softtoken::test
