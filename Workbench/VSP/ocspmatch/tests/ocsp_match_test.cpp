// Whether OCSP responses made by the openssl command are trusted for a certificate: by
// whom they are signed, which certificate their CertIDs name and what status they state for
// it, and what is not a response.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ocspmatch/OcspMatch.h"
#include "testing/TestPki.h"

namespace {

using qvt::test::Certificate;
using Signer = qvt::test::PkiSigner;
using qvt::ocspmatch::OcspFault;
using qvt::test::Bytes;
using qvt::test::TestPki;

// Gives a null owner when the bytes are not a certificate.
qvt::ocspmatch::X509Ptr Decode(const Bytes& der) {
    const unsigned char* cursor = der.data();
    return qvt::ocspmatch::X509Ptr(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
}

// Holds one authority and four certificates for the whole suite, since the tests only read them.
// What sets the certificates apart is what the authority has been told about each.
class OcspMatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_ = std::make_unique<TestPki>();
        asked_ = pki_->Issue("Asked", "2001");
        other_ = pki_->Issue("Other", "2002");
        revoked_ = pki_->Issue("Revoked", "2003");
        // Issued but neither registered nor revoked below, which is what makes the responder
        // answer unknown for it.
        unlisted_ = pki_->Issue("Unlisted", "2004");
        pki_->Register(asked_);
        pki_->Register(other_);
        pki_->Revoke(revoked_, "keyCompromise");
    }
    // Releases the authority when the suite ends instead of leaving it to static destruction.
    static void TearDownTestSuite() { pki_.reset(); }

    static inline std::unique_ptr<TestPki> pki_;
    static inline Certificate asked_, other_, revoked_, unlisted_;
};

TEST_F(OcspMatchTest, StatusOnlyOfTheCertificateItNamesUnderAnAuthorisedSigner) {
    constexpr int kGood = V_OCSP_CERTSTATUS_GOOD;
    constexpr int kRevoked = V_OCSP_CERTSTATUS_REVOKED;
    // `asked` is the certificate whose status is wanted, `about` those the response speaks of;
    // they differ on purpose. For "revoked after a good one", 2003 is asked and the response is
    // about 2001 and 2003: the serial of the first does not match, so its good status is passed
    // over and revoked comes back. Unknown is a status in its own right, unlike nullopt, which
    // means that nothing was proved.
    struct Case {
        const char* name;
        const Certificate* asked;
        std::vector<const Certificate*> about;
        Signer signer;
        bool strangerCertId;
        std::optional<int> status;
    } cases[] = {
        {"signed by the issuer", &asked_, {&asked_}, Signer::Issuer, false, kGood},
        {"signed by the issuer's OCSP responder",
         &asked_,
         {&asked_},
         Signer::Responder,
         false,
         kGood},
        {"one of several certificates",
         &asked_,
         {&other_, &asked_},
         Signer::Responder,
         false,
         kGood},
        {"revoked after a good one",
         &revoked_,
         {&asked_, &revoked_},
         Signer::Responder,
         false,
         kRevoked},
        {"not known to the responder",
         &unlisted_,
         {&unlisted_},
         Signer::Issuer,
         false,
         V_OCSP_CERTSTATUS_UNKNOWN},
        {"responder without OCSP signing",
         &asked_,
         {&asked_},
         Signer::PlainResponder,
         false,
         std::nullopt},
        {"signed by another authority", &asked_, {&asked_}, Signer::Stranger, false, std::nullopt},
        {"about another certificate", &asked_, {&other_}, Signer::Issuer, false, std::nullopt},
        {"issuer key hash of another authority",
         &asked_,
         {&asked_},
         Signer::Stranger,
         true,
         std::nullopt},
    };
    // The issuer stays the same in every case while the signer varies, so a case signed by the
    // stranger or the plain responder has to fail against it.
    const auto issuer = Decode(pki_->Authority().der);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto certificate = Decode(c.asked->der);
        const Bytes response = pki_->OcspResponse(c.about, c.signer, {}, {}, c.strangerCertId);
        EXPECT_EQ(qvt::ocspmatch::CoveredStatus(response, certificate.get(), issuer.get()),
                  c.status);
    }
}

// A response covers a certificate only when its signature rests on a digest that holds: one
// its issuer signed over MD5 covers nothing (it gave its status), over SHA-1 or SHA-256 it
// does. The authority's key is RSA, which signs over each.
TEST(OcspMatchDigestTest, OnlyAResponseSignedOverADigestThatHoldsCovers) {
    // The key type is fixed when the authority is made, so this test builds its own rather than
    // use the suite's, which has default options.
    TestPki::Options options;
    options.rsaBits = 2048;
    TestPki pki(options);
    const Certificate asked = pki.Issue("Asked", "3001");
    pki.Register(asked);
    const auto issuer = Decode(pki.Authority().der);
    const auto certificate = Decode(asked.der);
    const struct {
        const char* digest = nullptr;
        std::optional<int> status;
    } cases[] = {{"sha256", V_OCSP_CERTSTATUS_GOOD},
                 {"sha1", V_OCSP_CERTSTATUS_GOOD},
                 {"md5", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digest);
        // The -rmd option of openssl ocsp picks the digest the response is signed over. Signer and
        // certificate are the same in all three cases, so only that digest can change the outcome.
        const Bytes response = pki.OcspResponse({&asked}, Signer::Issuer, {"-rmd", c.digest});
        EXPECT_EQ(qvt::ocspmatch::CoveredStatus(response, certificate.get(), issuer.get()),
                  c.status);
    }
}

TEST_F(OcspMatchTest, NothingIsCoveredWithoutTheIssuerThatSignedIt) {
    const Bytes response = pki_->OcspResponse({&asked_}, Signer::Issuer);
    const auto certificate = Decode(asked_.der);
    const auto stranger = Decode(pki_->StrangerAuthority().der);
    // Serial number and name hash agree here, so CertIdNames gets as far as its check for a
    // missing issuer and returns None without naming the certificate.
    EXPECT_EQ(qvt::ocspmatch::CoveredStatus(response, certificate.get(), nullptr), std::nullopt);
    // Same name as the issuer, so the name hash agrees; the key hash and signature do not.
    EXPECT_EQ(qvt::ocspmatch::CoveredStatus(response, certificate.get(), stranger.get()),
              std::nullopt);
}

TEST_F(OcspMatchTest, CertIdNamesTheCertificateByItsIssuersKey) {
    const Bytes response = pki_->OcspResponse({&asked_}, Signer::Issuer);
    qvt::ocspmatch::BasicResponsePtr basic;
    ASSERT_EQ(qvt::ocspmatch::DecodeResponseBytes(response, basic), OcspFault::None);
    // Points into `basic`, which must outlive it.
    const OCSP_CERTID* id = OCSP_SINGLERESP_get0_id(OCSP_resp_get0(basic.get(), 0));
    const auto asked = Decode(asked_.der);
    const auto other = Decode(other_.der);
    const auto issuer = Decode(pki_->Authority().der);
    const auto stranger = Decode(pki_->StrangerAuthority().der);
    // Each false case stops at a different step: serial 2002 against 2001 before any digest, the
    // stranger at the key hash because its name is the same, and the missing issuer just after the
    // name hash.
    struct Case {
        const char* name;
        X509* certificate;
        X509* issuer;
        bool names;
    } cases[] = {
        {"the certificate and its issuer", asked.get(), issuer.get(), true},
        {"another serial number", other.get(), issuer.get(), false},
        {"an issuer of the same name with another key", asked.get(), stranger.get(), false},
        {"no issuer", asked.get(), nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of what is expected, so a call that left it untouched would fail
        // the test. None is expected throughout, because naming another certificate is not a
        // fault.
        bool names = !c.names;
        EXPECT_EQ(qvt::ocspmatch::CertIdNames(id, c.certificate, c.issuer, names), OcspFault::None);
        EXPECT_EQ(names, c.names);
    }
}

TEST(OcspMatchDecodeTest, OnlyAResponseBytesOfTheBasicTypeDecodes) {
    // SEQUENCE { responseType, OCTET STRING of length 0 }: id-pkix-ocsp-basic
    // (1.3.6.1.5.5.7.48.1.1) and id-pkix-ocsp-nonce (1.3.6.1.5.5.7.48.1.2).
    const Bytes basicEmpty = {0x30, 0x0d, 0x06, 0x09, 0x2b, 0x06, 0x01, 0x05,
                              0x05, 0x07, 0x30, 0x01, 0x01, 0x04, 0x00};
    // Its octet string is as empty as that of basicEmpty, yet the fault differs: the type is
    // judged before the content, so this one gives NotBasic, while basicEmpty passes the type
    // check and fails when its content is decoded.
    const Bytes nonceEmpty = {0x30, 0x0d, 0x06, 0x09, 0x2b, 0x06, 0x01, 0x05,
                              0x05, 0x07, 0x30, 0x01, 0x02, 0x04, 0x00};
    // The bytes of basicEmpty and one more, so the sequence ends at 15 of 16 bytes and is refused
    // before its type is looked at.
    const Bytes trailing = {0x30, 0x0d, 0x06, 0x09, 0x2b, 0x06, 0x01, 0x05,
                            0x05, 0x07, 0x30, 0x01, 0x01, 0x04, 0x00, 0x00};
    struct Case {
        const char* name;
        Bytes bytes;
        OcspFault fault;
    } cases[] = {
        {"empty", {}, OcspFault::NotResponseBytes},
        {"another response type", nonceEmpty, OcspFault::NotBasic},
        {"basic type around no response", basicEmpty, OcspFault::NotResponseBytes},
        {"bytes after the sequence", trailing, OcspFault::NotResponseBytes},
        {"sequence longer than the bytes", {0x30, 0x10, 0x06, 0x01}, OcspFault::NotResponseBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvt::ocspmatch::BasicResponsePtr basic;
        EXPECT_EQ(qvt::ocspmatch::DecodeResponseBytes(c.bytes, basic), c.fault);
        // The output must stay null after each fault, since it is set only on success.
        EXPECT_EQ(basic, nullptr);
    }
}

}  // namespace
