// What the CryptoAPI tests share: a fresh system root with the providers registered, and
// owners that release handles at the end of a test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capi/wincrypt.h"
#include "testing/Bytes.h"
#include "testing/SystemRoot.h"

namespace qvt::capi::test {

using qvt::test::Bytes;

// Releases a provider context when it goes.
class ScopedProvider {
public:
    ScopedProvider() = default;
    explicit ScopedProvider(HCRYPTPROV handle) : handle_(handle) {}
    ~ScopedProvider() {
        if (handle_ != 0) CryptReleaseContext(handle_, 0);
    }
    ScopedProvider(const ScopedProvider&) = delete;
    ScopedProvider& operator=(const ScopedProvider&) = delete;

    HCRYPTPROV* Out() { return &handle_; }
    HCRYPTPROV Get() const { return handle_; }
    operator HCRYPTPROV() const { return handle_; }

private:
    HCRYPTPROV handle_ = 0;
};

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

// "0x80090016" for failure messages.
inline std::string Code(DWORD code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

}  // namespace qvt::capi::test
