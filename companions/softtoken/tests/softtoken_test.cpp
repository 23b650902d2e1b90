// What only the software token does: its one slot, its departures from the standard that
// the token providers rely on, and the tools that talk to it.
#include <dlfcn.h>

#include <optional>
#include <string>
#include <string_view>

#include "ConformanceFixture.h"
#include "testing/Bytes.h"
#include "testing/Tool.h"

namespace softtoken::test {
namespace {

class SoftTokenTest : public ConformanceTest {};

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
    EXPECT_EQ(description.substr(0, description.find_last_not_of(' ') + 1),
              kSoftTokenProviderName);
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
    for (const char* name : {"MD2", "MD5", "SHA-1"}) {
        EXPECT_NE(result.output.find(std::string(name) + ", digest"), std::string::npos)
            << name << "\n" << result.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Token, SoftTokenTest,
                         ::testing::Values(ModuleProfile{"SoftToken", SOFTTOKEN_MODULE, false, true}),
                         ProfileName);

}  // namespace
}  // namespace softtoken::test
