// Certificates, stores and chain building of the kit against the openssl command's view.
#include <cstring>

#include "KitTest.h"

namespace qvt::vtk::test {
namespace {

struct Chain {
    KitTest* test = nullptr;
    std::vector<VTK_CERT> issuers;
};

int Record(void* user, VTK_CERT issuer) {
    static_cast<Chain*>(user)->issuers.push_back(issuer);
    return 0;
}

class ChainTest : public KitTest {
protected:
    // Builds the chain of `name`; the subjects from the certificate up.
    std::pair<int, std::vector<std::string>> Build(const std::string& name) {
        const VTK_VALIDATION validation = Vtk_ValidationNew(ctx_);
        EXPECT_NE(validation, 0u);
        const VTK_CERT certificate = Cert(name);
        Chain chain;
        const int result =
            Vtk_ValidationAddCertificateChain(ctx_, validation, certificate, 0, Record, &chain);
        std::vector<std::string> subjects = {Subject(certificate)};
        for (VTK_CERT issuer : chain.issuers) subjects.push_back(Subject(issuer));
        EXPECT_EQ(Vtk_ValidationDelete(validation), VTK_OK);
        return {result, subjects};
    }
};

class ChainOrder : public ChainTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ChainOrder, EqualsOpensslVerify) {
    Give(VTK_CERTS_TRUSTED, {"root"});
    Give(VTK_CERTS_INTERMEDIATE, {"intermediate", "stranger"});
    const auto [result, subjects] = Build(GetParam());
    EXPECT_EQ(result, VTK_OK);
    EXPECT_EQ(subjects,
              OpensslChain(pki_.Pem(GetParam()), pki_.Pem("root"), pki_.Pem("intermediate")));
}

INSTANTIATE_TEST_SUITE_P(Certificates, ChainOrder,
                         ::testing::Values("good", "revoked", "responder", "intermediate"));

TEST_F(ChainTest, MissingRootGivesTheUntrustedResult) {
    Give(VTK_CERTS_TRUSTED, {"stranger"});
    Give(VTK_CERTS_INTERMEDIATE, {"intermediate"});
    const auto [result, subjects] = Build("good");
    EXPECT_EQ(result, VTK_ERR_NO_TRUST);
    // The issuers that were found still reach the callback: the last one found ends it.
    EXPECT_EQ(subjects, (std::vector<std::string>{"CN = Kit Good", "CN = Kit Test Intermediate"}));
}

TEST_F(ChainTest, EndEntityCertificateNeverActsAsAuthority) {
    Give(VTK_CERTS_TRUSTED, {"root"});
    Give(VTK_CERTS_INTERMEDIATE, {"intermediate", "good"});
    int ignore = 0;
    EXPECT_EQ(Vtk_CtxtSetOption(ctx_, VTK_OPT_CHECK_BASIC_CONSTRAINTS, &ignore),
              VTK_ERR_BAD_OPTION);
    EXPECT_EQ(Build("underleaf").first, VTK_ERR_NO_TRUST);
    int check = 1;
    EXPECT_EQ(Vtk_CtxtSetOption(ctx_, VTK_OPT_CHECK_BASIC_CONSTRAINTS, &check), VTK_OK);
}

TEST_F(ChainTest, CallbackAnswerEndsTheBuilding) {
    Give(VTK_CERTS_TRUSTED, {"root"});
    Give(VTK_CERTS_INTERMEDIATE, {"intermediate"});
    const VTK_VALIDATION validation = Vtk_ValidationNew(ctx_);
    int calls = 0;
    auto refuse = [](void* user, VTK_CERT) {
        ++*static_cast<int*>(user);
        return 77;
    };
    EXPECT_EQ(Vtk_ValidationAddCertificateChain(ctx_, validation, Cert("good"), 0, refuse, &calls),
              77);
    EXPECT_EQ(calls, 1);
}

TEST_F(ChainTest, IssuerIsFoundAmongTheContextsCertificates) {
    Give(VTK_CERTS_TRUSTED, {"root", "stranger"});
    Give(VTK_CERTS_INTERMEDIATE, {"intermediate"});
    VTK_CERT issuer = 0;
    ASSERT_EQ(Vtk_CertGetIssuer(ctx_, Cert("good"), &issuer), VTK_OK);
    EXPECT_EQ(Subject(issuer), "CN = Kit Test Intermediate");
    // The stranger root bears the intermediate's name but did not sign: it is no issuer.
    VTK_CERT none = 0;
    EXPECT_EQ(Vtk_CertGetIssuer(ctx_, Cert("strangerResponder"), &issuer), VTK_OK);
    EXPECT_EQ(Vtk_CertGetIssuer(ctx_, Cert("nocrlsignleaf"), &none), VTK_ERR_NO_TRUST);
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(Vtk_CertDelete(ctx_, issuer), VTK_OK);
}

// A certificate decoded before stands only for its own bytes: the same DER with the last byte
// of its signature changed is another certificate, whose chain does not verify and which has
// no issuer, and with a byte after it no certificate at all.
TEST_F(ChainTest, ADecodedCertificateStandsOnlyForItsOwnBytes) {
    Give(VTK_CERTS_TRUSTED, {"root"});
    Give(VTK_CERTS_INTERMEDIATE, {"intermediate"});
    EXPECT_EQ(Build("good").first, VTK_OK);
    Bytes forged = pki_.Der("good");
    forged.back() ^= 0x01;
    Bytes longer = pki_.Der("good");
    longer.push_back(0x00);
    VTK_CERT certificate = 0;
    ASSERT_EQ(Vtk_CertNew(ctx_, &certificate), VTK_OK);
    EXPECT_EQ(Vtk_CertInit(ctx_, certificate, longer.data(), longer.size()),
              VTK_ERR_BAD_CERTIFICATE);
    ASSERT_EQ(Vtk_CertInit(ctx_, certificate, forged.data(), forged.size()), VTK_OK);
    const VTK_VALIDATION validation = Vtk_ValidationNew(ctx_);
    Chain chain;
    EXPECT_NE(Vtk_ValidationAddCertificateChain(ctx_, validation, certificate, 0, Record, &chain),
              VTK_OK);
    EXPECT_EQ(Vtk_ValidationDelete(validation), VTK_OK);
    // Its issuer found for the true bytes is none for the changed ones, asked after them.
    VTK_CERT issuer = 0;
    ASSERT_EQ(Vtk_CertGetIssuer(ctx_, Cert("good"), &issuer), VTK_OK);
    EXPECT_EQ(Vtk_CertDelete(ctx_, issuer), VTK_OK);
    VTK_CERT none = 0;
    EXPECT_EQ(Vtk_CertGetIssuer(ctx_, certificate, &none), VTK_ERR_NO_TRUST);
    EXPECT_EQ(none, 0u);
}

// A CA's DSA key whose parameters its certificate leaves out takes those of the key that
// signed it (RFC 3279 §2.3.2): the chain through it builds, the issuers handed out are the
// certificates as given, and the CA's certificate must still bear its issuer's signature.
TEST_F(ChainTest, DsaKeyInheritsItsIssuersParameters) {
    Give(VTK_CERTS_TRUSTED, {"root"});
    Give(VTK_CERTS_INTERMEDIATE, {"dsaca", "dsainherit"});
    const VTK_VALIDATION validation = Vtk_ValidationNew(ctx_);
    Chain chain;
    ASSERT_EQ(
        Vtk_ValidationAddCertificateChain(ctx_, validation, Cert("dsaleaf"), 0, Record, &chain),
        VTK_OK);
    ASSERT_EQ(chain.issuers.size(), 3u);
    VTK_BUFFER* buffer = nullptr;
    ASSERT_EQ(Vtk_CertExport(ctx_, chain.issuers[0], VTK_FORMAT_DER, &buffer), VTK_OK);
    EXPECT_EQ(Bytes(buffer->data, buffer->data + buffer->length), pki_.Der("dsainherit"));
    Vtk_BufferDelete(buffer);
    VTK_CERT issuer = 0;
    ASSERT_EQ(Vtk_CertGetIssuer(ctx_, Cert("dsaleaf"), &issuer), VTK_OK);
    EXPECT_EQ(Subject(issuer), "CN = Kit DSA Inheriting CA");
    EXPECT_EQ(Vtk_CertDelete(ctx_, issuer), VTK_OK);
    EXPECT_EQ(Vtk_ValidationDelete(validation), VTK_OK);
}

// The inheriting CA's certificate with its signature changed is no CA of the path.
TEST_F(ChainTest, InheritedParametersDoNotExcuseABadSignature) {
    Bytes forged = pki_.Der("dsainherit");
    forged[forged.size() - 3] ^= 0x01;
    Give(VTK_CERTS_TRUSTED, {"root"});
    Give(VTK_CERTS_INTERMEDIATE, {"dsaca"});
    VTK_CERTSTORE store = 0;
    ASSERT_EQ(Vtk_CertStoreNew(ctx_, &store), VTK_OK);
    ASSERT_EQ(Vtk_CertStoreAddCertRaw(ctx_, store, forged.data(), forged.size()), VTK_OK);
    ASSERT_EQ(Vtk_CtxtAddCerts(ctx_, VTK_CERTS_INTERMEDIATE, store), VTK_OK);
    EXPECT_EQ(Build("dsaleaf").first, VTK_ERR_NO_TRUST);
}

TEST_F(ChainTest, ExportGivesTheCertificatesDer) {
    VTK_BUFFER* buffer = nullptr;
    ASSERT_EQ(Vtk_CertExport(ctx_, Cert("good"), VTK_FORMAT_DER, &buffer), VTK_OK);
    const Bytes expected = pki_.Der("good");
    EXPECT_EQ(Bytes(buffer->data, buffer->data + buffer->length), expected);
    Vtk_BufferDelete(buffer);
}

TEST_F(ChainTest, HandlesAreCheckedByKindAndContext) {
    const VTK_CERT certificate = Cert("good");
    VTK_CTX other = 0;
    ASSERT_EQ(Vtk_CtxtNew(&other), VTK_OK);
    VTK_BUFFER* buffer = nullptr;
    EXPECT_EQ(Vtk_CertExport(other, certificate, VTK_FORMAT_DER, &buffer), VTK_ERR_BAD_HANDLE);
    EXPECT_EQ(Vtk_CertStoreAddCert(ctx_, certificate, certificate), VTK_ERR_BAD_HANDLE);
    VTK_CERT inOther = 0;
    ASSERT_EQ(Vtk_CertNew(other, &inOther), VTK_OK);
    EXPECT_EQ(Vtk_CertInit(other, inOther, pki_.Der("good").data(), 10), VTK_ERR_BAD_CERTIFICATE);
    // Deleting a context releases what was made in it.
    ASSERT_EQ(Vtk_CtxtDelete(other), VTK_OK);
    EXPECT_EQ(Vtk_CertDelete(other, inOther), VTK_ERR_BAD_HANDLE);
    EXPECT_EQ(Vtk_CtxtDelete(other), VTK_ERR_BAD_HANDLE);
    EXPECT_EQ(Vtk_ValidationNew(other), 0u);
}

TEST_F(ChainTest, ErrorNumbersHaveTexts) {
    EXPECT_STREQ(Vtk_ErrorToString(VTK_ERR_SIG_REQUIRED),
                 "The responder requires a signed request");
    EXPECT_STREQ(Vtk_ErrorToString(VTK_ERR_NO_TRUST), "Trust could not be established");
    EXPECT_STREQ(Vtk_ErrorToString(12345), "Unknown error");
}

TEST(KitLibrary, ContextNeedsInit) {
    VTK_CTX ctx = 0;
    EXPECT_EQ(Vtk_CtxtNew(&ctx), VTK_ERR_NOT_INITIALISED);
    EXPECT_EQ(Vtk_Finish(), VTK_ERR_NOT_INITIALISED);
}

}  // namespace
}  // namespace qvt::vtk::test
