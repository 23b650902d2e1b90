// The fixture of the conformance suite: one module under test, initialized, with a session
// open on its token (SoftHSM2's user logged in), and the small steps the tests share.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Pkcs11Module.h"

namespace softtoken::test {

using Bytes = std::vector<uint8_t>;

class ConformanceTest : public ::testing::TestWithParam<ModuleProfile> {
protected:
    void SetUp() override;
    void TearDown() override;

    CK_FUNCTION_LIST* F() const { return module_->Functions(); }
    // True when the token lists the mechanism with all the flags.
    bool Supports(CK_MECHANISM_TYPE mechanism, CK_FLAGS flags) const;
    // The handles a search finds.
    std::vector<CK_OBJECT_HANDLE> Find(std::vector<CK_ATTRIBUTE> attributes) const;
    // An attribute's bytes (length first, then the value); fails the test on an error.
    Bytes Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const;
    // Reads an output by a length query (a null buffer, answered with CKR_OK or
    // CKR_BUFFER_TOO_SMALL) and then a second call; `call` does one call.
    template <class Call>
    static CK_RV TwoStep(Call&& call, Bytes& out) {
        CK_ULONG length = 0;
        CK_RV rv = call(nullptr, &length);
        if (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL) {
            return rv;
        }
        out.assign(length, 0);
        rv = call(out.data(), &length);
        out.resize(rv == CKR_OK ? length : 0);
        return rv;
    }
    // Encrypts (or decrypts) `input` in one part, the length asked first; fails the test on
    // an error.
    Bytes OnePart(bool encrypting, CK_MECHANISM mechanism, CK_OBJECT_HANDLE key, Bytes input) const;
    // An RSA public key object (verify, encrypt, wrap) from its numbers.
    CK_OBJECT_HANDLE PublicKey(const Bytes& modulus, const Bytes& exponent) const;
    // A secret key object from its value.
    CK_OBJECT_HANDLE SecretKey(CK_KEY_TYPE type, const Bytes& value, bool sign = false) const;

    std::unique_ptr<ModuleEnvironment> environment_;
    std::unique_ptr<Pkcs11Module> module_;
    CK_SLOT_ID slot_ = 0;
    CK_SESSION_HANDLE session_ = 0;
};

std::string ProfileName(const ::testing::TestParamInfo<ModuleProfile>& info);

}  // namespace softtoken::test
