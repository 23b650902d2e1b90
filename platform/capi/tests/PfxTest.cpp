// PKCS #12 import, over files made by `openssl pkcs12 -export`.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CapiTestSupport.h"
#include "testing/Files.h"
#include "testing/Pkcs12.h"
#include "testing/Tool.h"
#include "win/strings.h"

namespace qvt::capi::test {
namespace {

namespace fs = std::filesystem;
using qvt::test::ReadFile;
using qvt::test::TempDir;

struct ContextFree {
    void operator()(PCCERT_CONTEXT context) const { CertFreeCertificateContext(context); }
};
using Context = std::unique_ptr<const CERT_CONTEXT, ContextFree>;
struct StoreClose {
    void operator()(void* store) const { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreClose>;
using ScopedHash = ScopedHandle<CryptDestroyHash>;

// A CA, certificates it issued with their keys, and PFX files of them: the certificate with
// its key and the CA (AES, -legacy, an empty password), files without a MAC, and files of a
// key only or a certificate only.
class PfxTest : public CapiTest {
protected:
    // The files are made once for the program's suites (their keys are what costs) and go
    // with the program.
    static void SetUpTestSuite() {
        if (folder_ != nullptr) return;
        folder_ = std::make_unique<TempDir>("capi_pfx");
        const std::string script = R"(set -e
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=PfxCA -days 30
for name in user second third; do
    openssl req -newkey rsa:2048 -nodes -keyout $name.key -out $name.csr -subj /CN=Pfx$name
    openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $name.pem \
        -days 30
done
openssl pkcs12 -export -in user.pem -inkey user.key -certfile ca.pem -out aes.pfx \
    -passout pass:Pässwort
openssl pkcs12 -export -legacy -in user.pem -inkey user.key -certfile ca.pem -out legacy.pfx \
    -passout pass:Pässwort
openssl pkcs12 -export -in user.pem -inkey user.key -out empty.pfx -passout pass:
openssl pkcs12 -export -nomac -in user.pem -inkey user.key -certfile ca.pem -out nomac.pfx \
    -passout pass:Pässwort
openssl pkcs12 -export -nomac -legacy -in user.pem -inkey user.key -out nomac-legacy.pfx \
    -passout pass:Pässwort
openssl pkcs12 -export -nomac -certpbe AES-256-CBC -keypbe NONE -in user.pem -inkey user.key \
    -out nomac-certs-encrypted.pfx -passout pass:Pässwort
openssl pkcs12 -export -nomac -in user.pem -inkey user.key -out nomac-empty.pfx -passout pass:
openssl pkcs12 -export -in second.pem -inkey second.key -out second.pfx -passout pass:Pässwort
openssl pkcs12 -export -nocerts -inkey third.key -out third-key.pfx -passout pass:Pässwort
openssl pkcs12 -export -nokeys -in third.pem -out third-certificate.pfx -passout pass:Pässwort
for name in ca user second third; do openssl x509 -in $name.pem -outform DER -out $name.cer; done
)";
        const auto made =
            qvt::test::RunTool({"sh", "-c", script}, qvt::test::ToolOptions().In(folder_->Path()));
        ASSERT_EQ(made.exitCode, 0) << made.errors;
    }
    static Bytes File(const std::string& name) { return ReadFile(folder_->Path() / name); }

    // The files in the container folder (the lock file aside).
    std::vector<std::string> Containers() const {
        std::vector<std::string> names;
        const fs::path folder = root_ / "Crypto" / "RSA";
        if (!fs::exists(folder)) return names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename() != ".lock") names.push_back(entry.path().string());
        }
        return names;
    }

    static std::vector<Context> Certificates(HCERTSTORE store) {
        std::vector<Context> all;
        PCCERT_CONTEXT previous = nullptr;
        while ((previous = CertEnumCertificatesInStore(store, previous)) != nullptr) {
            all.emplace_back(CertDuplicateCertificateContext(previous));
        }
        return all;
    }

    // The key container the certificate's key-provider property names, checked to be one of
    // the default RSA provider's with the key in AT_KEYEXCHANGE; empty when it has none.
    static std::string ContainerOf(PCCERT_CONTEXT certificate) {
        DWORD size = 0;
        if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr,
                                               &size)) {
            EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
            return {};
        }
        std::vector<BYTE> buffer(size);
        EXPECT_TRUE(CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID,
                                                      buffer.data(), &size));
        const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
        EXPECT_EQ(info->dwProvType, DWORD{PROV_RSA_FULL});
        EXPECT_EQ(info->dwKeySpec, DWORD{AT_KEYEXCHANGE});
        EXPECT_EQ(qvt::win::Utf16ToUtf8(info->pwszProvName), MS_ENHANCED_PROV);
        return qvt::win::Utf16ToUtf8(info->pwszContainerName);
    }

    // The container's key signs what the certificate's public key verifies.
    void ExpectKeySigns(PCCERT_CONTEXT certificate, const std::string& container) {
        ScopedProvider provider;
        ASSERT_TRUE(CryptAcquireContext(provider.Out(), container.c_str(), MS_ENHANCED_PROV,
                                        PROV_RSA_FULL, 0))
            << Code(GetLastError());
        const BYTE data[] = "signed by the imported key";
        ScopedHash hash;
        ASSERT_TRUE(CryptCreateHash(provider, CALG_SHA1, 0, 0, hash.Out()));
        ASSERT_TRUE(CryptHashData(hash, data, sizeof data, 0));
        BYTE signature[512];
        DWORD signatureSize = sizeof signature;
        ASSERT_TRUE(CryptSignHash(hash, AT_KEYEXCHANGE, nullptr, 0, signature, &signatureSize))
            << Code(GetLastError());

        ScopedProvider verifier(Verify());
        ScopedKey publicKey;
        ASSERT_TRUE(CryptImportPublicKeyInfo(verifier, X509_ASN_ENCODING,
                                             &certificate->pCertInfo->SubjectPublicKeyInfo,
                                             publicKey.Out()));
        ScopedHash check;
        ASSERT_TRUE(CryptCreateHash(verifier, CALG_SHA1, 0, 0, check.Out()));
        ASSERT_TRUE(CryptHashData(check, data, sizeof data, 0));
        EXPECT_TRUE(CryptVerifySignature(check, signature, signatureSize, publicKey, nullptr, 0))
            << Code(GetLastError());
    }

    static Bytes Encoding(PCCERT_CONTEXT certificate) {
        return Bytes(certificate->pbCertEncoded,
                     certificate->pbCertEncoded + certificate->cbCertEncoded);
    }

    static std::unique_ptr<TempDir> folder_;
};

std::unique_ptr<TempDir> PfxTest::folder_;

struct ImportCase {
    const char* file;
    const char16_t* password;
};

class PfxImportTest : public PfxTest, public ::testing::WithParamInterface<ImportCase> {};

// The certificate with a key gets a container whose key signs what its public key verifies;
// the CA certificate comes along without a key.
TEST_P(PfxImportTest, ImportsCertificatesAndKey) {
    Bytes pfx = File(GetParam().file);
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), pfx.data()};
    ASSERT_TRUE(PFXIsPFXBlob(&blob));
    ASSERT_TRUE(PFXVerifyPassword(&blob, GetParam().password, 0)) << Code(GetLastError());
    Store store(PFXImportCertStore(&blob, GetParam().password, 0));
    ASSERT_NE(store, nullptr) << Code(GetLastError());

    const auto certificates = Certificates(store.get());
    int withKey = 0;
    for (const Context& certificate : certificates) {
        const std::string container = ContainerOf(certificate.get());
        if (container.empty()) continue;
        ++withKey;
        ExpectKeySigns(certificate.get(), container);
    }
    EXPECT_EQ(withKey, 1);
    EXPECT_EQ(Containers().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Files, PfxImportTest,
                         ::testing::Values(ImportCase{"aes.pfx", u"Pässwort"},
                                           ImportCase{"legacy.pfx", u"Pässwort"},
                                           ImportCase{"empty.pfx", u""},
                                           ImportCase{"empty.pfx", nullptr}));

// A file of three keys with their certificates and the CA: two keys paired with their
// certificates by localKeyID, one (whose key and certificate bags carry no identifier) by
// its public key. Each of the three gets a container of its own with its own key; the CA none.
TEST_F(PfxTest, ImportsEveryKeyWithItsCertificate) {
    Bytes pfx = qvt::test::JoinPfx(
        {File("aes.pfx"), File("second.pfx"), File("third-key.pfx"), File("third-certificate.pfx")},
        "Pässwort");
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), pfx.data()};
    Store store(PFXImportCertStore(&blob, u"Pässwort", 0));
    ASSERT_NE(store, nullptr) << Code(GetLastError());

    std::vector<Bytes> withKey;
    std::vector<Bytes> without;
    std::vector<std::string> containers;
    for (const Context& certificate : Certificates(store.get())) {
        const std::string container = ContainerOf(certificate.get());
        if (container.empty()) {
            without.push_back(Encoding(certificate.get()));
            continue;
        }
        withKey.push_back(Encoding(certificate.get()));
        containers.push_back(container);
        ExpectKeySigns(certificate.get(), container);
    }
    EXPECT_EQ(withKey.size(), 3u);
    for (const char* name : {"user.cer", "second.cer", "third.cer"}) {
        EXPECT_NE(std::find(withKey.begin(), withKey.end(), File(name)), withKey.end()) << name;
    }
    EXPECT_EQ(without, std::vector<Bytes>{File("ca.cer")});
    EXPECT_EQ(std::set<std::string>(containers.begin(), containers.end()).size(), 3u);
    EXPECT_EQ(Containers().size(), 3u);
}

// A key without its certificate has nothing to name its container: a file of a key only
// answers an empty store and leaves no container.
TEST_F(PfxTest, KeyWithoutCertificateIsNotKept) {
    Bytes pfx = File("third-key.pfx");
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), pfx.data()};
    Store store(PFXImportCertStore(&blob, u"Pässwort", 0));
    ASSERT_NE(store, nullptr) << Code(GetLastError());
    EXPECT_TRUE(Certificates(store.get()).empty());
    EXPECT_TRUE(Containers().empty());
}

struct PasswordCase {
    const char* file;
    const char16_t* password;
    DWORD error;  // ERROR_SUCCESS when it imports
};

class PfxPasswordTest : public PfxTest, public ::testing::WithParamInterface<PasswordCase> {};

// Files with and without a MAC, with the right password and a wrong one: a wrong one is
// ERROR_INVALID_PASSWORD for both, from PFXVerifyPassword as from PFXImportCertStore (without
// a MAC, found by decrypting: the key bag, or the encrypted certificates with a plain key),
// and leaves no container; the right one imports the certificate with its key.
TEST_P(PfxPasswordTest, WrongPasswordIsRefusedWithOrWithoutMac) {
    const PasswordCase& c = GetParam();
    Bytes pfx = File(c.file);
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), pfx.data()};
    SetLastError(0);
    EXPECT_EQ(PFXVerifyPassword(&blob, c.password, 0), c.error == ERROR_SUCCESS ? TRUE : FALSE);
    if (c.error != ERROR_SUCCESS) {
        EXPECT_EQ(GetLastError(), c.error) << Code(GetLastError());
    }

    SetLastError(0);
    Store store(PFXImportCertStore(&blob, c.password, 0));
    if (c.error != ERROR_SUCCESS) {
        EXPECT_EQ(store, nullptr);
        EXPECT_EQ(GetLastError(), c.error) << Code(GetLastError());
        EXPECT_TRUE(Containers().empty());
        return;
    }
    ASSERT_NE(store, nullptr) << Code(GetLastError());
    int withKey = 0;
    for (const Context& certificate : Certificates(store.get())) {
        const std::string container = ContainerOf(certificate.get());
        if (container.empty()) continue;
        ++withKey;
        EXPECT_EQ(Encoding(certificate.get()), File("user.cer"));
        ExpectKeySigns(certificate.get(), container);
    }
    EXPECT_EQ(withKey, 1);
    EXPECT_EQ(Containers().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PfxPasswordTest,
    ::testing::Values(PasswordCase{"aes.pfx", u"Pässwort", ERROR_SUCCESS},
                      PasswordCase{"aes.pfx", u"Passwort", ERROR_INVALID_PASSWORD},
                      PasswordCase{"nomac.pfx", u"Pässwort", ERROR_SUCCESS},
                      PasswordCase{"nomac.pfx", u"Passwort", ERROR_INVALID_PASSWORD},
                      PasswordCase{"nomac-legacy.pfx", u"Pässwort", ERROR_SUCCESS},
                      PasswordCase{"nomac-legacy.pfx", u"", ERROR_INVALID_PASSWORD},
                      PasswordCase{"nomac-certs-encrypted.pfx", u"Pässwort", ERROR_SUCCESS},
                      PasswordCase{"nomac-certs-encrypted.pfx", u"Passwort",
                                   ERROR_INVALID_PASSWORD},
                      PasswordCase{"nomac-empty.pfx", u"", ERROR_SUCCESS},
                      PasswordCase{"nomac-empty.pfx", nullptr, ERROR_SUCCESS},
                      PasswordCase{"nomac-empty.pfx", u"x", ERROR_INVALID_PASSWORD}));

// A wrong password, bytes that are not a PFX or a flag not taken: null, the error, and no
// container.
TEST_F(PfxTest, RefusedImportLeavesNothing) {
    struct Case {
        const char* file;
        const char16_t* password;
        DWORD flags;
        DWORD error;
    };
    const Case cases[] = {
        {"aes.pfx", u"Passwort", 0, ERROR_INVALID_PASSWORD},
        {"legacy.pfx", u"", 0, ERROR_INVALID_PASSWORD},
        {"empty.pfx", u"x", 0, ERROR_INVALID_PASSWORD},
        {"user.cer", u"", 0, CRYPT_E_BAD_ENCODE},
        {"aes.pfx", u"Pässwort", CRYPT_MACHINE_KEYSET, NTE_BAD_FLAGS},
    };
    for (const Case& c : cases) {
        Bytes bytes = File(c.file);
        CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
        SetLastError(0);
        Store store(PFXImportCertStore(&blob, c.password, c.flags));
        EXPECT_EQ(store, nullptr) << c.file;
        EXPECT_EQ(GetLastError(), c.error) << c.file << " " << Code(GetLastError());
        EXPECT_TRUE(Containers().empty()) << c.file;
    }
}

// A file that asks for far more key-derivation rounds than any writer uses (checking its
// password would cost minutes) is no PFX, whichever count asks: the MAC's, or an encrypted
// part's in a file without a MAC (where only decryption tells a wrong password).
TEST_F(PfxTest, HugeIterationCountsAreRefusedAsNoPfx) {
    constexpr long kHuge = 20'000'000;
    const struct {
        const char* name;
        Bytes pfx;
    } cases[] = {
        {"mac", qvt::test::ReplacePfxIntegers(
                    qvt::test::ResealPfx(File("aes.pfx"), "Pässwort", 1000), 1000, kHuge)},
        {"bags", qvt::test::ReplacePfxIntegers(File("nomac.pfx"), 2048, kHuge)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes pfx = c.pfx;
        CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), pfx.data()};
        SetLastError(0);
        EXPECT_EQ(PFXVerifyPassword(&blob, u"Pässwort", 0), FALSE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_BAD_ENCODE)) << Code(GetLastError());
        SetLastError(0);
        EXPECT_EQ(Store(PFXImportCertStore(&blob, u"Pässwort", 0)), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_BAD_ENCODE)) << Code(GetLastError());
        EXPECT_TRUE(Containers().empty());
    }
}

TEST_F(PfxTest, RecognisesPfxAndPassword) {
    Bytes pfx = File("aes.pfx");
    Bytes certificate = File("user.cer");
    CRYPT_DATA_BLOB pfxBlob{static_cast<DWORD>(pfx.size()), pfx.data()};
    CRYPT_DATA_BLOB certificateBlob{static_cast<DWORD>(certificate.size()), certificate.data()};
    EXPECT_TRUE(PFXIsPFXBlob(&pfxBlob));
    EXPECT_FALSE(PFXIsPFXBlob(&certificateBlob));
    EXPECT_TRUE(PFXVerifyPassword(&pfxBlob, u"Pässwort", 0));
    EXPECT_FALSE(PFXVerifyPassword(&pfxBlob, u"Passwort", 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PASSWORD);
    // A trailing byte makes it something else than one PFX.
    pfx.push_back(0);
    CRYPT_DATA_BLOB longer{static_cast<DWORD>(pfx.size()), pfx.data()};
    EXPECT_FALSE(PFXIsPFXBlob(&longer));
}

}  // namespace
}  // namespace qvt::capi::test
