// The token encryption and decryption providers hand the token's password-based mechanisms
// their CK_PBE_PARAMS with its true size, both to derive the key and to run the cipher, and
// a wrong password decrypts nothing. The software token is reached through OpenSC's PKCS#11
// spy, whose log records each mechanism as the providers pass it. The spy keeps its state
// for the life of the process, so this test is a program of its own.
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "TokenEnvelopeFixture.h"
#include "testing/Files.h"

namespace workbench::test {
namespace {

// The two PKCS #12 schemes and the token's mechanisms for them, as the spy names them.
struct Scheme {
    const char* oid;
    const char* mechanism;
};
constexpr Scheme kSchemes[] = {{"1.2.840.113549.1.12.1.3", "CKM_PBE_SHA1_DES3_EDE_CBC"},
                               {"1.2.840.113549.1.12.1.6", "CKM_PBE_SHA1_RC2_40_CBC"}};

class PbeParameterTest : public TokenEnvelopeTest {
protected:
    qvt::test::Vendor TokenVendor() const override {
        return {qvt::token::kOwnVendor, PKCS11_SPY_MODULE, {{kSoftTokenProviderName, 2}}};
    }

    HRESULT Encrypt(const char* oid, const std::string& password, const Bytes& plain,
                    Bytes* ciphertext) {
        Bytes passwordBytes(password.begin(), password.end());
        Bytes in = plain;
        ZUL_DATA_BLOB passwordBlob{static_cast<DWORD>(passwordBytes.size()), passwordBytes.data()};
        ZUL_DATA_BLOB saltBlob{static_cast<DWORD>(salt_.size()), salt_.data()};
        ZUL_DATA_BLOB input{static_cast<DWORD>(in.size()), in.data()};
        ZUL_DATA_BLOB out{0, nullptr};
        SYMM_ENCR_OPN_PARAMS params{nullptr, nullptr, oid,    &passwordBlob, &saltBlob,
                                    2000,    nullptr, &input, nullptr,       &out};
        const HRESULT hr = kqEncrypt_->DoPasswordBasedEncryption(&params);
        ciphertext->assign(out.pbData, out.pbData + out.cbData);
        EXPECT_EQ(kqEncrypt_->VqEncrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out)), S_OK);
        return hr;
    }

    HRESULT Decrypt(const char* oid, const std::string& password, const Bytes& ciphertext,
                    Bytes* plain) {
        Bytes passwordBytes(password.begin(), password.end());
        Bytes in = ciphertext;
        ZUL_DATA_BLOB passwordBlob{static_cast<DWORD>(passwordBytes.size()), passwordBytes.data()};
        ZUL_DATA_BLOB saltBlob{static_cast<DWORD>(salt_.size()), salt_.data()};
        ZUL_DATA_BLOB input{static_cast<DWORD>(in.size()), in.data()};
        ZUL_DATA_BLOB out{0, nullptr};
        SYMM_DECR_OPN_PARAMS params{nullptr, oid,     nullptr, &passwordBlob, &saltBlob,
                                    2000,    nullptr, &input,  nullptr,       &out};
        const HRESULT hr = kqDecrypt_->DoPasswordBasedDecryption(&params);
        plain->assign(out.pbData, out.pbData + out.cbData);
        EXPECT_EQ(kqDecrypt_->VqDecrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out)), S_OK);
        return hr;
    }

    // Each mechanism of `mechanism`'s type that the spy saw passed to `function`: its
    // parameter length.
    std::vector<unsigned long> ParameterLengths(const std::string& function,
                                                const std::string& mechanism) const {
        std::ifstream in(log_);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        std::vector<unsigned long> lengths;
        const std::regex call(R"(\n\d+: )" + function + R"(\n)");
        for (auto at = std::sregex_iterator(text.begin(), text.end(), call);
             at != std::sregex_iterator(); ++at) {
            const size_t from = static_cast<size_t>(at->position() + at->length());
            const size_t next = text.find("\nReturned:", from);
            const std::string entry = text.substr(from, next - from);
            if (entry.find(mechanism) == std::string::npos) continue;
            std::smatch length;
            if (std::regex_search(
                    entry, length,
                    std::regex(R"(pParameter\[ulParameterLen\] [0-9a-fA-Fx]+ / (\d+))"))) {
                lengths.push_back(std::stoul(length[1]));
            }
        }
        return lengths;
    }

    Bytes salt_ = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

private:
    qvt::test::TempDir spyFolder_{"pkcs11-spy"};
    std::string log_ = (spyFolder_.Path() / "spy.log").string();
    qvt::test::ScopedEnv module_{"PKCS11SPY", SOFTTOKEN_MODULE};
    qvt::test::ScopedEnv output_{"PKCS11SPY_OUTPUT", log_};
};

TEST_F(PbeParameterTest, TheRecordGoesToTheTokenWithItsSize) {
    const std::string password = "credential password";
    const Bytes plain = Pattern(100);
    for (const Scheme& scheme : kSchemes) {
        SCOPED_TRACE(scheme.oid);
        Bytes ciphertext;
        ASSERT_EQ(Encrypt(scheme.oid, password, plain, &ciphertext), S_OK);
        Bytes back;
        ASSERT_EQ(Decrypt(scheme.oid, password, ciphertext, &back), S_OK);
        EXPECT_TRUE(back == plain);

        // A wrong password gives a key under which the padding does not check out: the
        // token's "encrypted data invalid", and no plaintext.
        EXPECT_EQ(Decrypt(scheme.oid, "another password", ciphertext, &back), kDecrBadData);
        EXPECT_TRUE(back.empty());
    }

    for (const Scheme& scheme : kSchemes) {
        SCOPED_TRACE(scheme.mechanism);
        for (const char* function : {"C_GenerateKey", "C_EncryptInit", "C_DecryptInit"}) {
            SCOPED_TRACE(function);
            const std::vector<unsigned long> lengths = ParameterLengths(function, scheme.mechanism);
            EXPECT_FALSE(lengths.empty());
            for (const unsigned long length : lengths) EXPECT_EQ(length, sizeof(CK_PBE_PARAMS));
        }
    }
}

}  // namespace
}  // namespace workbench::test
