/*
 * Builds and takes down the surroundings of a token server test, and supplies helpers for test
 * data, file size limits and checks with openssl. SetUp registers the token's vendor and both
 * servers under a fresh root. The driver is fetched only when a test first imports a credential,
 * and is then reused. Created objects and credential handles are collected along the way, so that
 * TearDown can release them before the driver and root they depend on.
 */
#include "TokenServerFixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>

#include "com/runtime.h"
#include "softtoken/cryptoki.h"
#include "testing/Registry.h"
#include "testing/TokenTestSupport.h"

namespace kqtest {

// The root must exist before the registrations, which are meant to land in it.
void TokenServerTest::SetUp() {
    ScriptedTest::SetUp();
    root_.emplace();
    qvt::test::RegisterVendors({qvt::test::SoftTokenVendor()});
    ASSERT_EQ(qvt::test::RegisterServer(KQSIGN_SERVER), S_OK);
    ASSERT_EQ(qvt::test::RegisterServer(KQVERF_SERVER), S_OK);
}

// Undoes the set-up in reverse. Server objects go first, the credentials are destroyed while the
// driver is still there to do it, and the root goes after everything that was registered or loaded
// under it.
void TokenServerTest::TearDown() {
    objects_.clear();
    if (driver_ != nullptr) qvt::test::DestroyOnSoftToken(*driver_, credentials_);
    credentials_.clear();
    driver_.reset();
    list_.reset();
    root_.reset();
    ScriptedTest::TearDown();
}

softtoken::test::TestCredential TokenServerTest::AddOwnCredential(const std::string& name) {
    auto credential = softtoken::test::MakeTestCredential(Folder(), kPassword, name);
    ImportOwnCredential(credential.file);
    return credential;
}

void TokenServerTest::ImportOwnCredential(const std::filesystem::path& file) {
    if (driver_ == nullptr) {
        list_ = std::make_unique<qvt::token::CPKCS11DriverList>();
        EXPECT_EQ(
            list_->GetPKCS11DriverFromSlotName(kSoftTokenProviderName, kSoftTokenSlot, driver_),
            CKR_OK);
    }
    // The failure is already recorded above; returning keeps the calls below from using a null
    // driver.
    if (driver_ == nullptr) return;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    EXPECT_EQ(
        driver_->C_OpenSession(kSoftTokenSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &session),
        CKR_OK);
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    EXPECT_EQ(qvt::test::ImportTemporary(*driver_, session, file, kPassword, CKC_QVT_OWN_CREDENTIAL,
                                         &handle),
              CKR_OK);
    // Only a handle that was really filled in is remembered, so TearDown does not try to destroy
    // an object that was never created.
    if (handle != CK_INVALID_HANDLE) credentials_.push_back(handle);
    driver_->C_CloseSession(session);
}

qvt::com::ComPtr<IVqSign> TokenServerTest::CreateSigner() {
    qvt::com::ComPtr<IVqSign> signer;
    EXPECT_EQ(CoCreateInstance(CLSID_KQSign, nullptr, CLSCTX_INPROC_SERVER, IID_IVqSign,
                               signer.OutVoid()),
              S_OK);
    // Held until TearDown even if the test drops its own pointer earlier.
    objects_.emplace_back(signer.get());
    return signer;
}

qvt::com::ComPtr<IVqVerify> TokenServerTest::CreateVerifier() {
    qvt::com::ComPtr<IVqVerify> verifier;
    EXPECT_EQ(CoCreateInstance(CLSID_KQVerify, nullptr, CLSCTX_INPROC_SERVER, IID_IVqVerify,
                               verifier.OutVoid()),
              S_OK);
    objects_.emplace_back(verifier.get());
    return verifier;
}

std::filesystem::path TokenServerTest::Put(const std::string& name, const Bytes& bytes) const {
    const auto path = Folder() / name;
    qvt::test::WriteFile(path, bytes);
    return path;
}

// The start value is fixed, so equal sizes give equal bytes and a shorter pattern is the beginning
// of a longer one. The top byte of the state is used because the low byte of such a generator
// repeats every 256 steps.
Bytes Pattern(size_t size) {
    Bytes bytes(size);
    uint32_t state = 0x9E3779B9u;
    for (BYTE& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<BYTE>(state >> 24);
    }
    return bytes;
}

std::vector<std::string> Entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order; sorting lets tests compare with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// The signal is ignored before the limit drops and restored after the limit is back, so no write
// meets the low limit with the default action in force. Both settings are process-wide and affect
// other threads during the call.
HRESULT WithFileSizeLimit(size_t bytes, const std::function<HRESULT()>& call) {
    struct sigaction ignore {};
    struct sigaction old {};
    ignore.sa_handler = SIG_IGN;
    EXPECT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
    rlimit limit{};
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit saved = limit;
    // Only the soft limit changes. Lowering the hard one could not be undone without privilege.
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const HRESULT hr = call();
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    ::sigaction(SIGXFSZ, &old, nullptr);
    return hr;
}

qvt::test::ToolResult OpensslVerify(const std::filesystem::path& signature,
                                    const std::optional<std::filesystem::path>& content,
                                    const std::optional<std::filesystem::path>& certificate) {
    std::vector<std::string> arguments{"cms", "-verify",          "-inform",   "DER",
                                       "-in", signature.string(), "-noverify", "-binary"};
    if (content) {
        arguments.insert(arguments.end(), {"-content", content->string()});
    }
    // Supplies the signer's certificate for a signature that carries none.
    if (certificate) {
        arguments.insert(arguments.end(), {"-certfile", certificate->string()});
    }
    return qvt::test::Openssl(arguments);
}

}  // namespace kqtest
