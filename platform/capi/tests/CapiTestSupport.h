// What the CryptoAPI tests share: a fresh system root with the providers registered, and
// owners that release handles at the end of a test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capi/wincrypt.h"
#include "testing/Bytes.h"
#include "testing/SystemRoot.h"
#include "testing/Tool.h"

namespace qvt::capi::test {

using qvt::test::Bytes;

// Releases a handle when it goes.
template <BOOL (*Release)(ULONG_PTR)>
class ScopedHandle {
public:
    ScopedHandle() = default;
    explicit ScopedHandle(ULONG_PTR handle) : handle_(handle) {}
    ~ScopedHandle() {
        if (handle_ != 0) Release(handle_);
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

    ULONG_PTR* Out() { return &handle_; }
    ULONG_PTR Get() const { return handle_; }
    operator ULONG_PTR() const { return handle_; }

private:
    ULONG_PTR handle_ = 0;
};

inline BOOL ReleaseProvider(HCRYPTPROV provider) { return CryptReleaseContext(provider, 0); }
using ScopedProvider = ScopedHandle<ReleaseProvider>;
using ScopedKey = ScopedHandle<CryptDestroyKey>;

// A key's blob of a type (empty, with a test failure, when it cannot be exported).
inline Bytes ExportBlob(HCRYPTKEY key, DWORD type, HCRYPTKEY exchange = 0, DWORD flags = 0) {
    DWORD size = 0;
    if (!CryptExportKey(key, exchange, type, flags, nullptr, &size)) {
        ADD_FAILURE() << "CryptExportKey size: " << std::hex << GetLastError();
        return {};
    }
    Bytes blob(size);
    if (!CryptExportKey(key, exchange, type, flags, blob.data(), &size)) {
        ADD_FAILURE() << "CryptExportKey: " << std::hex << GetLastError();
        return {};
    }
    blob.resize(size);
    return blob;
}

// A PLAINTEXTKEYBLOB of a session key.
inline Bytes PlainTextKeyBlob(ALG_ID algorithm, const Bytes& key) {
    Bytes blob = {PLAINTEXTKEYBLOB, CUR_BLOB_VERSION, 0, 0};
    for (int shift = 0; shift < 32; shift += 8) blob.push_back(BYTE(algorithm >> shift));
    for (int shift = 0; shift < 32; shift += 8) blob.push_back(BYTE(key.size() >> shift));
    blob.insert(blob.end(), key.begin(), key.end());
    return blob;
}

// A test in its own system root, with the providers in its registry.
class CapiTest : public qvt::test::SystemRootTest {
protected:
    void SetUp() override { ASSERT_EQ(DllRegisterServer(), S_OK); }

    // A verification context of a provider (by name, or the default of the type).
    HCRYPTPROV Verify(const char* provider = MS_ENHANCED_PROV, DWORD type = PROV_RSA_FULL) {
        HCRYPTPROV handle = 0;
        EXPECT_TRUE(CryptAcquireContext(&handle, nullptr, provider, type, CRYPT_VERIFYCONTEXT))
            << std::hex << GetLastError();
        return handle;
    }
};

// Runs the openssl command with the arguments, failing the test when it fails; its output.
inline std::string RunOpenssl(const std::vector<std::string>& arguments) {
    const auto result = qvt::test::Openssl(arguments);
    EXPECT_EQ(result.exitCode, 0) << qvt::test::Describe(arguments, result);
    return result.output;
}

// Bytes as one lower-case hex text ("0a1b..."), as openssl prints and takes them.
inline std::string HexText(const Bytes& bytes) {
    std::string text = qvt::test::ToHex(bytes);
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "0x80090016" for failure messages.
inline std::string Code(DWORD code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

}  // namespace qvt::capi::test
