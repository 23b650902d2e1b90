// The token encryption and decryption providers beside the CryptoAPI ones: a fresh system
// root with the CryptoAPI catalogue, the four servers registered, the software token
// registered on slot 2 and opened by the test (so that credentials the test puts on it are
// the ones the providers see: the process has one copy of the module), and the recipients
// of EnvelopeFixture.h as credentials on the token. The credentials a test puts on the token
// are destroyed when it ends: the token keeps temporary credentials for the process's life,
// and the next test of the program starts from an empty token.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "EnvelopeFixture.h"
#include "softtoken/cryptoki.h"
#include "testing/TokenTestSupport.h"
#include "token/PKCS11DriverList.h"

namespace workbench::test {

inline constexpr char kCredentialPassword[] = "recipient password";

class TokenEnvelopeTest : public EnvelopeTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The vendor registered for the software token's slot (its module, its name and slot).
    virtual qvt::test::Vendor TokenVendor() const { return qvt::test::SoftTokenVendor(); }

    // Puts the recipient's key and certificate on the token as an own credential whose
    // password the token remembers.
    void HoldOnToken(const Recipient& recipient);
    // Puts the recipient's certificate on the token as a public credential (a recipient the
    // user encrypts for).
    void KnowOnToken(const Recipient& recipient);

    // The content key of one RecipientInfo (its DER: SEQUENCE { version, rid, algorithm,
    // encryptedKey }), unwrapped by openssl with the recipient's key.
    Bytes UnwrapContentKey(const Bytes& recipientInfo, const Recipient& recipient);

    // The token's CSPINFO.
    CSPINFO TokenCsp() { return CSPINFO{tokenName_.data(), static_cast<LONG>(kSoftTokenSlot)}; }

    qvt::com::ComPtr<IVqEncrypt> kqEncrypt_;
    qvt::com::ComPtr<IVqDecrypt> kqDecrypt_;

private:
    void Import(const fs::path& file, CK_CERTIFICATE_TYPE kind);

    std::string tokenName_ = kSoftTokenProviderName;
    std::unique_ptr<qvt::token::CPKCS11DriverList> list_;
    std::unique_ptr<qvt::token::CPKCS11Driver> driver_;
    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
    std::vector<CK_OBJECT_HANDLE> imported_;
};

}  // namespace workbench::test
