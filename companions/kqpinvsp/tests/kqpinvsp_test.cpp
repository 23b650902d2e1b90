// KQPINVSP as policy enforcement reaches it: the certificate validation object, created
// through the component runtime, loads the provider registered as "KQPINVSP" for VQ_PIN; the
// credentials are put on the software token (listed in the provider registry) by the test,
// with certificates and credential files made by the openssl command.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "TestCredentials.h"
#include "certval/ICertValidation.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "kqpinvsp/KqPinVsp.h"
#include "softtoken/cryptoki.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/TokenTestSupport.h"
#include "testing/Tool.h"
#include "token/PKCS11DriverList.h"
#include "token/ScopedSession.h"
#include "token/TokenCredential.h"
#include "win/reg_key.h"
#include "win/registry.h"
#include "win/time.h"

namespace {

using qvt::test::Bytes;

// Runs one validation for each row of a table and compares the result code and the status word. A
// row's prepare function puts credentials on the software token through TokenBench and returns the
// certificate to validate; the fixture has by then registered the validation server and the
// provider's path. The registry, the token and the clock override are shared with the code under
// test, so the order in SetUp and TearDown matters.
constexpr char kValidationKey[] = "Software\\Quenda Technologies\\quenda QVT\\QVT Validation";
constexpr char kPassword[] = "secret";
// The bits are 0x2 | 0x8 | 0x20, which makes 0x2a; the expired word below is 0x29 and the
// untrusted one 0x44.
constexpr DWORD kTrustedGood = VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED | VAL_STATUS_GOOD;
constexpr DWORD kTrustedGoodExpired = VAL_STATUS_EXPIRED | VAL_STATUS_TRUSTED | VAL_STATUS_GOOD;
constexpr DWORD kUntrustedUnknown = VAL_STATUS_UNTRUSTED | VAL_STATUS_UNKNOWN;

// A failed ASSERT leaves only this function, so the row that called it carries on. The test body
// looks for such failures once the row is prepared.
void RunOpenssl(const std::vector<std::string>& arguments) {
    const qvt::test::ToolResult result = qvt::test::Openssl(arguments);
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ASSERT_EQ(result.exitCode, 0) << qvt::test::Describe(argv, result);
}

// The end of a certificate's validity period, in seconds since 1970.
int64_t NotAfter(const Bytes& der) {
    const unsigned char* in = der.data();
    X509* certificate = d2i_X509(nullptr, &in, static_cast<long>(der.size()));
    EXPECT_NE(certificate, nullptr);
    if (certificate == nullptr) return 0;
    tm end{};
    EXPECT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &end), 1);
    X509_free(certificate);
    // ASN1_TIME_to_tm gives the time in UTC, hence timegm; mktime would shift it by the local time
    // zone.
    return static_cast<int64_t>(timegm(&end));
}

// The software token and the test's files: what a row puts on the token, destroyed when the
// bench goes.
class TokenBench {
public:
    TokenBench() {
        // The vendor must be registered before the lookup below, which finds the driver through
        // the provider registry.
        qvt::test::RegisterVendors({qvt::test::SoftTokenVendor()});
        qvt::token::CPKCS11DriverList providers;
        EXPECT_EQ(
            providers.GetPKCS11DriverFromSlotName(kSoftTokenProviderName, kSoftTokenSlot, driver_),
            CKR_OK);
    }
    ~TokenBench() {
        // The destructor's body runs before the members go, so the driver is still there to
        // destroy the credentials with.
        if (driver_ != nullptr) qvt::test::DestroyOnSoftToken(*driver_, credentials_);
    }
    TokenBench(const TokenBench&) = delete;
    TokenBench& operator=(const TokenBench&) = delete;

    std::filesystem::path Folder() const { return files_.Path(); }

    // A credential (RSA key, self-signed certificate, PKCS #12 file) made by openssl.
    softtoken::test::TestCredential Make(const std::string& name) const {
        return softtoken::test::MakeTestCredential(Folder(), kPassword, name);
    }

    // Opens the credential file on the token as `kind`, temporary, and checks that the token
    // holds the certificate `der` for it.
    void Put(const std::filesystem::path& file, CK_CERTIFICATE_TYPE kind, const Bytes& der) {
        ASSERT_NE(driver_, nullptr);
        qvt::token::ScopedSession session(*driver_, kSoftTokenSlot);
        ASSERT_EQ(session.Opened(), CKR_OK);
        CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
        ASSERT_EQ(
            qvt::test::ImportTemporary(*driver_, session.Get(), file, kPassword, kind, &handle),
            CKR_OK);
        // Recorded before the checks that follow, so the credential is destroyed at the end even
        // when one of them fails.
        credentials_.push_back(handle);
        CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
        // This is the same lookup that the provider's Holds makes. A credential that cannot be
        // found by its bytes fails here, and not later as a puzzling status word.
        ASSERT_EQ(qvt::token::CTokenCredential::FindCredentialObjFromCertBlob(der, kind, *driver_,
                                                                              session.Get(), found),
                  CKR_OK);
        ASSERT_EQ(found, handle);
    }

    // A PKCS #12 file of the key and the PEM certificate, as the credential files are made.
    std::filesystem::path Pack(const std::string& name, const std::filesystem::path& key,
                               const std::filesystem::path& certificate) const {
        const std::filesystem::path file = Folder() / (name + ".p12");
        RunOpenssl({"pkcs12", "-export", "-legacy", "-inkey", key.string(), "-in",
                    certificate.string(), "-out", file.string(), "-passout",
                    std::string("pass:") + kPassword});
        return file;
    }

private:
    qvt::test::TempDir files_{"kqpinvsp"};
    std::unique_ptr<qvt::token::CPKCS11Driver> driver_;
    std::vector<CK_OBJECT_HANDLE> credentials_;
};

// ---- The rows: each prepares the token and answers the certificate to validate ----------

Bytes OwnCredential(TokenBench& bench) {
    const auto own = bench.Make("own");
    bench.Put(own.file, CKC_QVT_OWN_CREDENTIAL, own.certificateDer);
    return own.certificateDer;
}

Bytes PublicCredential(TokenBench& bench) {
    const auto other = bench.Make("public");
    bench.Put(other.file, CKC_QVT_PUBLIC_CREDENTIAL, other.certificateDer);
    return other.certificateDer;
}

// The certificate is properly self-signed and within its 30 days, so only its absence from the
// token can make the outcome untrusted.
Bytes SelfSignedNotOnToken(TokenBench& bench) {
    const std::filesystem::path der = bench.Folder() / "stranger.der";
    RunOpenssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                (bench.Folder() / "stranger-key.pem").string(), "-outform", "DER", "-out",
                der.string(), "-subj", "/CN=Not on the token", "-days", "30"});
    return qvt::test::ReadFile(der);
}

Bytes OwnCredentialAfterExpiry(TokenBench& bench) {
    const Bytes der = OwnCredential(bench);
    // One day past notAfter. The clock moves only after the credential has been made and put on
    // the token, so those steps still run at the real time.
    qvt::win::SetClockOverride(NotAfter(der) + 24 * 3600);
    return der;
}

// The last byte of the certificate is the last byte of its signature value.
Bytes OwnCredentialWithAlteredSignature(TokenBench& bench) {
    const auto own = bench.Make("altered");
    Bytes der = own.certificateDer;
    // Flipping one bit of the signature value leaves the DER structure whole: the certificate
    // still decodes and is found on the token, and only the signature check refuses it.
    der.back() ^= 0x01;
    const std::filesystem::path changedDer = bench.Folder() / "changed-cert.der";
    const std::filesystem::path changedPem = bench.Folder() / "changed-cert.pem";
    qvt::test::WriteFile(changedDer, der);
    // Pack takes PEM, so the altered bytes are converted; the x509 command does not verify the
    // signature while doing so.
    RunOpenssl({"x509", "-inform", "DER", "-in", changedDer.string(), "-out", changedPem.string()});
    // The original key still fits, because the public key inside the certificate is unchanged, and
    // openssl exports a key only with a matching certificate.
    bench.Put(bench.Pack("changed", own.key, changedPem), CKC_QVT_OWN_CREDENTIAL, der);
    return der;
}

// A certificate that the own credential "issuer" signed, made for a new key.
struct Issued {
    Bytes der;
    std::filesystem::path file;  // its credential file
};
// With putIssuer false the issuer's certificate and key exist only as files. That is the single
// difference between the two rows that use this function, so their outcomes turn on whether the
// token holds the issuer.
Issued IssueFromOwnCredential(TokenBench& bench, bool putIssuer) {
    const auto issuer = bench.Make("issuer");
    if (putIssuer) bench.Put(issuer.file, CKC_QVT_OWN_CREDENTIAL, issuer.certificateDer);
    const auto folder = bench.Folder();
    const auto key = folder / "issued-key.pem";
    const auto request = folder / "issued.csr";
    const auto pem = folder / "issued-cert.pem";
    const auto der = folder / "issued-cert.der";
    RunOpenssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out",
                request.string(), "-subj", "/CN=Issued by a token credential"});
    RunOpenssl({"x509", "-req", "-in", request.string(), "-CA", issuer.certificate.string(),
                "-CAkey", issuer.key.string(), "-set_serial", "7", "-days", "30", "-out",
                pem.string()});
    RunOpenssl({"x509", "-in", pem.string(), "-outform", "DER", "-out", der.string()});
    return {qvt::test::ReadFile(der), bench.Pack("issued", key, pem)};
}

// Issuer and subject differ, so the provider searches the token's certificates for the issuer's
// name. It finds an own credential although the issued certificate is a public one, which shows
// that the search spans both kinds.
Bytes IssuedByTokenCredential(TokenBench& bench) {
    const Issued issued = IssueFromOwnCredential(bench, true);
    bench.Put(issued.file, CKC_QVT_PUBLIC_CREDENTIAL, issued.der);
    return issued.der;
}

// The certificate is held and its signature is genuine, but no certificate on the token carries
// the issuer's name, so the signature cannot be confirmed and the word is 0x44 without a validity
// bit.
Bytes IssuedByCertificateNotOnToken(TokenBench& bench) {
    const Issued issued = IssueFromOwnCredential(bench, false);
    bench.Put(issued.file, CKC_QVT_PUBLIC_CREDENTIAL, issued.der);
    return issued.der;
}

// Decoding comes before the token is opened, so this row needs nothing on the token.
Bytes NotACertificate(TokenBench&) { return qvt::test::Hex("30 03 02 01 05"); }

// A credential is held, but the token is no longer in the provider registry.
Bytes TokenNotRegistered(TokenBench& bench) {
    const Bytes der = OwnCredential(bench);
    // The bench took its driver before the entry goes and keeps it for destroying the credential.
    // The provider looks the slot up anew for each validation, so it is the one that misses the
    // entry.
    EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, qvt::token::kProvidersKey), ERROR_SUCCESS);
    return der;
}

// One case: prepare sets the token up and returns the certificate, and the other two fields are
// what validation must answer. For an error result the status is 0, since the word keeps the value
// the test gave it.
struct Row {
    const char* name;
    Bytes (*prepare)(TokenBench&);
    HRESULT result;
    DWORD status;
};
// GoogleTest finds this overload through the argument's type and prints the row's name in messages
// instead of the bytes of the struct.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Row kRows[] = {
    {"OwnCredential", OwnCredential, S_OK, kTrustedGood},
    {"PublicCredential", PublicCredential, S_OK, kTrustedGood},
    {"SelfSignedNotOnToken", SelfSignedNotOnToken, S_OK, kUntrustedUnknown},
    {"OwnCredentialAfterExpiry", OwnCredentialAfterExpiry, S_OK, kTrustedGoodExpired},
    {"OwnCredentialWithAlteredSignature", OwnCredentialWithAlteredSignature, S_OK,
     kUntrustedUnknown},
    {"IssuedByTokenCredential", IssuedByTokenCredential, S_OK, kTrustedGood},
    {"IssuedByCertificateNotOnToken", IssuedByCertificateNotOnToken, S_OK, kUntrustedUnknown},
    {"NotACertificate", NotACertificate, KQPINVSP_E_CERT_DECODE, 0},
    {"TokenNotRegistered", TokenNotRegistered, KQPINVSP_E_NO_TOKEN, 0},
};

class KqPinVspTest : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        ASSERT_EQ(qvt::test::RegisterServer(VQCERTVAL_SERVER), S_OK);
        qvt::win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kValidationKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        // The provider is found by this value, so the test runs the built module through the same
        // registration that policy enforcement uses.
        ASSERT_EQ(key.WriteString("KQPINVSP", KQPINVSP_PROVIDER), ERROR_SUCCESS);
        bench_.emplace();
        ASSERT_EQ(CoCreateInstance(CLSID_CertValidation, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICertValidation, validation_.OutVoid()),
                  S_OK);
    }
    void TearDown() override {
        // The validation object goes first, then the bench with its credentials, both while root_
        // still exists.
        validation_.Reset();
        bench_.reset();
        // The override outlives the row that set it, so without this the rows after the expiry one
        // would run at the shifted time.
        qvt::win::SetClockOverride(std::nullopt);
    }

    qvt::test::ComSystemRoot root_;
    // Optional so that SetUp decides when the bench is built and TearDown when it goes, instead of
    // the fixture's own construction and destruction.
    std::optional<TokenBench> bench_;
    qvt::com::ComPtr<ICertValidation> validation_;
};

TEST_P(KqPinVspTest, ValidatesAgainstTheSoftTokensCredentials) {
    const Row& row = GetParam();
    Bytes certificate = row.prepare(*bench_);
    // Stops here when preparation failed, since validating a half-prepared certificate would only
    // add misleading failures.
    ASSERT_FALSE(HasFatalFailure());

    ZUL_DATA_BLOB blob{static_cast<DWORD>(certificate.size()), certificate.data()};
    st_VQ_VAL_MECHANISM pin{VQ_PIN, nullptr};
    st_VQ_ENCODED_CERT_STATUS_CHAIN* chain = nullptr;
    st_VQ_VAL_RESPONSE* response = nullptr;
    // The provider adds bits to the word it is given, so it starts at 0 for the comparison to show
    // this call's findings alone.
    DWORD status = 0;
    EXPECT_EQ(
        validation_->eWardenValidateCertificate(&blob, nullptr, VQ_CHECK_ONLINE, &pin, nullptr,
                                                nullptr, nullptr, 1, &chain, 1, &response, &status),
        row.result);
    EXPECT_EQ(status, row.status);
    // Neither a chain nor a response: the provider returned none.
    EXPECT_EQ(chain, nullptr);
    EXPECT_EQ(response, nullptr);
    // The expectations above do not end the test, so a chain or response that came back against
    // them is still released.
    validation_->eWardenFree(VQ_TRUST_ENCODED_CERT_STATUS_CHAIN, chain);
    validation_->eWardenFree(VQ_TRUST_VAL_RESPONSE, response);
}

INSTANTIATE_TEST_SUITE_P(Rows, KqPinVspTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             // GoogleTest builds the test's name from this, so row names must be
                             // unique and hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

}  // namespace
