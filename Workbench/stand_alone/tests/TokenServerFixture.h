// What the tests of the token signing and verification servers share: a fresh system root
// with the servers registered and the software token listed in the provider registry, own
// credentials created on the token with their password remembered (so no prompt appears),
// the servers' objects created through the component runtime, and the openssl command as
// the peer that checks what they make and makes what they read.
//
// The token keeps its credentials for the life of the process, so each test runs in a
// process of its own (as CTest runs them).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestCredentials.h"
#include "com/com_ptr.h"
#include "softtoken/cryptoki.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "token/PKCS11DriverList.h"
#include "ui/testing/scripted_test.h"
#include "workbench/IVqSign.h"
#include "workbench/IVqVerify.h"

namespace kqtest {

using Bytes = std::vector<BYTE>;

inline constexpr char kPassword[] = "secret";
inline constexpr char kSha1[] = "1.3.14.3.2.26";
inline constexpr char kMd5[] = "1.2.840.113549.2.5";
inline constexpr char kData[] = "1.2.840.113549.1.7.1";
// A content type of the system's own, which makes the token signer sign attributes.
inline constexpr char kOwnContentType[] = "1.3.6.1.4.1.32473.0.1";

class TokenServerTest : public qvt::ui::testing::ScriptedTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // An own credential (key, certificate, PKCS #12 file made by openssl) created on the
    // software token with its password remembered.
    softtoken::test::TestCredential AddOwnCredential(const std::string& name = "own");
    // Creates an own credential from a PKCS #12 file protected by kPassword, the same way.
    void ImportOwnCredential(const std::filesystem::path& file);

    qvt::com::ComPtr<IVqSign> CreateSigner();
    qvt::com::ComPtr<IVqVerify> CreateVerifier();

    std::filesystem::path Folder() const { return files_.Path(); }
    // Writes bytes to a file of the test's folder and answers its path.
    std::filesystem::path Put(const std::string& name, const Bytes& bytes) const;

    std::optional<qvt::test::ComSystemRoot> root_;
    qvt::test::TempDir files_{"token-servers"};

private:
    std::unique_ptr<qvt::token::CPKCS11DriverList> list_;
    std::unique_ptr<qvt::token::CPKCS11Driver> driver_;
    std::vector<qvt::com::ComPtr<IUnknown>> objects_;
    std::vector<CK_OBJECT_HANDLE> credentials_;  // what AddOwnCredential put on the token
};

// A blob over the bytes (which stay the caller's).
inline ZUL_DATA_BLOB BlobOf(Bytes& bytes) {
    return ZUL_DATA_BLOB{static_cast<DWORD>(bytes.size()), bytes.data()};
}
inline Bytes BytesOf(const ZUL_DATA_BLOB& blob) {
    return blob.pbData == nullptr ? Bytes{} : Bytes(blob.pbData, blob.pbData + blob.cbData);
}

// Content of `size` bytes that differ from piece to piece of a large content.
Bytes Pattern(size_t size);

// The names in a folder, sorted.
std::vector<std::string> Entries(const std::filesystem::path& folder);

// `call` made with the process's file size limit at `bytes` (and SIGXFSZ ignored, so that a
// write past it fails with EFBIG instead of ending the process).
HRESULT WithFileSizeLimit(size_t bytes, const std::function<HRESULT()>& call);

// `openssl cms -verify` of a DER signature (the certificates not checked for trust), with the
// detached content's file when given: the tool's result, its output the content.
qvt::test::ToolResult OpensslVerify(const std::filesystem::path& signature,
                                    const std::optional<std::filesystem::path>& content = {},
                                    const std::optional<std::filesystem::path>& certificate = {});

}  // namespace kqtest
