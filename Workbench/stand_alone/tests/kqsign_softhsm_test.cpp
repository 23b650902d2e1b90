// The token signing provider on a registered token other than the software token: SoftHSM2,
// holding a certificate and its RSA key paired by CKA_ID as PKCS #11 applications keep them.
// The signature (SHA-1 with RSA, PKCS #1 v1.5, made as CKM_RSA_PKCS over the DigestInfo)
// verifies with openssl; signed attributes, which only the software token makes, are refused.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TokenServerFixture.h"
#include "testing/Bytes.h"
#include "testing/TokenTestSupport.h"

namespace kqtest {
namespace {

// SetUp registers these two names for the slot and puts kProvider into key_.cspName as well, so
// the key info names the provider by the string it was registered under.
constexpr char kVendor[] = "Signing Test Vendor";
constexpr char kProvider[] = "SoftHSM2 Signing Token";
// C_Login gets the PIN's length as the literal 4, so a PIN of another length needs that argument
// changed with it.
constexpr char kUserPin[] = "1234";

// Gives one number of the key as unsigned big-endian octets without leading zeros, the form PKCS
// #11 uses for big integers. OpenSSL allocates the BIGNUM because n starts null, and it is freed
// here. A parameter the key does not have gives an empty result.
Bytes KeyNumber(EVP_PKEY* key, const char* name) {
    BIGNUM* n = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &n) != 1) return {};
    Bytes out(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    BN_free(n);
    return out;
}

// Puts the credential's certificate and key on the SoftHSM2 token, paired by CKA_ID. The key
// is a public object: the providers never log in to a token.
void StoreOnSoftHsm(const softtoken::test::TestCredential& credential, CK_SLOT_ID slot) {
    void* library = dlopen(SOFTHSM_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    // C_GetFunctionList is the one symbol looked up by name; the other PKCS #11 calls go through
    // the table it fills.
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
    CK_FUNCTION_LIST* p11 = nullptr;
    ASSERT_EQ(getList(&p11), CKR_OK);
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    // A read-only session cannot create token objects, hence CKF_RW_SESSION.
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    ASSERT_EQ(
        p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
        CKR_OK);
    ASSERT_EQ(p11->C_Login(session, CKU_USER,
                           reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kUserPin)), 4),
              CKR_OK);

    FILE* in = std::fopen(credential.key.c_str(), "r");
    ASSERT_NE(in, nullptr);
    EVP_PKEY* key = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    ASSERT_NE(key, nullptr);
    // The numbers are copied out so that the EVP_PKEY can be freed before the object is made. p, q
    // and qinv must keep their order: the coefficient is the inverse of q modulo p, so exchanging
    // the primes alone would give a key whose parts do not fit together.
    Bytes n = KeyNumber(key, OSSL_PKEY_PARAM_RSA_N);
    Bytes e = KeyNumber(key, OSSL_PKEY_PARAM_RSA_E);
    Bytes d = KeyNumber(key, OSSL_PKEY_PARAM_RSA_D);
    Bytes p = KeyNumber(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
    Bytes q = KeyNumber(key, OSSL_PKEY_PARAM_RSA_FACTOR2);
    Bytes dp = KeyNumber(key, OSSL_PKEY_PARAM_RSA_EXPONENT1);
    Bytes dq = KeyNumber(key, OSSL_PKEY_PARAM_RSA_EXPONENT2);
    Bytes qinv = KeyNumber(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    EVP_PKEY_free(key);

    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    // Both objects carry this CKA_ID, and it is what pairs them. A different value in one of the
    // two templates would leave the certificate without its key.
    BYTE id[] = {0x4b, 0x51};
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_KEY_TYPE keyType = CKK_RSA;
    // The template holds pointers, so the variables and vectors behind it must live until
    // C_CreateObject returns. CKA_TOKEN makes the object outlast the session; as a session object
    // it would be gone after C_CloseSession.
    CK_ATTRIBUTE keyAttributes[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                                    {CKA_KEY_TYPE, &keyType, sizeof keyType},
                                    {CKA_TOKEN, &yes, sizeof yes},
                                    {CKA_PRIVATE, &no, sizeof no},
                                    {CKA_SIGN, &yes, sizeof yes},
                                    {CKA_ID, id, sizeof id},
                                    {CKA_MODULUS, n.data(), n.size()},
                                    {CKA_PUBLIC_EXPONENT, e.data(), e.size()},
                                    {CKA_PRIVATE_EXPONENT, d.data(), d.size()},
                                    {CKA_PRIME_1, p.data(), p.size()},
                                    {CKA_PRIME_2, q.data(), q.size()},
                                    {CKA_EXPONENT_1, dp.data(), dp.size()},
                                    {CKA_EXPONENT_2, dq.data(), dq.size()},
                                    {CKA_COEFFICIENT, qinv.data(), qinv.size()}};
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    EXPECT_EQ(p11->C_CreateObject(session, keyAttributes, std::size(keyAttributes), &object),
              CKR_OK);

    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE certificateType = CKC_X_509;
    // A copy, because an attribute takes a pointer to non-const data and the credential is const.
    Bytes der = credential.certificateDer;
    // d2i_X509 moves the pointer it is given past what it parsed, so it gets a separate one.
    const unsigned char* read = der.data();
    X509* x509 = d2i_X509(nullptr, &read, static_cast<long>(der.size()));
    ASSERT_NE(x509, nullptr);
    // With a null pointer i2d_X509_NAME allocates the buffer itself, which OPENSSL_free must
    // release. PKCS #11 wants the subject of an X.509 certificate object as DER.
    unsigned char* subjectDer = nullptr;
    const int subjectLength = i2d_X509_NAME(X509_get_subject_name(x509), &subjectDer);
    Bytes subject(subjectDer, subjectDer + subjectLength);
    OPENSSL_free(subjectDer);
    X509_free(x509);
    CK_ATTRIBUTE certificateAttributes[] = {
        {CKA_CLASS, &certificateClass, sizeof certificateClass},
        {CKA_CERTIFICATE_TYPE, &certificateType, sizeof certificateType},
        {CKA_TOKEN, &yes, sizeof yes},
        {CKA_ID, id, sizeof id},
        {CKA_SUBJECT, subject.data(), subject.size()},
        {CKA_VALUE, der.data(), der.size()}};
    EXPECT_EQ(p11->C_CreateObject(session, certificateAttributes, std::size(certificateAttributes),
                                  &object),
              CKR_OK);
    p11->C_Logout(session);
    p11->C_CloseSession(session);
    // C_Initialize sets the module up for the whole process. Without C_Finalize a later
    // C_Initialize in this process would answer CKR_CRYPTOKI_ALREADY_INITIALIZED.
    p11->C_Finalize(nullptr);
    dlclose(library);
}

class KQSignSoftHsmTest : public TokenServerTest {
protected:
    // The order matters: the token must exist before Slot() is asked, and the slot is needed to
    // store the credential, register the provider and fill key_. GoogleTest calls TearDown after a
    // skip too, where resetting the empty optional does nothing.
    void SetUp() override {
        if (!qvt::test::SoftHsmToken::Installed()) GTEST_SKIP() << "SoftHSM2 is not installed";
        TokenServerTest::SetUp();
        softHsm_.emplace();
        credential_ = softtoken::test::MakeTestCredential(Folder(), kPassword, "hsm");
        StoreOnSoftHsm(credential_, softHsm_->Slot());
        qvt::test::RegisterVendors({{kVendor, SOFTHSM_MODULE, {{kProvider, softHsm_->Slot()}}}});
        certificate_ = credential_.certificateDer;
        key_.cspName = const_cast<LPSTR>(kProvider);
        key_.cspType = static_cast<LONG>(softHsm_->Slot());
        // keyCert holds the address of the member blob, so the blob filled on the next line still
        // reaches the key. Both are members because the key is used after SetUp has returned.
        key_.keyCert = &certificateBlob_;
        certificateBlob_ = BlobOf(certificate_);
    }
    void TearDown() override {
        TokenServerTest::TearDown();
        softHsm_.reset();
    }

    // Makes an attached signature in memory and returns the result unchecked, so that one test can
    // expect success and the other a refusal. The octets are copied into signature before the
    // provider's buffer is given back.
    HRESULT Sign(const char* innerOid, Bytes& signature) {
        auto signer = CreateSigner();
        Bytes content = qvt::test::B("Signed on another token.\n");
        ZUL_DATA_BLOB in = BlobOf(content);
        ZUL_DATA_BLOB out{};
        SIGN_OPN_PARAMS params{&key_,         kSha1,   innerOid, FALSE,   FALSE,
                               ADD_USER_CERT, nullptr, &in,      nullptr, &out};
        const HRESULT hr = signer->Sign(&params);
        signature = BytesOf(out);
        signer->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out));
        return hr;
    }

    // Optional, so that no token is made before SetUp has found SoftHSM2 installed.
    std::optional<qvt::test::SoftHsmToken> softHsm_;
    softtoken::test::TestCredential credential_;
    Bytes certificate_;
    ZUL_DATA_BLOB certificateBlob_{};
    _KEYINFO key_{};
};

// key_ names the provider, the slot and the certificate but no key container, so the private key
// has to be found from the certificate on the token.
TEST_F(KQSignSoftHsmTest, SignsWithTheKeyBesideTheCertificate) {
    Bytes signature;
    ASSERT_EQ(Sign(kData, signature), S_OK);
    const auto verified = OpensslVerify(Put("hsm.p7s", signature));
    EXPECT_EQ(verified.exitCode, 0) << verified.errors;
    EXPECT_EQ(verified.output, "Signed on another token.\n");
}

// The same request as in the test above except for the content type: one other than id-data asks
// for signed attributes.
TEST_F(KQSignSoftHsmTest, RefusesSignedAttributes) {
    Bytes signature;
    EXPECT_EQ(Sign(kOwnContentType, signature), static_cast<HRESULT>(0x8004b007));
    EXPECT_TRUE(signature.empty());
}

}  // namespace
}  // namespace kqtest
