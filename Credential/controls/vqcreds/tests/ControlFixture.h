// What the credential control's tests share: one system root for the whole suite with the
// token providers registered and the software token listed; three credentials made once by the
// control itself (RSA 2048 keys are slow to make under the sanitizers): Ann's (password, both
// images as bytes), a second one for the same subject without password or images, and the
// administrator's (password, a preview given as base64); and Ann's credential counter-signed
// by the administrator. Each test gets a control object of its own, driven through IDispatch,
// and a folder of its own to copy the credentials into.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VqcredsCtrl.h"
#include "com/dispatch_driver.h"
#include "testing/Bytes.h"
#include "testing/Files.h"
#include "testing/Tool.h"
#include "ui/testing/scripted_test.h"

namespace qvt::vqcreds::test {

using qvt::test::Bytes;

inline constexpr char kAnnSubject[] = "CN=Ann Lee;O=Acme;C=IN;";
inline constexpr char kAnnPassword[] = "Ann-Secret-1";
inline constexpr char kAdminSubject[] = "CN=Dana Admin;O=Acme;C=IN;";
inline constexpr char kAdminPassword[] = "Dana-Secret-2";

// A signature image and a preview bitmap of odd lengths (byte strings keep their length).
Bytes HandwrittenImage();
Bytes PreviewImage();
Bytes AdminPreview();

// A VARIANT holding a byte-string BSTR (owned by the Variant).
com::Variant ByteString(const Bytes& bytes);
com::Variant TextString(const std::string& text);

class CredentialControlTest : public ui::testing::ScriptedTest {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

protected:
    void SetUp() override;
    void TearDown() override;

    struct Shared;
    static const Shared& Made();

    // The credentials made once, as files of their own in the suite's folder.
    static std::filesystem::path Ann();
    static std::filesystem::path AnnWithoutPassword();
    static std::filesystem::path Admin();
    static std::filesystem::path AnnCounterSigned();

    // A copy of a file in the test's folder.
    std::filesystem::path Copy(const std::filesystem::path& file, const std::string& name);
    std::filesystem::path Folder() const { return folder_->Path(); }

    // The members, through IDispatch.
    static std::string CreateCredential(com::DispatchDriver& control, const std::string& subject,
                                        const std::string& password, const VARIANT& handwritten,
                                        const VARIANT& preview, int base64);
    std::string CreateCredential(const std::string& subject, const std::string& password,
                                 const VARIANT& handwritten, const VARIANT& preview, int base64) {
        return CreateCredential(driver_, subject, password, handwritten, preview, base64);
    }
    LONG GetCredentialType(const std::filesystem::path& file);
    // The element's bytes in *bytes when the result is 0.
    LONG GetElement(LONG id, const std::filesystem::path& file, const std::string& password,
                    Bytes* bytes);
    bool VerifyCredential(const std::filesystem::path& file, const std::string& password);
    LONG ImportCredential(const std::filesystem::path& file, const std::string& password,
                          const std::filesystem::path& destination);
    std::string CreatePublicCredential(const std::filesystem::path& file,
                                       const std::string& password);
    static LONG CounterSign(com::DispatchDriver& control, const std::filesystem::path& user,
                            const std::filesystem::path& admin, const std::string& password);
    LONG CounterSign(const std::filesystem::path& user, const std::filesystem::path& admin,
                     const std::string& password) {
        return CounterSign(driver_, user, admin, password);
    }
    std::string Status();

    // openssl in the test's folder; fails the test when it fails and `mustSucceed`.
    qvt::test::ToolResult Openssl(std::vector<std::string> arguments, bool mustSucceed = true);

    com::ComPtr<IDispatch> control_;
    com::DispatchDriver driver_;

private:
    static std::unique_ptr<Shared> shared_;
    std::unique_ptr<qvt::test::TempDir> folder_;
};

}  // namespace qvt::vqcreds::test
