// qvt-certutil -importpfx as a user runs it, over PKCS #12 files made by `openssl pkcs12
// -export` (AES, the default, and -legacy, RC2 and 3DES) holding a certificate with its key
// and the CA certificate that issued it: VqSign then lists the key among the provider's keys
// and signs with it, and `openssl cms -verify` checks the signature against the CA. A file
// of two keys with their certificates puts both into "MY", each signing; a wrong password,
// or a file without a certificate that has its key, imports nothing.
#include <filesystem>
#include <string>
#include <vector>

#include "SigningFixture.h"
#include "capi/wincrypt.h"
#include "testing/Files.h"
#include "testing/Pkcs12.h"
#include "testing/Tool.h"

namespace workbench::test {
namespace {

// A CA and a signing certificate it issued, with the key, in PFX files under "secret", made
// in a folder of the test's system root (which goes with the test).
struct PfxFiles {
    fs::path folder;
    Bytes userDer;
    Bytes secondDer;
    Bytes caDer;
    fs::path Path(const std::string& name) const { return folder / name; }
};

PfxFiles MakeFiles(const fs::path& folder) {
    {
        fs::create_directories(folder);
        PfxFiles made{folder, {}, {}, {}};
        // The program's cached keys: each test makes its own certificates and files.
        for (const char* key : {"ca", "user", "second"}) {
            fs::copy_file(qvt::test::CachedKey(std::string("pfx ") + key),
                          made.Path(std::string(key) + ".key"),
                          fs::copy_options::overwrite_existing);
        }
        const std::string script = R"(set -e
openssl req -x509 -key ca.key -out ca.pem -subj /CN=Pfx\ CA \
    -days 30 -addext basicConstraints=critical,CA:true -addext keyUsage=keyCertSign
openssl req -new -key user.key -out user.csr -subj /CN=Pfx\ Signer
printf 'keyUsage=digitalSignature,nonRepudiation\n' > user.ext
openssl x509 -req -in user.csr -CA ca.pem -CAkey ca.key -set_serial 0x7F01 -days 30 \
    -extfile user.ext -out user.pem
openssl pkcs12 -export -in user.pem -inkey user.key -certfile ca.pem -passout pass:secret \
    -out aes.pfx
openssl pkcs12 -export -legacy -in user.pem -inkey user.key -certfile ca.pem \
    -passout pass:secret -out legacy.pfx
openssl req -new -key second.key -out second.csr -subj /CN=Pfx\ Second\ Signer
openssl x509 -req -in second.csr -CA ca.pem -CAkey ca.key -set_serial 0x7F02 -days 30 \
    -extfile user.ext -out second.pem
openssl pkcs12 -export -in second.pem -inkey second.key -passout pass:secret -out second.pfx
openssl pkcs12 -export -nocerts -inkey user.key -passout pass:secret -out keyonly.pfx
openssl pkcs12 -export -nokeys -in ca.pem -passout pass:secret -out certsonly.pfx
openssl x509 -in user.pem -outform DER -out user.der
openssl x509 -in second.pem -outform DER -out second.der
openssl x509 -in ca.pem -outform DER -out ca.der
)";
        const auto result =
            qvt::test::RunTool({"sh", "-c", script}, qvt::test::ToolOptions().In(made.folder));
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        made.userDer = qvt::test::ReadFile(made.Path("user.der"));
        made.secondDer = qvt::test::ReadFile(made.Path("second.der"));
        made.caDer = qvt::test::ReadFile(made.Path("ca.der"));
        return made;
    }
}

// The certificates of one of the user's stores.
std::vector<Bytes> StoreCertificates(const char* name) {
    std::vector<Bytes> all;
    HCERTSTORE store = CertOpenSystemStore(0, name);
    if (store == nullptr) return all;
    PCCERT_CONTEXT context = nullptr;
    while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
        all.emplace_back(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded);
    }
    CertCloseStore(store, 0);
    return all;
}

class CertutilPfxTest : public SigningTest {
protected:
    // The program in a session of its own, without a controlling terminal.
    static qvt::test::ToolResult Certutil(const std::vector<std::string>& arguments,
                                          const std::string& input = {}) {
        std::vector<std::string> argv{"setsid", "--wait", QVT_CERTUTIL};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return qvt::test::RunTool(argv, qvt::test::ToolOptions().Feed(input));
    }

    // The key containers of the user.
    size_t Containers() const {
        const fs::path folder = root_ / "Crypto" / "RSA";
        if (!fs::exists(folder)) return 0;
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            count += entry.is_regular_file() && entry.path().filename().string()[0] != '.';
        }
        return count;
    }

    // VqSign lists the key of the certificate among the default RSA provider's keys.
    void ExpectListed(const Bytes& certificate) {
        std::string enhanced = MS_ENHANCED_PROV;
        CSPINFO csp{enhanced.data(), PROV_RSA_FULL};
        KEYINFO_ARR keys{};
        ASSERT_EQ(sign_->EnumCSPKeys(&csp, &keys), S_OK);
        bool listed = false;
        for (DWORD i = 0; i < keys.nKeys; ++i) {
            const ZUL_DATA_BLOB* cert = keys.pKeys[i].keyCert;
            listed = listed || (cert != nullptr &&
                                Bytes(cert->pbData, cert->pbData + cert->cbData) == certificate);
        }
        EXPECT_TRUE(listed);
        EXPECT_EQ(sign_->VqSignFree(eKeyInfoArr, reinterpret_cast<LPSTR>(&keys)), S_OK);
    }

    // A detached signature by the certificate's key verifies with openssl, the signer's chain
    // going up to the CA.
    void ExpectSignsForOpenssl(const PfxFiles& files, const Bytes& certificate) {
        const Bytes data = {'p', 'f', 'x', ' ', 'i', 'm', 'p', 'o', 'r', 't'};
        Bytes signature;
        SignCall call;
        call.form = Form::Detached;
        call.certificate = &certificate;
        call.data = &data;
        call.signature = &signature;
        ASSERT_EQ(Sign(call), S_OK);
        const fs::path sig = File("pfx.p7s");
        const fs::path content = File("pfx.content");
        qvt::test::WriteFile(sig, signature);
        qvt::test::WriteFile(content, data);
        const std::vector<std::string> verify = {"cms",
                                                 "-verify",
                                                 "-binary",
                                                 "-inform",
                                                 "DER",
                                                 "-in",
                                                 sig.string(),
                                                 "-content",
                                                 content.string(),
                                                 "-CAfile",
                                                 files.Path("ca.pem").string(),
                                                 "-purpose",
                                                 "any",
                                                 "-out",
                                                 "/dev/null"};
        const auto verified = Openssl(verify);
        EXPECT_EQ(verified.exitCode, 0) << qvt::test::Describe(verify, verified);
    }
};

enum class PasswordGiven {
    kArgument,       // "-p PASSWORD"
    kStandardInput,  // "-p -" with the password on standard input
    kTerminal,       // no "-p": typed when the program asks on its terminal
};

struct ImportCase {
    const char* file;
    PasswordGiven password;
};

class CertutilImportTest : public CertutilPfxTest,
                           public ::testing::WithParamInterface<ImportCase> {};

TEST_P(CertutilImportTest, ImportedKeySignsForOpenssl) {
    const PfxFiles files = MakeFiles(root_ / "pfx");
    const size_t before = Containers();  // the fixture's own signer
    const std::string pfx = files.Path(GetParam().file).string();
    qvt::test::ToolResult imported;
    switch (GetParam().password) {
        case PasswordGiven::kArgument:
            imported = Certutil({"-importpfx", "-p", "secret", pfx});
            break;
        case PasswordGiven::kStandardInput:
            imported = Certutil({"-importpfx", "-p", "-", pfx}, "secret\n");
            break;
        case PasswordGiven::kTerminal:
            imported = qvt::test::RunToolOnTerminal({QVT_CERTUTIL, "-importpfx", pfx},
                                                    {{"Password of " + pfx + ": ", "secret"}});
            break;
    }
    ASSERT_EQ(imported.exitCode, 0) << imported.output << imported.errors;
    // Typed without echo.
    EXPECT_EQ(imported.output.find("secret"), std::string::npos);
    EXPECT_EQ(Containers(), before + 1);
    const std::vector<Bytes> my = StoreCertificates("MY");
    EXPECT_NE(std::find(my.begin(), my.end(), files.userDer), my.end());
    EXPECT_EQ(StoreCertificates("CA"), std::vector<Bytes>{files.caDer});

    ExpectListed(files.userDer);
    ExpectSignsForOpenssl(files, files.userDer);
}

INSTANTIATE_TEST_SUITE_P(Files, CertutilImportTest,
                         ::testing::Values(ImportCase{"aes.pfx", PasswordGiven::kArgument},
                                           ImportCase{"legacy.pfx", PasswordGiven::kStandardInput},
                                           ImportCase{"aes.pfx", PasswordGiven::kTerminal}));

// A file of two certificates with their keys (and the CA): both go into "MY", each with a
// container of its own whose key VqSign lists and signs with.
TEST_F(CertutilPfxTest, ImportsEveryCertificateWithItsKey) {
    const PfxFiles files = MakeFiles(root_ / "pfx");
    const size_t before = Containers();
    qvt::test::WriteFile(files.Path("two.pfx"),
                         qvt::test::JoinPfx({qvt::test::ReadFile(files.Path("aes.pfx")),
                                             qvt::test::ReadFile(files.Path("second.pfx"))},
                                            "secret"));
    const auto imported = Certutil({"-importpfx", "-p", "secret", files.Path("two.pfx").string()});
    ASSERT_EQ(imported.exitCode, 0) << imported.errors;
    EXPECT_EQ(Containers(), before + 2);
    const std::vector<Bytes> my = StoreCertificates("MY");
    EXPECT_NE(std::find(my.begin(), my.end(), files.userDer), my.end());
    EXPECT_NE(std::find(my.begin(), my.end(), files.secondDer), my.end());
    EXPECT_EQ(StoreCertificates("CA"), std::vector<Bytes>{files.caDer});
    for (const Bytes* certificate : {&files.userDer, &files.secondDer}) {
        ExpectListed(*certificate);
        ExpectSignsForOpenssl(files, *certificate);
    }
}

// A wrong password, a file that is not a PFX, a file without a certificate that has its key
// (a key only, certificates only), a missing file and a wrong command line: the exit code
// says which, and nothing is imported.
TEST_F(CertutilPfxTest, RefusedImportsLeaveNothing) {
    const PfxFiles files = MakeFiles(root_ / "pfx");
    const size_t before = Containers();
    const std::vector<Bytes> myBefore = StoreCertificates("MY");
    const struct {
        std::vector<std::string> arguments;
        std::string input;
        int exitCode;
        const char* says = nullptr;  // a part of the message, when it is checked
    } cases[] = {
        {{"-importpfx", "-p", "Secret", files.Path("aes.pfx").string()}, "", 3},
        {{"-importpfx", "-p", "-", files.Path("legacy.pfx").string()}, "wrong\n", 3},
        // Without a terminal to ask on (a session of its own), the way to give it is named.
        {{"-importpfx", files.Path("aes.pfx").string()}, "", 3, "give -p - and the password"},
        {{"-importpfx", "-p", "secret", files.Path("user.der").string()}, "", 2},
        {{"-importpfx", "-p", "secret", files.Path("keyonly.pfx").string()},
         "",
         2,
         "holds no certificate with its private key"},
        {{"-importpfx", "-p", "secret", files.Path("missing.pfx").string()}, "", 2},
        {{"-importpfx", "-p"}, "", 1},
        {{"-importpfx", "-p", "secret", files.Path("aes.pfx").string(), "extra"}, "", 1},
    };
    for (const auto& c : cases) {
        const auto result = Certutil(c.arguments, c.input);
        EXPECT_EQ(result.exitCode, c.exitCode) << qvt::test::Describe(c.arguments, result);
        EXPECT_FALSE(result.errors.empty());
        EXPECT_EQ(result.errors.find("ecret"), std::string::npos) << result.errors;
        if (c.says != nullptr) {
            EXPECT_NE(result.errors.find(c.says), std::string::npos) << result.errors;
        }
        EXPECT_TRUE(result.output.empty()) << result.output;
    }
    EXPECT_EQ(Containers(), before);
    EXPECT_EQ(StoreCertificates("MY"), myBefore);
    EXPECT_TRUE(StoreCertificates("CA").empty());

    // Certificates without any key are certificates of others: they go to "CA".
    const auto certificates =
        Certutil({"-importpfx", "-p", "secret", files.Path("certsonly.pfx").string()}, "");
    EXPECT_EQ(certificates.exitCode, 0) << certificates.errors;
    EXPECT_EQ(StoreCertificates("CA"), std::vector<Bytes>{files.caDer});
    EXPECT_EQ(StoreCertificates("MY"), myBefore);
    EXPECT_EQ(Containers(), before);
}

}  // namespace
}  // namespace workbench::test
