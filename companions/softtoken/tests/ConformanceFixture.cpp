/*
 * Drives a PKCS#11 module through its function list, giving each test an open session and helpers
 * for finding, creating and using objects. SetUp prepares the environment, loads and initializes
 * the module, opens a read-write session on the first slot that holds a token, and logs in where
 * the profile asks for it. The object helpers all work in that one session. They report errors
 * with EXPECT, so a failed step marks the test but the helper still returns, with an empty or
 * partial result.
 */
#include "ConformanceFixture.h"

#include <cstring>

namespace softtoken::test {

void ConformanceTest::SetUp() {
    // The environment comes first because SoftHSM2 finds its configuration through a variable that
    // ModuleEnvironment sets.
    environment_ = std::make_unique<ModuleEnvironment>(GetParam());
    module_ = std::make_unique<Pkcs11Module>(GetParam().path);
    ASSERT_EQ(module_->Initialize(), CKR_OK);
    CK_ULONG count = 0;
    // A null list asks only for the count, which sizes the vector for the second call.
    ASSERT_EQ(F()->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    ASSERT_GE(count, 1u);
    std::vector<CK_SLOT_ID> slots(count);
    ASSERT_EQ(F()->C_GetSlotList(CK_TRUE, slots.data(), &count), CKR_OK);
    slot_ = slots[0];
    ASSERT_EQ(
        F()->C_OpenSession(slot_, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session_),
        CKR_OK);
    if (GetParam().softHsm) {
        // This is the PIN the environment gave softhsm2-util; its length leaves out the
        // terminating zero.
        ASSERT_EQ(F()->C_Login(session_, CKU_USER,
                               reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kSoftHsmPin)),
                               std::strlen(kSoftHsmPin)),
                  CKR_OK);
    }
}

void ConformanceTest::TearDown() {
    // The module is finalized and unloaded while its token folder and variables still exist; the
    // reverse order would remove them from under it. C_Finalize also ends the session, which is
    // not closed separately.
    module_.reset();
    environment_.reset();
}

bool ConformanceTest::Supports(CK_MECHANISM_TYPE mechanism, CK_FLAGS flags) const {
    CK_MECHANISM_INFO info{};
    // All requested bits must be present: asking for sign and verify fails on a mechanism that
    // lists only sign. An unknown mechanism gives false, not a test failure.
    return F()->C_GetMechanismInfo(slot_, mechanism, &info) == CKR_OK &&
           (info.flags & flags) == flags;
}

// An empty template matches every object the session can see. Five matches arrive as 2, 2 and 1,
// and a count of 0 ends the loop.
std::vector<CK_OBJECT_HANDLE> ConformanceTest::Find(std::vector<CK_ATTRIBUTE> attributes) const {
    std::vector<CK_OBJECT_HANDLE> found;
    EXPECT_EQ(F()->C_FindObjectsInit(session_, attributes.data(), attributes.size()), CKR_OK);
    CK_OBJECT_HANDLE batch[2];
    CK_ULONG count = 0;
    // Two at a time, so that a search is resumed where it stopped.
    while (F()->C_FindObjects(session_, batch, 2, &count) == CKR_OK && count > 0) {
        found.insert(found.end(), batch, batch + count);
    }
    // A session holds one search at a time, so it must be ended before the next Find.
    EXPECT_EQ(F()->C_FindObjectsFinal(session_), CKR_OK);
    return found;
}

Bytes ConformanceTest::Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    EXPECT_EQ(F()->C_GetAttributeValue(session_, object, &attribute, 1), CKR_OK);
    Bytes value(attribute.ulValueLen);
    attribute.pValue = value.data();
    EXPECT_EQ(F()->C_GetAttributeValue(session_, object, &attribute, 1), CKR_OK);
    // The second call may report fewer bytes than the first, so the value is cut to the final
    // length.
    value.resize(attribute.ulValueLen);
    return value;
}

// `sign` chooses between sign/verify and wrap/unwrap; encrypt and decrypt are allowed either way.
// The key is a session object, extractable and not sensitive, so tests can read its value back.
CK_OBJECT_HANDLE ConformanceTest::SecretKey(CK_KEY_TYPE type, const Bytes& value, bool sign) const {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    // CK_ATTRIBUTE holds non-const pointers, hence the copy; it and the locals must live until
    // C_CreateObject returns.
    Bytes copy = value;
    std::vector<CK_ATTRIBUTE> attributes{{CKA_CLASS, &cls, sizeof cls},
                                         {CKA_KEY_TYPE, &type, sizeof type},
                                         {CKA_VALUE, copy.data(), copy.size()},
                                         {CKA_TOKEN, &no, 1},
                                         {CKA_ENCRYPT, &yes, 1},
                                         {CKA_DECRYPT, &yes, 1},
                                         {sign ? CKA_SIGN : CKA_WRAP, &yes, 1},
                                         {sign ? CKA_VERIFY : CKA_UNWRAP, &yes, 1},
                                         {CKA_EXTRACTABLE, &yes, 1},
                                         {CKA_SENSITIVE, &no, 1}};
    CK_OBJECT_HANDLE key = 0;
    EXPECT_EQ(F()->C_CreateObject(session_, attributes.data(), attributes.size(), &key), CKR_OK);
    return key;
}

Bytes ConformanceTest::OnePart(bool encrypting, CK_MECHANISM mechanism, CK_OBJECT_HANDLE key,
                               Bytes input) const {
    Bytes output;
    const CK_RV started = encrypting ? F()->C_EncryptInit(session_, &mechanism, key)
                                     : F()->C_DecryptInit(session_, &mechanism, key);
    EXPECT_EQ(started, CKR_OK);
    if (started != CKR_OK) return output;
    // Both calls of TwoStep belong to the one operation started above, as a length query does not
    // end it.
    const CK_RV rv = TwoStep(
        [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
            return encrypting ? F()->C_Encrypt(session_, input.data(), input.size(), out, length)
                              : F()->C_Decrypt(session_, input.data(), input.size(), out, length);
        },
        output);
    EXPECT_EQ(rv, CKR_OK);
    return output;
}

CK_OBJECT_HANDLE ConformanceTest::PublicKey(const Bytes& modulus, const Bytes& exponent) const {
    CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
    CK_KEY_TYPE type = CKK_RSA;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    Bytes n = modulus, e = exponent;
    std::vector<CK_ATTRIBUTE> attributes{{CKA_CLASS, &cls, sizeof cls},
                                         {CKA_KEY_TYPE, &type, sizeof type},
                                         {CKA_TOKEN, &no, 1},
                                         {CKA_MODULUS, n.data(), n.size()},
                                         {CKA_PUBLIC_EXPONENT, e.data(), e.size()},
                                         {CKA_VERIFY, &yes, 1},
                                         {CKA_ENCRYPT, &yes, 1},
                                         {CKA_WRAP, &yes, 1}};
    CK_OBJECT_HANDLE key = 0;
    EXPECT_EQ(F()->C_CreateObject(session_, attributes.data(), attributes.size(), &key), CKR_OK);
    return key;
}

// Googletest allows only letters, digits and underscores in these names, so profile names must
// keep to them.
std::string ProfileName(const ::testing::TestParamInfo<ModuleProfile>& info) {
    return info.param.name;
}

}  // namespace softtoken::test
