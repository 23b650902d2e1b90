// The fixture of the tests that verify containers with the signer's certificate validated
// (ValidationFixture.h).
#include "ValidationFixture.h"

#include "PolicySigner.h"
#include "capi/owners.h"
#include "capi/wincrypt.h"
#include "engine/ContainerOwners.h"
#include "testing/Servers.h"
#include "win/reg_key.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zulbnr::test {

namespace fs = std::filesystem;
using qvt::test::HttpReply;
using qvt::test::HttpRequest;
using qvt::test::LoopbackHttpServer;

namespace {

constexpr char kProductKey[] = "Software\\Quenda Technologies\\quenda QVT";
constexpr char kValidationKey[] = "Software\\Quenda Technologies\\quenda QVT\\QVT Validation";
constexpr char kSigningKey[] =
    "Software\\Quenda Technologies\\quenda QVT\\QVT Validation\\Signing OCSP Req";

}  // namespace

std::atomic<bool> ContainerValidationTest::answering_{true};
std::unique_ptr<qvt::test::TempDir> ContainerValidationTest::pki_;
std::unique_ptr<Authority> ContainerValidationTest::authority_;
std::unique_ptr<LoopbackHttpServer> ContainerValidationTest::responder_;

void ContainerValidationTest::SetUpTestSuite() {
    ContainerVerificationTest::SetUpTestSuite();
    pki_ = std::make_unique<qvt::test::TempDir>("validation-authority");
    authority_ = std::make_unique<Authority>(pki_->Path());
    responder_ = std::make_unique<LoopbackHttpServer>([](const HttpRequest& request) {
        HttpReply reply;
        if (!answering_) {
            reply.status = 503;
            return reply;
        }
        reply.headers = {"Content-Type: application/ocsp-response"};
        reply.body = authority_->Answer(request.body);
        return reply;
    });
}

void ContainerValidationTest::TearDownTestSuite() {
    // The responder first: it answers from the authority until it goes.
    responder_.reset();
    authority_.reset();
    pki_.reset();
    ContainerVerificationTest::TearDownTestSuite();
}

void ContainerValidationTest::SetUp() {
    answering_ = true;
    ContainerVerificationTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(qvt::test::RegisterServer(VQCERTVAL_SERVER), S_OK);
    // Validation through the OCSP provider, of the signer certificate alone, asking the
    // loopback responder.
    win::RegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kValidationKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(key.WriteString("Valicert", VQVALVSP_PROVIDER), ERROR_SUCCESS);
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kProductKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(key.WriteDword("ValidateCompleteCertChain", 0), ERROR_SUCCESS);
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kSigningKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(key.WriteDword("UseProxyVAURL", 1), ERROR_SUCCESS);
    ASSERT_EQ(key.WriteString("ProxyVAURL", responder_->Url("/")), ERROR_SUCCESS);
    // The user trusts the authority.
    const capi::StoreHandle roots(CertOpenSystemStore(0, "ROOT"));
    ASSERT_TRUE(CertAddEncodedCertificateToStore(
        roots.Get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(authority_->Der().data()),
        static_cast<DWORD>(authority_->Der().size()), CERT_STORE_ADD_NEW, nullptr));
}

void ContainerValidationTest::TearDown() {
    answering_ = true;
    ContainerVerificationTest::TearDown();
}

void ContainerValidationTest::UseSigner(const std::string& name, int64_t notBefore,
                                        int64_t notAfter) {
    const fs::path folder = scratch_.Path() / name;
    signerSerial_ = authority_->Issue(folder, name, notBefore, notAfter);
    signer_ = polenf::testing::InstallSigner(folder, name.c_str());
}

std::vector<std::vector<BYTE>> ContainerValidationTest::StoredStatuses(QVT_HANDLE file) {
    std::vector<std::vector<BYTE>> values;
    engine::Handle object(files_.get());
    for (;;) {
        QVT_HANDLE next = 0;
        if (FAILED(
                files_->EnumerateQVTObjects(file, QVTFILE_CERT_STATUS, object.Get(), &next, 1))) {
            break;
        }
        object.Take();
        object.Reset(next);
        if (next == 0) break;
        DWORD type = QVTCERT_STATUS_VALUE;
        engine::ObjectBytes value(files_.get());
        EXPECT_EQ(value.Read(next, &type), S_OK);
        values.emplace_back(value.Bytes().begin(), value.Bytes().end());
    }
    return values;
}

}  // namespace qvt::zulbnr::test
