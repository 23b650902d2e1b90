// Certificate contexts, stores, properties, names and the certificate helpers, over
// certificates made by the openssl command.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CapiTestSupport.h"
#include "testing/Files.h"
#include "testing/Tool.h"

namespace qvt::capi::test {
namespace {

namespace fs = std::filesystem;
using qvt::test::ReadFile;
using qvt::test::TempDir;
using qvt::test::ToHex;

// Frees a certificate context when it goes.
struct ContextFree {
    // unique_ptr calls this only for a non-null pointer, once per owner. It gives back one
    // reference, so a context must not also be freed by hand while a Context owns it.
    void operator()(PCCERT_CONTEXT context) const { CertFreeCertificateContext(context); }
};
using Context = std::unique_ptr<const CERT_CONTEXT, ContextFree>;

// Closes a store when it goes.
struct StoreClose {
    // Flag 0 closes the handle without asking whether contexts from the store are still in use; a
    // test that wants that answer releases the pointer and closes the store itself.
    void operator()(void* store) const { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreClose>;

// The cast to unsigned char matters: toupper is undefined for negative values, which a plain char
// can hold.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The certificate files are shared by the whole suite, while the registration in CapiTest::SetUp
// runs again before each test. Tests therefore only read the files, and put what they change into
// stores.
class CertificateTest : public CapiTest {
protected:
    // The certificates are made once, by the script and configuration of the test data.
    static void SetUpTestSuite() {
        // The folder has to exist before the data is copied, and the script runs inside it, so the
        // files it makes by relative name land where File and PathOf look for them.
        folder_ = std::make_unique<TempDir>("capi_certificates");
        qvt::test::CopyData("certificates", folder_->Path());
        const auto made =
            qvt::test::RunTool({"sh", "make.sh"}, qvt::test::ToolOptions().In(folder_->Path()));
        ASSERT_EQ(made.exitCode, 0) << made.errors;
    }
    // Dropped here rather than left to the destruction of static objects at program exit.
    static void TearDownTestSuite() { folder_.reset(); }

    static Bytes File(const std::string& name) { return ReadFile(folder_->Path() / name); }
    static std::string PathOf(const std::string& name) { return (folder_->Path() / name).string(); }

    // The encoded bytes die when this returns, so whatever callers read through the context must
    // be in storage of its own. A failure is only recorded and a null Context comes back; callers
    // that go on to dereference it rely on creation having worked.
    static Context Create(const std::string& name) {
        const Bytes der = File(name);
        Context context(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                     static_cast<DWORD>(der.size())));
        EXPECT_NE(context, nullptr) << name << " " << Code(GetLastError());
        return context;
    }

    // The SHA-1 fingerprint as openssl gives it, without colons.
    static std::string OpensslSha1(const std::string& name) {
        const auto run = qvt::test::Openssl(
            {"x509", "-inform", "DER", "-in", PathOf(name), "-noout", "-fingerprint", "-sha1"});
        // The label before the equals sign has letters such as "a", "F" and "e" that would pass
        // for hex digits, so it is cut off first. Without an equals sign, find gives npos, npos +
        // 1 wraps to 0 and the whole text is kept.
        std::string text = run.output.substr(run.output.find('=') + 1);
        std::string hex;
        for (char c : text) {
            if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
        }
        return Upper(hex);
    }

    // Upper-case digits without separators, the same form as OpensslSha1 and the store helper's
    // output, so that the three can be compared as plain strings.
    static std::string Sha1Of(PCCERT_CONTEXT context) {
        BYTE hash[20];
        DWORD size = sizeof hash;
        EXPECT_TRUE(
            CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, hash, &size));
        std::string hex;
        for (BYTE b : hash) {
            // Two digits and the terminator: 0x0A becomes "0A", keeping the leading zero.
            char two[3];
            std::snprintf(two, sizeof two, "%02X", b);
            hex += two;
        }
        return hex;
    }

    // The SHA-1 hashes of a store's certificates, in store order.
    static std::vector<std::string> Listed(HCERTSTORE store) {
        std::vector<std::string> hashes;
        PCCERT_CONTEXT context = nullptr;
        // Each call frees the context passed in and returns the next one, so the loop has nothing
        // to free. The hash must be taken before the next call, as the context is gone after it.
        while ((context = CertEnumCertificatesInStore(store, context)) != nullptr)
            hashes.push_back(Sha1Of(context));
        // A null context alone could also mean an error; this code tells a real end of the store
        // apart. The enumeration is the last call before the check, also for an empty store.
        EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
        return hashes;
    }

    // Each call opens a separate handle, which lets a test close one and check through another
    // what was really kept.
    static Store OpenMy() {
        Store store(CertOpenSystemStore(0, "MY"));
        EXPECT_NE(store, nullptr) << Code(GetLastError());
        return store;
    }

    // A pointer, so that the folder is made in SetUpTestSuite and not when the program starts.
    static inline std::unique_ptr<TempDir> folder_;
};

TEST_F(CertificateTest, ContextDescribesTheCertificate) {
    const Context user = Create("user.der");
    const Context ca = Create("ca.der");
    // Both are dereferenced from here on, so a failed creation has to stop the test now.
    ASSERT_TRUE(user && ca);
    const CERT_INFO& info = *user->pCertInfo;
    EXPECT_EQ(info.dwVersion, CERT_V3);
    // The serial 0xF1E2D3 is encoded 00 F1 E2 D3 and held least significant byte first.
    EXPECT_EQ(
        ToHex(Bytes(info.SerialNumber.pbData, info.SerialNumber.pbData + info.SerialNumber.cbData)),
        "D3 E2 F1 00");
    // The identifiers of SHA-256 with RSA for the signature, and below of a plain RSA key.
    EXPECT_STREQ(info.SignatureAlgorithm.pszObjId, "1.2.840.113549.1.1.11");
    EXPECT_STREQ(info.SubjectPublicKeyInfo.Algorithm.pszObjId, "1.2.840.113549.1.1.1");
    // The issuer's name is the CA's subject, byte for byte.
    ASSERT_EQ(info.Issuer.cbData, ca->pCertInfo->Subject.cbData);
    // The lengths were asserted equal just before, so the comparison cannot run past the shorter
    // name.
    EXPECT_EQ(std::memcmp(info.Issuer.pbData, ca->pCertInfo->Subject.pbData, info.Issuer.cbData),
              0);
    EXPECT_EQ(CertGetPublicKeyLength(X509_ASN_ENCODING, &user->pCertInfo->SubjectPublicKeyInfo),
              1024u);
    EXPECT_EQ(CertGetPublicKeyLength(X509_ASN_ENCODING, &ca->pCertInfo->SubjectPublicKeyInfo),
              2048u);
    // digitalSignature and nonRepudiation; the CA: keyCertSign and cRLSign.
    BYTE usage[2] = {};
    ASSERT_TRUE(CertGetIntendedKeyUsage(X509_ASN_ENCODING, user->pCertInfo, usage, sizeof usage));
    // Key usage bits count from the top of the first byte: digitalSignature is 0x80 and
    // nonRepudiation 0x40, together 0xC0.
    EXPECT_EQ(usage[0], 0xC0);
    ASSERT_TRUE(CertGetIntendedKeyUsage(X509_ASN_ENCODING, ca->pCertInfo, usage, sizeof usage));
    // keyCertSign is bit 5 (0x04) and cRLSign bit 6 (0x02), together 0x06.
    EXPECT_EQ(usage[0], 0x06);
    EXPECT_EQ(Sha1Of(user.get()), OpensslSha1("user.der"));
    // A null time means the present, so this holds only while the generated certificate is within
    // its validity period on the machine's clock.
    EXPECT_EQ(CertVerifyTimeValidity(nullptr, user->pCertInfo), 0);
}

// Both ends of the period belong to it: one tick (100 ns) before NotBefore gives -1, the two ends
// themselves give 0, and one tick after NotAfter gives 1.
TEST_F(CertificateTest, TimeValidityAroundTheValidityPeriod) {
    const Context user = Create("user.der");
    const CERT_INFO& info = *user->pCertInfo;
    auto shifted = [](FILETIME time, int64_t ticks) {
        // The halves are joined so that a borrow or carry crosses between them: high 1, low 0
        // shifted by -1 becomes high 0, low 0xFFFFFFFF. The negative tick count wraps to unsigned,
        // and adding it modulo 2^64 subtracts.
        const uint64_t value =
            (static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime) + ticks;
        return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
    };
    const struct {
        FILETIME time;
        LONG expected;
    } cases[] = {
        {shifted(info.NotBefore, -1), -1},
        {info.NotBefore, 0},
        {info.NotAfter, 0},
        {shifted(info.NotAfter, 1), 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CertVerifyTimeValidity(&c.time, user->pCertInfo), c.expected);
}

TEST_F(CertificateTest, EncodingsThatAreNotCertificatesAreRefused) {
    Bytes user = File("user.der");
    // Input that ends too early, or is empty, gives the end-of-data error; input that is all there
    // but has the wrong shape gives the bad-tag error. The last case starts with the SEQUENCE tag
    // a certificate has, so looking at the outer tag alone would not refuse it.
    const struct {
        const char* what;
        Bytes bytes;
        DWORD error;
    } cases[] = {
        {"empty", {}, CRYPT_E_ASN1_EOD},
        {"cut short", Bytes(user.begin(), user.begin() + user.size() / 2), CRYPT_E_ASN1_EOD},
        {"an OCTET STRING", {0x04, 0x01, 0x00}, CRYPT_E_ASN1_BADTAG},
        {"a certificate with a byte after it",
         [&] {
             // Works on a copy, as the original bytes are captured by reference and should stay a
             // valid certificate.
             Bytes b = user;
             b.push_back(0);
             return b;
         }(),
         CRYPT_E_ASN1_BADTAG},
        {"a name",
         [] {
             return Bytes{0x30, 0x00};
         }(),
         CRYPT_E_ASN1_BADTAG},
    };
    for (const auto& c : cases) {
        // Cleared so that the code checked below must come from this call and not from the case
        // before it.
        SetLastError(0);
        EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, c.bytes.data(),
                                               static_cast<DWORD>(c.bytes.size())),
                  nullptr)
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what << " " << Code(GetLastError());
    }
}

TEST_F(CertificateTest, PointersThatAreNotLiveContextsAreRefused) {
    // release() takes the pointer away from its owner; otherwise the owner would free the context
    // a second time at the end of the statement.
    PCCERT_CONTEXT freed = Create("user.der").release();
    ASSERT_TRUE(CertFreeCertificateContext(freed));
    // A zeroed structure the library never handed out, next to one it handed out and took back:
    // both must be refused by every call in the loop.
    CERT_CONTEXT forged{};
    for (PCCERT_CONTEXT pointer : {freed, static_cast<PCCERT_CONTEXT>(&forged)}) {
        DWORD size = 0;
        EXPECT_FALSE(
            CertGetCertificateContextProperty(pointer, CERT_SHA1_HASH_PROP_ID, nullptr, &size));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
        EXPECT_FALSE(CertFreeCertificateContext(pointer));
        EXPECT_EQ(CertDuplicateCertificateContext(pointer), nullptr);
    }
    // Null is the exception: freeing it succeeds, where the pointers above are refused.
    EXPECT_TRUE(CertFreeCertificateContext(nullptr));
}

// The order runs through these states: user, ca, impostor after the adds; the same after replacing
// ca; user, impostor after the delete; user, impostor, ca once ca is added again.
TEST_F(CertificateTest, SystemStoreKeepsOrderAcrossAddReplaceDeleteAndProcesses) {
    const Context user = Create("user.der");
    const Context ca = Create("ca.der");
    const Context impostor = Create("impostor.der");
    {
        Store my = OpenMy();
        for (PCCERT_CONTEXT context : {user.get(), ca.get(), impostor.get()}) {
            ASSERT_TRUE(
                CertAddCertificateContextToStore(my.get(), context, CERT_STORE_ADD_NEW, nullptr))
                << Code(GetLastError());
        }
        // The same certificate again: refused as new, kept in its place when replaced.
        EXPECT_FALSE(
            CertAddCertificateContextToStore(my.get(), ca.get(), CERT_STORE_ADD_NEW, nullptr));
        EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
        PCCERT_CONTEXT replaced = nullptr;
        ASSERT_TRUE(CertAddCertificateContextToStore(my.get(), ca.get(),
                                                     CERT_STORE_ADD_REPLACE_EXISTING, &replaced));
        // The context handed back is the store's own, not the one passed in, and carries a
        // reference that the caller must free.
        EXPECT_EQ(replaced->hCertStore, my.get());
        CertFreeCertificateContext(replaced);
        EXPECT_EQ(Listed(my.get()), (std::vector<std::string>{Sha1Of(user.get()), Sha1Of(ca.get()),
                                                              Sha1Of(impostor.get())}));
        // Deleting the middle one.
        CRYPT_HASH_BLOB hash{20, nullptr};
        BYTE bytes[20];
        DWORD size = sizeof bytes;
        ASSERT_TRUE(
            CertGetCertificateContextProperty(ca.get(), CERT_SHA1_HASH_PROP_ID, bytes, &size));
        // The blob only points at the array, so the array has to stay in scope and filled until
        // the search has run.
        hash.pbData = bytes;
        PCCERT_CONTEXT found = CertFindCertificateInStore(my.get(), X509_ASN_ENCODING, 0,
                                                          CERT_FIND_SHA1_HASH, &hash, nullptr);
        ASSERT_NE(found, nullptr);
        // Deleting also frees the context passed in, whether or not it succeeds, so found must not
        // be freed or used afterwards.
        ASSERT_TRUE(CertDeleteCertificateFromStore(found));
        // CERT_STORE_ADD_NEW succeeds only because the certificate is really gone, and it now goes
        // to the end instead of its old place.
        ASSERT_TRUE(
            CertAddCertificateContextToStore(my.get(), ca.get(), CERT_STORE_ADD_NEW, nullptr));
    }
    const std::vector<std::string> expected{Sha1Of(user.get()), Sha1Of(impostor.get()),
                                            Sha1Of(ca.get())};
    // A new handle, and a new process, see the same certificates in the same order; the
    // store's name is not case-sensitive.
    Store again(CertOpenSystemStore(0, "my"));
    EXPECT_EQ(Listed(again.get()), expected);
    const auto run = qvt::test::RunTool({CERTIFICATE_STORE_HELPER, "My"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    // The whole output is compared, so an extra certificate would fail the test as well as a
    // missing or misplaced one.
    EXPECT_EQ(run.output, expected[0] + "\n" + expected[1] + "\n" + expected[2] + "\n");
}

TEST_F(CertificateTest, FindsBySubjectIssuerAndSerialKeyIdentifierAndExisting) {
    Store store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    const Context user = Create("user.der");
    const Context ca = Create("ca.der");
    const Context impostor = Create("impostor.der");
    // The user's certificate goes between the two that share a subject, so the second search has
    // to step over one that does not match.
    for (PCCERT_CONTEXT context : {ca.get(), user.get(), impostor.get()}) {
        ASSERT_TRUE(
            CertAddCertificateContextToStore(store.get(), context, CERT_STORE_ADD_ALWAYS, nullptr));
    }
    // Two certificates have the subject "Test Root": both found, in store order.
    PCCERT_CONTEXT found =
        CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME,
                                   &ca->pCertInfo->Subject, nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(Sha1Of(found), Sha1Of(ca.get()));
    // The previous result is where the search resumes, and the call frees it. Reusing the same
    // variable keeps the stale pointer from being used again; after the last, null result nothing
    // is left to free.
    found = CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME,
                                       &ca->pCertInfo->Subject, found);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(Sha1Of(found), Sha1Of(impostor.get()));
    EXPECT_EQ(CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME,
                                         &ca->pCertInfo->Subject, found),
              nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    // By issuer and serial number, as a signer's identifier names a certificate.
    CERT_INFO id{};
    // These copies share the pointers of the user's context, which must therefore outlive the
    // lookups made with id.
    id.Issuer = user->pCertInfo->Issuer;
    id.SerialNumber = user->pCertInfo->SerialNumber;
    const Context bySerial(CertGetSubjectCertificateFromStore(store.get(), X509_ASN_ENCODING, &id));
    ASSERT_NE(bySerial, nullptr);
    EXPECT_EQ(Sha1Of(bySerial.get()), Sha1Of(user.get()));
    BYTE otherSerial[] = {0xD3, 0xE2, 0xF1};  // without the sign octet: another number
    // The bytes are least significant first, so 0xF1 is now the top one and its high bit makes the
    // number negative; the certificate's serial has a 00 above it.
    id.SerialNumber = {sizeof otherSerial, otherSerial};
    EXPECT_EQ(CertGetSubjectCertificateFromStore(store.get(), X509_ASN_ENCODING, &id), nullptr);
    // By subject key identifier, as a signer's or recipient's identifier may name it (RFC 5652
    // sections 5.3 and 6.2.1): the identifier itself, and the szOID_KEYID_RDN issuer name with
    // a zero serial number that stands for it in a CERT_INFO.
    const CERT_EXTENSION* extension = nullptr;
    for (DWORD i = 0; i < user->pCertInfo->cExtension; ++i) {
        if (std::string(user->pCertInfo->rgExtension[i].pszObjId) == "2.5.29.14") {
            extension = &user->pCertInfo->rgExtension[i];
        }
    }
    ASSERT_NE(extension, nullptr);
    ASSERT_EQ(extension->Value.pbData[0], 0x04);  // KeyIdentifier ::= OCTET STRING
    // Skips one tag byte and one length byte, which is right only for a length below 128. The next
    // check confirms it: the length byte must equal the number of bytes left.
    Bytes keyId(extension->Value.pbData + 2, extension->Value.pbData + extension->Value.cbData);
    ASSERT_EQ(keyId.size(), extension->Value.pbData[1]);
    // Points into keyId rather than copying it, which the changed-identifier check further down
    // depends on.
    CRYPT_HASH_BLOB keyIdBlob{static_cast<DWORD>(keyId.size()), keyId.data()};
    const Context byKeyId(CertFindCertificateInStore(
        store.get(), X509_ASN_ENCODING, 0, CERT_FIND_KEY_IDENTIFIER, &keyIdBlob, nullptr));
    ASSERT_NE(byKeyId, nullptr);
    EXPECT_EQ(Sha1Of(byKeyId.get()), Sha1Of(user.get()));
    // Puts a tag and a one-byte length before the content, so it is valid only for content under
    // 128 bytes: tag 0x04 with 20 bytes gives 04 14 and the content, 22 bytes in all.
    const auto wrap = [](BYTE tag, const Bytes& content) {
        Bytes out(2 + content.size());
        out[0] = tag;
        out[1] = static_cast<BYTE>(content.size());
        std::copy(content.begin(), content.end(), out.begin() + 2);
        return out;
    };
    const Bytes keyIdRdn = {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0A, 0x07, 0x01};
    // The attribute type already has its own tag and length, so it is joined to the wrapped value
    // as it is.
    Bytes typeAndValue = keyIdRdn;
    const Bytes value = wrap(0x04, keyId);
    typeAndValue.insert(typeAndValue.end(), value.begin(), value.end());
    // A name is a SEQUENCE of SETs of type-and-value SEQUENCEs, built here from the inside out.
    // With a 20-byte identifier the pair is 12 + 22 = 34 bytes and the layers make it 36, 38 and
    // 40, all within the one-byte length.
    Bytes keyIdName = wrap(0x30, wrap(0x31, wrap(0x30, typeAndValue)));
    BYTE zero = 0;
    id.Issuer = {static_cast<DWORD>(keyIdName.size()), keyIdName.data()};
    id.SerialNumber = {1, &zero};
    const Context byKeyIdName(
        CertGetSubjectCertificateFromStore(store.get(), X509_ASN_ENCODING, &id));
    ASSERT_NE(byKeyIdName, nullptr);
    EXPECT_EQ(Sha1Of(byKeyIdName.get()), Sha1Of(user.get()));
    // Flips one bit of what keyIdBlob points at, so the same search must now miss. keyIdName holds
    // a copy and is not affected.
    keyId.back() ^= 1;
    EXPECT_EQ(CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0,
                                         CERT_FIND_KEY_IDENTIFIER, &keyIdBlob, nullptr),
              nullptr);
    // The last byte of the name is the last byte of the identifier inside it, so the encoding
    // stays well formed and only the identifier differs.
    keyIdName.back() ^= 1;
    EXPECT_EQ(CertGetSubjectCertificateFromStore(store.get(), X509_ASN_ENCODING, &id), nullptr);
    const Context existing(CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0,
                                                      CERT_FIND_EXISTING, user.get(), nullptr));
    ASSERT_NE(existing, nullptr);
    // The context found is the store's copy and not the one searched with, which was created
    // outside any store.
    EXPECT_EQ(existing->hCertStore, store.get());
}

TEST_F(CertificateTest, IssuerLookupChecksTheSignature) {
    Store store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    const Context user = Create("user.der");
    // The impostor is added first so that the lookup meets it before the real issuer.
    for (const char* name : {"impostor.der", "ca.der"}) {
        const Context context = Create(name);
        ASSERT_TRUE(CertAddCertificateContextToStore(store.get(), context.get(),
                                                     CERT_STORE_ADD_ALWAYS, nullptr));
    }
    // The impostor has the issuer's name but not its key: found, its check not passed; the
    // real issuer comes next and passes.
    DWORD flags = CERT_STORE_SIGNATURE_FLAG;
    PCCERT_CONTEXT issuer =
        CertGetIssuerCertificateFromStore(store.get(), user.get(), nullptr, &flags);
    ASSERT_NE(issuer, nullptr);
    EXPECT_EQ(Sha1Of(issuer), OpensslSha1("impostor.der"));
    // The flags go in as the checks wanted and come out as those that did not pass: a bit still
    // set is a failed check, and 0 means all asked for passed. They must be set again before each
    // call.
    EXPECT_EQ(flags, CERT_STORE_SIGNATURE_FLAG);
    flags = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG;
    // Passing the impostor as the previous issuer frees it and resumes the search after it.
    issuer = CertGetIssuerCertificateFromStore(store.get(), user.get(), issuer, &flags);
    ASSERT_NE(issuer, nullptr);
    EXPECT_EQ(Sha1Of(issuer), OpensslSha1("ca.der"));
    EXPECT_EQ(flags, 0u);
    // The CA is self-signed: it has no issuer in a store.
    flags = CERT_STORE_SIGNATURE_FLAG;
    EXPECT_EQ(CertGetIssuerCertificateFromStore(store.get(), issuer, nullptr, &flags), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_SELF_SIGNED);
    // The same check on two contexts.
    const Context impostor = Create("impostor.der");
    flags = CERT_STORE_SIGNATURE_FLAG;
    ASSERT_TRUE(CertVerifySubjectCertificateContext(user.get(), issuer, &flags));
    EXPECT_EQ(flags, 0u);
    flags = CERT_STORE_SIGNATURE_FLAG;
    // The call returns true even though the signature does not match; the verdict is only in the
    // flags, so a caller that looks at the return value alone would miss it.
    ASSERT_TRUE(CertVerifySubjectCertificateContext(user.get(), impostor.get(), &flags));
    EXPECT_EQ(flags, CERT_STORE_SIGNATURE_FLAG);
    // The second lookup's result is held by a raw pointer and was used as subject and issuer
    // since, so it is freed only here.
    CertFreeCertificateContext(issuer);
}

TEST_F(CertificateTest, PropertiesAreKeptWithTheStoredCertificate) {
    const Context user = Create("user.der");
    std::u16string container = u"Zoë's keys";
    // The empty u"" literal joins with the narrow literal of the macro and makes the whole a
    // UTF-16 string.
    std::u16string provider = u"" MS_ENHANCED_PROV;
    // The record only points at the two strings, so they must stay alive and unchanged until the
    // property has been set.
    CRYPT_KEY_PROV_INFO info{container.data(), provider.data(), PROV_RSA_FULL, 0, 0,
                             nullptr,          AT_SIGNATURE};
    {
        Store my = OpenMy();
        PCCERT_CONTEXT stored = nullptr;
        // The property has to be set on the stored context that comes back here; the user's own
        // context does not belong to the store.
        ASSERT_TRUE(
            CertAddCertificateContextToStore(my.get(), user.get(), CERT_STORE_ADD_NEW, &stored));
        DWORD size = 0;
        EXPECT_FALSE(
            CertGetCertificateContextProperty(stored, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
        EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
        ASSERT_TRUE(
            CertSetCertificateContextProperty(stored, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
        CertFreeCertificateContext(stored);
    }
    // Read back through a new handle: the size first, a buffer too small, then the record.
    Store my = OpenMy();
    const Context found(CertEnumCertificatesInStore(my.get(), nullptr));
    ASSERT_NE(found, nullptr);
    DWORD size = 0;
    ASSERT_TRUE(
        CertGetCertificateContextProperty(found.get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    // Eight-byte elements give the alignment the pointers in the record need. The division rounds
    // down, so one is added: 100 bytes take 13 elements, or 104 bytes.
    std::vector<uint64_t> buffer(size / 8 + 1);
    // Room for the fixed structure but not for the strings that follow it, so the call must fail
    // and write the full size back.
    DWORD small = sizeof(CRYPT_KEY_PROV_INFO);
    EXPECT_FALSE(CertGetCertificateContextProperty(found.get(), CERT_KEY_PROV_INFO_PROP_ID,
                                                   buffer.data(), &small));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(small, size);
    ASSERT_TRUE(CertGetCertificateContextProperty(found.get(), CERT_KEY_PROV_INFO_PROP_ID,
                                                  buffer.data(), &size));
    // The string pointers in the record lead into the same buffer, which must stay as it is while
    // they are read.
    const auto* read = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    EXPECT_EQ(std::u16string(read->pwszContainerName), container);
    EXPECT_EQ(std::u16string(read->pwszProvName), provider);
    EXPECT_EQ(read->dwProvType, PROV_RSA_FULL);
    EXPECT_EQ(read->dwKeySpec, static_cast<DWORD>(AT_SIGNATURE));
    // The key spec comes from the key-provider information unless set on its own.
    DWORD spec = 0;
    // The size is both input and output, so it is set to the new buffer's size before it is used
    // again.
    size = sizeof spec;
    ASSERT_TRUE(
        CertGetCertificateContextProperty(found.get(), CERT_KEY_SPEC_PROP_ID, &spec, &size));
    EXPECT_EQ(spec, static_cast<DWORD>(AT_SIGNATURE));
    // Removing a property.
    ASSERT_TRUE(
        CertSetCertificateContextProperty(found.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, nullptr));
    // Setting the property with null data removed it, so even the size query fails now.
    EXPECT_FALSE(
        CertGetCertificateContextProperty(found.get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
}

TEST_F(CertificateTest, ContextsOutliveTheirStore) {
    Store store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    const Context user = Create("user.der");
    PCCERT_CONTEXT stored = nullptr;
    ASSERT_TRUE(
        CertAddCertificateContextToStore(store.get(), user.get(), CERT_STORE_ADD_NEW, &stored));
    SetLastError(0);
    // release() keeps the owner from closing the store again. With the check flag the close
    // succeeds, yet reports through the last error that a context is still out; that is why the
    // error is cleared first.
    ASSERT_TRUE(CertCloseStore(store.release(), CERT_CLOSE_STORE_CHECK_FLAG));
    EXPECT_EQ(GetLastError(), CRYPT_E_PENDING_CLOSE);
    // Reading the hash after the close shows that the context still holds its data; its own
    // reference is freed last.
    EXPECT_EQ(Sha1Of(stored), Sha1Of(user.get()));
    EXPECT_TRUE(CertFreeCertificateContext(stored));
}

TEST_F(CertificateTest, Pkcs7StoreHoldsTheMessageCertificates) {
    Bytes chain = File("chain.p7b");
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(chain.size()), chain.data()};
    Store store(
        CertOpenStore(CERT_STORE_PROV_PKCS7, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, &blob));
    ASSERT_NE(store, nullptr) << Code(GetLastError());
    // The order is that of the certificates in the message, the user's before the CA's.
    EXPECT_EQ(Listed(store.get()),
              (std::vector<std::string>{OpensslSha1("user.der"), OpensslSha1("ca.der")}));
    // Well-formed DER, a SEQUENCE holding one INTEGER, but not a signed message, so it is the
    // structure that gets refused.
    Bytes bad{0x30, 0x03, 0x02, 0x01, 0x01};
    blob = {static_cast<DWORD>(bad.size()), bad.data()};
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_PKCS7, X509_ASN_ENCODING, 0, 0, &blob), nullptr);
}

TEST_F(CertificateTest, StoreNamesCannotLeaveTheStoresFolder) {
    // The names hold a path separator, are the parent folder or are empty; each has to be refused
    // before a store is opened.
    for (const char* name : {"../MY", "a/b", "..", ""}) {
        EXPECT_EQ(CertOpenSystemStore(0, name), nullptr) << name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG)) << name;
    }
}

TEST_F(CertificateTest, TrustListsCountOnlyWhenTheirSignatureChainsToARoot) {
    const Context user = Create("user.der");
    const Context ca = Create("ca.der");
    Store trust(CertOpenSystemStore(0, "trust"));
    ASSERT_NE(trust, nullptr);
    // Both lists can be added, as the signature is judged when lists are enumerated and not when
    // they are stored. The impostor's goes in first, so the later enumeration has to pass over it.
    for (const char* name : {"impostor.ctl", "ca.ctl"}) {
        const Bytes list = File(name);
        ASSERT_TRUE(CertAddEncodedCTLToStore(trust.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                             list.data(), static_cast<DWORD>(list.size()),
                                             CERT_STORE_ADD_NEW, nullptr))
            << name << " " << Code(GetLastError());
    }
    // Without the CA among the roots, no list counts.
    EXPECT_EQ(CertEnumCTLsInStore(trust.get(), nullptr), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    {
        // Closing this handle does not take the root away: it stays in the system store, where the
        // next enumeration finds it.
        Store root(CertOpenSystemStore(0, "ROOT"));
        ASSERT_TRUE(
            CertAddCertificateContextToStore(root.get(), ca.get(), CERT_STORE_ADD_NEW, nullptr));
    }
    // With it, the CA's list counts and the impostor's, which comes first, is passed over.
    PCCTL_CONTEXT list = CertEnumCTLsInStore(trust.get(), nullptr);
    ASSERT_NE(list, nullptr) << Code(GetLastError());
    const Bytes signedByCa = File("ca.ctl");
    // The encoded part is the whole signed message as added; the content compared next is only the
    // list inside it.
    EXPECT_EQ(Bytes(list->pbCtlEncoded, list->pbCtlEncoded + list->cbCtlEncoded), signedByCa);
    EXPECT_EQ(Bytes(list->pbCtlContent, list->pbCtlContent + list->cbCtlContent),
              File("trust_list.der"));
    const CTL_INFO& info = *list->pCtlInfo;
    ASSERT_EQ(info.SubjectUsage.cUsageIdentifier, 1u);
    EXPECT_STREQ(info.SubjectUsage.rgpszUsageIdentifier[0], "1.3.6.1.5.5.7.3.4");
    EXPECT_STREQ(info.SubjectAlgorithm.pszObjId, "1.3.14.3.2.26");
    ASSERT_EQ(info.cCTLEntry, 1u);
    // The user's certificate is named, with the trust attribute INTEGER 1; the CA is not.
    PCTL_ENTRY entry = CertFindSubjectInCTL(X509_ASN_ENCODING, CTL_CERT_SUBJECT_TYPE,
                                            const_cast<CERT_CONTEXT*>(user.get()), list, 0);
    // The entry belongs to the list context and is not freed by itself, so it can be used only as
    // long as the list.
    ASSERT_NE(entry, nullptr) << Code(GetLastError());
    ASSERT_EQ(entry->cAttribute, 1u);
    EXPECT_STREQ(entry->rgAttribute[0].pszObjId, "1.3.6.1.4.1.311.10.4.1");
    ASSERT_EQ(entry->rgAttribute[0].cValue, 1u);
    const CRYPT_DATA_BLOB& value = entry->rgAttribute[0].rgValue[0];
    EXPECT_EQ(ToHex(Bytes(value.pbData, value.pbData + value.cbData)), "02 01 01");
    EXPECT_EQ(CertFindSubjectInCTL(X509_ASN_ENCODING, CTL_CERT_SUBJECT_TYPE,
                                   const_cast<CERT_CONTEXT*>(ca.get()), list, 0),
              nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    // This call frees the list passed in, so info, entry and value must not be used after it. The
    // null result also shows that the impostor's list is not offered after the CA's.
    EXPECT_EQ(CertEnumCTLsInStore(trust.get(), list), nullptr);
    // A signed message of another content type is not a trust list.
    const Bytes chain = File("chain.p7b");
    EXPECT_FALSE(CertAddEncodedCTLToStore(trust.get(), X509_ASN_ENCODING, chain.data(),
                                          static_cast<DWORD>(chain.size()), CERT_STORE_ADD_NEW,
                                          nullptr));
    EXPECT_EQ(GetLastError(), CRYPT_E_UNEXPECTED_MSG_TYPE);
}

TEST_F(CertificateTest, NamesDecodeIntoAttributesAndTexts) {
    const Context user = Create("user.der");
    const CERT_NAME_BLOB& subject = user->pCertInfo->Subject;
    DWORD size = 0;
    ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, X509_NAME, subject.pbData, subject.cbData, 0,
                                  nullptr, &size));
    // The decoded structure holds pointers into this same buffer, so it needs eight-byte alignment
    // and must live as long as name and the attributes found through it.
    std::vector<uint64_t> buffer(size / 8 + 1);
    ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, X509_NAME, subject.pbData, subject.cbData, 0,
                                  buffer.data(), &size));
    auto* name = reinterpret_cast<CERT_NAME_INFO*>(buffer.data());
    ASSERT_EQ(name->cRDN, 4u);
    const struct {
        const char* oid;
        DWORD type;
        const char* text;
    } cases[] = {
        {"2.5.4.6", CERT_RDN_PRINTABLE_STRING, "US"},
        {"2.5.4.10", CERT_RDN_UTF8_STRING, "Quenda Test"},
        {"2.5.4.3", CERT_RDN_UTF8_STRING, "Zoë Example"},
        {"1.2.840.113549.1.9.1", CERT_RDN_IA5_STRING, "zoe@example.com"},
    };
    for (const auto& c : cases) {
        PCERT_RDN_ATTR attribute = CertFindRDNAttr(c.oid, name);
        ASSERT_NE(attribute, nullptr) << c.oid;
        EXPECT_EQ(attribute->dwValueType, c.type) << c.oid;
        const DWORD needed =
            CertRDNValueToStr(attribute->dwValueType, &attribute->Value, nullptr, 0);
        // Sizes count bytes of UTF-8 with the terminator: "Zoë Example" has 11 characters but 12
        // bytes, as ë takes two, so 13 are needed.
        EXPECT_EQ(needed, std::strlen(c.text) + 1) << c.oid;
        std::string text(needed, '\0');
        EXPECT_EQ(CertRDNValueToStr(attribute->dwValueType, &attribute->Value, text.data(), needed),
                  needed);
        EXPECT_STREQ(text.c_str(), c.text);
    }
    // UTF8String values are handed out as UTF-16.
    PCERT_RDN_ATTR common = CertFindRDNAttr("2.5.4.3", name);
    // cbData counts bytes while the string constructor takes UTF-16 units, hence the division: 22
    // bytes are 11 units.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(common->Value.pbData),
                             common->Value.cbData / 2),
              u"Zoë Example");
    // A short buffer gets a cut, terminated text.
    char four[4];
    EXPECT_EQ(CertRDNValueToStr(common->dwValueType, &common->Value, four, sizeof four), 4u);
    // Four bytes hold three bytes of text and the terminator. The cut is by bytes, so only the
    // first half (0xC3) of the two-byte ë is left.
    EXPECT_STREQ(four, "Zo\xC3");
    EXPECT_EQ(CertFindRDNAttr("2.5.4.12", name), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    // Not a name.
    const BYTE notName[] = {0x31, 0x00};
    // An empty SET where a name must be a SEQUENCE, so the size query already refuses it for its
    // tag.
    EXPECT_FALSE(CryptDecodeObject(X509_ASN_ENCODING, X509_NAME, notName, sizeof notName, 0,
                                   nullptr, &size));
    EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
}

}  // namespace
}  // namespace qvt::capi::test
