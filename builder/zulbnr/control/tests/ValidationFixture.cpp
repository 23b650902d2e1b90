// The fixture of the tests that verify containers with the signer's certificate validated
// (ValidationFixture.h).
#include "ValidationFixture.h"

#include "engine/ContainerOwners.h"
#include "testing/CapiSigner.h"
#include "testing/Servers.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zulbnr::test {

namespace fs = std::filesystem;

// These statics live for the whole suite. authority_ only borrows the service's PKI and the
// service works in the folder pki_ owns, so they are made in the order folder, service, pointer
// and dropped in reverse.
std::unique_ptr<qvt::test::TempDir> ContainerValidationTest::pki_;
std::unique_ptr<ValidationService> ContainerValidationTest::validation_;
qvt::test::TestPki* ContainerValidationTest::authority_ = nullptr;

void ContainerValidationTest::SetUpTestSuite() {
    ContainerVerificationTest::SetUpTestSuite();
    pki_ = std::make_unique<qvt::test::TempDir>("validation-authority");
    validation_ = std::make_unique<ValidationService>(pki_->Path());
    authority_ = &validation_->Pki();
}

void ContainerValidationTest::TearDownTestSuite() {
    authority_ = nullptr;
    validation_.reset();
    pki_.reset();
    ContainerVerificationTest::TearDownTestSuite();
}

void ContainerValidationTest::SetUp() {
    // The responder is shared by the suite, so it is switched back on here and in TearDown; a test
    // that silenced it cannot affect the next.
    validation_->SetAnswering(true);
    ContainerVerificationTest::SetUp();
    // A fatal assertion in the base SetUp only ends that function, so without this check the
    // validation setup would run on a half-built host.
    if (HasFatalFailure()) return;
    ASSERT_EQ(qvt::test::RegisterServer(VQCERTVAL_SERVER), S_OK);
    ASSERT_EQ(validation_->Configure(VQVALVSP_PROVIDER), "");
}

void ContainerValidationTest::TearDown() {
    validation_->SetAnswering(true);
    ContainerVerificationTest::TearDown();
}

void ContainerValidationTest::UseSigner(const std::string& name, int64_t notBefore,
                                        int64_t notAfter) {
    // SignContainer and SignDatum read signer_ at each call, so this decides the signer of later
    // signatures only.
    const fs::path folder = scratch_.Path() / name;
    signerSerial_ = authority_->IssueSigner(folder, name, notBefore, notAfter);
    signer_ = qvt::test::InstallCapiSigner(folder, name.c_str());
}

std::vector<std::vector<BYTE>> ContainerValidationTest::StoredStatuses(QVT_HANDLE file) {
    std::vector<std::vector<BYTE>> values;
    engine::Handle object(files_.get());
    for (;;) {
        QVT_HANDLE next = 0;
        // A failed enumeration ends the walk like a 0 handle does, so a container with no status
        // objects gives an empty result, not a test failure.
        if (FAILED(
                files_->EnumerateQVTObjects(file, QVTFILE_CERT_STATUS, object.Get(), &next, 1))) {
            break;
        }
        // Take gives up the handle just passed in, so that Reset stores the next one without
        // releasing the old.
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
