// Verifying containers signed through the control with the signer's certificate validated:
// the certificate validation object with the OCSP validation provider asks a loopback
// responder (`openssl ocsp` answering from the index of the test PKI's authority, whose
// certificate the user trusts). One authority and one responder serve every test of a
// suite; each test issues the signers it needs.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ValidationService.h"
#include "VerificationFixture.h"
#include "testing/Files.h"
#include "testing/TestPki.h"

namespace qvt::zulbnr::test {

using qvt::test::kDay;
using qvt::test::kHour;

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
    static size_t Asked() { return validation_->Asked(); }
    // While false the responder answers as a responder that is down (until the next test).
    static void SetAnswering(bool answering) { validation_->SetAnswering(answering); }

    static std::unique_ptr<qvt::test::TempDir> pki_;
    static std::unique_ptr<ValidationService> validation_;
    static qvt::test::TestPki* authority_;  // the service's
    std::string signerSerial_;
};

}  // namespace qvt::zulbnr::test
