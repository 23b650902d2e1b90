// The CryptoAPI certificate utility over the user's stores, created in this process as its
// callers create it: certificates imported with and without their private keys, the
// collections of each certificate kind, texts and deletion.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "ProviderFixture.h"
#include "capi/wincrypt.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "testing/Files.h"
#include "testing/Registry.h"

namespace workbench::test {
namespace {

// The tests expect this code for a certificate kind outside the enumeration, for a key type that
// the import does not take, and for a name selector other than 1 or 2.
constexpr HRESULT kInvalidParameter = static_cast<HRESULT>(0x83ff0401);
// Expected both for a certificate that is no longer in the stores and for a signer found neither
// in the caller's list nor in the signature.
constexpr HRESULT kCertificateNotFound = static_cast<HRESULT>(0x83ff0402);

// Builds one DER element: the tag, the shortest length form, then the content. Calls nest, the
// inner result being the outer content. The longest form written has two length bytes, so the
// content must stay below 65536 bytes.
std::string Der(unsigned char tag, const std::string& content) {
    std::string out(1, static_cast<char>(tag));
    const size_t n = content.size();
    // Below 128 the length is a single byte: 13 bytes of content give 0D.
    if (n < 0x80) {
        out.push_back(static_cast<char>(n));
    } else if (n < 0x100) {
        // From 128 to 255, 0x81 announces one length byte: 200 gives 81 C8.
        out += {'\x81', static_cast<char>(n)};
    } else {
        // From 256 on, 0x82 announces two length bytes, high byte first: 596 gives 82 02 54.
        out += {'\x82', static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)};
    }
    return out + content;
}

// An RSA key pair and a self-signed certificate with the given key usage, once per name.
struct Credential {
    std::string certificate;  // DER
    // Import hands this form to the utility, while Sign gives keyPem to openssl. Both hold the
    // same key.
    std::string pkcs8;        // PrivateKeyInfo around the key's CryptoAPI private-key blob
    std::string keyPem;
};

// The cache is keyed by name alone: a second call with the same name returns the first credential
// and ignores its keyUsage, so a different usage needs a different name. The reference stays valid
// for the whole process, because a std::map does not move its elements when others are added.
const Credential& MakeCredential(const std::string& name, const std::string& keyUsage) {
    static std::map<std::string, Credential> made;
    if (auto found = made.find(name); found != made.end()) return found->second;
    const qvt::test::TempDir folder("qvt_wbutil_cred");
    const std::string key = (folder.Path() / "key.pem").string();
    const std::string cert = (folder.Path() / "cert.der").string();
    const std::string blob = (folder.Path() / "key.blob").string();
    // The certificate is self-signed, so its subject and issuer are the same name, which later
    // tests rely on. With -nodes the key file has no passphrase, and the conversion below can read
    // it unattended.
    auto result = qvt::test::Openssl(
        {"req", "-x509", "-newkey", "rsa:1024", "-nodes", "-subj", "/CN=" + name, "-days", "30",
         "-addext", "keyUsage=" + keyUsage, "-keyout", key, "-outform", "DER", "-out", cert});
    // EXPECT and not ASSERT: googletest's ASSERT macros return without a value and cannot stand in
    // a function that returns one. After a failure the function therefore goes on and caches
    // whatever it reads.
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    result = qvt::test::Openssl({"rsa", "-in", key, "-outform", "MSBLOB", "-out", blob});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    // The rsaEncryption object identifier followed by a NULL. The explicit length of 13 keeps the
    // last byte, a zero, which a plain string conversion would cut off.
    const std::string rsaEncryption("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01\x05\x00", 13);
    // The outer SEQUENCE holds version 0, the algorithm and an OCTET STRING with the blob. For a
    // 1024-bit key the blob has 596 bytes, so the OCTET STRING takes 600, the algorithm 15 and the
    // version 3: 618 bytes of content, written as 30 82 02 6A.
    Credential credential{qvt::test::ReadText(cert),
                          Der(0x30, std::string("\x02\x01\x00", 3) + Der(0x30, rsaEncryption) +
                                        Der(0x04, qvt::test::ReadText(blob))),
                          qvt::test::ReadText(key)};
    return made.emplace(name, std::move(credential)).first->second;
}

// The blob points into the string and copies nothing, so the string must outlive each use of the
// blob and must not be a temporary. The const_cast is there because the blob's pointer type is not
// const.
ZUL_DATA_BLOB Blob(const std::string& bytes) {
    return {static_cast<DWORD>(bytes.size()),
            reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

class WBUtilStoreTest : public VqWBUtilTest {
protected:
    void SetUp() override {
        // The cryptographic providers' catalogue, as the install step registers it.
        ASSERT_EQ(qvt::test::RegisterServer(QVT_CAPI_LIBRARY), S_OK);
        // A failed ASSERT above returns from SetUp before this call, and googletest then skips the
        // test body, so no test runs without the catalogue.
        VqWBUtilTest::SetUp();
    }

    // Without withKey the utility gets a null key pointer and only the certificate is imported.
    // The result is returned unchecked for the caller to compare.
    HRESULT Import(const Credential& credential, CERT_TYPE type, bool withKey) {
        ZUL_DATA_BLOB certificate = Blob(credential.certificate);
        ZUL_DATA_BLOB key = Blob(credential.pkcs8);
        return utility_->ImportCertAndPrivateKey(&certificate, type, withKey ? &key : nullptr,
                                                 BASEPROV_PRIVATE_KEYBLOB);
    }

    // A list's certificates, given back through the free method.
    std::vector<std::string> Take(st_VQ_DATA_BLOB_LIST& list) {
        std::vector<std::string> out;
        // Each certificate is copied by pointer and length, since DER contains zero bytes, and
        // before the list's memory is given back below. Callers pass the same list variable to the
        // next query afterwards.
        for (DWORD i = 0; i < list.dwSizeOfList; ++i) {
            out.emplace_back(reinterpret_cast<const char*>(list.pListOfBlob[i].pbData),
                             list.pListOfBlob[i].cbData);
        }
        EXPECT_EQ(utility_->VqWBUtilFree(eVQ_DATA_BLOB_LIST, reinterpret_cast<LPSTR>(&list)), S_OK);
        return out;
    }

    // The key containers of the user.
    size_t Containers() const {
        const std::filesystem::path folder = root_ / "Crypto" / "RSA";
        // A folder that does not exist yet counts as no containers, so tests can expect 0 before a
        // key was ever stored.
        if (!std::filesystem::exists(folder)) return 0;
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            // The condition adds 1 or 0. Subfolders and files whose name starts with a dot are
            // left out, so each remaining regular file stands for one container.
            count += entry.is_regular_file() && entry.path().filename().string()[0] != '.';
        }
        return count;
    }
};

TEST_F(WBUtilStoreTest, ACertificateImportedWithItsKeyCanBeUsedAndDeleted) {
    const Credential& alice = MakeCredential("Alice Example", "digitalSignature,keyEncipherment");
    ASSERT_EQ(Import(alice, VQ_USER_CERTS_WITH_PVT_KEY, true), S_OK);
    EXPECT_EQ(Containers(), 1u);

    ZUL_DATA_BLOB certificate = Blob(alice.certificate);
    _KEYINFO info{};
    ASSERT_EQ(utility_->GetCertCSPInfo(&certificate, &info), S_OK);
    EXPECT_STREQ(info.cspName, "Microsoft Base Cryptographic Provider v1.0");
    EXPECT_EQ(info.cspType, 1);
    // ASSERT, because the strlen below would read through a null pointer.
    ASSERT_NE(info.keyContainer, nullptr);
    EXPECT_EQ(std::strlen(info.keyContainer), 38u);  // a GUID in its registry form
    EXPECT_EQ(info.dwKeyUsage, 3u);
    // The imported key is there, in that container, for key exchange.
    HCRYPTPROV provider = 0;
    // With flags of 0 this call opens an existing container and does not create one, so its
    // success shows that the import made the container.
    ASSERT_TRUE(CryptAcquireContext(&provider, info.keyContainer, info.cspName, PROV_RSA_FULL, 0));
    HCRYPTKEY key = 0;
    EXPECT_TRUE(CryptGetUserKey(provider, AT_KEYEXCHANGE, &key));
    CryptDestroyKey(key);
    CryptReleaseContext(provider, 0);
    // Copied before the free below releases the name, because the check after the deletion needs
    // it again.
    const std::string container = info.keyContainer;
    EXPECT_EQ(utility_->VqWBUtilFree(eKeyInfo, reinterpret_cast<LPSTR>(&info)), S_OK);

    // Starts at a value that is neither yes nor no, so the 1 expected below has to come from the
    // call.
    LONG hasKey = -1;
    ASSERT_EQ(utility_->DoesCertContainPvtKey(&certificate, &hasKey), S_OK);
    EXPECT_EQ(hasKey, 1);

    // The final 1 asks for the private key to go as well: the container count drops from 1 to 0.
    // The collection test passes 0 and keeps its container.
    ASSERT_EQ(utility_->DeleteCertAndPrivateKey(&certificate, VQ_USER_CERTS_WITH_PVT_KEY, 1), S_OK);
    EXPECT_EQ(Containers(), 0u);
    // The container that opened above must now be refused under the same name, which shows that
    // the key itself is gone and not only the certificate's link to it.
    EXPECT_FALSE(CryptAcquireContext(&provider, container.c_str(),
                                     "Microsoft Base Cryptographic Provider v1.0", PROV_RSA_FULL,
                                     0));
    EXPECT_EQ(utility_->DoesCertContainPvtKey(&certificate, &hasKey), kCertificateNotFound);
}

TEST_F(WBUtilStoreTest, AFailedImportLeavesNoKeyContainer) {
    const Credential& alice = MakeCredential("Alice Example", "digitalSignature,keyEncipherment");
    ZUL_DATA_BLOB certificate = Blob(alice.certificate);
    ZUL_DATA_BLOB key = Blob(alice.pkcs8);
    std::string damaged = alice.pkcs8;
    // The last 128 bytes of a 1024-bit private-key blob are the private exponent, so a byte 70
    // from the end lies inside it. The DER lengths around it are unchanged: the PrivateKeyInfo
    // still parses and only the key is inconsistent.
    damaged[damaged.size() - 70] ^= 0x5A;  // a private-key blob whose parts disagree
    ZUL_DATA_BLOB damagedKey = Blob(damaged);
    std::string notAKey = "not a PrivateKeyInfo";
    ZUL_DATA_BLOB garbage = Blob(notAKey);
    // Forty bytes keep the start of the certificate, whose outer length then promises more than
    // follows. The key in that row is good, so the row also covers a container made for a key
    // whose certificate is refused.
    std::string badCertificate = alice.certificate.substr(0, 40);
    ZUL_DATA_BLOB truncated = Blob(badCertificate);
    // Where anyFailure is set, the expected column is not read and its S_OK is only a filler.
    const struct {
        const char* what;
        ZUL_DATA_BLOB* certificate;
        CERT_TYPE type;
        ZUL_DATA_BLOB* key;
        EnumPvtKeyBlobType keyType;
        bool anyFailure;  // the code is the platform's
        HRESULT expected;
    } rows[] = {
        {"kind outside 0 to 3", &certificate, static_cast<CERT_TYPE>(7), &key,
         BASEPROV_PRIVATE_KEYBLOB, false, kInvalidParameter},
        {"an RSA private key", &certificate, VQ_USER_CERTS_WITH_PVT_KEY, &key, RSA_PRIVATEKEY,
         false, kInvalidParameter},
        {"not a PrivateKeyInfo", &certificate, VQ_USER_CERTS_WITH_PVT_KEY, &garbage,
         BASEPROV_PRIVATE_KEYBLOB, true, S_OK},
        {"a damaged key", &certificate, VQ_USER_CERTS_WITH_PVT_KEY, &damagedKey,
         BASEPROV_PRIVATE_KEYBLOB, true, S_OK},
        {"a truncated certificate", &truncated, VQ_USER_CERTS_WITH_PVT_KEY, &key,
         BASEPROV_PRIVATE_KEYBLOB, true, S_OK},
    };
    for (const auto& row : rows) {
        const HRESULT hr =
            utility_->ImportCertAndPrivateKey(row.certificate, row.type, row.key, row.keyType);
        if (row.anyFailure) {
            EXPECT_TRUE(FAILED(hr)) << row.what;
        } else {
            EXPECT_EQ(hr, row.expected) << row.what;
        }
        // Checked after every row without clearing in between, so a container left by one row also
        // fails the rows after it. The first failure reported is the one to look at.
        EXPECT_EQ(Containers(), 0u) << row.what;
    }
}

TEST_F(WBUtilStoreTest, EachKindCollectsFromItsStoresInOrder) {
    const Credential& alice = MakeCredential("Alice Example", "digitalSignature,keyEncipherment");
    const Credential& bob = MakeCredential("Bob Example", "keyEncipherment");
    const Credential& ca = MakeCredential("Intermediate CA", "keyCertSign");
    const Credential& root = MakeCredential("Root CA", "keyCertSign");
    // Alice goes into two stores, which sets up both the merged listing and the double one below.
    // The other three certificates go into one store each.
    ASSERT_EQ(Import(alice, VQ_USER_CERTS_WITH_PVT_KEY, true), S_OK);
    ASSERT_EQ(Import(alice, VQ_USER_CERTS, false), S_OK);  // also a correspondent's
    ASSERT_EQ(Import(bob, VQ_USER_CERTS, false), S_OK);
    ASSERT_EQ(Import(ca, VQ_INTERMEDIATE_CA_CERTS, false), S_OK);
    ASSERT_EQ(Import(root, VQ_CA_CERTS, false), S_OK);

    using List = std::vector<std::string>;
    // The lists are compared element by element, so order and repetition count. An unknown kind
    // gives S_OK and an empty list here, although the import refuses the same value.
    const struct {
        CERT_TYPE type;
        List expected;
    } kinds[] = {
        {VQ_USER_CERTS, {alice.certificate, bob.certificate}},  // the copy in both once
        {VQ_INTERMEDIATE_CA_CERTS, {ca.certificate}},
        {VQ_CA_CERTS, {root.certificate}},
        {VQ_USER_CERTS_WITH_PVT_KEY, {alice.certificate}},
        {VQ_TRUSTED_CERTS, {root.certificate}},  // no trust list marks another
        {static_cast<CERT_TYPE>(7), {}},
    };
    for (const auto& kind : kinds) {
        st_VQ_DATA_BLOB_LIST list{};
        ASSERT_EQ(utility_->EnumCertsOfSpecifiedType(kind.type, &list), S_OK) << kind.type;
        EXPECT_EQ(Take(list), kind.expected) << kind.type;
    }

    // By subject and by issuer and serial number: the copy in both stores is listed twice.
    HCERTSTORE store = CertOpenSystemStore(0, "MY");
    // The first certificate of the store is Alice's, the only one imported with a private key.
    PCCERT_CONTEXT mine = CertEnumCertificatesInStore(store, nullptr);
    ASSERT_NE(mine, nullptr);
    // The subject and issuer blobs point into the certificate context, so it is freed only after
    // the last query that uses them.
    ZUL_DATA_BLOB subject{mine->pCertInfo->Subject.cbData, mine->pCertInfo->Subject.pbData};
    ZUL_DATA_BLOB issuer{mine->pCertInfo->Issuer.cbData, mine->pCertInfo->Issuer.pbData};
    std::string serial(reinterpret_cast<const char*>(mine->pCertInfo->SerialNumber.pbData),
                       mine->pCertInfo->SerialNumber.cbData);
    // CryptoAPI holds integers with the low byte first: a DER serial of 01 02 03 is stored as 03
    // 02 01. The reversal works on a copy and leaves the context untouched.
    std::reverse(serial.begin(), serial.end());  // big-endian, as DER has it
    ZUL_DATA_BLOB serialBlob = Blob(serial);
    for (CERT_TYPE type : {VQ_USER_CERTS, VQ_USER_CERTS_WITH_PVT_KEY}) {
        // These two lookups keep a certificate found in both stores twice, where
        // EnumCertsOfSpecifiedType above merges the copies into one.
        const List expected = type == VQ_USER_CERTS ? List{alice.certificate, alice.certificate}
                                                    : List{alice.certificate};
        st_VQ_DATA_BLOB_LIST list{};
        ASSERT_EQ(utility_->GetCertFromSubjectDN(&subject, type, &list), S_OK);
        EXPECT_EQ(Take(list), expected) << type;
        ASSERT_EQ(utility_->GetCertFromSrnoIssuerDN(&issuer, &serialBlob, type, &list), S_OK);
        EXPECT_EQ(Take(list), expected) << type;
    }
    CertFreeCertificateContext(mine);
    CertCloseStore(store, 0);

    // Signing certificates: Bob's key usage does not allow signing; Alice once.
    st_VQ_DATA_BLOB_LIST list{};
    ASSERT_EQ(utility_->EnumAllSigningCerts(&list), S_OK);
    EXPECT_EQ(Take(list), List{alice.certificate});

    // Texts of a certificate.
    ZUL_DATA_BLOB certificate = Blob(bob.certificate);
    LPSTR text = nullptr;
    ASSERT_EQ(utility_->GetCertSubjName(&certificate, &text), S_OK);
    EXPECT_STREQ(text, "Bob Example");
    // Each text belongs to the caller and is freed before the variable is passed to the next call,
    // which overwrites the pointer.
    EXPECT_EQ(utility_->VqWBUtilFree(eByteArr, text), S_OK);
    ASSERT_EQ(utility_->GetCertDispString(&certificate, &text), S_OK);
    EXPECT_NE(std::strstr(text, "Subject:"), nullptr);
    EXPECT_NE(std::strstr(text, "Bob Example"), nullptr);
    EXPECT_EQ(utility_->VqWBUtilFree(eByteArr, text), S_OK);

    // Deleting a correspondent's copy keeps the user's own.
    ZUL_DATA_BLOB aliceBlob = Blob(alice.certificate);
    ASSERT_EQ(utility_->DeleteCertAndPrivateKey(&aliceBlob, VQ_USER_CERTS, 0), S_OK);
    ASSERT_EQ(utility_->EnumCertsOfSpecifiedType(VQ_USER_CERTS, &list), S_OK);
    // The list is the same as before the deletion: Alice's remaining copy, the one with the key,
    // still counts for this kind and still comes before Bob's.
    EXPECT_EQ(Take(list), (List{alice.certificate, bob.certificate}));
    ASSERT_EQ(utility_->EnumCertsOfSpecifiedType(VQ_USER_CERTS_WITH_PVT_KEY, &list), S_OK);
    EXPECT_EQ(Take(list), List{alice.certificate});
    EXPECT_EQ(Containers(), 1u);
}

// A detached CMS signature of some bytes by a credential, with or without its certificate
// (attached when `extra` asks for it; `extra` holds further options of openssl cms).
std::string Sign(const Credential& signer, bool withCertificate,
                 const std::vector<std::string>& extra = {}) {
    // Both the files and the signature live in this folder. The signature is read into the
    // returned string before the folder object goes out of scope.
    const qvt::test::TempDir folder("qvt_wbutil_sign");
    const auto path = [&](const char* name) { return (folder.Path() / name).string(); };
    qvt::test::WriteFile(path("cert.der"), std::string_view(signer.certificate));
    qvt::test::WriteFile(path("key.pem"), std::string_view(signer.keyPem));
    qvt::test::WriteFile(path("data"), std::string_view("signed text"));
    // The credential keeps its certificate as DER, so it is converted to the PEM file that the
    // signing command is given.
    auto result = qvt::test::Openssl(
        {"x509", "-inform", "DER", "-in", path("cert.der"), "-out", path("cert.pem")});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    std::vector<std::string> arguments{
        "cms",    "-sign",         "-binary",  "-in", path("data"), "-signer",  path("cert.pem"),
        "-inkey", path("key.pem"), "-outform", "DER", "-out",       path("sig")};
    // Without the certificate the message names its signer only by issuer and serial number, so
    // the certificate has to come from somewhere else.
    if (!withCertificate) arguments.push_back("-nocerts");
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    result = qvt::test::Openssl(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return qvt::test::ReadText(path("sig"));
}

TEST_F(WBUtilStoreTest, TheSignerComesFromTheCallersListFirst) {
    const Credential& alice = MakeCredential("Alice Example", "digitalSignature,keyEncipherment");
    const Credential& bob = MakeCredential("Bob Example", "keyEncipherment");
    const std::string withCertificate = Sign(alice, true);
    const std::string withoutCertificate = Sign(alice, false);
    // Bob comes first, so taking the first entry of the list would give the wrong certificate.
    // Alice has to be found by matching the signature's signer.
    ZUL_DATA_BLOB both[] = {Blob(bob.certificate), Blob(alice.certificate)};
    ZUL_DATA_BLOB onlyBob[] = {Blob(bob.certificate)};
    const struct {
        const char* what;
        const std::string* signature;
        ZUL_DATA_BLOB* list;
        DWORD count;
        HRESULT expected;
    } rows[] = {
        {"in the list", &withoutCertificate, both, 2, S_OK},
        {"not in the list, in the signature", &withCertificate, onlyBob, 1, S_OK},
        {"no list, in the signature", &withCertificate, nullptr, 0, S_OK},
        {"nowhere", &withoutCertificate, onlyBob, 1, kCertificateNotFound},
    };
    for (const auto& row : rows) {
        ZUL_DATA_BLOB signature = Blob(*row.signature);
        ZUL_DATA_BLOB certificate{};
        EXPECT_EQ(
            utility_->GetSignerCertFromSignature(&signature, row.list, row.count, &certificate),
            row.expected)
            << row.what;
        if (row.expected == S_OK) {
            EXPECT_EQ(
                std::string(reinterpret_cast<const char*>(certificate.pbData), certificate.cbData),
                alice.certificate)
                << row.what;
        }
        // This runs for the failed row too: freeing the blob that an unsuccessful call leaves
        // behind must also give S_OK.
        EXPECT_EQ(utility_->VqWBUtilFree(eZULDataBlob, reinterpret_cast<LPSTR>(&certificate)),
                  S_OK);
    }
    ZUL_DATA_BLOB signature = Blob(withoutCertificate);
    for (DWORD which : {1u, 2u}) {
        LPSTR name = nullptr;
        ASSERT_EQ(utility_->GetSignerCertInfoFromSignature(&signature, both, 2, which, &name),
                  S_OK);
        EXPECT_STREQ(name, "Alice Example");  // self-signed: subject and issuer agree
        EXPECT_EQ(utility_->VqWBUtilFree(eByteArr, name), S_OK);
    }
    // The values just outside the accepted 1 and 2 are refused, even though the signer could be
    // found in the list.
    for (DWORD which : {0u, 3u}) {
        LPSTR name = nullptr;
        EXPECT_EQ(utility_->GetSignerCertInfoFromSignature(&signature, both, 2, which, &name),
                  kInvalidParameter);
    }
}

TEST_F(WBUtilStoreTest, AProviderThatOffersBothAlgorithmsVerifies) {
    const Credential& alice = MakeCredential("Alice Example", "digitalSignature,keyEncipherment");
    const struct {
        const char* what;
        std::vector<std::string> options;
        BOOL detached;
        const char* provider;
        LONG type;
    } rows[] = {
        {"SHA-1, detached", {"-md", "sha1"}, TRUE, "Microsoft Base Cryptographic Provider v1.0", 1},
        {"SHA-1, attached",
         {"-md", "sha1", "-nodetach"},
         FALSE,
         "Microsoft Base Cryptographic Provider v1.0",
         1},
        // Enhanced, which holds imported keys, has SHA-256 as the AES provider does.
        {"SHA-256: the first provider that has it",
         {"-md", "sha256"},
         TRUE,
         "Microsoft Enhanced Cryptographic Provider v1.0",
         1},
    };
    for (const auto& row : rows) {
        // The string is kept in a variable because the blob below points into it.
        const std::string signed_ = Sign(alice, true, row.options);
        ZUL_DATA_BLOB signature = Blob(signed_);
        CSPINFO provider{};
        // The flag has to agree with the options of the row: only the one with -nodetach carries
        // its content and passes FALSE.
        ASSERT_EQ(
            utility_->GetVerificationProviderFromSignatureBlob(&signature, row.detached, &provider),
            S_OK)
            << row.what;
        EXPECT_STREQ(provider.cspName, row.provider) << row.what;
        EXPECT_EQ(provider.cspType, row.type) << row.what;
        EXPECT_EQ(utility_->VqWBUtilFree(eCSPInfo, reinterpret_cast<LPSTR>(&provider)), S_OK);
    }
    // An elliptic-curve signature: no installed provider offers its algorithms.
    const qvt::test::TempDir folder("qvt_wbutil_ec");
    const std::string key = (folder.Path() / "key.pem").string();
    const std::string cert = (folder.Path() / "cert.pem").string();
    const std::string data = (folder.Path() / "data").string();
    const std::string out = (folder.Path() / "sig").string();
    qvt::test::WriteFile(data, std::string_view("signed text"));
    // Made with openssl directly, because MakeCredential creates RSA keys only.
    ASSERT_EQ(
        qvt::test::Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                            "-nodes", "-subj", "/CN=EC", "-keyout", key, "-out", cert})
            .exitCode,
        0);
    // The certificate is included in the message, so the expected error comes from the algorithms
    // and not from a signer that cannot be found.
    ASSERT_EQ(qvt::test::Openssl({"cms", "-sign", "-binary", "-in", data, "-signer", cert, "-inkey",
                                  key, "-outform", "DER", "-out", out})
                  .exitCode,
              0);
    const std::string ecSigned = qvt::test::ReadText(out);
    ZUL_DATA_BLOB signature = Blob(ecSigned);
    CSPINFO provider{};
    EXPECT_EQ(utility_->GetVerificationProviderFromSignatureBlob(&signature, TRUE, &provider),
              static_cast<HRESULT>(0x83ff0411));
    // The name stays null as initialised, so nothing was handed out and there is nothing to free.
    EXPECT_EQ(provider.cspName, nullptr);
}

}  // namespace
}  // namespace workbench::test
