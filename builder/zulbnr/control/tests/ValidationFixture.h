// Verifying containers signed through the control with the signer's certificate validated:
// the certificate validation object with the OCSP validation provider asks a loopback
// responder (`openssl ocsp` answering from the index of an authority made with `openssl ca`,
// whose certificate the user trusts). One authority and one responder serve every test of a
// suite; each test issues the signers it needs.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/LoopbackHttp.h"
#include "TestAuthority.h"
#include "VerificationFixture.h"
#include "testing/Files.h"

namespace qvt::zulbnr::test {

class ContainerValidationTest : public ContainerVerificationTest {
protected:
    explicit ContainerValidationTest(qvt::ui::BackendKind backend = qvt::ui::BackendKind::Scripted)
        : ContainerVerificationTest(backend) {}

    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;
    // None: each test issues the signers it needs (UseSigner).
    void MakeDefaultSigner() override {}

    // The signer the control signs with from now on: a key in a container of its own and a
    // certificate the authority issued for the period given (signerSerial_ its serial).
    void UseSigner(const std::string& name, int64_t notBefore, int64_t notAfter);

    // The values of the container's stored certificate-status objects.
    std::vector<std::vector<BYTE>> StoredStatuses(QVT_HANDLE file);

    // The requests the responder received so far.
    static size_t Asked() { return responder_->Requests().size(); }
    // While false the responder answers every request with 503 and asks the authority
    // nothing, as a responder that is down.
    static std::atomic<bool> answering_;

    static std::unique_ptr<qvt::test::TempDir> pki_;
    static std::unique_ptr<Authority> authority_;
    static std::unique_ptr<qvt::test::LoopbackHttpServer> responder_;
    std::string signerSerial_;
};

}  // namespace qvt::zulbnr::test
