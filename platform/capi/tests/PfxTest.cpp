// PKCS #12 import, over files made by `openssl pkcs12 -export`.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CapiTestSupport.h"
#include "testing/Files.h"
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

// A CA, a certificate it issued and that certificate's key, and PFX files of them.
class PfxTest : public CapiTest {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<TempDir>("capi_pfx");
        const std::string script = R"(set -e
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=PfxCA -days 30
openssl req -newkey rsa:2048 -nodes -keyout user.key -out user.csr -subj /CN=PfxUser
openssl x509 -req -in user.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out user.pem -days 30
openssl pkcs12 -export -in user.pem -inkey user.key -certfile ca.pem -out aes.pfx \
    -passout pass:Pässwort
openssl pkcs12 -export -legacy -in user.pem -inkey user.key -certfile ca.pem -out legacy.pfx \
    -passout pass:Pässwort
openssl pkcs12 -export -in user.pem -inkey user.key -out empty.pfx -passout pass:
openssl x509 -in user.pem -outform DER -out user.cer
)";
        const auto made =
            qvt::test::RunTool({"sh", "-c", script}, qvt::test::ToolOptions().In(folder_->Path()));
        ASSERT_EQ(made.exitCode, 0) << made.errors;
    }
    static void TearDownTestSuite() { folder_.reset(); }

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
        DWORD size = 0;
        if (!CertGetCertificateContextProperty(certificate.get(), CERT_KEY_PROV_INFO_PROP_ID,
                                               nullptr, &size)) {
            EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
            continue;
        }
        ++withKey;
        std::vector<BYTE> buffer(size);
        ASSERT_TRUE(CertGetCertificateContextProperty(certificate.get(), CERT_KEY_PROV_INFO_PROP_ID,
                                                      buffer.data(), &size));
        const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
        EXPECT_EQ(info->dwProvType, DWORD{PROV_RSA_FULL});
        EXPECT_EQ(info->dwKeySpec, DWORD{AT_KEYEXCHANGE});
        const std::string container = qvt::win::Utf16ToUtf8(info->pwszContainerName);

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
    EXPECT_EQ(withKey, 1);
    EXPECT_EQ(Containers().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Files, PfxImportTest,
                         ::testing::Values(ImportCase{"aes.pfx", u"Pässwort"},
                                           ImportCase{"legacy.pfx", u"Pässwort"},
                                           ImportCase{"empty.pfx", u""},
                                           ImportCase{"empty.pfx", nullptr}));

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
