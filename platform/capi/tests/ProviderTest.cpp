// The provider catalogue, provider contexts, key containers and random numbers.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "CapiTestSupport.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/Tool.h"
#include "win/reg_key.h"

namespace qvt::capi::test {
namespace {

// Path below HKEY_LOCAL_MACHINE where each provider has a subkey of its own name. Tests append a
// backslash and the name, then read or write the subkey's Type value.
constexpr char kProviders[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider";

// Every algorithm a provider lists, in order.
std::vector<PROV_ENUMALGS> EnumAlgorithms(HCRYPTPROV provider) {
    std::vector<PROV_ENUMALGS> algorithms;
    // CRYPT_FIRST puts the provider's cursor at the start of its list; after the first entry the
    // flag drops to 0, so that each further call moves on by one. Keeping CRYPT_FIRST would return
    // the first entry again and again and the loop would not end.
    DWORD flags = CRYPT_FIRST;
    for (;;) {
        // Entry and size are set afresh each round, because the call writes to both.
        PROV_ENUMALGS entry{};
        DWORD size = sizeof entry;
        if (!CryptGetProvParam(provider, PP_ENUMALGS, reinterpret_cast<BYTE*>(&entry), &size,
                               flags)) {
            // The end of the list arrives as a failed call, so this is the normal way out. Another
            // error marks the test as failed but still returns what was gathered; an ASSERT could
            // not be used here, since it needs a function returning void.
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
            return algorithms;
        }
        algorithms.push_back(entry);
        flags = 0;
    }
}

// Reads a text parameter in two calls: a null buffer asks for the size, then a string of that size
// is filled. A failure comes back as the text "<error>", so the caller's comparison fails and
// shows it, without an assertion in here.
std::string ProviderText(HCRYPTPROV provider, DWORD param) {
    DWORD size = 0;
    if (!CryptGetProvParam(provider, param, nullptr, &size, 0)) return "<error>";
    std::string text(size, '\0');
    if (!CryptGetProvParam(provider, param, reinterpret_cast<BYTE*>(text.data()), &size, 0)) {
        return "<error>";
    }
    // The size counts the terminating NUL, which std::string keeps by itself: "Signer Keys" is
    // reported as 12 and cut to 11. A size of 0 is handled apart, since 0 - 1 would wrap around in
    // a DWORD.
    text.resize(size > 0 ? size - 1 : 0);
    return text;
}

using CatalogueTest = CapiTest;

// Checks the registration twice: first the Type value under each provider's own key, then what a
// context is when only a type is asked for. Two providers share PROV_RSA_FULL, so the second part
// is what tells which of them is that type's default.
TEST_F(CatalogueTest, RegistersEachProviderWithItsTypeAndTheTypeDefaults) {
    const std::pair<const char*, DWORD> expected[] = {
        {MS_DEF_PROV, PROV_RSA_FULL},
        {MS_ENHANCED_PROV, PROV_RSA_FULL},
        {MS_ENH_RSA_AES_PROV, PROV_RSA_AES},
    };
    for (const auto& [name, type] : expected) {
        win::RegKey key;
        ASSERT_EQ(
            key.Open(HKEY_LOCAL_MACHINE, (std::string(kProviders) + "\\" + name).c_str(), KEY_READ),
            ERROR_SUCCESS)
            << name;
        // A missing Type reads as 0, which is none of the expected types, so it fails the
        // comparison like a wrong value.
        EXPECT_EQ(key.ReadDword("Type").ValueOr(0), type) << name;
    }
    // A context of the type's default provider is that provider.
    const std::pair<DWORD, const char*> defaults[] = {{PROV_RSA_FULL, MS_ENHANCED_PROV},
                                                      {PROV_RSA_AES, MS_ENH_RSA_AES_PROV}};
    for (const auto& [type, name] : defaults) {
        ScopedProvider provider(Verify(nullptr, type));
        EXPECT_EQ(ProviderText(provider, PP_NAME), name);
    }
}

// The two attempts fail at different lookups. Without a name the provider is sought through the
// type's default, which gives NTE_PROV_TYPE_NOT_DEF; with a name the provider itself is sought,
// which gives NTE_KEYSET_NOT_DEF.
TEST_F(CatalogueTest, UnregisteringRemovesTheProviders) {
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    HCRYPTPROV handle = 0;
    EXPECT_FALSE(
        CryptAcquireContext(&handle, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(Code(GetLastError()), Code(NTE_PROV_TYPE_NOT_DEF));
    EXPECT_FALSE(
        CryptAcquireContext(&handle, nullptr, MS_DEF_PROV, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(Code(GetLastError()), Code(NTE_KEYSET_NOT_DEF));
    EXPECT_EQ(handle, 0u);
}

TEST_F(CatalogueTest, QvtRegsvrRegistersTheLibrary) {
    // Unregistering first makes sure that the context acquired below can only come from the
    // registration done by the tool.
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    ASSERT_EQ(qvt::test::RegisterServer(QVT_CAPI_LIBRARY), S_OK);
    ScopedProvider provider(Verify(MS_DEF_PROV));
    EXPECT_NE(provider.Get(), 0u);
}

// One expected entry of PP_ENUMALGS: bits is compared with dwBitLen, the default length (0 for
// HMAC, which has none of its own), and name with szName.
struct ExpectedAlgorithm {
    ALG_ID id;
    DWORD bits;
    const char* name;
};

// A provider, the type to acquire it with, and its whole list. The position in the vector counts,
// as the test compares entry by entry.
struct ProviderAlgorithms {
    const char* provider;
    DWORD type;
    std::vector<ExpectedAlgorithm> algorithms;
};

class EnumAlgsTest : public CapiTest, public ::testing::WithParamInterface<ProviderAlgorithms> {};

TEST_P(EnumAlgsTest, ListsTheProvidersAlgorithmsWithDefaultLengths) {
    ScopedProvider provider(Verify(GetParam().provider, GetParam().type));
    const auto listed = EnumAlgorithms(provider);
    // Must be an ASSERT: the loop indexes the expected list with positions of the listed one, and
    // would read past its end if the provider listed more.
    ASSERT_EQ(listed.size(), GetParam().algorithms.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        const ExpectedAlgorithm& expected = GetParam().algorithms[i];
        EXPECT_EQ(listed[i].aiAlgid, expected.id) << i;
        EXPECT_EQ(listed[i].dwBitLen, expected.bits) << expected.name;
        EXPECT_STREQ(listed[i].szName, expected.name);
        // The reported name length includes the terminating NUL, so "RC2" has 4.
        EXPECT_EQ(listed[i].dwNameLen, std::strlen(expected.name) + 1);
    }
}

// The lists grow from provider to provider: 8 entries, then 13, then 16. The enhanced provider
// adds both 3DES forms and the three longer SHA hashes, and raises the defaults of RC2 and RC4
// from 40 to 128 bits and of the RSA keys from 512 to 1024. The AES provider has the same entries
// plus the three AES sizes, placed between 3DES and SHA-1. An algorithm added to a provider needs
// its row here at the same position.
INSTANTIATE_TEST_SUITE_P(Providers, EnumAlgsTest,
                         ::testing::Values(ProviderAlgorithms{MS_DEF_PROV,
                                                              PROV_RSA_FULL,
                                                              {{CALG_RC2, 40, "RC2"},
                                                               {CALG_RC4, 40, "RC4"},
                                                               {CALG_DES, 56, "DES"},
                                                               {CALG_SHA1, 160, "SHA-1"},
                                                               {CALG_MD5, 128, "MD5"},
                                                               {CALG_HMAC, 0, "HMAC"},
                                                               {CALG_RSA_SIGN, 512, "RSA_SIGN"},
                                                               {CALG_RSA_KEYX, 512, "RSA_KEYX"}}},
                                           ProviderAlgorithms{MS_ENHANCED_PROV,
                                                              PROV_RSA_FULL,
                                                              {{CALG_RC2, 128, "RC2"},
                                                               {CALG_RC4, 128, "RC4"},
                                                               {CALG_DES, 56, "DES"},
                                                               {CALG_3DES_112, 112, "3DES TWO KEY"},
                                                               {CALG_3DES, 168, "3DES"},
                                                               {CALG_SHA1, 160, "SHA-1"},
                                                               {CALG_MD5, 128, "MD5"},
                                                               {CALG_SHA_256, 256, "SHA-256"},
                                                               {CALG_SHA_384, 384, "SHA-384"},
                                                               {CALG_SHA_512, 512, "SHA-512"},
                                                               {CALG_HMAC, 0, "HMAC"},
                                                               {CALG_RSA_SIGN, 1024, "RSA_SIGN"},
                                                               {CALG_RSA_KEYX, 1024, "RSA_KEYX"}}},
                                           ProviderAlgorithms{
                                               MS_ENH_RSA_AES_PROV,
                                               PROV_RSA_AES,
                                               {{CALG_RC2, 128, "RC2"},
                                                {CALG_RC4, 128, "RC4"},
                                                {CALG_DES, 56, "DES"},
                                                {CALG_3DES_112, 112, "3DES TWO KEY"},
                                                {CALG_3DES, 168, "3DES"},
                                                {CALG_AES_128, 128, "AES 128"},
                                                {CALG_AES_192, 192, "AES 192"},
                                                {CALG_AES_256, 256, "AES 256"},
                                                {CALG_SHA1, 160, "SHA-1"},
                                                {CALG_MD5, 128, "MD5"},
                                                {CALG_SHA_256, 256, "SHA-256"},
                                                {CALG_SHA_384, 384, "SHA-384"},
                                                {CALG_SHA_512, 512, "SHA-512"},
                                                {CALG_HMAC, 0, "HMAC"},
                                                {CALG_RSA_SIGN, 1024, "RSA_SIGN"},
                                                {CALG_RSA_KEYX, 1024, "RSA_KEYX"}}}));

using ProvParamTest = CapiTest;

TEST_F(ProvParamTest, EnumAlgsFollowsTheSizeProtocolAndRestartsWithCryptFirst) {
    ScopedProvider provider(Verify());
    DWORD size = 0;
    ASSERT_TRUE(CryptGetProvParam(provider, PP_ENUMALGS, nullptr, &size, CRYPT_FIRST));
    EXPECT_EQ(size, sizeof(PROV_ENUMALGS));

    PROV_ENUMALGS entry{};
    // One byte too few: the call must fail with ERROR_MORE_DATA and still put the full size needed
    // into size, so that a caller can allocate and try again.
    size = sizeof entry - 1;
    EXPECT_FALSE(CryptGetProvParam(provider, PP_ENUMALGS, reinterpret_cast<BYTE*>(&entry), &size,
                                   CRYPT_FIRST));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(size, sizeof(PROV_ENUMALGS));

    // The size queries did not move the cursor; a walk, then CRYPT_FIRST starts again.
    const auto first = EnumAlgorithms(provider);
    const auto second = EnumAlgorithms(provider);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.size(), second.size());
    EXPECT_EQ(first.front().aiAlgid, second.front().aiAlgid);
}

TEST_F(ProvParamTest, ImplementationTypeIsSoftware) {
    ScopedProvider provider(Verify(MS_ENH_RSA_AES_PROV, PROV_RSA_AES));
    DWORD type = 0;
    DWORD size = sizeof type;
    ASSERT_TRUE(CryptGetProvParam(provider, PP_IMPTYPE, reinterpret_cast<BYTE*>(&type), &size, 0));
    EXPECT_EQ(type, CRYPT_IMPL_SOFTWARE);
    EXPECT_EQ(size, sizeof type);
}

// Takes the refusals in turn: a parameter that does not exist, a flag that PP_IMPTYPE does not
// take, a container name asked of a context without a container, and finally handles that are not
// open contexts.
TEST_F(ProvParamTest, RefusesUnknownParametersFlagsAndHandles) {
    ScopedProvider provider(Verify());
    BYTE buffer[64];
    DWORD size = sizeof buffer;
    EXPECT_FALSE(CryptGetProvParam(provider, 999, buffer, &size, 0));
    EXPECT_EQ(Code(GetLastError()), Code(NTE_BAD_TYPE));
    EXPECT_FALSE(CryptGetProvParam(provider, PP_IMPTYPE, buffer, &size, CRYPT_FIRST));
    EXPECT_EQ(Code(GetLastError()), Code(NTE_BAD_FLAGS));
    EXPECT_FALSE(CryptGetProvParam(provider, PP_CONTAINER, buffer, &size, 0));
    EXPECT_EQ(Code(GetLastError()), Code(NTE_BAD_KEYSET));  // a verification context has none

    // A handle that was valid a moment ago, released here so that the loop can use its stale
    // value.
    HCRYPTPROV released = Verify();
    ASSERT_TRUE(CryptReleaseContext(released, 0));
    // Four kinds of bad handle: released, null, a small arbitrary number, and one next to a live
    // handle. The last shows that a handle has to match exactly. Each must be answered with
    // NTE_BAD_UID by all three functions, so a handle has to be checked before it is used.
    for (HCRYPTPROV bad : {released, HCRYPTPROV{0}, HCRYPTPROV{3}, provider.Get() + 1}) {
        // Size is both input and output, so it is restored before each call and does not depend on
        // what the previous one left there.
        size = sizeof buffer;
        EXPECT_FALSE(CryptGetProvParam(bad, PP_IMPTYPE, buffer, &size, 0));
        EXPECT_EQ(Code(GetLastError()), Code(NTE_BAD_UID));
        EXPECT_FALSE(CryptReleaseContext(bad, 0));
        EXPECT_EQ(Code(GetLastError()), Code(NTE_BAD_UID));
        EXPECT_FALSE(CryptGenRandom(bad, sizeof buffer, buffer));
        EXPECT_EQ(Code(GetLastError()), Code(NTE_BAD_UID));
    }
}

// Arguments of one CryptAcquireContext call that must fail, with the error expected. What
// describes the case and becomes part of the test's name; a null container or provider is passed
// on as null.
struct AcquireFailure {
    const char* what;
    const char* container;
    const char* provider;
    DWORD type;
    DWORD flags;
    DWORD error;
};

class AcquireFailureTest : public CapiTest, public ::testing::WithParamInterface<AcquireFailure> {};

TEST_P(AcquireFailureTest, FailsWithCryptoApisCode) {
    // A provider that is registered but that this library does not implement.
    win::RegKey key;
    ASSERT_EQ(
        key.Create(HKEY_LOCAL_MACHINE,
                   (std::string(kProviders) + "\\Other Vendor Provider").c_str(), KEY_ALL_ACCESS),
        ERROR_SUCCESS);
    // The type matches the one the "not implemented here" case asks for. With another type that
    // case would stop at the type comparison, as "other type" does, and not reach the missing
    // implementation.
    ASSERT_EQ(key.WriteDword("Type", PROV_RSA_FULL), ERROR_SUCCESS);

    const AcquireFailure& c = GetParam();
    // Starts as a value other than 0, so the check for 0 below proves that a failed call clears
    // the handle and does not just leave it alone.
    HCRYPTPROV handle = 99;
    EXPECT_FALSE(CryptAcquireContext(&handle, c.container, c.provider, c.type, c.flags));
    EXPECT_EQ(Code(GetLastError()), Code(c.error));
    EXPECT_EQ(handle, 0u);
}

// Each case reaches a different check or reaches it in a different way. A null container without
// CRYPT_VERIFYCONTEXT means the user's default container, so "missing default container" answers
// NTE_BAD_KEYSET like a missing named one; it also shows that CRYPT_SILENT is an accepted flag,
// unlike 0x100, which gives NTE_BAD_FLAGS.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcquireFailureTest,
    ::testing::Values(
        AcquireFailure{"unknown provider", nullptr, "No Such Provider", PROV_RSA_FULL,
                       CRYPT_VERIFYCONTEXT, NTE_KEYSET_NOT_DEF},
        AcquireFailure{"other type", nullptr, MS_DEF_PROV, PROV_RSA_AES, CRYPT_VERIFYCONTEXT,
                       NTE_PROV_TYPE_NO_MATCH},
        AcquireFailure{"type without default", nullptr, nullptr, PROV_DSS, CRYPT_VERIFYCONTEXT,
                       NTE_PROV_TYPE_NOT_DEF},
        AcquireFailure{"type 0", nullptr, MS_DEF_PROV, 0, CRYPT_VERIFYCONTEXT, NTE_BAD_PROV_TYPE},
        AcquireFailure{"not implemented here", nullptr, "Other Vendor Provider", PROV_RSA_FULL,
                       CRYPT_VERIFYCONTEXT, NTE_PROV_DLL_NOT_FOUND},
        AcquireFailure{"machine key set", "c", MS_DEF_PROV, PROV_RSA_FULL, CRYPT_MACHINE_KEYSET,
                       NTE_BAD_FLAGS},
        AcquireFailure{"new and delete", "c", MS_DEF_PROV, PROV_RSA_FULL,
                       CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET, NTE_BAD_FLAGS},
        AcquireFailure{"verify with a container", "c", MS_DEF_PROV, PROV_RSA_FULL,
                       CRYPT_VERIFYCONTEXT, NTE_BAD_FLAGS},
        AcquireFailure{"unknown flag", nullptr, MS_DEF_PROV, PROV_RSA_FULL, 0x100, NTE_BAD_FLAGS},
        AcquireFailure{"missing container", "missing", MS_DEF_PROV, PROV_RSA_FULL, 0,
                       NTE_BAD_KEYSET},
        AcquireFailure{"missing default container", nullptr, MS_DEF_PROV, PROV_RSA_FULL,
                       CRYPT_SILENT, NTE_BAD_KEYSET},
        AcquireFailure{"delete a missing container", "missing", MS_DEF_PROV, PROV_RSA_FULL,
                       CRYPT_DELETEKEYSET, NTE_BAD_KEYSET}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in parameter names, so "type 0"
        // becomes "type_0". The results must also stay unique, so two descriptions may not differ
        // in punctuation alone. The cast is needed because isalnum is undefined for negative char
        // values.
        std::string name = info.param.what;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

using ContainerTest = CapiTest;

TEST_F(ContainerTest, LivesFromNewKeySetToDeleteKeySet) {
    ScopedProvider created;
    ASSERT_TRUE(CryptAcquireContext(created.Out(), "Signer Keys", MS_DEF_PROV, PROV_RSA_FULL,
                                    CRYPT_NEWKEYSET | CRYPT_SILENT));
    EXPECT_EQ(ProviderText(created, PP_CONTAINER), "Signer Keys");

    // CRYPT_NEWKEYSET only creates: on a name that is taken, here in other letter case, it fails
    // with NTE_EXISTS and does not open the container.
    HCRYPTPROV again = 0;
    EXPECT_FALSE(
        CryptAcquireContext(&again, "signer keys", MS_DEF_PROV, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    EXPECT_EQ(Code(GetLastError()), Code(NTE_EXISTS));

    // The RSA providers share their containers, and names compare without regard to case.
    const std::pair<const char*, DWORD> providers[] = {{MS_DEF_PROV, PROV_RSA_FULL},
                                                       {MS_ENHANCED_PROV, PROV_RSA_FULL},
                                                       {MS_ENH_RSA_AES_PROV, PROV_RSA_AES}};
    for (const auto& [name, type] : providers) {
        ScopedProvider opened;
        EXPECT_TRUE(CryptAcquireContext(opened.Out(), "SIGNER KEYS", name, type, 0)) << name;
    }

    // Deleting succeeds but yields no context: the handle goes from 99 to 0 and there is nothing
    // to release. The container was made through MS_DEF_PROV and is deleted through
    // MS_ENHANCED_PROV, which again relies on the shared containers.
    HCRYPTPROV deleted = 99;
    ASSERT_TRUE(CryptAcquireContext(&deleted, "Signer Keys", MS_ENHANCED_PROV, PROV_RSA_FULL,
                                    CRYPT_DELETEKEYSET));
    EXPECT_EQ(deleted, 0u);
    EXPECT_FALSE(CryptAcquireContext(&again, "Signer Keys", MS_DEF_PROV, PROV_RSA_FULL, 0));
    EXPECT_EQ(Code(GetLastError()), Code(NTE_BAD_KEYSET));
    // The context acquired before the deletion is still a handle until it is released.
    EXPECT_EQ(ProviderText(created, PP_CONTAINER), "Signer Keys");
}

// Creates a container with a null name, asks the context which name it was given, and opens the
// container again by that name. Creation goes through the type's default provider and opening
// through MS_DEF_PROV.
TEST_F(ContainerTest, DefaultContainerIsNamedAfterTheUser) {
    ScopedProvider created;
    ASSERT_TRUE(
        CryptAcquireContext(created.Out(), nullptr, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    const std::string name = ProviderText(created, PP_CONTAINER);
    EXPECT_FALSE(name.empty());
    ScopedProvider opened;
    ASSERT_TRUE(CryptAcquireContext(opened.Out(), name.c_str(), MS_DEF_PROV, PROV_RSA_FULL, 0));
}

TEST_F(ContainerTest, FilesAreTheUsersOnly) {
    ScopedProvider created;
    ASSERT_TRUE(
        CryptAcquireContext(created.Out(), "private", MS_DEF_PROV, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    const std::filesystem::path folder = root_ / "Crypto" / "RSA";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        struct stat info {};
        // Uses lstat and not stat, so a symbolic link would be seen as a link and fail the
        // regular-file check, where stat would report on its target.
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << entry.path();
        // The mask 0077 covers the bits of group and others: 0600 passes, 0640 leaves 0040 and
        // fails.
        EXPECT_EQ(info.st_mode & 0077, 0u) << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 2);  // the container and the folder's lock
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The folder is compared exactly: its owner may read, write and enter it, and nobody else may
    // do anything.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(ContainerTest, DamagedFileIsReportedAsABadEntry) {
    ScopedProvider created;
    ASSERT_TRUE(
        CryptAcquireContext(created.Out(), "damaged", MS_DEF_PROV, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    for (const auto& entry : std::filesystem::directory_iterator(root_ / "Crypto" / "RSA")) {
        // The only container is the one just created, so every file but the lock is overwritten.
        // The lock file is spared because it is not a container and the damage is meant for the
        // key set alone.
        if (entry.path().filename() != ".lock") qvt::test::WriteFile(entry.path(), "garbage\n");
    }
    HCRYPTPROV opened = 0;
    EXPECT_FALSE(CryptAcquireContext(&opened, "damaged", MS_DEF_PROV, PROV_RSA_FULL, 0));
    EXPECT_EQ(Code(GetLastError()), Code(NTE_KEYSET_ENTRY_BAD));
    // A damaged container still occupies its name, so a new one cannot silently replace it.
    EXPECT_FALSE(
        CryptAcquireContext(&opened, "damaged", MS_DEF_PROV, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    EXPECT_EQ(Code(GetLastError()), Code(NTE_EXISTS));
    // Deleting it is how a user gets rid of it.
    EXPECT_TRUE(
        CryptAcquireContext(&opened, "damaged", MS_DEF_PROV, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
}

// The container is made by a helper program in a process of its own, so opening it here works only
// if containers are found on disk and not in the library's memory. The name is given in other
// letter case to show that the comparison holds across processes too.
TEST_F(ContainerTest, MadeByAnotherProcessOpensHere) {
    const auto made = qvt::test::RunTool({CAPI_TEST_HELPER, "create", "From Elsewhere"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    ScopedProvider opened;
    EXPECT_TRUE(CryptAcquireContext(opened.Out(), "from elsewhere", MS_DEF_PROV, PROV_RSA_FULL, 0))
        << Code(GetLastError());
}

using RandomTest = CapiTest;

TEST_F(RandomTest, FillsTheBufferWithFreshBytes) {
    ScopedProvider provider(Verify());
    // Holds each buffer as hex text. A set drops duplicates, so a repeated buffer would leave
    // fewer than 4 entries at the end.
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        Bytes bytes(32, 0);
        ASSERT_TRUE(CryptGenRandom(provider, static_cast<DWORD>(bytes.size()), bytes.data()));
        // Catches a call that reports success without writing: 32 random bytes are all zero with a
        // chance of 1 in 2^256, so this does not fail by accident.
        EXPECT_NE(bytes, Bytes(32, 0));
        seen.insert(qvt::test::ToHex(bytes));
    }
    EXPECT_EQ(seen.size(), 4u);
    // A null buffer is accepted for a length of 0, where there is nothing to write, and refused
    // with ERROR_INVALID_PARAMETER as soon as bytes are asked for.
    EXPECT_TRUE(CryptGenRandom(provider, 0, nullptr));
    EXPECT_FALSE(CryptGenRandom(provider, 8, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
}  // namespace qvt::capi::test
