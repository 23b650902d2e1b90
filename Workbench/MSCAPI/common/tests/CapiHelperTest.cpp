// CCapiHelper and the time check over the fixture certificates, the CryptoAPI stand-in's
// providers and a "MY" store in a temporary system root.
#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>
#include <string>
#include <vector>

#include "CommonTestSupport.h"
#include "mscapi/Common.h"
#include "testing/Tool.h"
#include "win/module.h"
#include "win/reg_key.h"
#include "win/registry.h"
#include "win/time.h"

namespace qvt::mscapi::test {
namespace {

TEST(CapiHelperMapError, GivesTheInternalCodes) {
    // Neighbouring names do not always share a code: NTE_BAD_KEYSET_PARAM is a CAPI_CRYPT_ERROR,
    // unlike NTE_BAD_KEYSET. The last row has no named constant but the same upper half, 0x8009,
    // as the NTE_ and CRYPT_E_ codes, and gets CAPI_CRYPT_ERROR. E_INVALIDARG and
    // ERROR_FILE_NOT_FOUND lie outside that range and end as CAPI_OTHER_ERROR.
    const struct {
        DWORD error;
        DWORD code;
    } cases[] = {
        {ERROR_NOT_ENOUGH_MEMORY, CAPI_NO_MEMORY},
        {NTE_NO_MEMORY, CAPI_NO_MEMORY},
        {NTE_NO_KEY, CAPI_BAD_KEYSET},
        {NTE_BAD_KEYSET, CAPI_BAD_KEYSET},
        {NTE_KEYSET_NOT_DEF, CAPI_BAD_KEYSET},
        {NTE_KEYSET_ENTRY_BAD, CAPI_BAD_KEYSET},
        {ERROR_INVALID_HANDLE, CAPI_CRYPT_ERROR},
        {ERROR_INVALID_PARAMETER, CAPI_CRYPT_ERROR},
        {NTE_BAD_SIGNATURE, CAPI_CRYPT_ERROR},
        {NTE_EXISTS, CAPI_CRYPT_ERROR},
        {NTE_BAD_KEYSET_PARAM, CAPI_CRYPT_ERROR},
        {CRYPT_E_ASN1_BADTAG, CAPI_CRYPT_ERROR},
        {NTE_PROV_TYPE_NOT_DEF, CAPI_PROVIDER_INSTALL},
        {NTE_PROV_DLL_NOT_FOUND, CAPI_PROVIDER_INSTALL},
        {CRYPT_E_EXISTS, CAPI_CERT_EXISTS},
        {CRYPT_E_SELF_SIGNED, CAPI_SELF_SIGNED},
        {CRYPT_E_NOT_FOUND, CAPI_NOT_FOUND},
        {CRYPT_E_BAD_LEN, CAPI_STORE_ERROR},
        {CRYPT_E_NO_KEY_PROPERTY, CAPI_STORE_ERROR},
        {CRYPT_E_DELETED_PREV, CAPI_STORE_ERROR},
        {static_cast<DWORD>(E_INVALIDARG), CAPI_OTHER_ERROR},
        {ERROR_FILE_NOT_FOUND, CAPI_OTHER_ERROR},
        {0x8009FFFF, CAPI_CRYPT_ERROR},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CCapiHelper::MapError(c.error), c.code) << std::hex << c.error;
    }
}

TEST(CapiHelperTexts, AlgorithmNamesAndVersions) {
    // Identifiers must match by whole components: "1.2.840.113549.1.11" begins with the characters
    // of "1.2.840.113549.1.1" but is unknown. An identifier without a name of its own gets a
    // fallback text with the identifier on a second line. The two fallbacks differ in punctuation
    // too: only the public key one has a full stop before the CR LF.
    const struct {
        const char* oid;
        // Selects the fallback wording, signature or public key, for an identifier that is not
        // known.
        bool signature;
        const char* name;
    } cases[] = {
        {"1.2.840.113549.1.1.5", true, "RSA Working Group, SHA1-with-RSA signature algorithm"},
        {"1.2.840.113549.1.1.1", false, "RSA Working Group, RSA public key encryption"},
        {"1.2.840.113549.1.7", false, "PKCS 7"},
        {"1.2.840.113549.1.10", true, "PKCS 10"},
        {"1.2.840.113549.1.11", true, "Unknown signature algorithm\r\n(1.2.840.113549.1.11)"},
        {"1.2.840.113549.1.1.11", true, "RSA Working Group, SHA256-with-RSA signature algorithm"},
        {"1.2.840.113549.1.1.12", true, "RSA Working Group, SHA384-with-RSA signature algorithm"},
        {"1.2.840.113549.1.1.13", true, "RSA Working Group, SHA512-with-RSA signature algorithm"},
        {"1.2.840.113549.1.1.14", true, "RSA Working Group, SHA224-with-RSA signature algorithm"},
        {"1.2.840.113549.1.1.15", true, "Unknown signature algorithm\r\n(1.2.840.113549.1.1.15)"},
        {"1.3.14.3.2.5", false, "Unknown public key algorithm.\r\n(1.3.14.3.2.5)"},
        {"1.3.14.3.2.29", true, "OIW Security SIG algorithms, SHA1-with-RSA signature algorithm"},
        {"1.3.14", false, "OSE Implementor's Workshop"},
        {"2.5.8", false, "DS Alg"},
        {"2.5.8.1.1", false, "DS Working Group, public key encryption algorithm"},
        {"1.3.14.7.2.3.1", true, "OIW Directory SIG algorithms, MD2-with-RSA signature algorithm"},
        {"1.2.3.4", true, "Unknown signature algorithm\r\n(1.2.3.4)"},
    };
    CCapiHelper helper;
    for (const auto& c : cases) {
        EXPECT_EQ(helper.GetAlgorithmName(c.oid, c.signature), c.name) << c.oid;
    }
    // The version as the certificate's readers name it: the field holds the number less one.
    const std::pair<DWORD, const char*> versions[] = {
        {0, "Version: \tV1\r\n"}, {1, "Version: \tV2\r\n"}, {2, "Version: \tV3\r\n"}, {3, ""}};
    // The field values 0 to 2 give V1 to V3; 3 has no text, and the result is empty rather than an
    // error.
    for (const auto& [version, text] : versions) {
        EXPECT_EQ(helper.GetVersionText(version), text) << version;
    }
}

TEST(CapiHelperTexts, AModuleLinkingTheRoutinesCarriesTheirTexts) {
    const HMODULE module = LoadLibrary(TEXTS_MODULE);
    ASSERT_NE(module, nullptr) << GetLastError();
    using Name = int (*)(const char*, char*, int);
    // GetProcAddress returns an untyped pointer, so the Name type must be kept equal to the
    // exported function's signature by hand; the compiler cannot notice a difference.
    const auto name = reinterpret_cast<Name>(GetProcAddress(module, "TextsModuleAlgorithmName"));
    ASSERT_NE(name, nullptr);
    char text[128];
    // The function returns the text's length, or -1 when the text and its terminating zero do not
    // fit. A result above 0 therefore rules out both a short buffer and an empty text, such as a
    // missing string would give.
    ASSERT_GT(name("1.2.840.113549.1.1.1", text, sizeof text), 0);
    EXPECT_STREQ(text, "RSA Working Group, RSA public key encryption");
    ASSERT_GT(name("1.3.14.3.2.5", text, sizeof text), 0);
    EXPECT_STREQ(text, "Unknown public key algorithm.\r\n(1.3.14.3.2.5)");
    FreeLibrary(module);
}

FILETIME Unix(int64_t seconds) { return win::UnixTimeToFileTime(seconds); }

// The result is -1 before the start, 0 within the period and 1 after the end. The
// value-initialized record has an all-zero NotAfter, which counts as no end, so even 4'000'000'000
// gives 0. A null time is accepted as well.
TEST(CheckCertTimeValidity, MissingEndNeverExpiresAndTheRecordIsNotWritten) {
    CERT_INFO info{};
    info.NotBefore = Unix(1'000'000'000);
    const FILETIME before = Unix(999'999'999);
    const FILETIME after = Unix(4'000'000'000);
    EXPECT_EQ(CheckCertTimeValidity(&before, &info), -1);
    EXPECT_EQ(CheckCertTimeValidity(&after, &info), 0);
    EXPECT_EQ(CheckCertTimeValidity(nullptr, &info), 0);
    // The missing end must be handled without storing a substitute in the caller's record.
    EXPECT_EQ(info.NotAfter.dwLowDateTime, 0u);
    EXPECT_EQ(info.NotAfter.dwHighDateTime, 0u);

    // With an end set, the same `after` time that gave 0 above now gives 1, so the earlier result
    // came from the zero end and not from the time itself.
    info.NotAfter = Unix(2'000'000'000);
    EXPECT_EQ(CheckCertTimeValidity(&after, &info), 1);
    EXPECT_EQ(CheckCertTimeValidity(&before, &info), -1);
    const FILETIME inside = Unix(1'500'000'000);
    EXPECT_EQ(CheckCertTimeValidity(&inside, &info), 0);
}

// The SHA-1 or MD5 fingerprint as `openssl x509 -fingerprint` prints it, as colon-free
// upper-case hexadecimal.
std::string OpensslFingerprint(const std::string& name, const char* digest) {
    const auto run =
        qvt::test::Openssl({"x509", "-inform", "DER", "-in", Fixture(name + ".der").string(),
                            "-noout", "-fingerprint", digest});
    // A failure here is recorded but does not stop the helper; the caller then compares against
    // whatever digits were found.
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    std::string hex;
    // The digits follow the equals sign, so the label before it, which may itself contain
    // hexadecimal letters, is cut off first. The filter then drops the colons and the line end.
    for (char c : run.output.substr(run.output.find('=') + 1)) {
        // The cast to unsigned char is needed because the character functions are undefined for
        // negative values other than EOF.
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::toupper(c));
    }
    return hex;
}

TEST(CapiHelperTexts, FingerprintsAreOpensslsInGroupsOfFourBytes) {
    CCapiHelper helper;
    for (const char* name : {"ca", "user", "signer", "plain", "country"}) {
        const Context certificate = Certificate(name);
        // The group counts follow from the digest lengths: SHA-1 has 20 bytes, five groups of
        // four, and MD5 has 16 bytes, four groups.
        for (const auto& [algorithm, digest, label, groups] :
             {std::tuple{CALG_SHA1, "-sha1", "(sha1): ", 5},
              std::tuple{CALG_MD5, "-md5", "(md5): ", 4}}) {
            const std::string text = helper.GetFingerprint(certificate.Get(), algorithm);
            ASSERT_TRUE(text.starts_with(label)) << text;
            const std::string hex = text.substr(std::string(label).size());
            // Each group is eight digits, with one colon between groups: 5 * 8 + 4 = 44 characters
            // for SHA-1 and 4 * 8 + 3 = 35 for MD5.
            EXPECT_EQ(hex.size(), static_cast<size_t>(groups * 8 + groups - 1)) << hex;
            // A group and its colon take nine characters, so the colons stand at 8, 17, 26 and,
            // for SHA-1, 35.
            for (int group = 1; group < groups; ++group) EXPECT_EQ(hex[group * 9 - 1], ':');
            std::string bare = hex;
            bare.erase(std::remove(bare.begin(), bare.end(), ':'), bare.end());
            // With the colons removed, the digits must equal those of an independent
            // implementation, so the layout checks above cannot hide a wrong digest.
            EXPECT_EQ(bare, OpensslFingerprint(name, digest)) << name;
        }
        // An algorithm other than the two gives an empty text, without even a label.
        EXPECT_EQ(helper.GetFingerprint(certificate.Get(), CALG_SHA_256), "");
    }
}

// A certificate's decoded subject.
struct DecodedName {
    // The check is an EXPECT because the fatal ASSERT macros return from the function, which a
    // constructor does not allow.
    explicit DecodedName(PCCERT_CONTEXT context) {
        const CERT_NAME_BLOB& subject = context->pCertInfo->Subject;
        EXPECT_TRUE(CCapiHelper::DecodeObject(X509_ASN_ENCODING, X509_NAME, subject.pbData,
                                              subject.cbData, 0, buffer));
    }
    // The reference points into `buffer` and is valid only while this object lives. The tests
    // below use temporaries, which last until the end of the full expression, so the call may use
    // the reference but must not keep it.
    const CERT_NAME_INFO& operator*() const { return *buffer.As<CERT_NAME_INFO>(); }
    CapiBuffer buffer;
};

TEST(CapiHelperTexts, NameLinesAndDisplayNames) {
    CCapiHelper helper;
    const Context user = Certificate("user");
    EXPECT_EQ(helper.GetNameText(*DecodedName(user.Get())), Expected("user_names.txt"));
    const struct {
        const char* certificate;
        const char* displayName;
    } cases[] = {
        {"user", "Zoë Example"},
        {"signer", "Signing Only"},
        {"plain", "No Usage"},  // no commonName: the organizational unit
        {"country", ""},        // countryName is not among the display attributes
    };
    for (const auto& c : cases) {
        const Context certificate = Certificate(c.certificate);
        EXPECT_EQ(helper.GetDisplayName(*DecodedName(certificate.Get())), c.displayName);
    }
    // The string is reused on purpose: after the first lookup it holds "20190", so the empty value
    // after the second shows that a failed lookup clears it instead of leaving the old text.
    std::string value;
    EXPECT_TRUE(helper.GetRDNValue(*DecodedName(user.Get()), "2.5.4.17", value));
    EXPECT_EQ(value, "20190");
    EXPECT_FALSE(helper.GetRDNValue(*DecodedName(user.Get()), "2.5.4.65", value));
    EXPECT_EQ(value, "");
}

TEST(CapiHelperTexts, CertificateDescriptions) {
    // Fixes the local zone for the whole test, so the comparison with the stored texts does not
    // depend on the machine's zone.
    const UtcZone utc;
    for (const char* name : {"user", "country"}) {
        const Context certificate = Certificate(name);
        std::string text;
        ASSERT_TRUE(CCapiHelper().GetCertDescription(certificate.Get(), text)) << name;
        EXPECT_EQ(text, Expected(std::string(name) + "_description.txt")) << text;
    }
    // A context without certificate information: the text of the module that asks.
    CERT_CONTEXT empty{};
    std::string text;
    // The zeroed context has a null pCertInfo. That still counts as success, with a replacement
    // text in place of the description.
    EXPECT_TRUE(CCapiHelper().GetCertDescription(&empty, text));
    EXPECT_EQ(text, "Certificate information is not available.");
    // The text given to the constructor takes the place of the default one.
    EXPECT_TRUE(CCapiHelper("Signer certificate information is not available.")
                    .GetCertDescription(&empty, text));
    EXPECT_EQ(text, "Signer certificate information is not available.");
}

// ---- Providers ------------------------------------------------------------------------------

class ProviderEnumTest : public CapiRootTest {
protected:
    // Every provider EnumProviders gives for a class, in order.
    static std::vector<std::string> Providers(ALG_ID algorithmClass) {
        CCapiHelper helper;
        helper.ResetProviderEnum();
        std::vector<std::string> names;
        std::string name;
        DWORD type = 0;
        DWORD code;
        // The enumeration keeps its position in the helper, so each call gives the next provider.
        // Any code but success ends the loop, and the check after it tells the regular end from an
        // error.
        while ((code = helper.EnumProviders(name, type, algorithmClass)) == CAPI_SUCCESS) {
            // The type is joined to the name so that one string comparison covers both, as in a
            // name followed by "/24".
            names.push_back(name + "/" + std::to_string(type));
        }
        EXPECT_EQ(code, CAPI_END_OF_ENUM);
        // The end stays the end.
        EXPECT_EQ(helper.EnumProviders(name, type, algorithmClass), CAPI_END_OF_ENUM);
        return names;
    }

    // A type of nullopt creates the key without a "Type" value. The ASSERT macros return from this
    // helper only, so after a failure here the calling test goes on.
    static void AddCatalogueEntry(const char* name, std::optional<DWORD> type) {
        win::RegKey key;
        ASSERT_EQ(
            key.Create(
                HKEY_LOCAL_MACHINE,
                (std::string("SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\") + name)
                    .c_str(),
                KEY_ALL_ACCESS),
            ERROR_SUCCESS);
        if (type) {
            ASSERT_EQ(key.WriteDword("Type", *type), ERROR_SUCCESS);
        }
    }
};

TEST_F(ProviderEnumTest, PassesOverDssBrokenAndUnimplementedProviders) {
    const std::vector<std::string> installed = Providers(ALG_CLASS_ANY);
    // The count and the three searches together fix the set without depending on the order in
    // which the registry lists the keys.
    ASSERT_EQ(installed.size(), 3u);
    for (const char* name : {MS_DEF_PROV "/1", MS_ENHANCED_PROV "/1", MS_ENH_RSA_AES_PROV "/24"}) {
        EXPECT_NE(std::find(installed.begin(), installed.end(), name), installed.end()) << name;
    }
    // A DSS provider, one without a type, and one that cannot be opened, among them.
    AddCatalogueEntry("A DSS Provider", PROV_DSS);
    AddCatalogueEntry("A DSS DH Provider", PROV_DSS_DH);
    AddCatalogueEntry("A Provider Without Type", std::nullopt);
    // Its type is the one the regular RSA providers have, so it can be ruled out only by the
    // attempt to open it.
    AddCatalogueEntry("An Unimplemented Provider", PROV_RSA_FULL);
    // Equality with the list taken before shows that all four added entries are passed over and
    // that none of them ends the walk early.
    EXPECT_EQ(Providers(ALG_CLASS_ANY), installed);
    EXPECT_EQ(Providers(ALG_CLASS_SIGNATURE), installed);
    // Every installed provider has ciphers and hashes with OIDs, none has message encryption.
    EXPECT_EQ(Providers(ALG_CLASS_DATA_ENCRYPT), installed);
    EXPECT_EQ(Providers(ALG_CLASS_HASH), installed);
    EXPECT_TRUE(Providers(ALG_CLASS_MSG_ENCRYPT).empty());
}

// With the whole catalogue key gone, the helper must report the regular end of the enumeration;
// Providers checks that code, so a registry error passed through would fail here.
TEST_F(ProviderEnumTest, NoCatalogueIsAnEmptyList) {
    ASSERT_EQ(
        RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider"),
        ERROR_SUCCESS);
    EXPECT_TRUE(Providers(ALG_CLASS_ANY).empty());
}

TEST_F(ProviderEnumTest, ProviderParametersWalkIntoOneReusedBuffer) {
    HCRYPTPROV provider = 0;
    // A verification context needs no key container, which is enough for asking about algorithms.
    ASSERT_TRUE(CryptAcquireContext(&provider, nullptr, MS_ENHANCED_PROV, PROV_RSA_FULL,
                                    CRYPT_VERIFYCONTEXT));
    CapiBuffer buffer;
    std::vector<ALG_ID> algorithms;
    // CRYPT_FIRST starts the walk and is cleared after the first round; left set, it would return
    // the first algorithm again and again.
    for (DWORD flags = CRYPT_FIRST; CCapiHelper::GetProvParam(provider, PP_ENUMALGS, buffer, flags);
         flags = 0) {
        // The identifier is copied out at once, because the next round writes its record into the
        // same buffer.
        algorithms.push_back(buffer.As<PROV_ENUMALGS>()->aiAlgid);
    }
    // The last error is read before any other call can change it. It tells the end of the list
    // from a real failure, as GetProvParam returns false for both.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_FALSE(buffer) << "the end of the walk releases the buffer";
    EXPECT_NE(std::find(algorithms.begin(), algorithms.end(), CALG_RC2), algorithms.end());
    EXPECT_NE(std::find(algorithms.begin(), algorithms.end(), CALG_SHA1), algorithms.end());
    CryptReleaseContext(provider, 0);
}

// ---- Key certificates -----------------------------------------------------------------------

// Where a fixture certificate's key is said to be.
struct KeyOf {
    const char* certificate;
    const char16_t* provider;  // null: no key-provider property
    DWORD type;
    DWORD keySpec;
};

// The order matters: matches are expected in store order, and the display names in the cases below
// follow these rows. The empty u"" before a provider macro turns the joined narrow literal into a
// char16_t one.
constexpr KeyOf kMyStore[] = {
    {"ca", nullptr, 0, 0},
    // digitalSignature, nonRepudiation, keyEncipherment
    {"user", u"" MS_ENHANCED_PROV, PROV_RSA_FULL, AT_KEYEXCHANGE},
    // digitalSignature
    {"signer", u"" MS_ENHANCED_PROV, PROV_RSA_FULL, AT_SIGNATURE},
    // no key-usage extension
    {"plain", u"" MS_ENHANCED_PROV, PROV_RSA_FULL, AT_SIGNATURE},
    {"country", u"" MS_ENH_RSA_AES_PROV, PROV_RSA_AES, AT_KEYEXCHANGE},
};

struct KeyCertCase {
    const char* name;
    const char* provider;
    DWORD type;
    // A mask of the first key-usage byte: 0x80 is digitalSignature, 0x40 nonRepudiation and 0x20
    // keyEncipherment.
    BYTE wanted;
    // Display name and reported usage of each match, in store order.
    std::vector<std::pair<std::string, BYTE>> matches;
};

void PrintTo(const KeyCertCase& c, std::ostream* os) { *os << c.name; }

class MyStoreTest : public CapiRootTest {
protected:
    void SetUp() override {
        // Overriding SetUp replaces the base version, so it is called explicitly; it registers the
        // providers.
        CapiRootTest::SetUp();
        my_.Reset(CertOpenSystemStore(0, "MY"));
        ASSERT_TRUE(my_);
        for (const KeyOf& key : kMyStore) {
            const Context certificate = Certificate(key.certificate);
            PCCERT_CONTEXT added = nullptr;
            // CERT_STORE_ADD_NEW fails if the certificate is already there, which shows up a store
            // that did not start empty. `added` is the store's own context; the key property has
            // to be set on that one, since the fixture's context does not belong to the store.
            ASSERT_TRUE(CertAddCertificateContextToStore(my_.Get(), certificate.Get(),
                                                         CERT_STORE_ADD_NEW, &added));
            // Releases the store's context at the end of each round, also when the next line
            // leaves the round early.
            const Context owner(added);
            if (key.provider == nullptr) continue;
            // The property record takes non-const pointers, hence the local copies, which live
            // until the call has returned. No container of this name is created, so the matches
            // below depend on the property and not on a key that can be opened.
            std::u16string container = u"container";
            std::u16string provider = key.provider;
            CRYPT_KEY_PROV_INFO info{};
            info.pwszContainerName = container.data();
            info.pwszProvName = provider.data();
            info.dwProvType = key.type;
            info.dwKeySpec = key.keySpec;
            ASSERT_TRUE(
                CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
        }
    }

    Store my_;
};

// WithParamInterface adds only the parameter, without a second ::testing::Test base, which
// MyStoreTest already brings.
class EnumKeyCertsTest : public MyStoreTest, public ::testing::WithParamInterface<KeyCertCase> {};

TEST_P(EnumKeyCertsTest, FindsTheKeysOfAProvider) {
    const KeyCertCase& c = GetParam();
    CCapiHelper helper;
    helper.ResetKeyCertEnum();
    std::vector<std::pair<std::string, BYTE>> matches;
    std::string displayName, text;
    // The byte goes both ways: it holds the wanted bits before a call and the reported usage after
    // a match.
    BYTE usage = c.wanted;
    PCCERT_CONTEXT context = nullptr;
    DWORD code;
    while ((code = helper.EnumKeyCerts(my_.Get(), c.provider, c.type, displayName, text, &usage,
                                       &context)) == CAPI_SUCCESS) {
        // Both values are stored before the next call, which overwrites them.
        matches.emplace_back(displayName, usage);
        // The text is the context's encoding.
        const Context owner(context);
        std::vector<BYTE> decoded;
        // The equal lengths are asserted first because the comparison below reads as many bytes of
        // the context as were decoded.
        ASSERT_EQ(Base64DecodeToBuffer(text, decoded), context->cbCertEncoded);
        EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), context->pbCertEncoded));
        // Restores the wanted bits; without it the next call would filter by the usage just
        // reported, such as 3 instead of 0x80.
        usage = c.wanted;
    }
    EXPECT_EQ(code, CAPI_END_OF_ENUM);
    EXPECT_EQ(matches, c.matches);
    // Once the end is reached it stays the end until a reset. This call also leaves out the
    // context argument, which is optional.
    EXPECT_EQ(helper.EnumKeyCerts(my_.Get(), c.provider, c.type, displayName, text, &usage),
              CAPI_END_OF_ENUM);
    // A restart lists them again.
    helper.ResetKeyCertEnum();
    usage = c.wanted;
    EXPECT_EQ(helper.EnumKeyCerts(my_.Get(), c.provider, c.type, displayName, text, &usage),
              c.matches.empty() ? CAPI_END_OF_ENUM : CAPI_SUCCESS);
}

// A certificate without a usage extension passes any mask and reports 0, so "plain" appears under
// 0x80 and 0x40. Under 0x20 it drops out because its key is AT_SIGNATURE, while "country", with an
// exchange key, stays. "signer" has only digitalSignature, so 0x40 excludes it. The last three
// cases each break one comparison: the type, the letter case of the name, and a provider that no
// certificate in the store names.
INSTANTIATE_TEST_SUITE_P(
    Filters, EnumKeyCertsTest,
    ::testing::Values(
        KeyCertCase{"Signing",
                    MS_ENHANCED_PROV,
                    PROV_RSA_FULL,
                    0x80,
                    {{"Zoë Example", 3}, {"Signing Only", 2}, {"No Usage", 0}}},
        // Key encipherment also asks for an exchange key: the signature keys are passed over.
        KeyCertCase{"Encipherment", MS_ENHANCED_PROV, PROV_RSA_FULL, 0x20, {{"Zoë Example", 3}}},
        KeyCertCase{"NonRepudiation",
                    MS_ENHANCED_PROV,
                    PROV_RSA_FULL,
                    0x40,
                    {{"Zoë Example", 3}, {"No Usage", 0}}},
        KeyCertCase{"NoUsageMatchesAnyByte", MS_ENH_RSA_AES_PROV, PROV_RSA_AES, 0x20, {{"", 0}}},
        KeyCertCase{"OtherType", MS_ENHANCED_PROV, PROV_RSA_AES, 0x80, {}},
        KeyCertCase{"NamesCompareWithCase",
                    "microsoft enhanced cryptographic provider v1.0",
                    PROV_RSA_FULL,
                    0x80,
                    {}},
        KeyCertCase{"UnknownProvider", MS_DEF_PROV, PROV_RSA_FULL, 0x80, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MyStoreTest, EnumKeyCertsWithoutUsageByteOrStore) {
    CCapiHelper helper;
    std::string displayName, text;
    // The usage byte is required: a null pointer is an error of its own and does not mean that any
    // usage will do.
    EXPECT_EQ(
        helper.EnumKeyCerts(my_.Get(), MS_ENHANCED_PROV, PROV_RSA_FULL, displayName, text, nullptr),
        CAPI_OTHER_ERROR);
    BYTE usage = 0x80;
    // The address of an int converts to the untyped store handle, so it compiles and has to be
    // refused at run time. The code must be an error and not CAPI_END_OF_ENUM, which would look
    // like an empty store.
    int notAStore = 0;
    EXPECT_EQ(
        helper.EnumKeyCerts(&notAStore, MS_ENHANCED_PROV, PROV_RSA_FULL, displayName, text, &usage),
        CAPI_CRYPT_ERROR);
}

// ---- Export wrappers ------------------------------------------------------------------------

TEST_F(ProviderEnumTest, ExportWrappersFetchIntoNewBuffers) {
    HCRYPTPROV provider = 0;
    // CRYPT_NEWKEYSET creates the named container, which starts without keys; the signature export
    // below relies on that.
    ASSERT_TRUE(CryptAcquireContext(&provider, "wrappers", MS_ENHANCED_PROV, PROV_RSA_FULL,
                                    CRYPT_NEWKEYSET));
    HCRYPTKEY key = 0;
    // The upper 16 bits give the key length, here 1024, and the lower ones the flags.
    // CRYPT_EXPORTABLE is not among them, which is why the private blob is refused further down.
    ASSERT_TRUE(CryptGenKey(provider, AT_KEYEXCHANGE, 1024 << 16, &key));

    CapiBuffer info;
    ASSERT_TRUE(ExportPublicKeyInfo(provider, AT_KEYEXCHANGE, X509_ASN_ENCODING, info));
    EXPECT_STREQ(info.As<CERT_PUBLIC_KEY_INFO>()->Algorithm.pszObjId, "1.2.840.113549.1.1.1");
    EXPECT_EQ(CertGetPublicKeyLength(X509_ASN_ENCODING, const_cast<CERT_PUBLIC_KEY_INFO*>(
                                                            info.As<CERT_PUBLIC_KEY_INFO>())),
              1024u);
    // Only an exchange key was generated. The buffer still holds the earlier result, so the check
    // that it is empty shows that a failure discards old contents.
    EXPECT_FALSE(ExportPublicKeyInfo(provider, AT_SIGNATURE, X509_ASN_ENCODING, info));
    EXPECT_EQ(GetLastError(), NTE_NO_KEY);
    EXPECT_FALSE(info);

    win::SecretBytes blob;
    ASSERT_TRUE(ExportKeyBlob(key, 0, PUBLICKEYBLOB, 0, blob));
    // The header is 20 bytes, 8 for the BLOBHEADER and 12 for the RSAPUBKEY, followed by the
    // modulus of 1024 / 8 = 128 bytes.
    ASSERT_EQ(blob.size(), 20u + 128u);
    // The blob type is the first byte of the header.
    EXPECT_EQ(blob.data()[0], PUBLICKEYBLOB);
    // Not exportable: the private blob is refused and nothing is handed out.
    EXPECT_FALSE(ExportKeyBlob(key, 0, PRIVATEKEYBLOB, 0, blob));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEY_STATE);
    // The object held the 148-byte public blob before, so being empty shows that the failed export
    // cleared it.
    EXPECT_TRUE(blob.empty());
    // The key belongs to the provider context, so it is destroyed before the context is released.
    CryptDestroyKey(key);
    CryptReleaseContext(provider, 0);
}

}  // namespace
}  // namespace qvt::mscapi::test
