// Validation answers kept with the signature: a document signed by a signer of the test
// authority is verified with its certificate checked on line by the authority's loopback OCSP
// responder, the installation's default profile letting validation store the answer; the
// verification then tells the macros that a response waits (3), and the write-back puts the
// updated container into the document.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "DefaultProfile.h"
#include "FlowFixture.h"
#include "StorageTestSupport.h"
#include "ValidationService.h"
#include "com/com_ptr.h"
#include "testing/CapiSigner.h"
#include "testing/Files.h"
#include "zuloffice/ZulOffice.h"

namespace zuloffice::test {
namespace {

namespace fs = std::filesystem;
using qvt::com::ComPtr;

constexpr int kSignerList = 1049;       // the signing page's list of certificates
constexpr int kSignerListDialog = 203;  // the verification's list of signers
constexpr char kSignerName[] = "Office Validated Signer";

std::string SignatureStream(const fs::path& document) {
    ComPtr<IStorage> root = qvt::storage::test::Open(document, STGM_READ | STGM_SHARE_DENY_NONE);
    return root ? qvt::storage::test::GetStream(root.get(), kZulOfficeSignatureStream) : "";
}

class StoredResponseTest : public FlowTest {
public:
    static void SetUpTestSuite() {
        FlowTest::SetUpTestSuite();
        pki_ = std::make_unique<qvt::test::TempDir>("office-authority");
        service_ = std::make_unique<qvt::zulbnr::test::ValidationService>(pki_->Path());
    }
    static void TearDownTestSuite() {
        service_.reset();
        pki_.reset();
        FlowTest::TearDownTestSuite();
    }

protected:
    void SetUp() override {
        FlowTest::SetUp();
        ASSERT_EQ(service_->Configure(VQVALVSP_PROVIDER), "");
        const int64_t now = std::time(nullptr);
        const fs::path folder = Folder() / "signer";
        service_->Pki().IssueSigner(folder, kSignerName, now - 86400, now + 30 * 86400);
        qvt::test::InstallCapiSigner(folder, "office validated signer");
        using namespace psuitest;
        profile_.emplace(std::vector<POLICY_HANDLE>{DetailsStatement(
                             kValidateOp, {Alt(0, Bool(true)), Alt(1, Bool(true))})},
                         SignerCertificate(), SignerFiles().key, SignerFiles().certificate,
                         Folder() / "profile");
    }
    void TearDown() override {
        profile_.reset();
        FlowTest::TearDown();
    }

    static inline std::unique_ptr<qvt::test::TempDir> pki_;
    static inline std::unique_ptr<qvt::zulbnr::test::ValidationService> service_;
    std::optional<DefaultProfile> profile_;
};

TEST_F(StoredResponseTest, AStoredAnswerWaitsAndIsWrittenBackIntoTheDocument) {
    const fs::path document = CopyFixture("fixture.doc", "validated.doc");
    script().On(kSignerPage).SelectRow(kSignerList, kSignerName).Click(IDOK);
    script().On(kDeclarationPage).Click(IDOK);
    ASSERT_EQ(EXPORT(ZulOfficeSignCompoundDocument)(document.c_str(), "", "", "", ""),
              kZulOfficeDone);
    const std::string signedOnly = SignatureStream(document);
    const std::string before = qvt::test::ReadText(document);

    script().On(kSignerListDialog).Click(IDOK);
    EXPECT_EQ(EXPORT(ZulOfficeVerifyCompoundDocument)(document.c_str(), TRUE),
              kZulOfficeResponseWaits);
    EXPORT(ZulOfficeVerifyComplete)();
    EXPECT_GE(service_->Asked(), 1u);
    EXPECT_EQ(qvt::test::ReadText(document), before) << "verification writes nothing";

    EXPECT_EQ(EXPORT(ZulOfficeSaveStoredResponse)(document.c_str()), 0);
    const std::string updated = SignatureStream(document);
    EXPECT_GT(updated.size(), signedOnly.size()) << "the answer is in the container";
    EXPECT_EQ(ElementsWithoutSignature(document),
              ElementsWithoutSignature(CopyFixture("fixture.doc", "pristine.doc")));
    // Written back once: the kept container is gone, a second write-back has nothing.
    script().ExpectMessageBox("General Fail", IDOK);
    EXPECT_EQ(EXPORT(ZulOfficeSaveStoredResponse)(document.c_str()), 1);
    EXPECT_EQ(SignatureStream(document), updated);
}

}  // namespace
}  // namespace zuloffice::test
