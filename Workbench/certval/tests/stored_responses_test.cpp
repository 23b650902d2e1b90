// Stored OCSP responses and CRLs made by the openssl command, checked, decoded and compared
// as a container's stored responses are.
#include <gtest/gtest.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "CertificateTools.h"
#include "StoredRecord.h"
#include "StoredResponses.h"
#include "certval/ICertValidation.h"
#include "certval/RecordMemory.h"
#include "testing/SystemRoot.h"
#include "testing/TestPki.h"
#include "testing/Tool.h"
#include "win/paths.h"
#include "win/time.h"

namespace certval::test {
namespace {

using qvt::test::Certificate;
using qvt::test::ResponseBytesOf;
using qvt::test::TestPki;
using Signer = qvt::test::PkiSigner;

using qvt::certval::CheckedCertificate;
using qvt::test::Bytes;

// The maximum age of a response without nextUpdate, unless a test says otherwise.
constexpr std::chrono::seconds kDay = std::chrono::hours(24);

// The authority and its certificates are static, so the tests of a suite share one set of
// registrations. A test that changes the state of a shared certificate has to put it back before
// it ends, as the Revoke and Register pairs further down do. Derived suites inherit
// SetUpTestSuite, and GoogleTest runs it once for each of them, so each suite starts with a new
// authority and newly issued certificates.
class StoredResponseTest : public qvt::test::SystemRootTest {
protected:
    // The certificates differ in what the responder is told about them: good_, other_ and prefix_
    // are registered, revoked_ and removed_ are revoked with different reasons, and unknown_ is
    // deliberately left out so that responses about it say unknown. The serial of prefix_, 0102,
    // is the start of the 010203 that the prefix test issues.
    static void SetUpTestSuite() {
        pki_ = std::make_unique<TestPki>();
        good_ = pki_->Issue("Good", "1001");
        revoked_ = pki_->Issue("Revoked", "1002");
        removed_ = pki_->Issue("Removed", "1003");
        unknown_ = pki_->Issue("Unknown", "1004");
        other_ = pki_->Issue("Other", "1005");
        prefix_ = pki_->Issue("Prefix", "0102");
        pki_->Register(good_);
        pki_->Revoke(revoked_, "keyCompromise");
        pki_->Revoke(removed_, "removeFromCRL");
        pki_->Register(other_);
        pki_->Register(prefix_);
    }
    static void TearDownTestSuite() { pki_.reset(); }
    // A clock moved by one test would otherwise still be in force in the next one, where fresh
    // responses would look stale.
    void TearDown() override { qvt::win::SetClockOverride(std::nullopt); }

    static Bytes Authority() { return pki_->Authority().der; }

    // The status word that CheckCertificate leaves for `certificate` and `issuer`.
    static DWORD Check(const Certificate& certificate, StoredRecord& stored,
                       const Bytes& issuer = Authority(), HRESULT expected = S_OK,
                       std::chrono::seconds maxAgeWithoutNextUpdate = kDay) {
        // `expected` applies to CheckCertificate only. Opening the certificate has to succeed in
        // each test that comes through here, also with an empty or foreign issuer.
        CheckedCertificate subject;
        EXPECT_EQ(qvt::certval::OpenCertificate(certificate.der, issuer, subject), S_OK);
        DWORD status = 0;
        // The null argument means that the caller doesn't ask which responses decided;
        // FirstCoveringResponseDecides passes a vector there instead.
        EXPECT_EQ(qvt::certval::CheckCertificate(subject, stored.Get(), nullptr, status,
                                                 maxAgeWithoutNextUpdate),
                  expected);
        return status;
    }

    static inline std::unique_ptr<TestPki> pki_;

public:
    // These are public because the DecodeCase table outside the class takes their addresses. The
    // table is built before SetUpTestSuite has issued anything, so it can hold pointers to these
    // objects but not copies of their contents.
    static inline Certificate good_, revoked_, removed_, unknown_, other_, prefix_;
};

using Decoded = qvt::certval::RecordPtr<st_VQ_DECODED_RESPONSE_LIST>;

// Decodes the stored responses that cover `certificate`. A null result together with S_OK means
// that no usable response covers it; a record or certificate that can't be processed shows up as a
// different HRESULT, which the caller names in `expected`.
Decoded Covering(const Bytes& certificate, const Bytes& issuer, StoredRecord& stored,
                 HRESULT expected = S_OK) {
    // Starting from null lets a call that delivers no list come back as an empty Decoded, which
    // the tests compare with nullptr.
    st_VQ_DECODED_RESPONSE_LIST* list = nullptr;
    EXPECT_EQ(qvt::certval::GetResponsesContainingCert(certificate, issuer, stored.Get(), &list),
              expected);
    // The list belongs to the caller, and the RecordPtr releases it when the test drops it.
    return Decoded(list);
}

// The text after `label` on its first line in openssl's response text.
std::string Field(const std::string& text, const std::string& label) {
    // A missing label gives an empty string, which EqualOpensslResponseText relies on to recognise
    // a response without nextUpdate.
    const size_t at = text.find(label);
    if (at == std::string::npos) return "";
    const size_t start = at + label.size();
    // For "Cert Status: good\n" and the label "Cert Status: ", start is 13 and the newline is at
    // 17, so four characters, "good", are returned. On a last line without a newline the count
    // becomes huge and substr stops at the end of the text.
    return text.substr(start, text.find('\n', start) - start);
}

// A calendar record as openssl prints a time ("Dec  4 09:05:01 2026 GMT").
std::string Printed(const tm& time) {
    char text[64];
    // %e pads a one-digit day with a space, as openssl does; %d would print "04" and the
    // comparison would fail on the first nine days of a month.
    std::strftime(text, sizeof text, "%b %e %H:%M:%S %Y GMT", &time);
    return text;
}

// timegm reads the fields as UTC, so the result doesn't depend on the time zone of the machine. It
// may also normalise the record it is given, which is why `time` is taken by value.
int64_t Seconds(tm time) { return static_cast<int64_t>(timegm(&time)); }

// ---- Decoded fields against openssl's own reading --------------------------------------------

struct DecodeCase {
    // The name serves both as the file name of the response and as the suffix of the test name, so
    // it may hold only letters, digits and underscores, as in "by_key".
    const char* name;
    // A pointer, because the certificate is still empty when the table is built and is read only
    // once the test runs.
    const Certificate* certificate;
    std::vector<std::string> options;
    DWORD status;
    const char* statusText;
};

class DecodedFieldsTest : public StoredResponseTest,
                          public ::testing::WithParamInterface<DecodeCase> {};

// The same response is read twice, by the decoder under test and by openssl from the file, and the
// fields are compared as printed text. The expected times therefore come from openssl's reading
// and need no fixed clock.
TEST_P(DecodedFieldsTest, EqualOpensslResponseText) {
    const DecodeCase& c = GetParam();
    const Certificate& certificate = *c.certificate;
    const std::filesystem::path file = pki_->Folder() / (std::string(c.name) + ".der");
    StoredRecord stored;
    stored.Add(pki_->OcspResponse({&certificate}, Signer::Responder, c.options, file));
    const std::string text = pki_->ResponseText(file);

    const Decoded list = Covering(certificate.der, Authority(), stored);
    ASSERT_NE(list, nullptr);
    // The tests below read element 0 of the array, so the count has to be asserted and not just
    // expected.
    ASSERT_EQ(list->NoOfResponses, 1);
    EXPECT_EQ(list->mechanismType, VQ_OCSP);
    // Only the array that belongs to the mechanism is filled; the other two stay null.
    EXPECT_EQ(list->crlResponses, nullptr);
    EXPECT_EQ(list->camResponses, nullptr);
    const st_VQ_OCSP_RESPONSE& record = list->ocspResponses[0];
    EXPECT_EQ(Field(text, "Cert Status: "), c.statusText);
    EXPECT_EQ(record.certStatusInfo.certStatus, c.status);
    EXPECT_EQ(Printed(record.tmOCSPProducedAt), Field(text, "Produced At: "));
    EXPECT_EQ(Printed(record.tmCertThisUpdate), Field(text, "This Update: "));
    const std::string nextUpdate = Field(text, "Next Update: ");
    if (nextUpdate.empty()) {
        // Without nextUpdate the record holds an all-zero tm. Both sides go through Seconds
        // because tm has no comparison of its own.
        EXPECT_EQ(Seconds(record.tmCertNextUpdate), Seconds(tm{}));
    } else {
        EXPECT_EQ(Printed(record.tmCertNextUpdate), nextUpdate);
    }
    const std::string responder = Field(text, "Responder Id: ");
    // A responder named by its subject prints as "CN = ..." and has to be copied as such. With
    // -resp_key_id openssl prints the hash itself, whereas the record holds the fixed text "key
    // hash".
    EXPECT_STREQ(record.szResponderID,
                 responder.starts_with("CN = ") ? responder.c_str() : "key hash");
    // Revocation time and reason appear in openssl's text only for a revoked certificate, so the
    // other statuses have nothing to compare here.
    if (c.status == VAL_STATUS_REVOKED) {
        EXPECT_EQ(Printed(record.certStatusInfo.revocationTime), Field(text, "Revocation Time: "));
        EXPECT_EQ(Field(text, "Revocation Reason: "), "keyCompromise (0x1)");
        EXPECT_EQ(record.certStatusInfo.revocationReason, Reason_keyCompromise);
    }
    // The lengths must agree before memcmp runs, since it reads cbData bytes from both buffers.
    ASSERT_EQ(record.enOcspResponse.cbData, stored.Get()->Responses[0].cbData);
    EXPECT_EQ(std::memcmp(record.enOcspResponse.pbData, stored.Get()->Responses[0].pbData,
                          record.enOcspResponse.cbData),
              0);

    tm producedAt{};
    // GetProducedAt gets only the stored bytes, with no certificate or issuer, and must still
    // arrive at the time that the full decoding gave above.
    ASSERT_EQ(
        qvt::certval::GetProducedAt(qvt::certval::BytesOf(&stored.Get()->Responses[0]), producedAt),
        S_OK);
    EXPECT_EQ(Printed(producedAt), Field(text, "Produced At: "));
}

INSTANTIATE_TEST_SUITE_P(
    Responses, DecodedFieldsTest,
    ::testing::Values(
        DecodeCase{"good", &StoredResponseTest::good_, {"-ndays", "7"}, VAL_STATUS_GOOD, "good"},
        DecodeCase{"revoked", &StoredResponseTest::revoked_, {}, VAL_STATUS_REVOKED, "revoked"},
        DecodeCase{"unknown", &StoredResponseTest::unknown_, {}, VAL_STATUS_UNKNOWN, "unknown"},
        DecodeCase{
            "by_key", &StoredResponseTest::good_, {"-resp_key_id"}, VAL_STATUS_GOOD, "good"}),
    [](const auto& info) { return std::string(info.param.name); });

// A certificate decoded before stands only for its own bytes, kept or not: the same DER with
// the last byte of its signature changed decodes to that signature, and with a byte after
// it to nothing.
TEST_F(StoredResponseTest, ADecodedCertificateStandsOnlyForItsOwnBytes) {
    const Bytes good = good_.der;
    Bytes forged = good;
    // Only the signature value changes and its length stays, so the forged certificate still
    // decodes. The two can be told apart by that last byte alone.
    forged.back() ^= 0x01;
    Bytes longer = good;
    longer.push_back(0x00);
    // The signature is the last element of a certificate's DER, so its last byte equals the last
    // byte of the whole encoding. The pointer belongs to the certificate, which is why the lambda
    // returns the byte and not the pointer.
    const auto lastSignatureByte = [](const qvt::certval::X509Ptr& certificate) {
        const ASN1_BIT_STRING* signature = nullptr;
        X509_get0_signature(&signature, nullptr, certificate.get());
        return ASN1_STRING_get0_data(signature)[ASN1_STRING_length(signature) - 1];
    };
    // The second round decodes the same bytes again after the look-alikes have been through, so a
    // result kept under too weak a key would come back for the wrong certificate in one of the
    // rounds.
    for (const char* round : {"decoded", "decoded again"}) {
        SCOPED_TRACE(round);
        const qvt::certval::X509Ptr decoded = qvt::certval::DecodeCertificate(good);
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(lastSignatureByte(decoded), good.back());
        const qvt::certval::X509Ptr other = qvt::certval::DecodeCertificate(forged);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(lastSignatureByte(other), forged.back());
        EXPECT_EQ(qvt::certval::DecodeCertificate(longer), nullptr);
    }
}

// ---- Which stored responses are used ---------------------------------------------------------

TEST_F(StoredResponseTest, StatusOfEachKindOfResponse) {
    struct Case {
        const Certificate* certificate;
        DWORD expected;
    } cases[] = {{&good_, VAL_STATUS_GOOD},
                 {&revoked_, VAL_STATUS_REVOKED},
                 {&unknown_, VAL_STATUS_UNKNOWN}};
    for (const Case& c : cases) {
        StoredRecord stored;
        stored.Add(pki_->OcspResponse({c.certificate}, Signer::Responder));
        EXPECT_EQ(Check(*c.certificate, stored), c.expected) << c.certificate->serial;
    }
}

// The responses are about revoked_, so a response that is used shows as revoked. One that is
// rejected leaves the status unknown and yields no list, but it isn't an error: both calls still
// return S_OK.
TEST_F(StoredResponseTest, OnlyAuthorisedIntactResponsesAreUsed) {
    struct Case {
        const char* name;
        Signer signer;
        bool breakSignature;
        bool used;
    } cases[] = {
        {"signed by the issuer", Signer::Issuer, false, true},
        {"signed by the issuer's OCSP responder", Signer::Responder, false, true},
        {"issuer's certificate without OCSP signing", Signer::PlainResponder, false, false},
        {"responder of another authority of the same name", Signer::Stranger, false, false},
        {"broken signature", Signer::Responder, true, false},
        {"broken signature of the issuer", Signer::Issuer, true, false},
    };
    for (const Case& c : cases) {
        Bytes response = pki_->OcspResponse({&revoked_}, c.signer);
        if (c.breakSignature) {
            // The signature is the response's last BIT STRING when no certificate follows it;
            // with the responder's certificate attached, flip a byte of the signature found
            // by decoding.
            qvt::certval::StoredOcspResponse decoded;
            ASSERT_EQ(qvt::certval::StoredOcspResponse::Decode(response, decoded), S_OK);
            const ASN1_OCTET_STRING* signature = OCSP_resp_get0_signature(decoded.Basic());
            const auto* bytes = ASN1_STRING_get0_data(signature);
            const int length = ASN1_STRING_length(signature);
            // The decoder gives the signature's content but not its position in `response`, so the
            // bytes are searched for there. Changing one in the middle, byte 128 of a 256-byte
            // signature, leaves the DER lengths intact, so the response still decodes and only its
            // verification fails.
            auto at = std::search(response.begin(), response.end(), bytes, bytes + length);
            ASSERT_NE(at, response.end()) << c.name;
            *(at + length / 2) ^= 0x01;
        }
        StoredRecord stored;
        stored.Add(response);
        EXPECT_EQ(Check(revoked_, stored), c.used ? VAL_STATUS_REVOKED : VAL_STATUS_UNKNOWN)
            << c.name;
        const Decoded list = Covering(revoked_.der, Authority(), stored);
        EXPECT_EQ(list != nullptr, c.used) << c.name;
    }
}

// The response itself is genuine and covers revoked_; only the issuer handed in varies. Neither an
// empty issuer nor the authority of the same name with another key may lead to an answer from it.
TEST_F(StoredResponseTest, ResponsesNeedTheCertificatesOwnIssuer) {
    StoredRecord stored;
    stored.Add(pki_->OcspResponse({&revoked_}, Signer::Responder));
    EXPECT_EQ(Check(revoked_, stored, Bytes{}), VAL_STATUS_UNKNOWN);
    EXPECT_EQ(Check(revoked_, stored, pki_->StrangerAuthority().der), VAL_STATUS_UNKNOWN);
    EXPECT_EQ(Covering(revoked_.der, {}, stored), nullptr);
}

TEST_F(StoredResponseTest, IssuerKeyHashMustMatch) {
    // Serial and issuer-name hash name the certificate, the issuer signed the response, but the
    // CertID's key hash is that of another authority of the same name.
    StoredRecord stored;
    // The two empty arguments leave the options and the file at nothing special, and the final
    // true puts the other authority's key hash into the CertID. Signing with the issuer itself
    // leaves the key hash as the one thing that can rule the response out.
    stored.Add(pki_->OcspResponse({&revoked_}, Signer::Issuer, {}, {}, true));
    EXPECT_EQ(Check(revoked_, stored), VAL_STATUS_UNKNOWN);
    EXPECT_EQ(Covering(revoked_.der, Authority(), stored), nullptr);
}

TEST_F(StoredResponseTest, SerialThatIsAPrefixDoesNotMatch) {
    // 01 02 against a response about 01 02 03 and the other way round.
    const Certificate longer = pki_->Issue("Longer", "010203");
    pki_->Register(longer);
    StoredRecord aboutLonger;
    aboutLonger.Add(pki_->OcspResponse({&longer}, Signer::Responder));
    // Were serials compared only over the shorter length, 01 02 would match 01 02 03 here and the
    // status would be good.
    EXPECT_EQ(Check(prefix_, aboutLonger), VAL_STATUS_UNKNOWN);
    // Shows that the response is usable for its own certificate, so the unknown above comes from
    // the serial and not from a response that was rejected.
    EXPECT_EQ(Check(longer, aboutLonger), VAL_STATUS_GOOD);
    StoredRecord aboutPrefix;
    aboutPrefix.Add(pki_->OcspResponse({&prefix_}, Signer::Responder));
    EXPECT_EQ(Check(longer, aboutPrefix), VAL_STATUS_UNKNOWN);
}

// One response can carry answers about several certificates. The one about good_ is third here, so
// the search has to go past two other serials to reach it.
TEST_F(StoredResponseTest, OtherCertificatesFirstThenTheMatchDecides) {
    StoredRecord stored;
    stored.Add(pki_->OcspResponse({&other_, &unknown_, &good_}, Signer::Responder));
    EXPECT_EQ(Check(good_, stored), VAL_STATUS_GOOD);
}

// Response 0 is about other_ alone, while 1 and 2 both cover revoked_. The answer must come from
// index 1, and the search must end there, so exactly one response is reported.
TEST_F(StoredResponseTest, FirstCoveringResponseDecides) {
    StoredRecord stored;
    stored.Add(pki_->OcspResponse({&other_}, Signer::Responder));
    stored.Add(pki_->OcspResponse({&revoked_}, Signer::Issuer));
    stored.Add(pki_->OcspResponse({&revoked_}, Signer::Responder, {"-ndays", "3"}));
    CheckedCertificate subject;
    ASSERT_EQ(qvt::certval::OpenCertificate(revoked_.der, Authority(), subject), S_OK);
    DWORD status = 0;
    std::vector<std::span<const BYTE>> decided;
    ASSERT_EQ(qvt::certval::CheckCertificate(subject, stored.Get(), &decided, status, kDay), S_OK);
    EXPECT_EQ(status, VAL_STATUS_REVOKED);
    ASSERT_EQ(decided.size(), 1u);
    // Comparing addresses works because the spans view the bytes inside the stored record. They
    // are valid only as long as `stored` keeps those bytes.
    EXPECT_EQ(decided[0].data(), stored.Get()->Responses[1].pbData);
}

TEST_F(StoredResponseTest, StaleAfterNextUpdateOnly) {
    StoredRecord stored;
    stored.Add(pki_->OcspResponse({&good_}, Signer::Responder, {"-nmin", "5"}));
    const Decoded list = Covering(good_.der, Authority(), stored);
    ASSERT_NE(list, nullptr);
    // Taken from the decoded response rather than computed from the run time, so the two checks
    // below land exactly on the limit and one second past it.
    const int64_t nextUpdate = Seconds(list->ocspResponses[0].tmCertNextUpdate);

    // The moment of nextUpdate still counts as current; only a later clock makes the response
    // expired.
    qvt::win::SetClockOverride(nextUpdate);
    EXPECT_EQ(Check(good_, stored), VAL_STATUS_GOOD);
    qvt::win::SetClockOverride(nextUpdate + 1);
    EXPECT_EQ(Check(good_, stored), VAL_STATUS_RESPONSE_EXPIRED);
}

// A response without nextUpdate decides only while its thisUpdate is at most the maximum age
// old (RFC 6960 §2.4); an older one is passed over as if it were not stored. The story: a
// certificate that was good when the container stored its response is revoked since.
TEST_F(StoredResponseTest, ResponseWithoutNextUpdateDecidesOnlyWhileRecent) {
    // revoked_ is made good for the moment so that goodThen can be produced, and the Revoke two
    // lines down restores the state that the suite's other tests expect. The order matters,
    // because each response reports the state at the time it is made.
    pki_->Register(revoked_);
    const Bytes goodThen = pki_->OcspResponse({&revoked_}, Signer::Responder);
    pki_->Revoke(revoked_, "keyCompromise");
    const Bytes revokedWithNextUpdate =
        pki_->OcspResponse({&revoked_}, Signer::Responder, {"-ndays", "7"});
    StoredRecord probe;
    probe.Add(goodThen);
    const Decoded list = Covering(revoked_.der, Authority(), probe);
    ASSERT_NE(list, nullptr);
    // The ages in the table count from this time. It is read while the real clock is still in
    // force, when goodThen is new enough to be decoded.
    const int64_t thisUpdate = Seconds(list->ocspResponses[0].tmCertThisUpdate);

    constexpr int64_t kDaySeconds = 86400;
    // The limit is inclusive: with a maximum of 86400 seconds an age of 86400 still decides and
    // 86401 doesn't. Three days are 259200 seconds, too old for one day but within the 345600 of a
    // four-day maximum. A response valid for seven days still decides at that age although the
    // maximum is one hour, because the maximum applies only where nextUpdate is absent.
    struct Case {
        const char* name;
        std::vector<const Bytes*> stored;
        int64_t age;  // seconds after goodThen's thisUpdate
        std::chrono::seconds maxAge;
        DWORD status;
    } cases[] = {
        {"fresh", {&goodThen}, 0, kDay, VAL_STATUS_GOOD},
        {"as old as the maximum age", {&goodThen}, kDaySeconds, kDay, VAL_STATUS_GOOD},
        {"a second older", {&goodThen}, kDaySeconds + 1, kDay, 0},
        {"three days later", {&goodThen}, 3 * kDaySeconds, kDay, 0},
        {"three days later, maximum age of four",
         {&goodThen},
         3 * kDaySeconds,
         std::chrono::hours(96),
         VAL_STATUS_GOOD},
        {"three days later, the next stored response decides",
         {&goodThen, &revokedWithNextUpdate},
         3 * kDaySeconds,
         kDay,
         VAL_STATUS_REVOKED},
        {"a response with nextUpdate keeps to it",
         {&revokedWithNextUpdate},
         3 * kDaySeconds,
         std::chrono::hours(1),
         VAL_STATUS_REVOKED},
    };
    for (const Case& c : cases) {
        StoredRecord stored;
        for (const Bytes* response : c.stored) stored.Add(*response);
        // The clock is set in each round, so no case inherits the time of the one before it.
        qvt::win::SetClockOverride(thisUpdate + c.age);
        EXPECT_EQ(Check(revoked_, stored, Authority(), S_OK, c.maxAge), c.status) << c.name;
    }
}

// removed_ was revoked with removeFromCRL, and its OCSP record must end up with the same reason
// that StatusReasonAndTimesFromTheCrl expects when the answer comes from a CRL.
TEST_F(StoredResponseTest, RemoveFromCrlInOcspIsReasonSeven) {
    StoredRecord stored;
    stored.Add(pki_->OcspResponse({&removed_}, Signer::Responder));
    const Decoded list = Covering(removed_.der, Authority(), stored);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->ocspResponses[0].certStatusInfo.revocationReason, Reason_removeFromCRL);
}

// A CAM record holds OCSP responses. The decoded list names the form of what it contains, so its
// mechanism is VQ_OCSP and not the VQ_CAM of the stored record.
TEST_F(StoredResponseTest, CamResponsesDecodeAsOcsp) {
    StoredRecord stored(VQ_CAM);
    stored.Add(pki_->OcspResponse({&good_}, Signer::Responder));
    const Decoded list = Covering(good_.der, Authority(), stored);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->mechanismType, VQ_OCSP);
}

TEST_F(StoredResponseTest, BrokenStoredRecordsAndResponses) {
    // responseType 1.3.6.1.5.5.7.48.1.2 (the nonce), response OCTET STRING empty.
    const Bytes notBasic = qvt::test::Hex("30 0D 06 09 2B 06 01 05 05 07 30 01 02 04 00");
    const Bytes truncated = [&] {
        Bytes r = pki_->OcspResponse({&good_}, Signer::Responder);
        // One byte short, the outer length promises more than is there, so the response can't be
        // decoded at all.
        r.resize(r.size() - 1);
        return r;
    }();
    // The codes keep three situations apart: a record with no responses, a response of a type
    // other than basic, and bytes that don't decode. A response that claims the basic type but
    // holds something else belongs to the last group.
    struct Case {
        const char* name;
        std::vector<Bytes> responses;
        HRESULT expected;
    } cases[] = {
        {"no responses", {}, CERTVAL_E_NO_STORED_RESPONSES},
        {"empty response", {Bytes{}}, CERTVAL_E_OCSP_DECODE},
        {"truncated", {truncated}, CERTVAL_E_OCSP_DECODE},
        {"not basic", {notBasic}, CERTVAL_E_OCSP_NOT_BASIC},
        {"basic type, other content",
         {qvt::test::Hex("30 0F 06 09 2B 06 01 05 05 07 30 01 01 04 02 05 00")},
         CERTVAL_E_OCSP_DECODE},
    };
    for (const Case& c : cases) {
        StoredRecord stored;
        for (const Bytes& response : c.responses) stored.Add(response);
        // Both ways into the stored responses must report the same code for the same record.
        Check(good_, stored, Authority(), c.expected);
        Covering(good_.der, Authority(), stored, c.expected);
    }
    // This record is sound, so the two failures below can come only from the certificate argument:
    // an empty one is an invalid argument, while bytes that are no certificate fail to decode.
    StoredRecord stored;
    stored.Add(pki_->OcspResponse({&good_}, Signer::Responder));
    Covering(Bytes{}, Authority(), stored, CERTVAL_E_INVALID_ARG);
    Covering(qvt::test::Hex("30 00"), Authority(), stored, CERTVAL_E_CERT_DECODE);
}

// ---- Comparison ------------------------------------------------------------------------------

TEST_F(StoredResponseTest, CompareResponses) {
    // goodThen and revokedNow cover the same two certificates and differ in the status of good_,
    // because the revocation falls between them. Registering good_ afterwards restores it for the
    // suite's other tests.
    const Bytes goodThen = pki_->OcspResponse({&other_, &good_}, Signer::Responder);
    const Bytes onlyGood = pki_->OcspResponse({&good_}, Signer::Responder);
    const Bytes unknown = pki_->OcspResponse({&unknown_}, Signer::Responder);
    pki_->Revoke(good_, "superseded");
    const Bytes revokedNow = pki_->OcspResponse({&other_, &good_}, Signer::Responder);
    pki_->Register(good_);
    // `subset` is 1 where the newer response repeats what the older one says, even if it covers
    // more: good_ alone against other_ and good_ gives 1, and the reverse gives 0. `validated` is
    // 1 only in the case where good_ has gone from good to revoked, not where a certificate is
    // merely missing.
    struct Case {
        const char* name;
        const Bytes* older;
        const Bytes* newer;
        LONG subset;
        LONG validated;
    } cases[] = {
        {"identical", &goodThen, &goodThen, 1, 0},
        {"old part of the new", &onlyGood, &goodThen, 1, 0},
        {"good then revoked", &goodThen, &revokedNow, 0, 1},
        {"certificate missing from the new", &goodThen, &onlyGood, 0, 0},
        {"nothing in common", &unknown, &onlyGood, 0, 0},
    };
    for (const Case& c : cases) {
        // -1 is neither of the two results, so an output that the call leaves unset fails the
        // comparison.
        LONG subset = -1;
        LONG validated = -1;
        EXPECT_EQ(qvt::certval::CompareOcspResponses(*c.older, *c.newer, subset, validated), S_OK)
            << c.name;
        EXPECT_EQ(subset, c.subset) << c.name;
        EXPECT_EQ(validated, c.validated) << c.name;
    }
    LONG subset = -1;
    LONG validated = -1;
    EXPECT_EQ(qvt::certval::CompareOcspResponses(goodThen, Bytes{1, 2}, subset, validated),
              CERTVAL_E_OCSP_DECODE);
    // The outputs are also written when decoding fails: both change from -1 to 0.
    EXPECT_EQ(subset, 0);
    EXPECT_EQ(validated, 0);
}

// ---- The offline chain check -----------------------------------------------------------------

class ChainTest : public StoredResponseTest {
protected:
    // A chain of the certificate, the authority and the authority again (as its own root).
    void SetChain(const Certificate& certificate) {
        // The bytes, the entries and the chain are members because each refers to the one before
        // and has to last until the test has read the statuses. chain_ is set last, since
        // push_back may move the entries and leave an earlier data() pointer dangling.
        der_ = {certificate.der, Authority(), Authority()};
        entries_.clear();
        for (Bytes& der : der_) entries_.push_back({Blob(der), kRootStatus});
        chain_ = {static_cast<DWORD>(entries_.size()), entries_.data()};
    }
    // Each entry starts with this marker. CheckChainOffline overwrites it in the entries it
    // handles, so finding it unchanged in the last one shows that the root was left alone.
    static constexpr DWORD kRootStatus = 0x8000'0000;

    std::vector<Bytes> der_;
    std::vector<st_VQ_ENCODED_CERT_STATUS> entries_;
    st_VQ_ENCODED_CERT_STATUS_CHAIN chain_{};
};

TEST_F(ChainTest, EveryCertificateButTheRootIsChecked) {
    Certificate authority = pki_->Authority();
    // The authority has to be known to the responder like an ordinary certificate, or the response
    // would answer unknown for the second entry.
    pki_->Register(authority);
    StoredRecord stored;
    stored.Add(pki_->OcspResponse({&good_, &authority}, Signer::Issuer));
    SetChain(good_);
    st_VQ_VAL_RESPONSE* response = stored.Get();
    // CheckChainOffline takes the record pointer as input and output. The original is remembered
    // so that the returned record can be told from it.
    st_VQ_VAL_RESPONSE* const input = response;
    // The status comes in with a trust part and a revocation part. The check keeps the trust bit
    // and replaces unknown with what the responses say.
    DWORD status = VAL_STATUS_TRUSTED | VAL_STATUS_UNKNOWN;
    ASSERT_EQ(qvt::certval::CheckChainOffline(chain_, true, &response, status, std::nullopt, kDay),
              S_OK);
    // With `true` as the second argument the pointer is replaced by a new record that the caller
    // has to release; `stored` goes on owning the input.
    const qvt::certval::RecordPtr<st_VQ_VAL_RESPONSE> returned(response);
    EXPECT_EQ(status, VAL_STATUS_TRUSTED | VAL_STATUS_GOOD);
    // A checked entry collects its own revocation and expiry results plus the trust bit of the
    // incoming status. The overall status asserted above has no expiry bit.
    const DWORD expected = VAL_STATUS_GOOD | VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED;
    EXPECT_EQ(entries_[0].valStatus, expected);
    EXPECT_EQ(entries_[1].valStatus, expected);
    EXPECT_EQ(entries_[2].valStatus, kRootStatus);
    // The one stored response decided for both, and is returned once.
    ASSERT_NE(returned.get(), input);
    ASSERT_EQ(returned->NoOfResponses, 1);
    EXPECT_EQ(returned->mechanismType, VQ_OCSP);
    EXPECT_EQ(returned->pServerURL, nullptr);
    EXPECT_EQ(returned->pBlobCertIssuerDNs, nullptr);
    EXPECT_EQ(returned->Responses[0].cbData, input->Responses[0].cbData);
}

TEST_F(ChainTest, CompletenessSettingChoosesWhatIsChecked) {
    StoredRecord stored;
    stored.Add(pki_->OcspResponse({&good_}, Signer::Responder));
    // No setting and 1 both check everything below the root, so the authority's missing response
    // makes the whole chain unknown. With 0 and 2 only the end entity is looked up and its good
    // status stands for the chain.
    struct Case {
        std::optional<DWORD> setting;
        DWORD overall;
        DWORD second;
    } cases[] = {
        // The authority has no response: unknown when it is checked.
        {std::nullopt, VAL_STATUS_UNKNOWN, VAL_STATUS_UNKNOWN | VAL_STATUS_NOT_EXPIRED},
        {1, VAL_STATUS_UNKNOWN, VAL_STATUS_UNKNOWN | VAL_STATUS_NOT_EXPIRED},
        // Only the end entity: the second takes its status.
        {0, VAL_STATUS_GOOD, VAL_STATUS_GOOD | VAL_STATUS_NOT_EXPIRED},
        {2, VAL_STATUS_GOOD, VAL_STATUS_GOOD | VAL_STATUS_NOT_EXPIRED},
    };
    for (const Case& c : cases) {
        // The previous round has overwritten the statuses, so the chain is built afresh for each
        // setting.
        SetChain(good_);
        st_VQ_VAL_RESPONSE* response = stored.Get();
        DWORD status = 0;
        ASSERT_EQ(
            qvt::certval::CheckChainOffline(chain_, false, &response, status, c.setting, kDay),
            S_OK);
        // With `false` as the second argument no record is built and the caller's pointer stays as
        // it was.
        EXPECT_EQ(response, stored.Get());
        // 11 only labels the case without a setting in a failure message, since 0, 1 and 2 are
        // real settings in the table.
        EXPECT_EQ(status, c.overall) << c.setting.value_or(11);
        EXPECT_EQ(entries_[1].valStatus, c.second) << c.setting.value_or(11);
        EXPECT_EQ(entries_[2].valStatus, kRootStatus);
    }
}

// The stored response covers only the end entity, so nothing is known about the authority. Revoked
// outweighs that unknown in the overall status, while the incoming untrusted bit is kept and also
// passed to the entry.
TEST_F(ChainTest, RevokedAnywhereMakesTheChainRevoked) {
    StoredRecord stored;
    stored.Add(pki_->OcspResponse({&revoked_}, Signer::Responder));
    SetChain(revoked_);
    st_VQ_VAL_RESPONSE* response = stored.Get();
    DWORD status = VAL_STATUS_UNTRUSTED;
    ASSERT_EQ(qvt::certval::CheckChainOffline(chain_, false, &response, status, std::nullopt, kDay),
              S_OK);
    EXPECT_EQ(status, VAL_STATUS_UNTRUSTED | VAL_STATUS_REVOKED);
    EXPECT_EQ(entries_[0].valStatus,
              VAL_STATUS_REVOKED | VAL_STATUS_NOT_EXPIRED | VAL_STATUS_UNTRUSTED);
}

TEST_F(ChainTest, ExpiryFollowsThePlatformClock) {
    StoredRecord stored;
    stored.Add(pki_->OcspResponse({&good_}, Signer::Responder));
    Bytes der = good_.der;
    // The entry begins as trusted to show that its old bits don't survive: afterwards it carries
    // the untrusted bit of the incoming status.
    st_VQ_ENCODED_CERT_STATUS entry{Blob(der), VAL_STATUS_TRUSTED};
    st_VQ_ENCODED_CERT_STATUS_CHAIN single{1, &entry};
    // 400 days ahead is past the end of the test certificate's validity, so expiry must follow the
    // overridden clock and not the real one.
    qvt::win::SetClockOverride(qvt::win::CurrentUnixTime() + 400LL * 86400);
    st_VQ_VAL_RESPONSE* response = stored.Get();
    DWORD status = VAL_STATUS_UNTRUSTED;
    ASSERT_EQ(qvt::certval::CheckChainOffline(single, false, &response, status, std::nullopt, kDay),
              S_OK);
    // A lone end-entity certificate has no issuer to authorise a response: unknown.
    EXPECT_EQ(entry.valStatus, VAL_STATUS_EXPIRED | VAL_STATUS_UNTRUSTED | VAL_STATUS_UNKNOWN);
    // Expiry is recorded in the entry alone; the overall status holds only trust and revocation.
    EXPECT_EQ(status, VAL_STATUS_UNTRUSTED | VAL_STATUS_UNKNOWN);

    Bytes broken = qvt::test::Hex("30 00");
    // Both expiry bits are set beforehand. When the certificate can't be read, the check must
    // clear them, so that no earlier verdict is left next to the error.
    st_VQ_ENCODED_CERT_STATUS bad{Blob(broken), VAL_STATUS_EXPIRED | VAL_STATUS_NOT_EXPIRED};
    st_VQ_ENCODED_CERT_STATUS_CHAIN badChain{1, &bad};
    status = 0;
    EXPECT_EQ(
        qvt::certval::CheckChainOffline(badChain, false, &response, status, std::nullopt, kDay),
        CERTVAL_E_CERT_EXPIRY);
    EXPECT_EQ(bad.valStatus & (VAL_STATUS_EXPIRED | VAL_STATUS_NOT_EXPIRED), 0u);
}

// ---- Stored CRLs -----------------------------------------------------------------------------

class StoredCrlTest : public StoredResponseTest {
protected:
    // Puts a CRL into the cache as the validation provider's cache keeps it.
    std::string Cache(const Bytes& crl, const std::string& folder = "crlCache/ABCDEF") {
        const std::filesystem::path path =
            std::filesystem::path(qvt::win::TempFolder()) / folder / "latest.crl";
        std::filesystem::create_directories(path.parent_path());
        // CRL records store a path and not the CRL itself, hence the file. A second call with the
        // same folder replaces the earlier file, so tests that need two CRLs at once pass
        // different folders.
        qvt::test::WriteFile(path, crl);
        return path.string();
    }
    static Bytes IssuerName() {
        // d2i_X509 moves the pointer it is given past the bytes it has read, so it gets a copy of
        // the address.
        const unsigned char* cursor = good_.der.data();
        X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(good_.der.size()));
        const unsigned char* der = nullptr;
        size_t length = 0;
        X509_NAME_get0_der(X509_get_issuer_name(certificate), &der, &length);
        // The name's bytes belong to the certificate and have to be copied before X509_free
        // releases them.
        Bytes name(der, der + length);
        X509_free(certificate);
        return name;
    }
};

TEST_F(StoredCrlTest, StatusReasonAndTimesFromTheCrl) {
    const std::string path = Cache(pki_->Crl(Signer::Issuer));
    struct Case {
        const Certificate* certificate;
        DWORD status;
        REVOCATION_REASON reason;
    } cases[] = {
        {&good_, VAL_STATUS_GOOD, Reason_unspecified},
        {&revoked_, VAL_STATUS_REVOKED, Reason_keyCompromise},
        {&removed_, VAL_STATUS_REVOKED, Reason_removeFromCRL},
    };
    // openssl reads the same cached file, and its text is the reference for the times below. It
    // calls a CRL's thisUpdate "Last Update".
    const std::string text =
        qvt::test::Openssl({"crl", "-in", path, "-inform", "DER", "-noout", "-text"}).output;
    for (const Case& c : cases) {
        StoredRecord stored(VQ_CRL);
        stored.AddPath(path, IssuerName());
        const Decoded list = Covering(c.certificate->der, Authority(), stored);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->NoOfResponses, 1);
        EXPECT_EQ(list->mechanismType, VQ_CRL);
        EXPECT_EQ(list->ocspResponses, nullptr);
        const st_VQ_CRL_RESPONSE& record = list->crlResponses[0];
        // For a CRL the responder is the authority that issued it.
        EXPECT_STREQ(record.szResponderID, "CN = Certval Test CA");
        EXPECT_EQ(record.certStatusInfo.certStatus, c.status) << c.certificate->serial;
        EXPECT_EQ(record.certStatusInfo.revocationReason, c.reason) << c.certificate->serial;
        EXPECT_EQ(Printed(record.tmCertThisUpdate), Field(text, "Last Update: "));
        EXPECT_EQ(Printed(record.tmCertNextUpdate), Field(text, "Next Update: "));
        if (c.status == VAL_STATUS_REVOKED) {
            EXPECT_EQ(Printed(record.certStatusInfo.revocationTime), "Jun  1 12:00:00 2025 GMT");
        }
        // The stored path ends with a NUL that counts towards its length, hence the one extra
        // byte.
        EXPECT_EQ(record.enCrlResponseFileName.cbData, path.size() + 1);
    }
}

TEST_F(StoredCrlTest, PathWithoutTerminatorIsRead) {
    StoredRecord stored(VQ_CRL);
    // `false` leaves out the closing NUL, so the reader has to take the length from the record and
    // not look for a terminator.
    stored.AddPath(Cache(pki_->Crl(Signer::Issuer)), IssuerName(), false);
    const Decoded list = Covering(revoked_.der, Authority(), stored);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->crlResponses[0].certStatusInfo.certStatus, VAL_STATUS_REVOKED);
}

TEST_F(StoredCrlTest, OnlyFilesOfTheCacheAreRead) {
    const Bytes crl = pki_->Crl(Signer::Issuer);
    // This is the same genuine CRL that is accepted from the cache, so its rejection can be due
    // only to where it lies.
    const std::filesystem::path outside = root_ / "elsewhere" / "latest.crl";
    std::filesystem::create_directories(outside.parent_path());
    qvt::test::WriteFile(outside, crl);
    const std::filesystem::path temp = qvt::win::TempFolder();
    std::filesystem::create_directories(temp / "crlCache" / "LINKED");
    std::filesystem::create_symlink(outside, temp / "crlCache" / "LINKED" / "latest.crl");
    std::filesystem::create_directories(temp / "crlCache" / "FIFO");
    // Opening a FIFO for reading normally blocks until something writes to it, so a reader that
    // didn't refuse it would hang here instead of failing.
    ASSERT_EQ(mkfifo((temp / "crlCache" / "FIFO" / "latest.crl").c_str(), 0600), 0);

    // Files are accepted below crlCache and crlTempCache, and directly in the temporary folder
    // under a name like Zul1A2B.tmp. The path with ".." begins inside the cache but climbs out of
    // it, so comparing the beginning of the text wouldn't be enough to refuse it.
    struct Case {
        std::string path;
        HRESULT expected;
    } cases[] = {
        {Cache(crl), S_OK},
        {Cache(crl, "crlTempCache/ABCDEF"), S_OK},
        {(temp / "Zul1A2B.tmp").string(), S_OK},
        {outside.string(), CERTVAL_E_CRL_READ},
        {(temp / "crlCache" / "LINKED" / "latest.crl").string(), CERTVAL_E_CRL_READ},
        {(temp / "crlCache" / ".." / ".." / "elsewhere" / "latest.crl").string(),
         CERTVAL_E_CRL_READ},
        {(temp / "crlCache" / "FIFO" / "latest.crl").string(), CERTVAL_E_CRL_READ},
        {(temp / "crlCache" / "missing.crl").string(), CERTVAL_E_CRL_READ},
        {"/etc/passwd", CERTVAL_E_CRL_READ},
    };
    // The table holds only the path of this file, so it is enough to write it before the loop
    // reads it.
    qvt::test::WriteFile(temp / "Zul1A2B.tmp", crl);
    for (const Case& c : cases) {
        StoredRecord stored(VQ_CRL);
        stored.AddPath(c.path, IssuerName());
        const Decoded list = Covering(revoked_.der, Authority(), stored, c.expected);
        EXPECT_EQ(list != nullptr, c.expected == S_OK) << c.path;
    }
}

TEST_F(StoredCrlTest, CrlMustBeSignedByTheIssuer) {
    StoredRecord stored(VQ_CRL);
    stored.AddPath(Cache(pki_->Crl(Signer::Stranger), "crlCache/STRANGER"), IssuerName());
    // A CRL with a foreign signature is passed over, not reported as an error: the call returns
    // S_OK and no list.
    EXPECT_EQ(Covering(revoked_.der, Authority(), stored), nullptr);
    // Without the issuer certificate nothing verifies it.
    StoredRecord genuine(VQ_CRL);
    genuine.AddPath(Cache(pki_->Crl(Signer::Issuer)), IssuerName());
    EXPECT_EQ(Covering(revoked_.der, {}, genuine), nullptr);
    // A stranger's CRL first, then the genuine one: the genuine one decides.
    stored.AddPath(Cache(pki_->Crl(Signer::Issuer)), IssuerName());
    const Decoded list = Covering(revoked_.der, Authority(), stored);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->crlResponses[0].certStatusInfo.certStatus, VAL_STATUS_REVOKED);
}

// Each wrong choice would show as revoked. The first entry names a file that lists other_ as
// revoked but belongs to another issuer's name, and the third names that file under the right
// issuer. Only stopping at the second entry, made before the revocation, gives good.
TEST_F(StoredCrlTest, FirstCrlOfTheIssuerDecidesAndOthersAreSkipped) {
    const std::string before = Cache(pki_->Crl(Signer::Issuer), "crlCache/BEFORE");
    pki_->Revoke(other_, "superseded");
    const std::string after = Cache(pki_->Crl(Signer::Issuer), "crlCache/AFTER");
    // other_ goes back to good for the suite's other tests; both CRL files are already written and
    // don't change with it.
    pki_->Register(other_);
    StoredRecord stored(VQ_CRL);
    stored.AddPath(after, qvt::test::Hex("30 00"));  // another issuer's
    stored.AddPath(before, IssuerName());
    stored.AddPath(after, IssuerName());
    const Decoded list = Covering(other_.der, Authority(), stored);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->crlResponses[0].certStatusInfo.certStatus, VAL_STATUS_GOOD);

    StoredRecord unreadable(VQ_CRL);
    unreadable.AddPath(Cache(Bytes{0x30, 0x03, 0x02, 0x01, 0x01}, "crlCache/BROKEN"), IssuerName());
    // This file lies in the cache and its issuer name matches, but its content is no CRL. That is
    // reported as an error, unlike the entries that are skipped above.
    Covering(other_.der, Authority(), unreadable, CERTVAL_E_CRL_DECODE);
}

// ---- Reasons ---------------------------------------------------------------------------------

TEST(RevocationReason, MapsCrlReasons) {
    // The codes pass through one by one up to 6, and 8 becomes Reason_removeFromCRL. 7, 9, 10 and
    // the negative value have no reason of their own here and fall back to unspecified, the same
    // as 0.
    const std::pair<long, REVOCATION_REASON> cases[] = {
        {-1, Reason_unspecified},         {0, Reason_unspecified},        {1, Reason_keyCompromise},
        {2, Reason_cACompromise},         {3, Reason_affiliationChanged}, {4, Reason_superseded},
        {5, Reason_cessationOfOperation}, {6, Reason_certificateHold},    {7, Reason_unspecified},
        {8, Reason_removeFromCRL},        {9, Reason_unspecified},        {10, Reason_unspecified},
    };
    for (const auto& [reason, expected] : cases) {
        EXPECT_EQ(qvt::certval::MapRevocationReason(reason), expected) << reason;
    }
}

}  // namespace
}  // namespace certval::test
