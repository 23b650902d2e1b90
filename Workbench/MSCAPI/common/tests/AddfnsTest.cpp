// The utility's store and display routines over the fixture certificates and signatures, in
// a temporary system root with real "MY", "ADDRESSBOOK", "ROOT" and "trust" stores.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "CommonTestSupport.h"
#include "mscapi/Addfns.h"
#include "win/reg_key.h"
#include "workbench/ProviderMemory.h"

namespace qvt::mscapi::test {
namespace {

// The blob points into the vector and copies nothing, so the vector must outlive it and must not
// be resized while it is in use.
ZUL_DATA_BLOB BlobOf(Bytes& bytes) { return {static_cast<DWORD>(bytes.size()), bytes.data()}; }

// The display name of a certificate's subject.
std::string SubjectOf(PCCERT_CONTEXT context) {
    // The subject stays in its encoded form here; decoding it and choosing the attribute to show
    // are left to `AddfnstrDisplayName`.
    const CERT_NAME_BLOB& name = context->pCertInfo->Subject;
    return AddfnstrDisplayName({name.cbData, name.pbData});
}

// ---- Signatures -----------------------------------------------------------------------------

struct SignatureCase {
    const char* file;
    // Expected of both the signer call and the leaf call. When it is a failure the test returns
    // before it reads `signer` or `leaf`, so those may be empty strings.
    HRESULT result;
    const char* signer;  // the signer's certificate (with the first signer information)
    const char* leaf;    // the chain's leaf
};

// GoogleTest finds this overload through the argument's namespace and prints the file name for a
// failing case instead of the raw bytes of the struct.
void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.file; }

// The fixture is already a GoogleTest test class, so only the parameter interface is added;
// `TestWithParam` would bring in a second `Test` base.
class SignerSelection : public CapiRootTest, public ::testing::WithParamInterface<SignatureCase> {};

// Each signature goes through both lookups, which may disagree. For names_ca.p7s the signer lookup
// must give "ca" and the leaf lookup "user", while for user_ca.p7s both give "user".
TEST_P(SignerSelection, SignerIsNamedByTheSignerInformationAndElseTheLeaf) {
    const SignatureCase& c = GetParam();
    Bytes signature = FixtureBytes(c.file);
    const ZUL_DATA_BLOB blob = BlobOf(signature);

    // A length of 5 and an address of 1 stand in the output beforehand, so the null pointer
    // expected after a failure can only come from the call itself. The address must never be read
    // or freed.
    ZUL_DATA_BLOB certificate{5, reinterpret_cast<BYTE*>(1)};
    ASSERT_EQ(AddfnGetSignerCertFromSignatureItself(&blob, &certificate), c.result);
    qvt::capi::CertificateHandle leaf;
    ASSERT_EQ(AddfnGetUserCertFromSignature(&blob, leaf), c.result);
    // A failed lookup has to leave both outputs empty. There is nothing to release then, and the
    // comparisons below would dereference null.
    if (FAILED(c.result)) {
        EXPECT_EQ(certificate.pbData, nullptr);
        EXPECT_FALSE(leaf);
        return;
    }
    EXPECT_EQ(Bytes(certificate.pbData, certificate.pbData + certificate.cbData),
              FixtureBytes(std::string(c.signer) + ".der"));
    // The encoded certificate is a block the caller owns and gives back with `free`. The text
    // further down has a different release routine, and the two must not be swapped.
    std::free(certificate.pbData);
    EXPECT_EQ(Bytes(leaf->pbCertEncoded, leaf->pbCertEncoded + leaf->cbCertEncoded),
              FixtureBytes(std::string(c.leaf) + ".der"));

    const Context signer = Certificate(c.signer);
    const Context ca = Certificate("ca");
    // The expected issuer is the subject of "ca" for each successful case. Where "ca" is itself
    // the signer, both selectors therefore have to give the same text.
    for (const auto& [selector, expected] : {std::pair{kSignerSubject, SubjectOf(signer.Get())},
                                             std::pair{kSignerIssuer, SubjectOf(ca.Get())}}) {
        // Reset for each selector, because every successful call hands over a new text that has to
        // be released before the next one.
        LPSTR text = nullptr;
        ASSERT_EQ(AddfnGetSignerCertInfoFromSignatureItself(&blob, selector, &text), S_OK);
        EXPECT_STREQ(text, expected.c_str());
        workbench::ReleaseText(text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, SignerSelection,
    ::testing::Values(SignatureCase{"user_ca.p7s", S_OK, "user", "user"},
                      SignatureCase{"ca_user.p7s", S_OK, "user", "user"},
                      SignatureCase{"self.p7s", S_OK, "ca", "ca"},
                      // The CA signed: its certificate, not the chain's leaf.
                      SignatureCase{"names_ca.p7s", S_OK, "ca", "user"},
                      // The signer's certificate is not in the signature: the leaf.
                      SignatureCase{"no_signer.p7s", S_OK, "ca", "ca"},
                      SignatureCase{"no_certs.p7s", WBU_E_CERT_NOT_FOUND, "", ""}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a case name and advises
        // against underscores. The extension is cut at the first dot and the underscores are
        // dropped, so user_ca.p7s becomes "userca". Two files must not shrink to the same name,
        // since case names have to be unique.
        std::string name = info.param.file;
        name.erase(name.find('.'));
        name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
        return name;
    });

TEST_F(CapiRootTest, SignatureArgumentsAndBadSignatures) {
    Bytes signature = FixtureBytes("user_ca.p7s");
    const ZUL_DATA_BLOB blob = BlobOf(signature);
    LPSTR text = nullptr;
    // Neither 0 nor 3 is a selector, and the blob is a good signature, so the refusal can only be
    // about the selector.
    for (DWORD selector : {0u, 3u}) {
        EXPECT_EQ(AddfnGetSignerCertInfoFromSignatureItself(&blob, selector, &text),
                  WBU_E_INVALID_PARAMETER);
    }
    EXPECT_EQ(AddfnGetSignerCertInfoFromSignatureItself(nullptr, kSignerSubject, &text),
              WBU_E_INVALID_PARAMETER);
    // Starts out zeroed and is shared by the calls below. It must still hold no certificate after
    // the last of them, as none succeeds.
    ZUL_DATA_BLOB certificate{};
    EXPECT_EQ(AddfnGetSignerCertFromSignatureItself(nullptr, &certificate),
              WBU_E_INVALID_PARAMETER);
    // A missing output is refused just like a missing signature, even though the signature given
    // here is a good one.
    EXPECT_EQ(AddfnGetSignerCertFromSignatureItself(&blob, nullptr), WBU_E_INVALID_PARAMETER);
    // Not a signature: a decoding error of the ASN.1 library.
    Bytes garbage = qvt::test::Hex("30 03 02 01 05");
    const ZUL_DATA_BLOB bad = BlobOf(garbage);
    EXPECT_EQ(AddfnGetSignerCertFromSignatureItself(&bad, &certificate), WBU_E_ASN_BAD_DATA);
    EXPECT_EQ(certificate.pbData, nullptr);
}

// ---- Stores ---------------------------------------------------------------------------------

class StoreTest : public CapiRootTest {
protected:
    static Store Open(const char* name) {
        // The function returns a value, so a fatal `ASSERT_` macro would not compile here. A store
        // that fails to open is reported by name and still returned, and the caller goes on with
        // it.
        Store store(CertOpenSystemStore(0, name));
        EXPECT_TRUE(store) << name;
        return store;
    }

    // Adds fixture certificates to a system store; with `keyFor`, that one gets a key.
    static void Fill(const char* storeName, std::initializer_list<const char*> names,
                     const char* keyFor = nullptr) {
        // A failed `ASSERT_` leaves only this helper, not the test that called it, so the test
        // runs on with a partly filled store.
        const Store store = Open(storeName);
        for (const char* name : names) {
            const Context certificate = Certificate(name);
            // Receives the store's own context for the certificate. The key property has to be set
            // on that one, since setting it on the free-standing `certificate` would not reach the
            // store.
            PCCERT_CONTEXT added = nullptr;
            // `CERT_STORE_ADD_NEW` fails when the certificate is already there, so a test may put
            // a given certificate into a given store only once.
            ASSERT_TRUE(CertAddCertificateContextToStore(store.Get(), certificate.Get(),
                                                         CERT_STORE_ADD_NEW, &added));
            // Takes over the reference returned by the add, so it is released on every way out, a
            // failed assertion included.
            const Context owner(added);
            if (keyFor != nullptr && std::string(keyFor) == name) {
                // The empty `u""` turns the narrow provider name next to it into a UTF-16 literal.
                // Both names are kept as strings because the structure takes pointers to writable
                // characters.
                std::u16string container = u"keys", provider = u"" MS_ENHANCED_PROV;
                CRYPT_KEY_PROV_INFO info{};
                info.pwszContainerName = container.data();
                info.pwszProvName = provider.data();
                info.dwProvType = PROV_RSA_FULL;
                info.dwKeySpec = AT_KEYEXCHANGE;
                // Only the property that names a key container is written; no container or key is
                // created here. That is enough for the searches restricted to certificates with a
                // key.
                ASSERT_TRUE(
                    CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
            }
        }
    }

    // The encodings collected, as fixture names.
    static std::vector<std::string> Names(const CertCollection& collection) {
        // The order of the collection is kept and repeats are not merged, so the expected lists
        // check order and duplicates too.
        std::vector<std::string> names;
        for (const auto& entry : collection.Entries()) {
            // Stays "?" for an encoding that matches none of the fixtures below. A new fixture has
            // to be added to that list before a test can expect its name.
            std::string name = "?";
            for (const char* fixture : {"ca", "user", "signer", "plain", "country"}) {
                if (entry.encoding == FixtureBytes(std::string(fixture) + ".der")) name = fixture;
            }
            names.push_back(name);
        }
        return names;
    }

    // Puts the trust list into "trust" and, when asked, its signer among the roots.
    static void Trust(bool rootKnown) {
        // Like the certificates, the list is added as new, so a second call within one test would
        // fail its assertion.
        const Bytes list = FixtureBytes("trust.ctl");
        const Store trust = Open("trust");
        ASSERT_TRUE(CertAddEncodedCTLToStore(trust.Get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                             list.data(), static_cast<DWORD>(list.size()),
                                             CERT_STORE_ADD_NEW, nullptr));
        // The root can also be added later by a separate `Fill`, which lets one test look at the
        // same list before and after its signer is known.
        if (rootKnown) Fill("ROOT", {"ca"});
    }
};

// "MY" gives user and signer, "ADDRESSBOOK" gives ca and user. The second user is dropped and the
// first keeps its place, which leaves user, signer, ca.
TEST_F(StoreTest, EnumeratingTwoStoresKeepsACertificateOnce) {
    Fill("MY", {"user", "signer"}, "signer");
    Fill("ADDRESSBOOK", {"ca", "user"});
    CertCollection all;
    ASSERT_EQ(AddfnEnumCertsInStore(Open("MY").Get(), all, false), S_OK);
    ASSERT_EQ(AddfnEnumCertsInStore(Open("ADDRESSBOOK").Get(), all, false), S_OK);
    EXPECT_EQ(Names(all), (std::vector<std::string>{"user", "signer", "ca"}));

    // With the last argument true only certificates with a key are collected. `Fill` gave one to
    // "signer" alone, so "user" is left out.
    CertCollection withKey;
    ASSERT_EQ(AddfnEnumCertsInStore(Open("MY").Get(), withKey, true), S_OK);
    EXPECT_EQ(Names(withKey), std::vector<std::string>{"signer"});

    st_VQ_DATA_BLOB_LIST list{};
    ASSERT_EQ(AddfnCopyVectorToArray(&list, all), S_OK);
    ASSERT_EQ(list.dwSizeOfList, 3u);
    EXPECT_EQ(
        Bytes(list.pListOfBlob[2].pbData, list.pListOfBlob[2].pbData + list.pListOfBlob[2].cbData),
        FixtureBytes("ca.der"));
    // Copying moves the entries out and leaves the collection empty. The second copy below
    // therefore succeeds with a size of 0 and a null array.
    EXPECT_EQ(all.Size(), 0u);
    // The array belongs to the caller and has to be released before `list` is used for the next
    // copy.
    workbench::ReleaseBlobList(list);
    ASSERT_EQ(AddfnCopyVectorToArray(&list, all), S_OK);
    EXPECT_EQ(list.dwSizeOfList, 0u);
    EXPECT_EQ(list.pListOfBlob, nullptr);

    // The address of a local variable is no store handle. The call must answer with an error code
    // and not fail in some harsher way.
    int notAStore = 0;
    EXPECT_EQ(AddfnEnumCertsInStore(&notAStore, all, false), WBU_E_CHECK_PARAMS);
}

TEST_F(StoreTest, FindsBySubjectAndByIssuerAndSerialNumber) {
    Fill("MY", {"ca", "user"});
    Fill("ADDRESSBOOK", {"user", "signer"});
    const Context user = Certificate("user");
    const Context ca = Certificate("ca");
    ZUL_DATA_BLOB subject{user->pCertInfo->Subject.cbData, user->pCertInfo->Subject.pbData};

    // Unlike the plain enumeration, the search by subject keeps repeats: "user" is in both stores
    // and is expected twice.
    CertCollection bySubject;
    ASSERT_EQ(AddfnFindCertsWithSubDn(Open("MY").Get(), &subject, bySubject, false), S_OK);
    ASSERT_EQ(AddfnFindCertsWithSubDn(Open("ADDRESSBOOK").Get(), &subject, bySubject, false), S_OK);
    EXPECT_EQ(Names(bySubject), (std::vector<std::string>{"user", "user"}));
    EXPECT_EQ(AddfnFindCertsWithSubDn(Open("MY").Get(), nullptr, bySubject, false),
              WBU_E_INVALID_PARAMETER);

    // The user's serial number 0x0201, big-endian; the caller's bytes stay as they are.
    Bytes serial = {0x02, 0x01};
    // CryptoAPI keeps serial numbers with the lowest byte first, so the caller's 02 01 has to be
    // matched as 01 02. The comparison after the search shows that any reordering was not done in
    // the caller's buffer.
    ZUL_DATA_BLOB serialBlob = BlobOf(serial);
    ZUL_DATA_BLOB issuer{ca->pCertInfo->Subject.cbData, ca->pCertInfo->Subject.pbData};
    CertCollection bySerial;
    ASSERT_EQ(AddfnFindCertsWithSrnoIssuerDN(Open("ADDRESSBOOK").Get(), &issuer, &serialBlob,
                                             bySerial, false),
              S_OK);
    EXPECT_EQ(Names(bySerial), std::vector<std::string>{"user"});
    EXPECT_EQ(serial, (Bytes{0x02, 0x01}));
    // The same search, now only for certificates with a key. No key was set for "user" here, so
    // nothing may be added to the one entry found before.
    ASSERT_EQ(AddfnFindCertsWithSrnoIssuerDN(Open("ADDRESSBOOK").Get(), &issuer, &serialBlob,
                                             bySerial, true),
              S_OK);
    EXPECT_EQ(bySerial.Size(), 1u) << "no key: not collected";
    EXPECT_EQ(AddfnFindCertsWithSrnoIssuerDN(Open("MY").Get(), &issuer, nullptr, bySerial, false),
              WBU_E_INVALID_PARAMETER);
}

TEST_F(StoreTest, SigningCertificatesAreThoseWhoseKeyMaySign) {
    Fill("MY", {"ca", "user", "signer", "plain"});
    Fill("ADDRESSBOOK", {"user", "country"});
    // "user" is in both stores and is expected once, so this enumeration drops repeats. A
    // certificate without a key usage extension is not restricted, so it counts as able to sign.
    CertCollection signing;
    ASSERT_EQ(AddfnEnumSigningCertsInStore(Open("MY").Get(), signing), S_OK);
    ASSERT_EQ(AddfnEnumSigningCertsInStore(Open("ADDRESSBOOK").Get(), signing), S_OK);
    // The CA may only sign certificates and CRLs; "plain" and "country" have no key usage.
    EXPECT_EQ(Names(signing), (std::vector<std::string>{"user", "signer", "plain", "country"}));
}

TEST_F(StoreTest, TrustComesFromASignedTrustList) {
    Fill("MY", {"user", "signer", "plain"});
    Fill("ADDRESSBOOK", {"user"});
    Trust(false);
    const Context user = Certificate("user");
    // Starts as true so that the false below has to come from the call. The status only says that
    // the check could be made; S_OK goes with either answer.
    bool trusted = true;
    // Without its signer among the roots, the list counts for nothing.
    ASSERT_EQ(AddfnIsCertTrusted(user.Get(), trusted), S_OK);
    EXPECT_FALSE(trusted);

    Fill("ROOT", {"ca"});
    // "ca" has just become a root and is still expected as not trusted: being a root makes the
    // list count, but trust has to be stated in the list for the certificate itself.
    const struct {
        const char* certificate;
        bool trusted;
    } cases[] = {{"user", true}, {"signer", false}, {"plain", false}, {"ca", false}};
    for (const auto& c : cases) {
        const Context certificate = Certificate(c.certificate);
        ASSERT_EQ(AddfnIsCertTrusted(certificate.Get(), trusted), S_OK);
        EXPECT_EQ(trusted, c.trusted) << c.certificate;
    }

    // The roots go in first and the trusted certificates are added to them. "user" comes from both
    // stores but is kept once, and "signer" and "plain" are left out, so the result is ca, user.
    CertCollection collection;
    ASSERT_EQ(AddfnEnumCertsInStore(Open("ROOT").Get(), collection, false), S_OK);
    for (const char* store : {"ADDRESSBOOK", "MY"}) {
        ASSERT_EQ(AddfnGetTrustedCertsFromStore(Open(store).Get(), collection), S_OK);
    }
    EXPECT_EQ(Names(collection), (std::vector<std::string>{"ca", "user"}));

    ZUL_DATA_BLOB subject{user->pCertInfo->Subject.cbData, user->pCertInfo->Subject.pbData};
    // Both stores hold "user" and it is expected once, whereas `AddfnFindCertsWithSubDn` keeps
    // such a repeat.
    CertCollection bySubject;
    ASSERT_EQ(AddfnGetTrustedCertsFromStoreWithSubDN(Open("MY").Get(), &subject, bySubject), S_OK);
    ASSERT_EQ(
        AddfnGetTrustedCertsFromStoreWithSubDN(Open("ADDRESSBOOK").Get(), &subject, bySubject),
        S_OK);
    EXPECT_EQ(Names(bySubject), std::vector<std::string>{"user"});

    // This is the serial number of "signer". The issuer can be taken from "user" because both
    // certificates have the same one.
    Bytes serial = {0x03};
    ZUL_DATA_BLOB serialBlob = BlobOf(serial);
    ZUL_DATA_BLOB issuer{user->pCertInfo->Issuer.cbData, user->pCertInfo->Issuer.pbData};
    CertCollection bySerial;
    // The search succeeds even though it collects nothing, so a caller has to look at the size and
    // not at the status.
    ASSERT_EQ(AddfnGetTrustedCertsFromStoreWithSrNoIssuerDN(Open("MY").Get(), &issuer, &serialBlob,
                                                            bySerial),
              S_OK);
    EXPECT_EQ(bySerial.Size(), 0u) << "the signer is listed, but not trusted";
}

struct TrustCase {
    const char* name;
    const char* oid;
    std::vector<Bytes> values;
    // Kept apart from `hasTrust` because the two can differ: an entry without the trust attribute
    // is found to be in order, S_OK, but has no trust.
    HRESULT found;  // of AddfnFindTrustAttr
    bool hasTrust;
    // Compared only when `hasTrust` is set; the 0 in the other cases is a filler.
    DWORD trust;
};

void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

class TrustEntry : public ::testing::TestWithParam<TrustCase> {};

TEST_P(TrustEntry, TrustIsTheThirdByteOfTheFirstValue) {
    // A copy, since the parameter is constant while the blobs need pointers to writable bytes. The
    // blobs point into this copy, so it has to outlive the entry.
    TrustCase c = GetParam();
    std::vector<CRYPT_DATA_BLOB> values;
    for (Bytes& value : c.values)
        values.push_back({static_cast<DWORD>(value.size()), value.data()});
    std::string oid = c.oid;
    char other[] = "1.2.3";
    // The attribute under test comes second, behind one with another identifier, so a lookup that
    // reads only the first attribute would fail the trusted cases.
    CRYPT_ATTRIBUTE attributes[2] = {
        {other, 0, nullptr}, {oid.data(), static_cast<DWORD>(values.size()), values.data()}};
    const CTL_ENTRY entry{{}, 2, attributes};
    // Starts as null, so an entry without the trust attribute can be told apart by a caller even
    // though the status is S_OK.
    const CRYPT_ATTRIBUTE* attribute = nullptr;
    EXPECT_EQ(AddfnFindTrustAttr(entry, attribute), c.found);
    // 99 is none of the expected values, so a call that reports trust without writing it would be
    // noticed.
    DWORD trust = 99;
    EXPECT_EQ(AddfnGetEntryTrust(entry, trust), c.hasTrust);
    if (c.hasTrust) {
        EXPECT_EQ(trust, c.trust);
    }
}

// The value 02 01 01 is trusted through its third byte, 1. A third byte of 0 gives not trusted, 2
// distrusted and 7 the catch-all. An attribute with no value, or with two bytes only, has no third
// byte to read and is an invalid parameter.
INSTANTIATE_TEST_SUITE_P(
    Entries, TrustEntry,
    ::testing::Values(
        TrustCase{"Trusted", kTrustAttributeOid, {{0x02, 0x01, 0x01}}, S_OK, true, kTrustTrusted},
        TrustCase{"Zero", kTrustAttributeOid, {{0x02, 0x01, 0x00}}, S_OK, true, kTrustNotTrusted},
        TrustCase{
            "Distrusted", kTrustAttributeOid, {{0x02, 0x01, 0x02}}, S_OK, true, kTrustDistrusted},
        TrustCase{"Other", kTrustAttributeOid, {{0x02, 0x01, 0x07}}, S_OK, true, kTrustOther},
        TrustCase{
            "NoTrustAttribute", "1.3.6.1.4.1.311.10.4.2", {{0x02, 0x01, 0x01}}, S_OK, false, 0},
        TrustCase{"NoValue", kTrustAttributeOid, {}, WBU_E_INVALID_PARAMETER, false, 0},
        TrustCase{"ValueTooShort",
                  kTrustAttributeOid,
                  {{0x02, 0x01}},
                  WBU_E_INVALID_PARAMETER,
                  false,
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Providers ------------------------------------------------------------------------------

TEST_F(CapiRootTest, VerificationProvidersOfferBothAlgorithms) {
    std::vector<VerificationProvider> providers;
    // Success is 0 here, and the vector is refilled by each call: three providers for SHA-1, then
    // two for SHA-256, not five.
    ASSERT_EQ(AddfnGetVerificationCSPList(CALG_SHA1, CALG_RSA_SIGN, providers), 0);
    EXPECT_EQ(providers.size(), 3u);
    // SHA-256: Enhanced (which holds imported keys) and AES, not Base.
    ASSERT_EQ(AddfnGetVerificationCSPList(CALG_SHA_256, CALG_RSA_SIGN, providers), 0);
    ASSERT_EQ(providers.size(), 2u);
    EXPECT_EQ(providers[0].name, MS_ENHANCED_PROV);
    EXPECT_EQ(providers[0].type, PROV_RSA_FULL);
    EXPECT_EQ(providers[1].name, MS_ENH_RSA_AES_PROV);
    EXPECT_EQ(providers[1].type, PROV_RSA_AES);
    // No provider is left for DSS signatures, so the call fails and also clears the two entries of
    // the call before.
    EXPECT_NE(AddfnGetVerificationCSPList(CALG_SHA1, CALG_DSS_SIGN, providers), 0);
    EXPECT_TRUE(providers.empty());
    // A provider key without a type does not hide the providers after it.
    win::RegKey broken;
    // The key gets no "Type" value, so `ReadCatalogueEntry` answers `Skipped` for it. A walk that
    // took this for the end of the list would lose the providers that follow, and the count would
    // fall below 3.
    ASSERT_EQ(broken.Create(HKEY_LOCAL_MACHINE,
                            "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\A Broken One",
                            KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    ASSERT_EQ(AddfnGetVerificationCSPList(CALG_SHA1, CALG_RSA_SIGN, providers), 0);
    EXPECT_EQ(providers.size(), 3u);
}

// ---- Texts and settings ---------------------------------------------------------------------

TEST(AddfnsTexts, DescriptionOfTheUtility) {
    const UtcZone utc;
    const Context user = Certificate("user");
    std::string text;
    ASSERT_TRUE(AddfnWriteCertToString(user.Get(), text));
    EXPECT_EQ(text, Expected("user_utility_description.txt")) << text;
    // A zeroed context has no certificate information to follow. The call still returns true and
    // replaces the earlier text with a fixed sentence.
    CERT_CONTEXT empty{};
    ASSERT_TRUE(AddfnWriteCertToString(&empty, text));
    EXPECT_EQ(text, "Certificate information is not available.");
}

TEST(AddfnsTexts, TextsOfNamesAlgorithmsVersionsAndHashes) {
    // An identifier without a known name gets a general phrase with the identifier itself in
    // brackets on the next line.
    EXPECT_EQ(AddfnWriteAlgidToString("1.2.3.4", true), "Unknown signature algorithm\r\n(1.2.3.4)");
    EXPECT_EQ(AddfnWriteAlgidToString("2.5.8", false), "DS pAlg");
    // The version field counts from 0, so 2 stands for V3. The value 3 has no version text and
    // gives an empty string.
    EXPECT_EQ(AddfnWriteVersionToString(2), "Version: \tV3\r\n");
    EXPECT_EQ(AddfnWriteVersionToString(3), "");
    const Context user = Certificate("user");
    const std::string sha1 = AddfnGetHashString(user.Get(), CALG_SHA1);
    ASSERT_TRUE(sha1.starts_with("(sha1): "));
    // The prefix "(sha1): " takes 8 characters. The 20 bytes of a SHA-1 hash make 40 hexadecimal
    // digits, and the other 4 of the 44 characters are not digits.
    EXPECT_EQ(sha1.size() - 8, 44u);
    // An algorithm the routine does not offer gives an empty string without even the prefix.
    EXPECT_EQ(AddfnGetHashString(user.Get(), CALG_MD2), "");

    const Context country = Certificate("country");
    EXPECT_EQ(SubjectOf(country.Get()), "US");
    EXPECT_EQ(SubjectOf(user.Get()), "Zoë Example");
    EXPECT_EQ(AddfnszDisplayName(nullptr), "");
    // Bytes that do not decode as a name give an empty display name, the same answer as for a null
    // name.
    Bytes notAName = {0x04, 0x01, 0x00};
    EXPECT_EQ(AddfnstrDisplayName(BlobOf(notAName)), "");
    EXPECT_EQ(AddfnWideToMultiByte(u"Zoë"), "Zoë");
}

TEST(AddfnsTexts, EmptyAttributesAreNoDisplayName) {
    // commonName "" and organizationName "Quenda": the organization.
    char cn[] = "2.5.4.3", o[] = "2.5.4.10";
    BYTE quenda[] = {'Q', 'u', 'e', 'n', 'd', 'a'};
    // The length of 0 alone makes this attribute empty, as its pointer leads to real letters. Code
    // that tested the pointer, or ignored the length, would go wrong here.
    CERT_RDN_ATTR attributes[] = {{cn, CERT_RDN_PRINTABLE_STRING, {0, quenda}},
                                  {o, CERT_RDN_PRINTABLE_STRING, {sizeof quenda, quenda}}};
    CERT_RDN rdns[] = {{1, &attributes[0]}, {1, &attributes[1]}};
    const CERT_NAME_INFO name{2, rdns};
    EXPECT_EQ(AddfnszDisplayName(&name), "Quenda");
    // Filled beforehand to show that the call clears it. A missing attribute counts as success
    // with an empty text, so true does not mean that the attribute exists.
    std::string text = "x";
    EXPECT_TRUE(AddfnGetNameInfoItemString(name, "2.5.4.6", text));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(AddfnGetNameInfoItemString(name, o, text));
    EXPECT_EQ(text, "Quenda");
    // The empty common name adds no line of its own, not even a tab.
    EXPECT_EQ(AddfnWriteNameToString(name), "\tQuenda\r\n");
}

TEST_F(CapiRootTest, SecureDeleteSwitch) {
    // A missing key, and below it a key without the value, both read as 0, so the switch is off
    // unless it was set.
    EXPECT_EQ(AddfnCheckRegForShredFile(), 0u);
    win::RegKey key;
    ASSERT_EQ(
        key.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\quenda QVT", KEY_ALL_ACCESS),
        ERROR_SUCCESS);
    EXPECT_EQ(AddfnCheckRegForShredFile(), 0u);
    ASSERT_EQ(key.WriteDword("SecureDelete", 1), ERROR_SUCCESS);
    EXPECT_EQ(AddfnCheckRegForShredFile(), 1u);
    // Four bytes of any type count; another length does not.
    ASSERT_EQ(key.WriteBinary("SecureDelete", Bytes{2, 0, 0, 0}), ERROR_SUCCESS);
    EXPECT_EQ(AddfnCheckRegForShredFile(), 2u);
    // Two bytes are refused as a whole: the answer is 0, neither the 2 they begin with nor the
    // value read before.
    ASSERT_EQ(key.WriteBinary("SecureDelete", Bytes{2, 0}), ERROR_SUCCESS);
    EXPECT_EQ(AddfnCheckRegForShredFile(), 0u);
}

TEST(VqWBUtilCapError, MapsPlatformErrorsOntoTheUtilitysFamily) {
    // The same code can mean different things by kind: 2 is bad data from the ASN.1 library but a
    // file access error from the system. 0x80070057 is error 87 wrapped as an HRESULT and maps
    // like the plain 87. A system code without a mapping, such as `NTE_BAD_SIGNATURE`, and any
    // code of the unknown kind 3 come back unchanged.
    const struct {
        int kind;
        DWORD code;
        HRESULT result;
    } cases[] = {
        {kAsnError, 0, S_OK},
        {kAsnError, 2, WBU_E_ASN_BAD_DATA},
        {kAsnError, 8, WBU_E_ASN_BAD_DATA},
        {kAsnError, 3, WBU_E_ASN_BAD_PARAM},
        {kAsnError, 10, WBU_E_ASN_BAD_PARAM},
        {kAsnError, 6, WBU_E_ALLOC_FAIL},
        {kAsnError, 7, WBU_E_ASN_GENERAL_ERROR},
        {kSystemError, 0, S_OK},
        {kSystemError, 2, WBU_E_FILE_ACCESS},
        {kSystemError, 5, WBU_E_FILE_ACCESS},
        {kSystemError, 6, WBU_E_CHECK_PARAMS},
        {kSystemError, 87, WBU_E_CHECK_PARAMS},
        {kSystemError, 0x80070057, WBU_E_CHECK_PARAMS},
        {kSystemError, 8, WBU_E_ALLOC_FAIL},
        {kSystemError, NTE_PROV_DLL_NOT_FOUND, WBU_E_VERF_CSP_NOTFOUND},
        {kSystemError, CRYPT_E_NO_PROVIDER, WBU_E_VERF_CSP_NOTFOUND},
        {kSystemError, CRYPT_E_NOT_FOUND, WBU_E_CERT_STORE_ERROR},
        {kSystemError, CRYPT_E_NO_KEY_PROPERTY, WBU_E_CERT_STORE_ERROR},
        {kSystemError, NTE_BAD_SIGNATURE, static_cast<HRESULT>(NTE_BAD_SIGNATURE)},
        {3, 2, static_cast<HRESULT>(2)},
    };
    for (const auto& c : cases) {
        // The code is printed in hexadecimal on a failure, so 87 shows up as 57.
        EXPECT_EQ(VqWBUtil_CapError(c.kind, c.code), c.result)
            << c.kind << " " << std::hex << c.code;
    }
}

}  // namespace
}  // namespace qvt::mscapi::test
