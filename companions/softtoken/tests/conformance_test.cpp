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

// Relies on the fixture having initialized the module before the test body starts, so this call is
// the second one.
TEST_P(ConformanceTest, SecondInitializeAnswersAlreadyInitialized) {
    EXPECT_EQ(F()->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
}

// Finalizing takes the module back to its uninitialized state, where even a second finalize is
// refused. The sequence has to end with the module initialized again, because the last check needs
// a working module to ask about the old session.
TEST_P(ConformanceTest, FinalizedModuleRefusesCallsUntilInitializedAgain) {
    ASSERT_EQ(F()->C_Finalize(nullptr), CKR_OK);
    CK_ULONG count = 0;
    EXPECT_EQ(F()->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(F()->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    // Without this step the query below would answer CKR_CRYPTOKI_NOT_INITIALIZED and tell nothing
    // about whether the session survived.
    ASSERT_EQ(F()->C_Initialize(nullptr), CKR_OK);
    // Sessions of the earlier initialization are gone.
    CK_SESSION_INFO info{};
    EXPECT_EQ(F()->C_GetSessionInfo(session_, &info), CKR_SESSION_HANDLE_INVALID);
}

// Follows the PKCS#11 convention for variable-length output: a null buffer asks for the count, and
// a buffer declared too short is refused while the needed count is still reported.
TEST_P(ConformanceTest, SlotListAnswersLengthQueriesAndShortBuffers) {
    CK_ULONG count = 0;
    ASSERT_EQ(F()->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    ASSERT_GE(count, 1u);
    std::vector<CK_SLOT_ID> slots(count);
    // The array really has room for every slot; the declared capacity of zero is what the module
    // must judge by. The same variable is input and output, so after the refusal it holds the full
    // count.
    CK_ULONG tooFew = 0;
    EXPECT_EQ(F()->C_GetSlotList(CK_TRUE, slots.data(), &tooFew), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(tooFew, count);
    CK_SLOT_INFO slotInfo{};
    ASSERT_EQ(F()->C_GetSlotInfo(slot_, &slotInfo), CKR_OK);
    EXPECT_NE(slotInfo.flags & CKF_TOKEN_PRESENT, 0u);
    CK_TOKEN_INFO tokenInfo{};
    ASSERT_EQ(F()->C_GetTokenInfo(slot_, &tokenInfo), CKR_OK);
    EXPECT_NE(tokenInfo.flags & CKF_TOKEN_INITIALIZED, 0u);
    // Counts on no slot having an identifier 1000 above the one under test.
    EXPECT_EQ(F()->C_GetSlotInfo(slot_ + 1000, &slotInfo), CKR_SLOT_ID_INVALID);
}

// Cross-checks the two ways a module describes its mechanisms: whatever it lists must have an
// information record, and a type it does not know must be refused in place of an empty record.
TEST_P(ConformanceTest, MechanismListAndInformationAgree) {
    CK_ULONG count = 0;
    ASSERT_EQ(F()->C_GetMechanismList(slot_, nullptr, &count), CKR_OK);
    std::vector<CK_MECHANISM_TYPE> mechanisms(count);
    // The length passed in is the capacity found by the query above, and the call overwrites it
    // with the number written.
    ASSERT_EQ(F()->C_GetMechanismList(slot_, mechanisms.data(), &count), CKR_OK);
    const std::set<CK_MECHANISM_TYPE> listed(mechanisms.begin(), mechanisms.end());
    // MD5 and SHA-1 are the two mechanisms demanded of both modules here; the other tests ask
    // Supports first, or create keys for mechanisms they take for granted.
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

// Walks a second session through its life beside the fixture's own, so that closing one handle can
// be told apart from closing all of them.
TEST_P(ConformanceTest, SessionsOpenDescribeAndClose) {
    CK_SESSION_HANDLE second = 0;
    // Leaving out CKF_RW_SESSION asks for a read-only session, which the flags checked below must
    // reflect.
    ASSERT_EQ(F()->C_OpenSession(slot_, CKF_SERIAL_SESSION, nullptr, nullptr, &second), CKR_OK);
    EXPECT_NE(second, session_);
    CK_SESSION_INFO info{};
    ASSERT_EQ(F()->C_GetSessionInfo(second, &info), CKR_OK);
    EXPECT_EQ(info.slotID, slot_);
    EXPECT_NE(info.flags & CKF_SERIAL_SESSION, 0u);
    EXPECT_EQ(info.flags & CKF_RW_SESSION, 0u);
    ASSERT_EQ(F()->C_CloseSession(second), CKR_OK);
    // A closed handle must stay dead: neither a second close nor a query may still reach the
    // session.
    EXPECT_EQ(F()->C_CloseSession(second), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(F()->C_GetSessionInfo(second, &info), CKR_SESSION_HANDLE_INVALID);
    // PKCS#11 keeps CKF_SERIAL_SESSION as a mandatory flag, so opening with no flags has an error
    // code of its own.
    EXPECT_EQ(F()->C_OpenSession(slot_, 0, nullptr, nullptr, &second),
              CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    // This closes the fixture's session_ too, so it has to come last: any later step using
    // session_ would fail.
    ASSERT_EQ(F()->C_CloseAllSessions(slot_), CKR_OK);
    EXPECT_EQ(F()->C_GetSessionInfo(session_, &info), CKR_SESSION_HANDLE_INVALID);
}

// Takes one data object through its whole life. CKA_TOKEN is false, which makes it a session
// object that is not stored on the token and does not outlive its session.
TEST_P(ConformanceTest, DataObjectsAreMadeReadChangedFoundAndDestroyed) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL no = CK_FALSE;
    // The strings are not const because CK_ATTRIBUTE holds a plain void pointer. The template
    // points into them, so they must outlive the calls that use it.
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
    // Two bytes offered for a value of nine ("the value"): the call must fail and set the length
    // to CK_UNAVAILABLE_INFORMATION, not to the needed nine.
    CK_ATTRIBUTE shortRead[] = {{CKA_VALUE, small, sizeof small}};
    EXPECT_EQ(F()->C_GetAttributeValue(session_, object, shortRead, 1), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortRead[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    // A null buffer normally asks for a length, but a data object has no modulus, so even the
    // length query must fail.
    CK_ATTRIBUTE missing[] = {{CKA_MODULUS, nullptr, 0}};
    EXPECT_EQ(F()->C_GetAttributeValue(session_, object, missing, 1), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(missing[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);

    std::string relabel = "renamed";
    CK_ATTRIBUTE change[] = {{CKA_LABEL, relabel.data(), relabel.size()}};
    ASSERT_EQ(F()->C_SetAttributeValue(session_, object, change, 1), CKR_OK);
    EXPECT_EQ(Attribute(object, CKA_LABEL), Text(relabel));
    // Searching by the old label and then by the new one shows that searches match the current
    // attribute value and that the change kept the same handle.
    EXPECT_TRUE(Find({{CKA_LABEL, label.data(), label.size()}}).empty());
    EXPECT_EQ(Find({{CKA_LABEL, relabel.data(), relabel.size()}}),
              std::vector<CK_OBJECT_HANDLE>{object});

    ASSERT_EQ(F()->C_DestroyObject(session_, object), CKR_OK);
    // The handle must be invalid at once after the first destroy, and the search below must not
    // return it either.
    EXPECT_EQ(F()->C_DestroyObject(session_, object), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_TRUE(Find({{CKA_LABEL, relabel.data(), relabel.size()}}).empty());
}

// Creates five objects that share one application name, checks that a search returns exactly those
// five, and then checks that a session holds at most one search at a time.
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
    // PKCS#11 promises no order for search results, so both lists are sorted before they are
    // compared.
    std::sort(found.begin(), found.end());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(found, made);
    // A second search while one runs is refused; the first one goes on.
    CK_ATTRIBUTE none[] = {{CKA_CLASS, &cls, sizeof cls}};
    // Succeeds only if the search made by Find above has been closed, since a session with a
    // search still open refuses a new one.
    ASSERT_EQ(F()->C_FindObjectsInit(session_, none, 1), CKR_OK);
    EXPECT_EQ(F()->C_FindObjectsInit(session_, none, 1), CKR_OPERATION_ACTIVE);
    // The refused second start must leave the first search in place, so there is exactly one to
    // end: this call succeeds and the next finds nothing.
    EXPECT_EQ(F()->C_FindObjectsFinal(session_), CKR_OK);
    EXPECT_EQ(F()->C_FindObjectsFinal(session_), CKR_OPERATION_NOT_INITIALIZED);
}

// The object belongs to the session that created it, not to the one that looks for it. It is
// visible from session_ while the other session is open and must vanish when that one closes.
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
    // Checked before the close, so that the empty result afterwards proves removal and not an
    // object that was never visible.
    EXPECT_EQ(Find({{CKA_LABEL, label.data(), label.size()}}).size(), 1u);
    ASSERT_EQ(F()->C_CloseSession(other), CKR_OK);
    EXPECT_TRUE(Find({{CKA_LABEL, label.data(), label.size()}}).empty());
}

// One known-answer test: `expected` is the digest in hexadecimal, and `name` labels failures,
// since all cases run inside a single test.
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

// Computes each digest twice, once in a single call and once byte by byte, and compares both with
// the published value. This catches errors in how a module buffers partial blocks.
TEST_P(ConformanceTest, DigestsInOnePartAndInMany) {
    for (const DigestCase& c : kDigests) {
        SCOPED_TRACE(c.name);
        // A missing digest is accepted for a profile without vendorMechanisms; for a profile with
        // it, the gap is a failure and not a silent skip.
        if (!Supports(c.mechanism, CKF_DIGEST)) {
            EXPECT_FALSE(GetParam().vendorMechanisms) << "the software token offers every digest";
            continue;
        }
        CK_MECHANISM mechanism{c.mechanism, nullptr, 0};
        // A mutable copy is needed because the PKCS#11 calls take a non-const byte pointer.
        std::string input = c.input;
        auto* data = reinterpret_cast<CK_BYTE_PTR>(input.data());

        ASSERT_EQ(F()->C_DigestInit(session_, &mechanism), CKR_OK);
        Bytes single;
        // Asking for the length must not end the operation: the same C_Digest call runs once more
        // with a real buffer and still has to give the full digest.
        ASSERT_EQ(TwoStep(
                      [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
                          return F()->C_Digest(session_, data, input.size(), out, length);
                      },
                      single),
                  CKR_OK);
        EXPECT_EQ(single, Hex(c.expected));

        ASSERT_EQ(F()->C_DigestInit(session_, &mechanism), CKR_OK);
        // The refused second start must not disturb the running operation, which the digest
        // computed below confirms.
        EXPECT_EQ(F()->C_DigestInit(session_, &mechanism), CKR_OPERATION_ACTIVE);
        // For the empty inputs the loop body never runs, so C_DigestFinal directly follows
        // C_DigestInit and must still give the digest of no data. The 56-byte SHA-1 input needs a
        // second 64-byte block, because its padding takes at least 9 more bytes (56 + 9 = 65).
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

// A failed start must leave no operation behind, so the final call is refused for want of one. It
// gets a real buffer, so it cannot be taken for a length query.
TEST_P(ConformanceTest, DigestOfAnUnknownMechanismIsRefused) {
    CK_MECHANISM mechanism{CKM_VENDOR_DEFINED + 0x7777, nullptr, 0};
    EXPECT_EQ(F()->C_DigestInit(session_, &mechanism), CKR_MECHANISM_INVALID);
    CK_BYTE out[20];
    CK_ULONG length = sizeof out;
    EXPECT_EQ(F()->C_DigestFinal(session_, out, &length), CKR_OPERATION_NOT_INITIALIZED);
}

// Two independent 32-byte draws are equal with a chance of 1 in 2^256, so a match, or a buffer
// left at zero, means the generator did not do its work.
TEST_P(ConformanceTest, RandomBytesDiffer) {
    Bytes a(32), b(32);
    ASSERT_EQ(F()->C_GenerateRandom(session_, a.data(), a.size()), CKR_OK);
    ASSERT_EQ(F()->C_GenerateRandom(session_, b.data(), b.size()), CKR_OK);
    EXPECT_NE(a, b);
    EXPECT_NE(a, Bytes(32, 0));
}

// The same key value is stored twice, readable the first time and marked sensitive the second. The
// first read shows that the value can be fetched at all, which gives the later refusal its
// meaning.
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
    // With a null buffer this is a length query, and even that must be refused for a sensitive
    // value.
    CK_ATTRIBUTE read{CKA_VALUE, nullptr, 0};
    EXPECT_EQ(F()->C_GetAttributeValue(session_, sensitive, &read, 1), CKR_ATTRIBUTE_SENSITIVE);
}

// Runs the openssl command and fails the test when it fails.
qvt::test::ToolResult OpensslOk(const std::vector<std::string>& arguments) {
    auto result = qvt::test::Openssl(arguments);
    // A fatal assertion cannot be used in a function that returns a value, so a failure is
    // recorded here and the caller goes on with whatever output there was.
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return result;
}

// Has openssl sign with the private key and the module verify with a public key built from the
// same modulus and exponent, so the two implementations check each other. The PKCS#12 file is not
// opened, hence the password "unused".
TEST_P(ConformanceTest, RsaPublicKeysVerifyWhatOpensslSigns) {
    qvt::test::TempDir folder;
    const TestCredential c = MakeTestCredential(folder.Path(), "unused");
    const auto data = folder.Path() / "data.txt";
    const auto signature = folder.Path() / "data.sig";
    qvt::test::WriteFile(data, "signed by openssl");
    OpensslOk(
        {"dgst", "-sha1", "-sign", c.key.string(), "-out", signature.string(), data.string()});
    // Must be the same bytes as written to the data file, since openssl signed the file and the
    // module hashes this buffer.
    Bytes message = Text("signed by openssl");
    Bytes sig = qvt::test::ReadFile(signature);
    const CK_OBJECT_HANDLE key = PublicKey(c.modulus, c.exponent);
    CK_MECHANISM mechanism{CKM_SHA1_RSA_PKCS, nullptr, 0};

    ASSERT_EQ(F()->C_VerifyInit(session_, &mechanism, key), CKR_OK);
    // The message is cut after 6 bytes to show that the module hashes across separate updates.
    ASSERT_EQ(F()->C_VerifyUpdate(session_, message.data(), 6), CKR_OK);
    ASSERT_EQ(F()->C_VerifyUpdate(session_, message.data() + 6, message.size() - 6), CKR_OK);
    EXPECT_EQ(F()->C_VerifyFinal(session_, sig.data(), sig.size()), CKR_OK);

    // Flipping one bit in the middle keeps the length right, so the refusal must come from the
    // signature check and not from the length check tested below.
    sig[sig.size() / 2] ^= 1;
    ASSERT_EQ(F()->C_VerifyInit(session_, &mechanism, key), CKR_OK);
    EXPECT_EQ(F()->C_Verify(session_, message.data(), message.size(), sig.data(), sig.size()),
              CKR_SIGNATURE_INVALID);
    // A verification ends its operation even when it fails, so each attempt needs its own
    // C_VerifyInit.
    ASSERT_EQ(F()->C_VerifyInit(session_, &mechanism, key), CKR_OK);
    // Ten bytes cannot be a signature of this key, whose signatures are as long as the modulus;
    // that has a different error from a signature of the right length that does not match.
    EXPECT_EQ(F()->C_Verify(session_, message.data(), message.size(), sig.data(), 10),
              CKR_SIGNATURE_LEN_RANGE);
}

// The module encrypts and wraps with the public key, and openssl opens the results with the
// private key. PKCS#1 v1.5 encryption padding is random, so the ciphertext cannot be compared with
// a fixed value and has to be decrypted.
TEST_P(ConformanceTest, RsaEncryptionAndWrappingOpenWithOpenssl) {
    qvt::test::TempDir folder;
    const TestCredential c = MakeTestCredential(folder.Path(), "unused");
    const CK_OBJECT_HANDLE publicKey = PublicKey(c.modulus, c.exponent);
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    const auto sealed = folder.Path() / "sealed.bin";

    Bytes message = Text("a short message");
    const Bytes encrypted = OnePart(true, rsa, publicKey, message);
    // An RSA ciphertext is as long as the modulus, however short the message is.
    EXPECT_EQ(encrypted.size(), c.modulus.size());
    qvt::test::WriteFile(sealed, encrypted);
    EXPECT_EQ(
        OpensslOk({"pkeyutl", "-decrypt", "-inkey", c.key.string(), "-in", sealed.string()}).output,
        "a short message");

    const Bytes value = Hex("00112233445566778899aabbccddeeff");
    const CK_OBJECT_HANDLE aes = SecretKey(CKK_AES, value);
    Bytes wrapped;
    // Wrapping encrypts the raw value of the AES key, so openssl must get back the 16 bytes of
    // `value` with nothing around them.
    ASSERT_EQ(TwoStep(
                  [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
                      return F()->C_WrapKey(session_, &rsa, publicKey, aes, out, length);
                  },
                  wrapped),
              CKR_OK);
    qvt::test::WriteFile(sealed, wrapped);
    const auto opened =
        OpensslOk({"pkeyutl", "-decrypt", "-inkey", c.key.string(), "-in", sealed.string()});
    // The key starts with a zero byte, so the output is compared as a byte range; reading it as a
    // C string would stop at once.
    EXPECT_EQ(Bytes(opened.output.begin(), opened.output.end()), value);
}

// One cipher with fixed key and IV, both in hexadecimal because the same strings go to the module
// and to the openssl command line. `rc2EffectiveBits` is used for RC2 alone and is 0 elsewhere;
// `padding` decides both the plaintext length and whether openssl is told not to pad.
struct CipherCase {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    CK_KEY_TYPE keyType;
    const char* key;
    const char* iv;  // the raw IV parameter; for RC2 the IV of its parameter record
    CK_ULONG rc2EffectiveBits;
    const char* openssl;  // the cipher's name for `openssl enc`
    bool padding;
};

// Plaintext of 37 bytes: padded ciphers add 11 bytes; the others take the first 32.
const CipherCase kCiphers[] = {
    {"AES128_ECB", CKM_AES_ECB, CKK_AES, "000102030405060708090a0b0c0d0e0f", "", 0, "aes-128-ecb",
     false},
    {"AES192_CBC", CKM_AES_CBC, CKK_AES, "000102030405060708090a0b0c0d0e0f1011121314151617",
     "0f0e0d0c0b0a09080706050403020100", 0, "aes-192-cbc", false},
    {"AES256_CBC_PAD", CKM_AES_CBC_PAD, CKK_AES,
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "0f0e0d0c0b0a09080706050403020100", 0, "aes-256-cbc", true},
    {"DES_CBC", CKM_DES_CBC, CKK_DES, "0123456789abcdef", "1234567890abcdef", 0, "des-cbc", false},
    {"DES3_CBC_PAD", CKM_DES3_CBC_PAD, CKK_DES3, "0123456789abcdeffedcba987654321089abcdef01234567",
     "1234567890abcdef", 0, "des-ede3-cbc", true},
    {"RC2_128_CBC_PAD", CKM_RC2_CBC_PAD, CKK_RC2, "000102030405060708090a0b0c0d0e0f",
     "0102030405060708", 128, "rc2-cbc", true},
    {"RC2_40_CBC_PAD", CKM_RC2_CBC_PAD, CKK_RC2, "0102030405", "0102030405060708", 40, "rc2-40-cbc",
     true},
    {"RC4_128", CKM_RC4, CKK_RC4, "000102030405060708090a0b0c0d0e0f", "", 0, "rc4", false},
};

// For each cipher the module encrypts in parts, openssl encrypts the same plaintext as a
// reference, and the module then decrypts the result in one part. The round trip alone would not
// show an error made the same way in both directions; the comparison with openssl does.
TEST_P(ConformanceTest, CiphersAgreeWithOpensslInPartsAndWhole) {
    qvt::test::TempDir folder;
    const std::string text = "thirty-seven bytes of plaintext here.";
    for (const CipherCase& c : kCiphers) {
        SCOPED_TRACE(c.name);
        if (!Supports(c.mechanism, CKF_ENCRYPT | CKF_DECRYPT)) {
            continue;
        }
        // RC4 is a stream cipher: it has no padding but takes any length, so it gets all 37 bytes.
        // The unpadded block ciphers get 32, a multiple of both the 8-byte and the 16-byte block.
        const bool blockAligned = !c.padding && c.mechanism != CKM_RC4;
        Bytes plain = Text(blockAligned ? text.substr(0, 32) : text);
        const Bytes key = Hex(c.key);
        Bytes iv = Hex(c.iv);
        CK_RC2_CBC_PARAMS rc2{c.rc2EffectiveBits, {}};
        CK_MECHANISM mechanism{c.mechanism, nullptr, 0};
        // RC2 takes a record of effective key bits and IV in place of a bare IV. The mechanism
        // points at the local `rc2` or `iv` and does not own it, so both must live until the
        // decryption at the end of the loop body.
        if (c.mechanism == CKM_RC2_CBC_PAD) {
            std::memcpy(rc2.iv, iv.data(), 8);
            mechanism.pParameter = &rc2;
            mechanism.ulParameterLen = sizeof rc2;
        } else if (!iv.empty()) {
            mechanism.pParameter = iv.data();
            mechanism.ulParameterLen = iv.size();
        }
        const CK_OBJECT_HANDLE handle = SecretKey(c.keyType, key);

        // In parts: a piece, then the rest, then the final block, into buffers as large as
        // the providers give (SoftHSM2 consumes the input of an update's length query).
        // Unpadded block ciphers get whole blocks (what SoftHSM2 needs in ECB mode).
        const size_t split = blockAligned ? 16 : 5;
        const CK_RV started = F()->C_EncryptInit(session_, &mechanism, handle);
        if (started == CKR_MECHANISM_INVALID && !GetParam().vendorMechanisms) {
            continue;  // listed, but refused (SoftHSM2's single DES)
        }
        ASSERT_EQ(started, CKR_OK);
        Bytes encrypted, part;
        // Unpadded block ciphers get the ranges 0 to 16 and 16 to 32; the others get 0 to 5 and 5
        // to 37, so that the first piece ends inside a block.
        for (const auto& range : {std::pair<size_t, size_t>{0, split}, {split, plain.size()}}) {
            part.assign(64, 0);
            // In and out: the capacity going in, the number of bytes written coming back, so it
            // must be set again for each piece. 64 bytes are enough, as no piece is longer than 32
            // bytes and less than one block can be left from before.
            CK_ULONG produced = part.size();
            ASSERT_EQ(F()->C_EncryptUpdate(session_, plain.data() + range.first,
                                           range.second - range.first, part.data(), &produced),
                      CKR_OK);
            encrypted.insert(encrypted.end(), part.begin(), part.begin() + produced);
        }
        // A padded cipher gives its last block here. For the others nothing is held back, and the
        // appended part is empty.
        ASSERT_EQ(TwoStep([&](CK_BYTE_PTR out,
                              CK_ULONG_PTR n) { return F()->C_EncryptFinal(session_, out, n); },
                          part),
                  CKR_OK);
        encrypted.insert(encrypted.end(), part.begin(), part.end());

        const auto input = folder.Path() / "plain.bin";
        qvt::test::WriteFile(input, plain);
        // RC2, RC4 and single DES are in OpenSSL's legacy provider. Naming a provider stops the
        // default one from loading by itself, so it has to be named too for AES and triple DES.
        std::vector<std::string> arguments{"enc",       "-" + std::string(c.openssl),
                                           "-K",        c.key,
                                           "-in",       input.string(),
                                           "-provider", "legacy",
                                           "-provider", "default"};
        if (!iv.empty()) arguments.insert(arguments.end(), {"-iv", c.iv});
        // `openssl enc` pads block ciphers unless told otherwise; 32 bytes of AES input would grow
        // to 48 and no longer match the module's unpadded output.
        if (!c.padding) arguments.push_back("-nopad");
        const auto reference = OpensslOk(arguments);
        EXPECT_EQ(encrypted, Bytes(reference.output.begin(), reference.output.end()));

        // Decrypts with the same mechanism and key handle, in a single part, so the in-parts
        // result is also checked against the one-part path.
        const Bytes decrypted = OnePart(false, mechanism, handle, encrypted);
        EXPECT_EQ(decrypted, plain);
    }
}

// CBC without padding works on whole blocks, and 20 bytes are one AES block and 4 bytes more. The
// module must refuse the length and not cut or fill the data.
TEST_P(ConformanceTest, UnpaddedBlockCiphersRefuseAPartialBlock) {
    if (!Supports(CKM_AES_CBC, CKF_ENCRYPT)) GTEST_SKIP();
    Bytes iv(16, 0);
    CK_MECHANISM mechanism{CKM_AES_CBC, iv.data(), iv.size()};
    const CK_OBJECT_HANDLE key = SecretKey(CKK_AES, Bytes(16, 7));
    Bytes data(20, 1);
    ASSERT_EQ(F()->C_EncryptInit(session_, &mechanism, key), CKR_OK);
    // Roomy enough for any result, so the refusal cannot be about the output buffer.
    Bytes out(64);
    CK_ULONG length = out.size();
    EXPECT_EQ(F()->C_Encrypt(session_, data.data(), data.size(), out.data(), &length),
              CKR_DATA_LEN_RANGE);
}

// Generates two AES keys from one template and reads them back, which needs them extractable and
// not sensitive. They must have the asked length and differ from each other.
TEST_P(ConformanceTest, GeneratedKeysHaveTheAskedLengthAndWork) {
    if (!Supports(CKM_AES_KEY_GEN, CKF_GENERATE)) GTEST_SKIP();
    CK_MECHANISM generate{CKM_AES_KEY_GEN, nullptr, 0};
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_AES;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ULONG length = 32;
    CK_ATTRIBUTE attributes[] = {
        {CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type},
        {CKA_TOKEN, &no, 1},           {CKA_ENCRYPT, &yes, 1},
        {CKA_DECRYPT, &yes, 1},        {CKA_EXTRACTABLE, &yes, 1},
        {CKA_SENSITIVE, &no, 1},       {CKA_VALUE_LEN, &length, sizeof length}};
    CK_OBJECT_HANDLE first = 0, second = 0;
    ASSERT_EQ(F()->C_GenerateKey(session_, &generate, attributes, 8, &first), CKR_OK);
    ASSERT_EQ(F()->C_GenerateKey(session_, &generate, attributes, 8, &second), CKR_OK);
    const Bytes a = Attribute(first, CKA_VALUE), b = Attribute(second, CKA_VALUE);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    // The template holds a pointer to `length`, so this assignment changes the template itself:
    // the next call asks for a 17-byte key, which AES does not have.
    length = 17;
    CK_OBJECT_HANDLE bad = 0;
    const CK_RV rv = F()->C_GenerateKey(session_, &generate, attributes, 8, &bad);
    // Modules differ in whether they blame the key size or the attribute value; either refusal is
    // accepted.
    EXPECT_TRUE(rv == CKR_KEY_SIZE_RANGE || rv == CKR_ATTRIBUTE_VALUE_INVALID) << rv;
}

// Checks the MAC against a published value first, then verifies it with the same key. The known
// answer matters because signing and verifying could agree with each other and both be wrong.
TEST_P(ConformanceTest, HmacSha1MatchesRfc2202) {
    if (!Supports(CKM_SHA_1_HMAC, CKF_SIGN)) GTEST_SKIP();
    // RFC 2202 §3, test case 1.
    const CK_OBJECT_HANDLE key = SecretKey(CKK_GENERIC_SECRET, Bytes(20, 0x0b), true);
    Bytes data = Text("Hi There");
    CK_MECHANISM hmac{CKM_SHA_1_HMAC, nullptr, 0};
    ASSERT_EQ(F()->C_SignInit(session_, &hmac, key), CKR_OK);
    Bytes mac;
    ASSERT_EQ(TwoStep(
                  [&](CK_BYTE_PTR out, CK_ULONG_PTR n) {
                      return F()->C_Sign(session_, data.data(), data.size(), out, n);
                  },
                  mac),
              CKR_OK);
    EXPECT_EQ(mac, Hex("b617318655057264e28bc0b6fb378c8ef146be00"));
    ASSERT_EQ(F()->C_VerifyInit(session_, &hmac, key), CKR_OK);
    EXPECT_EQ(F()->C_Verify(session_, data.data(), data.size(), mac.data(), mac.size()), CKR_OK);
    // One changed bit in a MAC of the right length must give the invalid-signature error, and the
    // new C_VerifyInit below is needed because the successful verification ended its operation.
    mac[0] ^= 1;
    ASSERT_EQ(F()->C_VerifyInit(session_, &hmac, key), CKR_OK);
    EXPECT_EQ(F()->C_Verify(session_, data.data(), data.size(), mac.data(), mac.size()),
              CKR_SIGNATURE_INVALID);
}

// Runs each test above once for every profile ConformanceProfiles returns, with ProfileName making
// the test names. A test added with TEST_P therefore has to hold for all profiles, or ask Supports
// or GetParam where they differ.
INSTANTIATE_TEST_SUITE_P(Modules, ConformanceTest, ::testing::ValuesIn(ConformanceProfiles()),
                         ProfileName);

}  // namespace
}  // namespace softtoken::test
