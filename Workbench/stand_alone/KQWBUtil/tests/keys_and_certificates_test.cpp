// GenKey of KQWBUtil: the openssl command checks the key pairs it makes (PKCS #1, public
// exponent 17); the same seed twice gives two different pairs; bad arguments are refused.
// And the texts it gives of a certificate the openssl command made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UtilityFixture.h"
#include "testing/Files.h"
#include "testing/Tool.h"

namespace {

using Bytes = std::vector<unsigned char>;

class KQWBUtilKeysAndCertificatesTest : public kqwbutil::test::UtilityTest {
protected:
    // Copies the key pair into the vectors and frees the component's blobs. A vector is assigned
    // only when the component returned data, so after a refused call it keeps what the caller had
    // in it. A null seed stays null through the cast.
    HRESULT GenKey(const char* seed, LONG bits, Bytes* publicKey, Bytes* privateKey) {
        ZUL_DATA_BLOB publicBlob{};
        ZUL_DATA_BLOB privateBlob{};
        const HRESULT hr =
            util_->GenKey(&publicBlob, &privateBlob, reinterpret_cast<LPCWSTR>(seed), bits);
        if (publicBlob.pbData != nullptr) {
            publicKey->assign(publicBlob.pbData, publicBlob.pbData + publicBlob.cbData);
        }
        if (privateBlob.pbData != nullptr) {
            privateKey->assign(privateBlob.pbData, privateBlob.pbData + privateBlob.cbData);
        }
        // The free calls run on every path, refused calls included, where the blobs may still be
        // at zero.
        util_->VqWBUtilFree(eZULDataBlob, reinterpret_cast<LPSTR>(&publicBlob));
        util_->VqWBUtilFree(eZULDataBlob, reinterpret_cast<LPSTR>(&privateBlob));
        return hr;
    }

    qvt::test::TempDir files_{"kqwbutil-keys"};
};

TEST_F(KQWBUtilKeysAndCertificatesTest, KeyPairPassesOpensslChecksWithExponent17) {
    Bytes publicKey;
    Bytes privateKey;
    ASSERT_EQ(GenKey("seed text", 1024, &publicKey, &privateKey), S_OK);
    const auto privatePath = files_.Path() / "private.der";
    const auto publicPath = files_.Path() / "public.der";
    qvt::test::WriteFile(privatePath, privateKey);
    qvt::test::WriteFile(publicPath, publicKey);

    // The -check option tests that the parts of the private key fit together, which a mere parse
    // would not show, and -text prints the exponent and size looked for below.
    const auto checked = qvt::test::Openssl(
        {"rsa", "-inform", "DER", "-in", privatePath.string(), "-check", "-noout", "-text"});
    ASSERT_EQ(checked.exitCode, 0) << checked.errors;
    EXPECT_NE(checked.output.find("RSA key ok"), std::string::npos) << checked.output;
    EXPECT_NE(checked.output.find("publicExponent: 17 (0x11)"), std::string::npos);
    EXPECT_NE(checked.output.find("Private-Key: (1024 bit"), std::string::npos);

    // The public key is the private key's (n, e) as RSAPublicKey.
    const auto fromPrivate =
        qvt::test::Openssl({"rsa", "-inform", "DER", "-in", privatePath.string(),
                            "-RSAPublicKey_out", "-outform", "DER"});
    const auto fromPublic =
        qvt::test::Openssl({"rsa", "-RSAPublicKey_in", "-inform", "DER", "-in", publicPath.string(),
                            "-RSAPublicKey_out", "-outform", "DER"});
    ASSERT_EQ(fromPublic.exitCode, 0) << fromPublic.errors;
    // Both commands write the public key as DER RSAPublicKey to their output, one from the private
    // key and one from the public key, so equal bytes mean the same modulus and exponent. The
    // strings may hold zero bytes, which std::string compares by length.
    EXPECT_EQ(fromPrivate.output, fromPublic.output);
    // openssl read the public key and encoded it anew. Getting the same bytes back shows that
    // GenKey's encoding was already the one openssl writes, with nothing before or after it.
    EXPECT_EQ(fromPublic.output, std::string(publicKey.begin(), publicKey.end()));
}

TEST_F(KQWBUtilKeysAndCertificatesTest, SameSeedGivesDifferentPairs) {
    Bytes firstPublic, firstPrivate, secondPublic, secondPrivate;
    // 512 bits are accepted here, while the next test shows that 511 are refused.
    ASSERT_EQ(GenKey("seed", 512, &firstPublic, &firstPrivate), S_OK);
    ASSERT_EQ(GenKey("seed", 512, &secondPublic, &secondPrivate), S_OK);
    EXPECT_NE(firstPublic, secondPublic);
    EXPECT_NE(firstPrivate, secondPrivate);
}

TEST_F(KQWBUtilKeysAndCertificatesTest, RefusesMissingSeedAndShortKeys) {
    Bytes publicKey, privateKey;
    EXPECT_EQ(GenKey(nullptr, 1024, &publicKey, &privateKey), static_cast<HRESULT>(0x83ff0401));
    EXPECT_EQ(GenKey("seed", 511, &publicKey, &privateKey), static_cast<HRESULT>(0x83ff0401));
    // Both vectors went through two refused calls. As the helper assigns only data that was
    // returned, empty vectors show that neither call gave any.
    EXPECT_TRUE(publicKey.empty());
    EXPECT_TRUE(privateKey.empty());
}

TEST_F(KQWBUtilKeysAndCertificatesTest, CertificateTextsNameTheSubject) {
    const auto pem = files_.Path() / "user.crt";
    const auto der = files_.Path() / "user.der";
    const auto key = files_.Path() / "user.key";
    // The order matters: the first command makes a self-signed certificate with a new P-256 key,
    // and the second turns its PEM file into the DER the utility is given. The key is not RSA, so
    // the texts do not depend on the kind of key GenKey makes.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                   "ec_paramgen_curve:P-256", "-nodes", "-keyout", key.string(),
                                   "-out", pem.string(), "-subj", "/CN=Ada Lovelace/O=Analytical",
                                   "-days", "2"},
          {"x509", "-in", pem.string(), "-outform", "DER", "-out", der.string()}}) {
        const auto made = qvt::test::Openssl(arguments);
        ASSERT_EQ(made.exitCode, 0) << made.errors;
    }
    Bytes certificate = qvt::test::ReadFile(der);
    ZUL_DATA_BLOB blob{static_cast<DWORD>(certificate.size()), certificate.data()};
    LPSTR name = nullptr;
    ASSERT_EQ(util_->GetCertSubjName(&blob, &name), S_OK);
    EXPECT_NE(std::string(name).find("Ada Lovelace"), std::string::npos) << name;
    // For a text the free method gets the pointer itself, not the address of a struct as with
    // blobs, and the tag eASNEncodedCert.
    EXPECT_EQ(util_->VqWBUtilFree(eASNEncodedCert, name), S_OK);
    LPSTR description = nullptr;
    ASSERT_EQ(util_->GetCertDispString(&blob, &description), S_OK);
    EXPECT_NE(std::string(description).find("Analytical"), std::string::npos) << description;
    EXPECT_EQ(util_->VqWBUtilFree(eASNEncodedCert, description), S_OK);

    Bytes garbage{0x30, 0x03, 0x02, 0x01, 0x01};
    ZUL_DATA_BLOB bad{static_cast<DWORD>(garbage.size()), garbage.data()};
    LPSTR none = nullptr;
    // Bytes that are there but are no certificate give 0x83ff0408, whereas a missing certificate
    // or output pointer gives 0x83ff0401.
    EXPECT_EQ(util_->GetCertSubjName(&bad, &none), static_cast<HRESULT>(0x83ff0408));
    EXPECT_EQ(util_->GetCertDispString(&bad, &none), static_cast<HRESULT>(0x83ff0408));
    EXPECT_EQ(util_->GetCertSubjName(nullptr, &none), static_cast<HRESULT>(0x83ff0401));
    EXPECT_EQ(util_->GetCertDispString(&blob, nullptr), static_cast<HRESULT>(0x83ff0401));
    // The three refused calls that were given this pointer left it null, so there is nothing to
    // free.
    EXPECT_EQ(none, nullptr);
}

}  // namespace
