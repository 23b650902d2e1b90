/*
 * Sets up the COM environment and the credentials the suite's tests read, and wraps the control's
 * dispatch calls in typed helpers. SetUpTestSuite creates the system root and a folder, registers
 * the servers, then has one control make the credentials, whose paths stay in shared_ until
 * TearDownTestSuite. SetUp gives each test a new control and folder, so a test that changes a
 * credential works on a copy. The call helpers check the HRESULT and the VARIANT's type before
 * unpacking it, which keeps a failed dispatch apart from a failure code the member itself
 * returned.
 */
#include "ControlFixture.h"

#include <optional>

#include "com/bstr.h"
#include "com/server.h"
#include "mscapi/Base64.h"
#include "testing/Servers.h"
#include "testing/TokenTestSupport.h"

// Crypto++ keeps objects of its signing templates (instantiated inside the certificate
// utility's module, which GenCert signs with) for the module's life; once the component
// runtime unloads that module they are no longer reachable, and the leak checker would report
// them at exit.
extern "C" const char* __lsan_default_suppressions() {
    // A leak is left out of the report when a function on its allocation stack matches this
    // pattern; other leaks are still reported.
    return "leak:CryptoPP::TF_SignerBase::SignAndRestart\n";
}

namespace qvt::vqcreds::test {

namespace fs = std::filesystem;

// The optionals let SetUpTestSuite choose when the root and the folder come into being: the root
// first, since the servers are registered and the credentials made under it.
struct CredentialControlTest::Shared {
    std::optional<qvt::test::ComSystemRoot> root;
    std::optional<qvt::test::TempDir> folder;
    fs::path ann;
    fs::path annWithoutPassword;
    fs::path admin;
    fs::path annCounterSigned;
};

std::unique_ptr<CredentialControlTest::Shared> CredentialControlTest::shared_;

// The zero byte and the bytes above 0x7f would not survive a copy that stops at a terminator or
// converts text, and 9 bytes are no whole number of 16-bit characters.
Bytes HandwrittenImage() { return {'B', 'M', 0x10, 0x00, 0x7f, 0x80, 0xff, 'h', 'w'}; }
Bytes PreviewImage() { return {'B', 'M', 0x20, 0x00, 0x01, 0x02, 0x03}; }
Bytes AdminPreview() { return {'B', 'M', 0x30, 0x31, 0x32}; }

// A BSTR's length prefix counts bytes, so the 9-byte image can travel as exactly 9 bytes.
com::Variant ByteString(const Bytes& bytes) {
    com::Variant value;
    value.vt = VT_BSTR;
    value.bstrVal = com::AllocBstrFromBytes(bytes.data(), bytes.size());
    return value;
}

com::Variant TextString(const std::string& text) { return com::Variant(std::string_view(text)); }

namespace {

// A control object of the test's own process, driven through IDispatch.
com::ComPtr<IDispatch> NewControl() {
    com::ComPtr<IDispatch> control;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(
        com::ComObject<CVqcredsCtrl>::CreateInstance(nullptr, IID_IDispatch, control.OutVoid()),
        S_OK);
    return control;
}

// Moves a credential the control made out of the temporary folder, under a name of its own.
fs::path Keep(const std::string& made, const fs::path& folder, const std::string& name) {
    EXPECT_FALSE(made.empty());
    const fs::path kept = folder / name;
    // Copying and then removing also works when the two folders are on different file systems,
    // where a rename fails.
    fs::copy_file(made, kept, fs::copy_options::overwrite_existing);
    fs::remove(made);
    return kept;
}

}  // namespace

void CredentialControlTest::SetUpTestSuite() {
    // The last argument 0 keeps a platform already set in the environment; otherwise Qt runs
    // without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::SetBackend(ui::BackendKind::Scripted);
    shared_ = std::make_unique<Shared>();
    shared_->root.emplace();
    shared_->folder.emplace("vqcreds");
    ::qvt::test::RegisterVendors({::qvt::test::SoftTokenVendor()});
    for (const char* server :
         {KQWBUTIL_SERVER, KQSIGN_SERVER, KQVERF_SERVER, KQENCR_SERVER, KQDECR_SERVER}) {
        ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
    }
    com::ComPtr<IDispatch> control = NewControl();
    com::DispatchDriver driver(control.get(), false);
    const fs::path folder = shared_->folder->Path();
    shared_->ann =
        Keep(CreateCredential(driver, kAnnSubject, kAnnPassword, ByteString(HandwrittenImage()),
                              ByteString(PreviewImage()), 0),
             folder, "ann.eid");
    shared_->annWithoutPassword =
        Keep(CreateCredential(driver, kAnnSubject, "", com::Variant(), com::Variant(), 0), folder,
             "ann-plain.eid");
    // The administrator's preview goes in as base64 text with the flag 1, while Ann's images went
    // in as raw bytes with 0, so both input forms are covered.
    const Bytes preview = AdminPreview();
    const std::string previewText =
        mscapi::Base64EncodeToString(preview.data(), static_cast<DWORD>(preview.size()));
    shared_->admin = Keep(CreateCredential(driver, kAdminSubject, kAdminPassword, com::Variant(),
                                           TextString(previewText), 1),
                          folder, "admin.eid");
    // Counter-signing changes the user's file in place, so it is done on a copy and Ann's own
    // credential stays without a counter-signature.
    shared_->annCounterSigned = folder / "ann-countersigned.eid";
    fs::copy_file(shared_->ann, shared_->annCounterSigned);
    ASSERT_EQ(CounterSign(driver, shared_->annCounterSigned, shared_->admin, kAdminPassword), 0);
}

void CredentialControlTest::TearDownTestSuite() {
    // Null when the suite's setup never created it. The folder and the root are then released in
    // the reverse of the order they were made.
    if (shared_ == nullptr) return;
    shared_->folder.reset();
    shared_->root.reset();
    shared_.reset();
}

// These accessors dereference shared_ unchecked; they rely on SetUp having asserted that it is
// set.
const CredentialControlTest::Shared& CredentialControlTest::Made() { return *shared_; }
fs::path CredentialControlTest::Ann() { return shared_->ann; }
fs::path CredentialControlTest::AnnWithoutPassword() { return shared_->annWithoutPassword; }
fs::path CredentialControlTest::Admin() { return shared_->admin; }
fs::path CredentialControlTest::AnnCounterSigned() { return shared_->annCounterSigned; }

void CredentialControlTest::SetUp() {
    ScriptedTest::SetUp();
    ASSERT_NE(shared_, nullptr);
    folder_ = std::make_unique<qvt::test::TempDir>("vqcreds-test");
    control_ = NewControl();
    driver_.AttachDispatch(control_.get(), false);
}

void CredentialControlTest::TearDown() {
    // The reverse of SetUp: the driver lets go of the control before the reference in control_ is
    // dropped, and the folder goes after both.
    driver_.ReleaseDispatch();
    control_.Reset();
    folder_.reset();
    ScriptedTest::TearDown();
}

fs::path CredentialControlTest::Copy(const fs::path& file, const std::string& name) {
    const fs::path copy = Folder() / name;
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    return copy;
}

// Static and given its driver, so that SetUpTestSuite can call it before a fixture object exists.
// Returns the path of the file made, or an empty string on failure.
std::string CredentialControlTest::CreateCredential(com::DispatchDriver& control,
                                                    const std::string& subject,
                                                    const std::string& password,
                                                    const VARIANT& handwritten,
                                                    const VARIANT& preview, int base64) {
    com::Variant result;
    EXPECT_EQ(control.InvokeMethod(dispid::CreateCredential, &result, subject, "uid-1", password,
                                   handwritten, preview, base64),
              S_OK);
    EXPECT_EQ(result.vt, VT_BSTR);
    return com::BstrToUtf8(result.bstrVal);
}

LONG CredentialControlTest::GetCredentialType(const fs::path& file) {
    com::Variant result;
    EXPECT_EQ(driver_.InvokeMethod(dispid::GetCredentialType, &result, file.string()), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    return result.lVal;
}

LONG CredentialControlTest::GetElement(LONG id, const fs::path& file, const std::string& password,
                                       Bytes* bytes) {
    com::Variant result;
    BSTR data = nullptr;
    // No real length is -1, so a size the control failed to write cannot match the byte count
    // below.
    int size = -1;
    EXPECT_EQ(driver_.InvokeMethod(dispid::GetElement, &result, static_cast<int>(id), file.string(),
                                   password, &data, &size),
              S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    // On success the BSTR's byte length and the reported size must agree. On failure the control
    // must hand out no string, and *bytes keeps what it held.
    if (result.lVal == 0) {
        const std::string raw = com::BstrBytes(data);
        bytes->assign(raw.begin(), raw.end());
        EXPECT_EQ(size, static_cast<int>(raw.size()));
    } else {
        EXPECT_EQ(data, nullptr);
    }
    // The caller owns the string handed out; SysFreeString accepts null, so one call serves both
    // outcomes.
    SysFreeString(data);
    return result.lVal;
}

bool CredentialControlTest::VerifyCredential(const fs::path& file, const std::string& password) {
    com::Variant result;
    EXPECT_EQ(driver_.InvokeMethod(dispid::VerifyCredential, &result, file.string(), password),
              S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE.
    return result.boolVal != VARIANT_FALSE;
}

LONG CredentialControlTest::ImportCredential(const fs::path& file, const std::string& password,
                                             const fs::path& destination) {
    com::Variant result;
    EXPECT_EQ(driver_.InvokeMethod(dispid::ImportCredential, &result, file.string(), password,
                                   destination.string()),
              S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    return result.lVal;
}

std::string CredentialControlTest::CreatePublicCredential(const fs::path& file,
                                                          const std::string& password) {
    com::Variant result;
    EXPECT_EQ(
        driver_.InvokeMethod(dispid::CreatePublicCredential, &result, file.string(), password),
        S_OK);
    EXPECT_EQ(result.vt, VT_BSTR);
    return com::BstrToUtf8(result.bstrVal);
}

LONG CredentialControlTest::CounterSign(com::DispatchDriver& control, const fs::path& user,
                                        const fs::path& admin, const std::string& password) {
    com::Variant result;
    EXPECT_EQ(
        control.InvokeMethod(dispid::CounterSign, &result, user.string(), admin.string(), password),
        S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    return result.lVal;
}

// Reads the status of the test's own control, so it tells nothing about calls made through another
// driver.
std::string CredentialControlTest::Status() {
    com::Variant result;
    EXPECT_EQ(driver_.InvokeMethod(dispid::GetStatus, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BSTR);
    return com::BstrToUtf8(result.bstrVal);
}

qvt::test::ToolResult CredentialControlTest::Openssl(std::vector<std::string> arguments,
                                                     bool mustSucceed) {
    // Running in the test's folder lets the tests pass bare file names such as "content.bin".
    const auto options = qvt::test::ToolOptions().In(Folder());
    return mustSucceed ? qvt::test::OpensslExpectingSuccess(std::move(arguments), options)
                       : qvt::test::Openssl(std::move(arguments), options);
}

}  // namespace qvt::vqcreds::test
