// The dual-provider facades over scripted provider objects: which family is asked, in which
// order, what the caller gets, and that every provider output goes back to its provider.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ScriptedProviders.h"
#include "com/guid.h"
#include "facades/PolicyFacades.h"
#include "facades/ProviderCopies.h"
#include "facades/UnionFacades.h"
#include "testing/Registry.h"
#include "testing/Servers.h"

namespace qvt::facades {
namespace {

using ::facades::test::ProviderScript;
using Journal = std::vector<std::string>;

// The verdict that ends a verification: a family answering with it is not overruled by asking the
// other one.
constexpr HRESULT kInvalidSignature = static_cast<HRESULT>(0x8004b824);
// Two different failures, so that a test scripting one for each family can tell whose code the
// facade returned.
constexpr HRESULT kFailure = static_cast<HRESULT>(0x8004b105);
constexpr HRESULT kOtherFailure = static_cast<HRESULT>(0x8004c003);

// Which scripted classes a test registers. A family left out looks to the facade like one that is
// not installed.
enum class Families { Both, CapiOnly, TokenOnly, None };

// Five classes in each table, a number that Register's lambda has in its parameter type, so a
// class added to one table has to be matched in the other.
const CLSID* const kCapiClasses[] = {&CLSID_VqSign, &CLSID_VqVerify, &CLSID_VqDecrypt,
                                     &CLSID_VqEncrypt, &CLSID_VqWBUtil};
const CLSID* const kTokenClasses[] = {&CLSID_KQSign, &CLSID_KQVerify, &CLSID_KQDecrypt,
                                      &CLSID_KQEncrypt, &CLSID_KQWBUtil};

// A fresh system root with the scripted classes of the chosen families registered.
class FacadeTest : public ::testing::Test {
protected:
    void Register(Families families) {
        // A reference to an array keeps the length in the type, which the loop over the
        // identifiers needs.
        const auto add = [](const CLSID* const(&classes)[5]) {
            for (const CLSID* clsid : classes) {
                test::ScopedKey key(HKEY_CLASSES_ROOT,
                                    "CLSID\\" + com::GuidToString(*clsid) + "\\InprocServer32",
                                    test::ScopedKey::Mode::Create);
                // An ASSERT returns from the function it stands in, here the lambda. A failure
                // ends the current table but not Register itself.
                ASSERT_EQ(key.Error(), ERROR_SUCCESS);
                const std::string path = SCRIPTED_PROVIDERS;
                ASSERT_EQ(
                    RegSetValueEx(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                                  static_cast<DWORD>(path.size() + 1)),
                    ERROR_SUCCESS);
            }
        };
        if (families == Families::Both || families == Families::CapiOnly) add(kCapiClasses);
        if (families == Families::Both || families == Families::TokenOnly) add(kTokenClasses);
    }
    // Opens the library at the same path that Register writes to the registry. The loader keeps
    // one instance of a library, so the script found here is the one the provider objects use.
    void SetUp() override {
        module_ = dlopen(SCRIPTED_PROVIDERS, RTLD_NOW);
        ASSERT_NE(module_, nullptr) << dlerror();
        const auto access = reinterpret_cast<::facades::test::ScriptAccess>(
            dlsym(module_, "ScriptedProviderScript"));
        ASSERT_NE(access, nullptr);
        script_ = access();
        // The script is static inside the module and can outlive a test if the library stays
        // loaded, so it is emptied before each one.
        script_->Reset();
    }
    // The count has to be exactly zero: above it an output was kept, below it one was given back
    // twice. The check comes before dlclose because the script lives inside the module.
    void TearDown() override {
        // Every output a provider handed to a facade went back to that provider.
        for (const auto& [family, count] : script_->outstanding) {
            EXPECT_EQ(count, 0) << family << " outputs not given back";
        }
        dlclose(module_);
    }
    // The calls since the last look, without the creations.
    Journal Calls() {
        Journal calls;
        // The swap leaves the script's journal empty, so the next look shows only what was called
        // in between. Creations move liveObjects and make no entry.
        calls.swap(script_->journal);
        return calls;
    }

    test::ComSystemRoot root_;
    void* module_ = nullptr;
    // Points into the module and is not owned here; it is good only until dlclose.
    ProviderScript* script_ = nullptr;
};

// Copies the names out in list order, so one comparison checks both the content and the order of a
// merge.
std::vector<std::string> Names(const CSPINFO_ARR& list) {
    std::vector<std::string> names;
    for (DWORD i = 0; i < list.nCSPs; ++i) names.emplace_back(list.pCSPs[i].cspName);
    return names;
}

// The comparison ignores case but takes the whole string: a blank before or after it, or a
// shortened name, makes it another provider. An empty name and a null one are not the token's
// either.
TEST(ProviderNames, OnlyTheWholeStandAloneNameRoutesToTheToken) {
    const struct {
        const char* name;
        bool token;
    } cases[] = {
        {"Quenda Stand Alone Cryptographic Provider", true},
        {"quenda stand alone cryptographic provider", true},
        {"QUENDA STAND ALONE CRYPTOGRAPHIC PROVIDER", true},
        {"Quenda Stand Alone Cryptographic Provider ", false},
        {" Quenda Stand Alone Cryptographic Provider", false},
        {"Quenda Stand Alone", false},
        {"Microsoft Base Cryptographic Provider v1.0", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        // The message replaces a null name by a word, because streaming a null char pointer is not
        // defined.
        EXPECT_EQ(IsStandAloneProvider(c.name), c.token) << (c.name ? c.name : "(null)");
    }
}

class CreationTest : public FacadeTest, public ::testing::WithParamInterface<Families> {};

// Runs once for each choice of registered families. One family is enough for creation to succeed,
// and with neither registered all three facades must fail.
TEST_P(CreationTest, SucceedsWhileOneFamilyCanBeMade) {
    Register(GetParam());
    const bool some = GetParam() != Families::None;
    CUnionSign sign;
    CUnionEncrypt encrypt;
    CUnionWbUtil util;
    EXPECT_EQ(SUCCEEDED(sign.CreateInstances()), some);
    EXPECT_EQ(SUCCEEDED(encrypt.CreateInstances()), some);
    EXPECT_EQ(SUCCEEDED(util.CreateInstances()), some);
    if (!some) {
        // Both failed: the token's code (the signing facade) or the CryptoAPI's (the
        // encryption facade); a class that is not registered either way.
        EXPECT_EQ(sign.CreateInstances(), REGDB_E_CLASSNOTREG);
        EXPECT_EQ(encrypt.CreateInstances(), REGDB_E_CLASSNOTREG);
    }
    // Three facades with one object per installed family: 6 with both, 3 with one and 0 with none.
    EXPECT_EQ(script_->liveObjects, GetParam() == Families::Both ? 6 : some ? 3 : 0);
    // Creating again keeps the objects there.
    sign.CreateInstances();
    // The second creation must leave the count alone; a facade that made its objects anew would
    // show a higher number here.
    EXPECT_EQ(script_->liveObjects, GetParam() == Families::Both ? 6 : some ? 3 : 0);
    sign.Release();
    encrypt.Release();
    util.Release();
    // One Release for each facade is enough, also for the signing facade that was created twice.
    EXPECT_EQ(script_->liveObjects, 0);
}

INSTANTIATE_TEST_SUITE_P(Families, CreationTest,
                         ::testing::Values(Families::Both, Families::CapiOnly, Families::TokenOnly,
                                           Families::None));

// One row of the provider list table: what is installed and scripted, then the code and the names
// expected back.
struct EnumCase {
    // Becomes part of the generated test's name, so it may hold letters and digits but no blanks.
    const char* name;
    Families families;
    LONG framework;
    HRESULT capiAnswer, tokenAnswer;
    HRESULT result;
    // In the expected order, with the CryptoAPI family's providers before the token's.
    std::vector<std::string> providers;
};

// googletest finds this by argument lookup and prints the row's name instead of the raw bytes of
// the structure.
void PrintTo(const EnumCase& c, std::ostream* os) { *os << c.name; }

class SignEnumTest : public FacadeTest, public ::testing::WithParamInterface<EnumCase> {};

const char kToken[] = "Quenda Stand Alone Cryptographic Provider";

TEST_P(SignEnumTest, ProvidersByFrameworkAndAnswers) {
    const EnumCase& c = GetParam();
    Register(c.families);
    script_->answers["PKI:EnumCSPs"] = c.capiAnswer;
    script_->answers["PIN:EnumCSPs"] = c.tokenAnswer;
    CUnionSign sign;
    sign.CreateInstances();
    // Set after creation, so the objects of the installed families exist and the value only limits
    // which of them are asked.
    sign.SetFramework(c.framework);
    CSPINFO_ARR list{};
    EXPECT_EQ(sign.EnumCSPs(&list), c.result);
    EXPECT_EQ(Names(list), c.providers);
    // The list is the facade's merged copy. Freeing it clears the array pointer, which the next
    // line checks.
    sign.VqSignFree(eCSPInfoArr, reinterpret_cast<LPSTR>(&list));
    EXPECT_EQ(list.pCSPs, nullptr);
    sign.Release();
}

// With framework 3 one working family makes a success, and when both fail the CryptoAPI code is
// returned. A framework whose family is not installed, or an unknown value such as 7, gives S_OK
// with an empty list. A chosen family that is there but fails has its code passed on.
INSTANTIATE_TEST_SUITE_P(
    Table, SignEnumTest,
    ::testing::Values(
        EnumCase{"BothMergedCapiFirst",
                 Families::Both,
                 3,
                 S_OK,
                 S_OK,
                 S_OK,
                 {"PKI provider A", "PKI provider B", kToken}},
        EnumCase{"TokenFails",
                 Families::Both,
                 3,
                 S_OK,
                 kFailure,
                 S_OK,
                 {"PKI provider A", "PKI provider B"}},
        EnumCase{"CapiFailsTokenAnswers", Families::Both, 3, kFailure, S_OK, S_OK, {kToken}},
        EnumCase{"BothFail", Families::Both, 3, kFailure, kOtherFailure, kFailure, {}},
        EnumCase{"OnlyTokenInstalled", Families::TokenOnly, 3, S_OK, S_OK, S_OK, {kToken}},
        EnumCase{"TokenFramework", Families::Both, 1, S_OK, S_OK, S_OK, {kToken}},
        EnumCase{"CapiFramework",
                 Families::Both,
                 2,
                 S_OK,
                 S_OK,
                 S_OK,
                 {"PKI provider A", "PKI provider B"}},
        EnumCase{"CapiFrameworkFails", Families::Both, 2, kFailure, S_OK, kFailure, {}},
        EnumCase{"CapiFrameworkMissing", Families::TokenOnly, 2, S_OK, S_OK, S_OK, {}},
        EnumCase{"UnknownFramework", Families::Both, 7, S_OK, S_OK, S_OK, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The provider name chooses the family asked first. A trailing blank sends the question to the
// CryptoAPI family, and a failing token object makes the facade ask the CryptoAPI object as well.
TEST_F(FacadeTest, KeysAndHashesFollowTheProviderName) {
    Register(Families::Both);
    CUnionSign sign;
    sign.CreateInstances();
    const struct {
        const char* provider;
        HRESULT tokenAnswer;
        Journal calls;
    } cases[] = {
        {kToken, S_OK, {"PIN:EnumCSPKeys", "PIN:VqSignFree(6)"}},
        {"quenda stand alone cryptographic provider",
         S_OK,
         {"PIN:EnumCSPKeys", "PIN:VqSignFree(6)"}},
        {"Quenda Stand Alone Cryptographic Provider ",
         S_OK,
         {"PKI:EnumCSPKeys", "PKI:VqSignFree(6)"}},
        {kToken, kFailure, {"PIN:EnumCSPKeys", "PKI:EnumCSPKeys", "PKI:VqSignFree(6)"}},
    };
    for (const auto& c : cases) {
        // Set on each pass, because the script keeps an answer until it is overwritten.
        script_->answers["PIN:EnumCSPKeys"] = c.tokenAnswer;
        CSPINFO provider{const_cast<char*>(c.provider), 1};
        KEYINFO_ARR keys{};
        EXPECT_EQ(sign.EnumCSPKeys(&provider, &keys), S_OK);
        // The provider's list has gone back by the time the call returns, so the caller holds a
        // copy. The 6 in the entry is the number of eKeyInfoArr.
        EXPECT_EQ(Calls(), c.calls) << c.provider;
        ASSERT_EQ(keys.nKeys, 1u);
        // Frees the copy inside the facade. Were it passed to a provider, an extra entry would
        // turn up in the next look at the journal.
        sign.VqSignFree(eKeyInfoArr, reinterpret_cast<LPSTR>(&keys));
    }
    // The hash algorithms are asked for without the signer certificate.
    BYTE der[] = {0x30, 0x00};
    ZUL_DATA_BLOB certificate{sizeof der, der};
    CSPINFO provider{const_cast<char*>(kToken), 0};
    HASHINFO_ARR hashes{};
    EXPECT_EQ(sign.EnumHashAlgs(&certificate, &provider, &hashes), S_OK);
    // The entry reads "EnumHashAlgs" and not "EnumHashAlgs(cert)", which proves that the
    // certificate given above was dropped on the way.
    EXPECT_EQ(Calls(), (Journal{"PIN:EnumHashAlgs", "PIN:VqSignFree(4)"}));
    EXPECT_STREQ(hashes.pHashAlgs[0].hashName, "PIN SHA-1");
    sign.VqSignFree(eHashInfoArr, reinterpret_cast<LPSTR>(&hashes));
    sign.Release();
}

// A name that routes to a family not installed is answered with success and no keys, and the token
// object is not asked in its place.
TEST_F(FacadeTest, OnlyTokenInstalledACapiProviderHasNoKeys) {
    Register(Families::TokenOnly);
    CUnionSign sign;
    sign.CreateInstances();
    CSPINFO provider{const_cast<char*>("Microsoft Enhanced Cryptographic Provider v1.0"), 1};
    KEYINFO_ARR keys{};
    EXPECT_EQ(sign.EnumCSPKeys(&provider, &keys), S_OK);
    EXPECT_EQ(keys.nKeys, 0u);
    EXPECT_TRUE(Calls().empty());
    sign.Release();
}

// A signature is the provider's own memory and not a copy. Sign records the family it went to, and
// FreeProviderOutput uses that record to find the object that must take the bytes back.
TEST_F(FacadeTest, SignOutputsGoBackToTheFamilyThatSigned) {
    Register(Families::Both);
    CUnionSign sign;
    sign.CreateInstances();
    // A fresh facade records no family: a routed free does nothing.
    EXPECT_EQ(sign.FreeProviderOutput(eByteArr, reinterpret_cast<LPSTR>(&sign)), S_OK);
    EXPECT_TRUE(Calls().empty());

    for (const auto& [provider, family] :
         {std::pair{kToken, std::string("PIN")}, std::pair{"PKI provider A", std::string("PKI")}}) {
        _KEYINFO key{};
        key.cspName = const_cast<char*>(provider);
        ZUL_DATA_BLOB signature{};
        SIGN_OPN_PARAMS params{};
        params.pKeyInfo = &key;
        params.pSignedData = &signature;
        ASSERT_EQ(sign.Sign(&params), S_OK);
        // Each pass overwrites the record of the one before, so a signature has to be given back
        // before the next Sign with another family.
        EXPECT_EQ(sign.Framework(), family == "PIN" ? kTokenFamily : kCapiFamily);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(signature.pbData), signature.cbData),
                  family + " signature");
        EXPECT_EQ(sign.FreeProviderOutput(eByteArr, reinterpret_cast<LPSTR>(signature.pbData)),
                  S_OK);
        // Two entries for each signature: the free reaches the family that signed, and the other
        // object sees neither call.
        EXPECT_EQ(Calls(), (Journal{family + ":Sign", family + ":VqSignFree(0)"}));
    }
    sign.Release();
}

// Content in parts goes where Sign would go, and its output back to that family; a family
// whose object has no parts entry (here the token's) is not asked and nothing is recorded,
// so that the caller signs the joined content through Sign instead.
TEST_F(FacadeTest, PartsAreSignedByTheRoutedFamilyWhenItHasTheEntry) {
    Register(Families::Both);
    CUnionSign sign;
    sign.CreateInstances();
    const BYTE head[] = {0x30};
    // The scripted object does not read the parts; it only journals how many there are, so their
    // content has no effect here.
    const CONTENT_PART parts[] = {{nullptr, head, 1}, {"value.bin", nullptr, 5}};
    // The parameters hold the addresses of key and signature, so the lambda takes both by
    // reference and the caller keeps them alive for as long as the result is used.
    const auto params = [](_KEYINFO& key, ZUL_DATA_BLOB& signature, const char* provider) {
        key.cspName = const_cast<char*>(provider);
        SIGN_OPN_PARAMS made{};
        made.pKeyInfo = &key;
        made.bDetached = TRUE;
        made.pSignedData = &signature;
        return made;
    };

    EXPECT_FALSE(sign.SignsParts(kToken));
    _KEYINFO tokenKey{};
    ZUL_DATA_BLOB none{};
    SIGN_OPN_PARAMS tokenParams = params(tokenKey, none, kToken);
    // Called even though SignsParts said no, to show that the refusal is a code of its own and
    // that the signature blob stays empty.
    EXPECT_EQ(sign.SignParts(&tokenParams, parts, 2), E_NOINTERFACE);
    EXPECT_EQ(none.pbData, nullptr);
    // Still the value of a new facade, so a Sign that follows starts with no family recorded.
    EXPECT_EQ(sign.Framework(), kBothFamilies);
    EXPECT_TRUE(Calls().empty());

    EXPECT_TRUE(sign.SignsParts("PKI provider A"));
    _KEYINFO key{};
    ZUL_DATA_BLOB signature{};
    SIGN_OPN_PARAMS capiParams = params(key, signature, "PKI provider A");
    ASSERT_EQ(sign.SignParts(&capiParams, parts, 2), S_OK);
    EXPECT_EQ(sign.Framework(), kCapiFamily);
    EXPECT_EQ(sign.FreeProviderOutput(eByteArr, reinterpret_cast<LPSTR>(signature.pbData)), S_OK);
    // The 2 is the number of parts passed on, and the single free matches the single signature.
    EXPECT_EQ(Calls(), (Journal{"PKI:SignParts(2)", "PKI:VqSignFree(0)"}));
    sign.Release();
}

// Signing is tied to the key's provider, so unlike the hash or decryption there is no second try
// with the other family.
TEST_F(FacadeTest, SigningWithAMissingFamilyFailsWithoutTouchingTheOther) {
    Register(Families::CapiOnly);
    CUnionSign sign;
    sign.CreateInstances();
    _KEYINFO key{};
    key.cspName = const_cast<char*>(kToken);
    ZUL_DATA_BLOB signature{};
    SIGN_OPN_PARAMS params{};
    params.pKeyInfo = &key;
    params.pSignedData = &signature;
    // Any failure will do; the test does not fix which code a missing family gives.
    EXPECT_TRUE(FAILED(sign.Sign(&params)));
    EXPECT_EQ(signature.pbData, nullptr);
    EXPECT_TRUE(Calls().empty());
    sign.Release();
}

// A digest does not depend on whose key is used, so the CryptoAPI object is asked first and the
// token object only when that fails. Both passes must succeed, and the text tells which family
// answered.
TEST_F(FacadeTest, HashIsCopiedFromTheFirstFamilyThatAnswers) {
    Register(Families::Both);
    CUnionSign sign;
    sign.CreateInstances();
    for (const HRESULT capi : {S_OK, kFailure}) {
        script_->answers["PKI:hashData"] = capi;
        ZUL_DATA_BLOB hash{};
        ASSERT_EQ(sign.hashData("1.3.14.3.2.26", 0, 0, nullptr, &hash), S_OK);
        const std::string family = capi == S_OK ? "PKI" : "PIN";
        EXPECT_EQ(std::string(reinterpret_cast<char*>(hash.pbData), hash.cbData),
                  family + " digest");
        // The digest is a copy; the provider's bytes went back inside hashData, as the journal
        // below shows.
        sign.VqSignFree(eByteArr, reinterpret_cast<LPSTR>(hash.pbData));
    }
    // Only the low byte reaches the providers, so 0x101 arrives as 1, and both families are told.
    sign.SetSilentMode(0x101);
    EXPECT_EQ(Calls(),
              (Journal{"PKI:hashData", "PKI:VqSignFree(0)", "PKI:hashData", "PIN:hashData",
                       "PIN:VqSignFree(0)", "PKI:SetSilentMode(1)", "PIN:SetSilentMode(1)"}));
    sign.Release();
}

// The CryptoAPI object is asked first. The family that opened the envelope is recorded, because
// the plain bytes are its memory and VqDecrFree has to return them there.
TEST_F(FacadeTest, DecryptionRecordsTheFamilyThatOpenedIt) {
    Register(Families::Both);
    CUnionDecrypt decrypt;
    decrypt.CreateInstances();
    script_->answers["PKI:Decrypt"] = kFailure;
    ZUL_DATA_BLOB plain{};
    DECR_OPN_PARAMS params{};
    params.pDataBlob = &plain;
    EXPECT_EQ(decrypt.Decrypt(&params), S_OK);
    EXPECT_EQ(decrypt.Framework(), kTokenFamily);
    decrypt.VqDecrFree(eByteArr, reinterpret_cast<LPSTR>(plain.pbData));
    // The free names the token family, although the CryptoAPI object was asked first.
    EXPECT_EQ(Calls(), (Journal{"PKI:Decrypt", "PIN:Decrypt", "PIN:VqDecrFree(0)"}));

    // The CryptoAPI failure scripted above is still in place, so now both families fail.
    script_->answers["PIN:Decrypt"] = kOtherFailure;
    EXPECT_EQ(decrypt.Decrypt(&params), kOtherFailure);  // the last family asked
    decrypt.Release();
}

// When neither family opens the envelope, the answer of one that found the user's key and
// then failed (damaged, an algorithm not supported) stands over "no key of a recipient".
TEST_F(FacadeTest, DecryptionFailureOfTheFamilyWithTheKeyStands) {
    constexpr HRESULT kNoPrivateKey = static_cast<HRESULT>(0x8004c822);
    constexpr HRESULT kNoTokenKey = static_cast<HRESULT>(0x8004c820);
    constexpr HRESULT kDamaged = static_cast<HRESULT>(0x8004c810);
    constexpr HRESULT kUnsupported = static_cast<HRESULT>(0x8004c801);
    // Two answers without a key give the token's code, as the last one asked. A failure from a
    // family that had the key wins on either side, and when both had it, as in the last row, the
    // CryptoAPI code stands.
    const struct {
        HRESULT capi, token, expected;
    } kCases[] = {
        {kNoPrivateKey, kNoTokenKey, kNoTokenKey}, {kNoPrivateKey, kDamaged, kDamaged},
        {kDamaged, kNoTokenKey, kDamaged},         {kNoPrivateKey, kUnsupported, kUnsupported},
        {kUnsupported, kDamaged, kUnsupported},
    };
    Register(Families::Both);
    CUnionDecrypt decrypt;
    decrypt.CreateInstances();
    for (const auto& c : kCases) {
        // Both answers are replaced on each pass, so no row depends on the one before it.
        script_->answers["PKI:Decrypt"] = c.capi;
        script_->answers["PIN:Decrypt"] = c.token;
        ZUL_DATA_BLOB plain{};
        DECR_OPN_PARAMS params{};
        params.pDataBlob = &plain;
        EXPECT_EQ(decrypt.Decrypt(&params), c.expected)
            << std::hex << c.capi << " then " << c.token;
    }
    decrypt.Release();
}

// In the engine's build the token object verifies first. A success or an invalid signature is
// final, so the CryptoAPI object is asked only after another kind of failure, and then its code is
// the result.
TEST_F(FacadeTest, VerificationFallsBackUnlessTheSignatureIsInvalid) {
    Register(Families::Both);
    CUnionVerify verify;
    verify.CreateInstances();
    const struct {
        HRESULT token, capi, result;
        Journal calls;
    } cases[] = {
        {S_OK, kFailure, S_OK, {"PIN:Verify"}},
        {kInvalidSignature, S_OK, kInvalidSignature, {"PIN:Verify"}},
        {kFailure, S_OK, S_OK, {"PIN:Verify", "PKI:Verify"}},
        {kFailure, kOtherFailure, kOtherFailure, {"PIN:Verify", "PKI:Verify"}},
    };
    for (const auto& c : cases) {
        script_->answers["PIN:Verify"] = c.token;
        script_->answers["PKI:Verify"] = c.capi;
        VERF_OPN_PARAMS params{};
        EXPECT_EQ(verify.Verify(&params), c.result);
        // The calls matter as much as the code: in the second row a CryptoAPI success was
        // scripted, and the journal shows that it was not requested.
        EXPECT_EQ(Calls(), c.calls);
    }
    // Verification records no family: the routed free waits for SetFramework.
    int dummy = 0;
    EXPECT_EQ(verify.VqVerfFree(ePZUL_ATTRIBUTE, reinterpret_cast<LPSTR>(&dummy)), S_OK);
    EXPECT_TRUE(Calls().empty());
    verify.ReleaseProviders();
}

// The token family is asked first but names no provider, so the answer has to come from the
// CryptoAPI family.
TEST_F(FacadeTest, KeyInfoCountsOnlyWithAProviderName) {
    Register(Families::Both);
    CUnionWbUtil util;
    util.CreateInstances();
    script_->unnamedKeyInfo = {"PIN"};
    BYTE der[] = {0x30, 0x00};
    ZUL_DATA_BLOB certificate{sizeof der, der};
    _KEYINFO key{};
    ASSERT_EQ(util.GetCertCSPInfo(&certificate, &key), S_OK);
    EXPECT_STREQ(key.cspName, "PKI provider");
    EXPECT_STREQ(key.keyContainer, "container");
    // Each record goes back to its own family, the rejected one too; 5 is the number of eKeyInfo.
    EXPECT_EQ(Calls(), (Journal{"PIN:GetCertCSPInfo", "PIN:VqWBUtilFree(5)", "PKI:GetCertCSPInfo",
                                "PKI:VqWBUtilFree(5)"}));
    // Frees the strings of the copy and leaves the record, which is on the stack. The cleared name
    // lets the same record be used again below.
    util.VqWBUtilFree(eKeyInfo, reinterpret_cast<LPSTR>(&key));
    EXPECT_EQ(key.cspName, nullptr);

    // Neither family names a provider: no success with an empty record.
    script_->unnamedKeyInfo = {"PIN", "PKI"};
    EXPECT_EQ(util.GetCertCSPInfo(&certificate, &key), E_FAIL);
    EXPECT_EQ(key.cspName, nullptr);
    // Here the value means that neither family could name a provider.
    EXPECT_EQ(util.GetCertFramework(&certificate), kBothFamilies);
    script_->unnamedKeyInfo = {"PKI"};
    EXPECT_EQ(util.GetCertFramework(&certificate), kTokenFamily);
    script_->unnamedKeyInfo = {};
    // Both name one now, and the CryptoAPI family wins because GetCertFramework asks it first.
    EXPECT_EQ(util.GetCertFramework(&certificate), kCapiFamily);
    util.Release();
}

TEST_F(FacadeTest, PrivateKeyQuestionAsksTheTokenUnlessTheCapiFamilyHasIt) {
    Register(Families::Both);
    CUnionWbUtil util;
    util.CreateInstances();
    const struct {
        LONG capiFlag;
        Journal calls;
    } cases[] = {{1, {"PKI:DoesCertContainPvtKey"}},
                 {0, {"PKI:DoesCertContainPvtKey", "PIN:DoesCertContainPvtKey"}}};
    for (const auto& c : cases) {
        script_->flags["PKI:DoesCertContainPvtKey"] = c.capiFlag;
        // The token object would write 0, so a wrong second question in the first case would show
        // as a flag of 0 instead of 1.
        script_->flags["PIN:DoesCertContainPvtKey"] = 0;
        // A value that neither provider writes, so a flag left untouched would be noticed.
        LONG flag = -1;
        EXPECT_EQ(util.DoesCertContainPvtKey(nullptr, &flag), S_OK);
        EXPECT_EQ(flag, c.capiFlag);
        EXPECT_EQ(Calls(), c.calls);
    }
    util.Release();
}

TEST_F(FacadeTest, TextsAndCredentialsAreCopiesOfTheRightFamily) {
    Register(Families::Both);
    CUnionWbUtil util;
    util.CreateInstances();
    LPSTR text = nullptr;
    // The error text comes from the CryptoAPI family only, even when it fails.
    script_->answers["PKI:FormatErrorMessage"] = kFailure;
    // The token object could have answered, but the engine's build asks one family only and passes
    // its failure on.
    EXPECT_EQ(util.FormatErrorMessage(0x8004b824, &text), kFailure);
    EXPECT_EQ(text, nullptr);
    script_->answers["PKI:GetCertSubjName"] = kFailure;
    // Unlike the error text, the subject name has a fallback: after the CryptoAPI failure the
    // token's text is returned. The scripted objects ignore the certificate, so null will do here.
    EXPECT_EQ(util.GetCertSubjName(nullptr, &text), S_OK);
    EXPECT_STREQ(text, "PIN subject");
    util.VqWBUtilFree(eByteArr, text);

    ZUL_DATA_BLOB data{};
    EXPECT_EQ(util.GetCredentialInformation(3, nullptr, u"", &data), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data.pbData), data.cbData), "element");
    util.VqWBUtilFree(eByteArr, reinterpret_cast<LPSTR>(data.pbData));
    // The credential question goes to the token object alone. The number in its entry is the fixed
    // certificate type, 0x80000001 written in decimal.
    EXPECT_EQ(Calls(),
              (Journal{"PKI:FormatErrorMessage", "PKI:GetCertSubjName", "PIN:GetCertSubjName",
                       "PIN:VqWBUtilFree(0)", "PIN:GetCredentialInformation(2147483649)",
                       "PIN:VqWBUtilFree(0)"}));
    util.Release();
}

// The selection server's build of the certificate utility: creation and every question
// follow the framework value, and an error text falls back to the token family.
TEST_F(FacadeTest, SelectionServerUtilityFollowsTheFramework) {
    // The framework decides which objects are made and asked; capiText is the CryptoAPI object's
    // scripted answer to the text question, and objects is how many must be alive after creation.
    struct Case {
        const char* name;
        Families families;
        LONG framework;
        HRESULT capiText;
        HRESULT created;
        int objects;
        HRESULT textResult;
        const char* text;  // null: none
        Journal calls;
    };
    const Case cases[] = {
        {"both, CryptoAPI answers",
         Families::Both,
         kBothFamilies,
         S_OK,
         S_OK,
         2,
         S_OK,
         "PKI message",
         {"PKI:FormatErrorMessage", "PKI:VqWBUtilFree(0)"}},
        {"both, CryptoAPI fails",
         Families::Both,
         kBothFamilies,
         kFailure,
         S_OK,
         2,
         S_OK,
         "PIN message",
         {"PKI:FormatErrorMessage", "PIN:FormatErrorMessage", "PIN:VqWBUtilFree(0)"}},
        {"only the token family",
         Families::TokenOnly,
         kBothFamilies,
         S_OK,
         S_OK,
         1,
         S_OK,
         "PIN message",
         {"PIN:FormatErrorMessage", "PIN:VqWBUtilFree(0)"}},
        {"token framework",
         Families::Both,
         kTokenFamily,
         S_OK,
         S_OK,
         1,
         S_OK,
         "PIN message",
         {"PIN:FormatErrorMessage", "PIN:VqWBUtilFree(0)"}},
        {"CryptoAPI framework fails alone",
         Families::Both,
         kCapiFamily,
         kFailure,
         S_OK,
         1,
         kFailure,
         nullptr,
         {"PKI:FormatErrorMessage"}},
        // Only one family was tried: creation does not fail, the facade has nothing to ask.
        {"CryptoAPI framework, none installed",
         Families::TokenOnly,
         kCapiFamily,
         S_OK,
         S_OK,
         0,
         REGDB_E_CLASSNOTREG,
         nullptr,
         {}},
        {"nothing installed",
         Families::None,
         kBothFamilies,
         S_OK,
         REGDB_E_CLASSNOTREG,
         0,
         REGDB_E_CLASSNOTREG,
         nullptr,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case, so classes registered for the one before are not found.
        test::SystemRoot root;
        // This also clears the counts of outputs, so for all but the last case it is the journal
        // that proves the give-back.
        script_->Reset();
        Register(c.families);
        CUnionWbUtil util(FacadeVariant::kSelectionServer);
        // Has to come before CreateInstances, which reads the value in this build to decide which
        // objects to make.
        util.SetFramework(c.framework);
        // Fails only when both families were tried and both failed, with the CryptoAPI's code.
        EXPECT_EQ(util.CreateInstances(), c.created);
        // With the token framework this is 1 although both families are registered: the object not
        // asked for is not made.
        EXPECT_EQ(script_->liveObjects, c.objects);
        script_->answers["PKI:FormatErrorMessage"] = c.capiText;
        LPSTR text = nullptr;
        EXPECT_EQ(util.FormatErrorMessage(0x80046001, &text), c.textResult);
        if (c.text == nullptr) {
            EXPECT_EQ(text, nullptr);
        } else {
            EXPECT_STREQ(text, c.text);
        }
        // In the cases without a text the pointer is null, which the facade accepts and answers
        // with S_OK.
        util.VqWBUtilFree(eByteArr, text);
        EXPECT_EQ(Calls(), c.calls);
        util.Release();
    }
}

// Nothing is registered or created here, because freeing the facade's own copies needs no provider
// object.
TEST_F(FacadeTest, SelectionServerUtilityFreesItsCopies) {
    CUnionWbUtil util(FacadeVariant::kSelectionServer);
    // Allocated with malloc, as the facade releases its copies with std::free. The record itself
    // is on the stack, so only the name may be freed.
    CSPINFO provider{static_cast<LPSTR>(std::malloc(4)), 1};
    util.VqWBUtilFree(eCSPInfo, reinterpret_cast<LPSTR>(&provider));
    EXPECT_EQ(provider.cspName, nullptr);
    ZUL_DATA_BLOB held{4, static_cast<BYTE*>(std::malloc(4))};
    util.VqWBUtilFree(eZULDataBlob, reinterpret_cast<LPSTR>(&held));
    EXPECT_EQ(held.pbData, nullptr);
    EXPECT_EQ(held.cbData, 0u);
    auto* record = static_cast<ZUL_DATA_BLOB*>(std::malloc(sizeof(ZUL_DATA_BLOB)));
    *record = {4, static_cast<BYTE*>(std::malloc(4))};
    // This kind frees the bytes and the record, so record must not be read again and there is
    // nothing left to check.
    util.VqWBUtilFree(ePZULDataBlob, reinterpret_cast<LPSTR>(record));
    // The engine's build leaves those kinds alone.
    CUnionWbUtil engine;
    ZUL_DATA_BLOB kept{4, static_cast<BYTE*>(std::malloc(4))};
    engine.VqWBUtilFree(eZULDataBlob, reinterpret_cast<LPSTR>(&kept));
    EXPECT_NE(kept.pbData, nullptr);
    // The engine's build did not free the block, so the test has to.
    std::free(kept.pbData);
}

TEST_F(FacadeTest, SelectionServerVerificationAsksTheCryptoApiFirstAndRecordsTheFamily) {
    struct Case {
        const char* name;
        Families families;
        HRESULT capi, token, result;
        LONG framework;
        Journal calls;
    };
    // The order is the reverse of the engine's build: the CryptoAPI object first. A family is
    // recorded only when it verified, so rows ending in a failure keep kBothFamilies, the value of
    // a new facade.
    const Case cases[] = {
        {"CryptoAPI verifies", Families::Both, S_OK, S_OK, S_OK, kCapiFamily, {"PKI:Verify"}},
        {"only the token can",
         Families::Both,
         kFailure,
         S_OK,
         S_OK,
         kTokenFamily,
         {"PKI:Verify", "PIN:Verify"}},
        // The CryptoAPI family's verdict stands: the token family is not asked to overrule it.
        {"CryptoAPI finds it invalid",
         Families::Both,
         kInvalidSignature,
         S_OK,
         kInvalidSignature,
         kBothFamilies,
         {"PKI:Verify"}},
        {"only the CryptoAPI installed",
         Families::CapiOnly,
         kFailure,
         S_OK,
         kFailure,
         kBothFamilies,
         {"PKI:Verify"}},
        {"only the token installed",
         Families::TokenOnly,
         S_OK,
         S_OK,
         S_OK,
         kTokenFamily,
         {"PIN:Verify"}},
        {"neither verifies",
         Families::Both,
         kFailure,
         kOtherFailure,
         kOtherFailure,
         kBothFamilies,
         {"PKI:Verify", "PIN:Verify"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::SystemRoot root;
        // The answers of the previous case would otherwise stay in force, since the script
        // outlives the facade.
        script_->Reset();
        Register(c.families);
        CUnionVerify verify(FacadeVariant::kSelectionServer);
        // One installed family is enough, so creation must succeed in each row, including those
        // with a single family.
        ASSERT_EQ(verify.CreateInstances(), S_OK);
        script_->answers["PKI:Verify"] = c.capi;
        script_->answers["PIN:Verify"] = c.token;
        VERF_OPN_PARAMS params{};
        EXPECT_EQ(verify.Verify(&params), c.result);
        EXPECT_EQ(verify.Framework(), c.framework);
        EXPECT_EQ(Calls(), c.calls);
        verify.Release();
    }
}

// Credentials belong to the token family, so with only the CryptoAPI family installed the calls
// fail instead of being tried there.
TEST_F(FacadeTest, CredentialsNeedTheTokenFamily) {
    Register(Families::CapiOnly);
    CUnionWbUtil util;
    util.CreateInstances();
    ZUL_DATA_BLOB certificate{};
    EXPECT_TRUE(FAILED(util.ImportCredential(u"alice.eid", u"", 0, 1, &certificate)));
    EXPECT_TRUE(FAILED(util.DeleteCredential(u"alice.eid", nullptr, u"", 0, 1)));
    EXPECT_EQ(certificate.pbData, nullptr);
    // The CryptoAPI object exists and was still not asked, which a failure code alone would not
    // show.
    EXPECT_TRUE(Calls().empty());
    util.Release();
}

TEST_F(FacadeTest, SharedUtilityReleasesItsObjectsWithTheLastHolder) {
    Register(Families::Both);
    CUnionWbUtil util;
    util.CreateInstances();
    EXPECT_EQ(util.Uses(), 1);
    // Creation counts as the first holder, so two more make three, and only the third Release may
    // drop the objects.
    util.AddRef();
    util.AddRef();
    EXPECT_EQ(script_->liveObjects, 2);
    util.Release();
    util.Release();
    // One holder is left after two releases, so the object of each family must still be alive.
    EXPECT_EQ(script_->liveObjects, 2);
    util.Release();
    EXPECT_EQ(script_->liveObjects, 0);
}

// Provider lists are merged, and one working family is enough; the other questions go to one
// family and turn to the next when it fails. When both fail, the CryptoAPI code is returned.
TEST_F(FacadeTest, EncryptionEnumerationsMergeOrFallBack) {
    Register(Families::Both);
    CUnionEncrypt encrypt;
    ASSERT_EQ(encrypt.CreateInstances(), S_OK);

    script_->answers["PIN:EnumCSPsForEncAlgo"] = kFailure;
    CSPINFO_ARR providers{};
    EXPECT_EQ(encrypt.EnumCSPsForEncAlgo("2.16.840.1.101.3.4.1.2", &providers), S_OK);
    EXPECT_EQ(Names(providers), (std::vector<std::string>{"PKI provider A", "PKI provider B"}));
    // The list is a copy, so it can be freed directly; the provider's own list has already gone
    // back.
    FreeList(providers);
    script_->answers["PKI:EnumCSPs"] = kOtherFailure;
    script_->answers["PIN:EnumCSPs"] = kFailure;
    EXPECT_EQ(encrypt.EnumCSPs(&providers), kOtherFailure);  // both failed: the CryptoAPI's

    CSPINFO provider{const_cast<char*>("PKI provider A"), 1};
    script_->answers["PKI:EnumBulkEncryptionAlgs"] = kFailure;
    ENCALG_ARR ciphers{};
    // The provider's name belongs to the CryptoAPI family, yet its failure still brings in the
    // token's ciphers.
    EXPECT_EQ(encrypt.EnumBulkEncryptionAlgs(&provider, &ciphers), S_OK);
    EXPECT_STREQ(ciphers.pencAlgos[0].lpszalgOID, "PIN cipher");
    FreeList(ciphers);

    script_->answers["PKI:EnumMyCSPKeyCerts"] = kOtherFailure;
    script_->answers["PIN:EnumMyCSPKeyCerts"] = kFailure;
    ENCKEYINFO_ARR recipients{};
    EXPECT_EQ(encrypt.EnumMyCSPKeyCerts(&provider, &recipients), kOtherFailure);
    EXPECT_EQ(recipients.pkeyinfo, nullptr);

    KEYLENGTH_ARR lengths{};
    EXPECT_EQ(encrypt.EnumKeyLengths(&provider, "AES", &lengths), S_OK);
    ASSERT_EQ(lengths.nKeylengths, 1u);
    // The scripted CryptoAPI object answers 128 and the token's 256, so this shows who was asked.
    EXPECT_EQ(lengths.pKeyLengths[0], 128u);
    FreeList(lengths);

    // The failing object writes no flag, so the 0 expected below can only come from the token
    // object, and the -1 set before the call shows that it was written.
    script_->answers["PKI:IsValidCSP"] = kFailure;
    script_->flags["PIN:IsValidCSP"] = 0;
    LONG valid = -1;
    EXPECT_EQ(encrypt.IsValidCSP(&provider, &valid), S_OK);
    EXPECT_EQ(valid, 0);
    encrypt.Release();
}

TEST_F(FacadeTest, BulkCiphersWithoutTheTokenKeepTheCapiAnswer) {
    Register(Families::CapiOnly);
    CUnionEncrypt encrypt;
    ASSERT_EQ(encrypt.CreateInstances(), S_OK);  // one family is enough
    script_->answers["PKI:EnumBulkEncryptionAlgs"] = kFailure;
    CSPINFO provider{const_cast<char*>("PKI provider A"), 1};
    ENCALG_ARR ciphers{};
    // The failure of the family that was asked is kept; the missing token family does not replace
    // it with a code of its own.
    EXPECT_EQ(encrypt.EnumBulkEncryptionAlgs(&provider, &ciphers), kFailure);
    EXPECT_EQ(ciphers.nAlgos, 0u);
    encrypt.Release();
}

// The name is in capitals to show that encryption, too, routes by a comparison without regard to
// case.
TEST_F(FacadeTest, EncryptionRoutesByProviderAndFreesThroughIt) {
    Register(Families::Both);
    CUnionEncrypt encrypt;
    encrypt.CreateInstances();
    CSPINFO provider{const_cast<char*>("QUENDA STAND ALONE CRYPTOGRAPHIC PROVIDER"), 0};
    ZUL_DATA_BLOB sealed{};
    ENCR_OPN_PARAMS params{};
    params.pCSPInfo = &provider;
    params.pEncptdDataBlob = &sealed;
    ASSERT_EQ(encrypt.Encrypt(&params), S_OK);
    EXPECT_EQ(encrypt.Framework(), kTokenFamily);
    // The sealed bytes are the provider's memory, so this free travels to the recorded family, as
    // the journal confirms.
    encrypt.VqEncrFree(eByteArr, reinterpret_cast<LPSTR>(sealed.pbData));
    EXPECT_EQ(Calls(), (Journal{"PIN:Encrypt", "PIN:VqEncrFree(0)"}));
    encrypt.Release();
}

// Merging two empty lists still yields an array pointer that is not null, while copying an empty
// list leaves the pointer null. Code that tells the two apart by the pointer depends on this.
TEST(ProviderCopies, MergeAlwaysAllocatesAndCopiesAreIndependent) {
    CSPINFO_ARR none{}, merged{};
    ASSERT_TRUE(MergeLists(none, none, merged));
    EXPECT_NE(merged.pCSPs, nullptr);
    EXPECT_EQ(merged.nCSPs, 0u);
    FreeList(merged);

    CSPINFO_ARR copy{};
    ASSERT_TRUE(CopyList(none, copy));
    EXPECT_EQ(copy.pCSPs, nullptr);

    // Arrays the test can change, not literals, because the sources are altered after the copy.
    char name[] = "provider";
    BYTE der[] = {1, 2, 3};
    ZUL_DATA_BLOB certificate{sizeof der, der};
    _KEYINFO key{};
    key.cspName = name;
    // A blob behind a pointer inside the record, to check that the copy goes down to the nested
    // bytes and does not share them.
    key.keyCert = &certificate;
    KEYINFO_ARR keys{1, &key}, keysCopy{};
    ASSERT_TRUE(CopyList(keys, keysCopy));
    // Changing the sources now would show through any pointer the copy still shared with them.
    name[0] = 'P';
    der[0] = 9;
    EXPECT_STREQ(keysCopy.pKeys[0].cspName, "provider");
    EXPECT_EQ(keysCopy.pKeys[0].keyCert->pbData[0], 1);
    // Frees the copy with its nested certificate and sets the count back to 0. The source record
    // is on the stack and is not touched.
    FreeList(keysCopy);
    EXPECT_EQ(keysCopy.nKeys, 0u);
}

}  // namespace
}  // namespace qvt::facades
