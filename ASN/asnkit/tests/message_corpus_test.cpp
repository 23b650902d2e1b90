// Decoding and re-encoding the messages that the real `openssl` command makes, at test time
// so that nothing expires: CMS signed, enveloped, digested and encrypted data, OCSP
// requests and responses, time-stamp queries and replies, and PKCS #12 files. Besides the
// byte-for-byte round trips, the decoded values are checked against what openssl was asked
// to put in them, and the codes of the parts (signer information, attributes, recipient
// information, response bytes, bags) are run on the parts themselves.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "asn1rt/runtime.h"
#include "asnkit_schema/CryptographicMessageSyntax.h"
#include "asnkit_schema/ExtendedSecurityServices.h"
#include "asnkit_schema/OCSP.h"
#include "asnkit_schema/PKCS12.h"
#include "asnkit_schema/PKIXCMP.h"
#include "asnkit_schema/PKIXTSP.h"
#include "test_support.h"

namespace asnkit::test {
namespace {

namespace fs = std::filesystem;
namespace cms = schema::CryptographicMessageSyntax;
namespace ess = schema::ExtendedSecurityServices;
namespace ocsp = schema::OCSP;
namespace p12 = schema::PKCS12;
namespace tsp = schema::PKIXTSP;

// Content types are compared as dotted text throughout, so these have to match exactly what
// Dotted() prints.
const char* const kIdData = "1.2.840.113549.1.7.1";
const char* const kIdEncryptedData = "1.2.840.113549.1.7.6";

// The corpus name is a named array because a string literal cannot be a template argument.
constexpr char kMessageCorpus[] = "message_corpus";
using MessageCorpusTest = CorpusTest<kMessageCorpus>;

// A decoded value released by its code.
class Value {
public:
    // The decoding runs in the body, not in the initializer list: the members' default
    // initializers have finished by then. In the list, rc_ would be set before value_, and
    // value_'s own nullptr initializer would then wipe out the decoded pointer.
    Value(uint32_t code, const Bytes& der) : code_(code) {
        rc_ =
            AU_DecodeObject(code, static_cast<uint32_t>(der.size()), der.data(), nullptr, &value_);
    }
    // Runs after a failed decoding too, and then passes on whatever value_ holds. The release uses
    // the code of the decoding, so a value must not be released by hand while a Value still holds
    // it.
    ~Value() { AU_ReleaseObject(code_, value_); }
    // Two copies would hold the same pointer and release it twice.
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;

    int rc() const { return rc_; }
    template <class T>
    T* as() const {
        // The cast is unchecked: T must be the type that the code decodes to. For the wrapped CMS
        // codes that is the inner type, so AUT_PKCS_7_SignedDataCI gives a cms::SignedData and not
        // a ContentInfo. The pointer stays owned by this object and ends with it.
        return static_cast<T*>(value_);
    }

private:
    uint32_t code_;
    int rc_ = -1;
    void* value_ = nullptr;
};

// Passing &out and no file name asks for the encoding in memory; the file form is the other way
// round, as EncryptedContentInfoFileKeepsTheValuesForm shows. A failure is recorded here and gives
// empty bytes, so callers that index the result check for emptiness first.
Bytes Encode(uint32_t code, const void* value) {
    uint32_t len = 0;
    unsigned char* out = nullptr;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in void
    // functions.
    EXPECT_EQ(AU_EncodeObject(code, value, &len, &out, nullptr), AU_SUCCESS);
    // Takes ownership before the bytes are copied, so the buffer is freed on every way out.
    AuPtr<unsigned char> owned(out);
    return out == nullptr ? Bytes{} : Bytes(out, out + len);
}

// Decodes with the code and encodes again: the bytes must come back unchanged.
void ExpectRoundTrip(uint32_t code, const Bytes& der) {
    // A failed ASSERT leaves only this function; the calling test goes on. The comparison is made
    // on hex text so that a mismatch prints readably.
    Value v(code, der);
    ASSERT_EQ(v.rc(), AU_SUCCESS);
    EXPECT_EQ(ToHex(Encode(code, v.as<void>())), ToHex(der));
}

// The DER of an element that a decoded value holds (an ANY slot).
Bytes ElementDer(const asn1rt::PE* pe) {
    // pe2der hands back a buffer that the caller must free; its bytes are copied out first. The
    // element handed in is const and still belongs to the decoded value, so pe2der is given the
    // result of pe_cpy instead.
    uint8_t* der = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(asn1rt::pe2der(asn1rt::pe_cpy(pe), &der, &len), 0);
    Bytes out(der, der + len);
    std::free(der);
    return out;
}

// The contents of an OCTET STRING element that a decoded value holds.
Bytes OctetsOf(const asn1rt::PE* pe) {
    // prim2qb takes a non-const element, hence the cast. The qbuf it returns belongs to this
    // function and is released once Flatten has copied the bytes out.
    asn1rt::qbuf* qb = asn1rt::prim2qb(const_cast<asn1rt::PE*>(pe));
    Bytes out = Flatten(qb);
    asn1rt::qb_free(qb);
    return out;
}

std::string Dotted(const asn1rt::OID* oid) { return asn1rt::sprintoid(oid); }

// A plain substring search: it shows that the bytes occur somewhere, not in which field. An empty
// needle is found in any non-empty haystack, so a failed Encode shows up through its own check and
// not through this one.
bool Contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// Works on any of the linked list types with a next member. A null list counts as 0, so an absent
// optional list and an empty one look the same here; where the difference matters the tests
// compare the pointer with nullptr.
template <class List>
size_t Count(const List* list) {
    size_t n = 0;
    for (; list != nullptr; list = list->next) ++n;
    return n;
}

// Keeps the order and any duplicates of the list. A null list gives an empty vector.
template <class List>
std::vector<std::string> AttributeTypes(const List* list) {
    std::vector<std::string> out;
    for (; list != nullptr; list = list->next) out.push_back(Dotted(list->element->attrType));
    return out;
}

// ---- Round trips ----------------------------------------------------------------------------

struct CorpusFile {
    const char* file;
    // The code of the outermost type in the file; the codes of inner parts are exercised by the
    // later tests.
    uint32_t code;
};

// The encrypted file goes through the general ContentInfo code, which keeps the content as an
// undecoded element. EncryptedDataInsideItsContentInfo decodes that element with its own code.
const CorpusFile kCorpus[] = {
    {"signed_attached.der", AUT_PKCS_7_SignedDataCI},
    {"signed_detached.der", AUT_PKCS_7_SignedDataCI},
    {"signed_noattr.der", AUT_PKCS_7_SignedDataCI},
    {"signed_keyid.der", AUT_PKCS_7_SignedDataCI},
    {"signed_two.der", AUT_PKCS_7_SignedDataCI},
    {"certs_and_crl.der", AUT_PKCS_7_SignedDataCI},
    {"enveloped_one.der", AUT_PKCS_7_EnvelopedDataCI},
    {"enveloped_two.der", AUT_PKCS_7_EnvelopedDataCI},
    {"enveloped_keyid.der", AUT_PKCS_7_EnvelopedDataCI},
    {"digested.der", AUT_PKCS_7_DigestedDataCI},
    {"encrypted.der", AUT_PKCS_7_ContentInfo},
    {"ocsp_req_good.der", AUT_OCSP_OCSPRequest},
    {"ocsp_req_unknown.der", AUT_OCSP_OCSPRequest},
    {"ocsp_req_signed.der", AUT_OCSP_OCSPRequest},
    {"ocsp_resp_good.der", AUT_OCSP_OCSPResponse},
    {"ocsp_resp_revoked.der", AUT_OCSP_OCSPResponse},
    {"ocsp_resp_unknown.der", AUT_OCSP_OCSPResponse},
    {"ocsp_resp_signed.der", AUT_OCSP_OCSPResponse},
    {"ts_query.tsq", AUT_TSP_TimeStampReq},
    {"ts_query_policy.tsq", AUT_TSP_TimeStampReq},
    {"ts_reply.tsr", AUT_TSP_TimeStampResp},
    {"ts_reply_rejected.tsr", AUT_TSP_TimeStampResp},
    {"current.p12", AUT_PKCS_12_PFX},
    {"legacy.p12", AUT_PKCS_12_PFX},
    {"plain.p12", AUT_PKCS_12_PFX},
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class MessageRoundTripTest : public MessageCorpusTest,
                             public ::testing::WithParamInterface<CorpusFile> {};

TEST_P(MessageRoundTripTest, ReencodesByteForByte) {
    const Bytes der = File(GetParam().file);
    // Reports an empty file as such, instead of letting it show up as a decoding error.
    ASSERT_FALSE(der.empty());
    ExpectRoundTrip(GetParam().code, der);
}

INSTANTIATE_TEST_SUITE_P(Openssl, MessageRoundTripTest, ::testing::ValuesIn(kCorpus),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // name is cut at the dot: "ts_query.tsq" becomes "ts_query". Names
                             // must also be unique, so two corpus files may not differ in their
                             // extension alone.
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

// ---- ContentInfo codes ----------------------------------------------------------------------

// The inner value alone (the bare code) is the ContentInfo's content element; the wrapped
// code puts it back into the same ContentInfo.
TEST_F(MessageCorpusTest, WrappedCodesAddAndRemoveTheContentInfo) {
    // Each case is checked in both directions. The wrapped and the bare code share one in-memory
    // type, so a value decoded with either can be encoded with the other.
    struct Case {
        const char* file;
        uint32_t wrapped;
        uint32_t bare;
    } cases[] = {
        {"signed_two.der", AUT_PKCS_7_SignedDataCI, AUT_PKCS_7_SignedData},
        {"enveloped_two.der", AUT_PKCS_7_EnvelopedDataCI, AUT_PKCS_7_EnvelopedData},
        {"digested.der", AUT_PKCS_7_DigestedDataCI, AUT_PKCS_7_DigestedData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes file = File(c.file);
        Value ci(AUT_PKCS_7_ContentInfo, file);
        ASSERT_EQ(ci.rc(), AU_SUCCESS);
        // The general ContentInfo code gives the reference bytes: it does not interpret the
        // content, so neither of the two codes under test has a part in producing them.
        const Bytes inner = ElementDer(ci.as<cms::ContentInfo>()->content);

        Value wrapped(c.wrapped, file);
        ASSERT_EQ(wrapped.rc(), AU_SUCCESS);
        // Removing the wrapper: decoded from the whole file, encoded as the inner value alone.
        EXPECT_EQ(ToHex(Encode(c.bare, wrapped.as<void>())), ToHex(inner));

        Value bare(c.bare, inner);
        ASSERT_EQ(bare.rc(), AU_SUCCESS);
        // Adding the wrapper: the bare value holds no outer content type, so the code itself has
        // to supply the right one for the file to come back unchanged.
        EXPECT_EQ(ToHex(Encode(c.wrapped, bare.as<void>())), ToHex(file));
    }
}

TEST_F(MessageCorpusTest, WrappedCodesRefuseOtherContent) {
    // A ContentInfo of type data holding the OCTET STRING "abc".
    const Bytes dataInfo = Hex("30 14 06 09 2A 86 48 86 F7 0D 01 07 01 A0 07 04 05 61 62 63 64 65");
    // Three kinds of refusal are covered: a ContentInfo of another content type, an element that
    // is no ContentInfo at all (the INTEGER 02 01 05), and a matching content type whose content
    // is an OCTET STRING where a SEQUENCE belongs.
    struct Case {
        uint32_t code;
        Bytes der;
    } cases[] = {
        {AUT_PKCS_7_SignedDataCI, dataInfo},
        {AUT_PKCS_7_EnvelopedDataCI, dataInfo},
        {AUT_PKCS_7_DigestedDataCI, dataInfo},
        {AUT_PKCS_7_SignedDataCI, File("enveloped_one.der")},
        {AUT_PKCS_7_EnvelopedDataCI, File("signed_attached.der")},
        {AUT_PKCS_7_DigestedDataCI, File("encrypted.der")},
        {AUT_PKCS_7_SignedDataCI, Hex("02 01 05")},
        // The right content type around content of another type.
        {AUT_PKCS_7_SignedDataCI,
         Hex("30 12 06 09 2A 86 48 86 F7 0D 01 07 02 A0 05 04 03 61 62 63")},
    };
    for (const Case& c : cases) {
        // Hex text takes three characters a byte, so 60 characters show the first 20 bytes: enough
        // to reach past the content type and tell the cases apart.
        SCOPED_TRACE(ToHex(c.der).substr(0, 60));
        // Starts out null and must still be null after the refusal: nothing here would release a
        // half-decoded value.
        void* value = nullptr;
        EXPECT_EQ(AU_DecodeObject(c.code, static_cast<uint32_t>(c.der.size()), c.der.data(),
                                  nullptr, &value),
                  AU_ERR_DECODE);
        EXPECT_EQ(value, nullptr);
    }
    // The counter-check: the same bytes decode under the general code, so the refusals above come
    // from the content type and not from malformed input.
    Value data(AUT_PKCS_7_ContentInfo, dataInfo);
    ASSERT_EQ(data.rc(), AU_SUCCESS);
    EXPECT_EQ(Dotted(data.as<cms::ContentInfo>()->contentType), kIdData);
}

// ---- Signed data ----------------------------------------------------------------------------

TEST_F(MessageCorpusTest, SignedDataFields) {
    // One row for each shape of signed data. The file with two signers carries three certificates,
    // one more than it has signers. The last row has no signers, so its sid of 0 is a filler that
    // is never compared.
    struct Case {
        const char* file;
        size_t signers, certs, crls;
        bool content;     // the content is carried inside
        bool attributes;  // the signers have signed attributes
        int32_t sid;      // how the first signer is identified
    } cases[] = {
        {"signed_attached.der", 1, 1, 0, true, true,
         cms::SignerIdentifier::alt_issuerAndSerialNumber},
        {"signed_detached.der", 1, 1, 0, false, true,
         cms::SignerIdentifier::alt_issuerAndSerialNumber},
        {"signed_noattr.der", 1, 1, 0, true, false,
         cms::SignerIdentifier::alt_issuerAndSerialNumber},
        {"signed_keyid.der", 1, 1, 0, true, true, cms::SignerIdentifier::alt_subjectKeyIdentifier},
        {"signed_two.der", 2, 3, 0, true, true, cms::SignerIdentifier::alt_issuerAndSerialNumber},
        {"certs_and_crl.der", 0, 1, 1, false, false, 0},
    };
    const Bytes content = File("content.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Value v(AUT_PKCS_7_SignedDataCI, File(c.file));
        ASSERT_EQ(v.rc(), AU_SUCCESS);
        const auto* sd = v.as<cms::SignedData>();
        EXPECT_EQ(Count(sd->signerInfos), c.signers);
        EXPECT_EQ(Count(sd->certificates), c.certs);
        EXPECT_EQ(Count(sd->crls), c.crls);
        EXPECT_EQ(Dotted(sd->encapContentInfo->eContentType), kIdData);
        // Detached content must be absent (a null pointer), which is not the same as present and
        // empty.
        if (c.content) {
            ASSERT_NE(sd->encapContentInfo->eContent, nullptr);
            EXPECT_EQ(Flatten(sd->encapContentInfo->eContent), content);
        } else {
            EXPECT_EQ(sd->encapContentInfo->eContent, nullptr);
        }
        // The list can hold several certificate forms; the corpus must decode to the plain
        // certificate alternative in each entry.
        for (auto* cert = sd->certificates; cert != nullptr; cert = cert->next)
            EXPECT_EQ(cert->element->choice, cms::CertificateChoices::alt_certificate);
        // Has to come before the next line, since a file without signers has a null list there.
        if (c.signers == 0) continue;
        const cms::SignerInfo* si = sd->signerInfos->element;
        // The signer checks look at the first signer only; the second one in signed_two.der is
        // covered by SignedAttributesEncodeAsTheSignedSet.
        EXPECT_EQ(si->sid->choice, c.sid);
        // SHA-256.
        EXPECT_EQ(Dotted(si->digestAlgorithm->algorithm), "2.16.840.1.101.3.4.2.1");
        if (c.attributes) {
            // Content type, message digest and signing time, in that order in the list below.
            // Their order in the file does not matter, and further attributes are allowed.
            const auto types = AttributeTypes(si->signedAttrs);
            for (const char* type :
                 {"1.2.840.113549.1.9.3", "1.2.840.113549.1.9.4", "1.2.840.113549.1.9.5"})
                EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
        } else {
            // Left out altogether, not an empty set.
            EXPECT_EQ(si->signedAttrs, nullptr);
        }
    }
}

// A copy made through the encoding outlives its source; the wrapped code copies the inner
// value too.
TEST_F(MessageCorpusTest, DeepCopyOfSignedDataIsSeparate) {
    const Bytes file = File("signed_two.der");
    // The source is decoded with the wrapped code in both rounds. That suits the bare code as
    // well, because the two share the in-memory type and differ only in the encoding that the copy
    // passes through.
    for (uint32_t code : {AUT_PKCS_7_SignedData, AUT_PKCS_7_SignedDataCI}) {
        SCOPED_TRACE(code);
        void* source = nullptr;
        ASSERT_EQ(AU_DecodeObject(AUT_PKCS_7_SignedDataCI, static_cast<uint32_t>(file.size()),
                                  file.data(), nullptr, &source),
                  AU_SUCCESS);
        void* copy = nullptr;
        ASSERT_EQ(AU_DeepCopy(code, source, &copy), AU_SUCCESS);
        // Stops the test if the same pointer comes back, since the source is released next and the
        // copy is used and released after that.
        ASSERT_NE(copy, source);
        // Released before the copy is read, so that a copy still pointing into its source would
        // not pass unnoticed under a memory checker.
        EXPECT_EQ(AU_ReleaseObject(AUT_PKCS_7_SignedDataCI, source), AU_SUCCESS);
        EXPECT_EQ(ToHex(Encode(AUT_PKCS_7_SignedDataCI, copy)), ToHex(file));
        // The copy is released with the code that made it.
        EXPECT_EQ(AU_ReleaseObject(code, copy), AU_SUCCESS);
    }
}

// What a signer signs is its signed attributes as a SET OF (tag 0x31); inside the signer
// information the same bytes carry the tag [0].
TEST_F(MessageCorpusTest, SignedAttributesEncodeAsTheSignedSet) {
    Value v(AUT_PKCS_7_SignedDataCI, File("signed_two.der"));
    ASSERT_EQ(v.rc(), AU_SUCCESS);
    for (auto* node = v.as<cms::SignedData>()->signerInfos; node != nullptr; node = node->next) {
        // Encoded from the decoded value, so it can serve as the haystack for the attributes
        // further down.
        const Bytes signerInfo = Encode(AUT_PKCS_7_SignerInfo, node->element);
        ExpectRoundTrip(AUT_PKCS_7_SignerInfo, signerInfo);
        Bytes attrs = Encode(AUT_PKCS_7_SignedAttributes, node->element->signedAttrs);
        // Guards the access to attrs[0].
        ASSERT_FALSE(attrs.empty());
        EXPECT_EQ(attrs[0], 0x31);
        ExpectRoundTrip(AUT_PKCS_7_SignedAttributes, attrs);
        // Only the tag byte differs between the two forms: 0xA0 is context class, constructed,
        // number 0, while length and contents stay as they are. The round trip above has to come
        // first, as it needs the SET tag.
        attrs[0] = 0xA0;
        EXPECT_TRUE(Contains(signerInfo, attrs));

        // The signer's issuer and serial number are those of its certificate.
        ASSERT_EQ(node->element->sid->choice, cms::SignerIdentifier::alt_issuerAndSerialNumber);
        // The choice checked above makes issuerAndSerialNumber the member that may be read.
        const Bytes ias =
            Encode(AUT_PKCS_7_IssuerAndSerialNumber, node->element->sid->issuerAndSerialNumber);
        ExpectRoundTrip(AUT_PKCS_7_IssuerAndSerialNumber, ias);
        const Bytes serial = Flatten(node->element->sid->issuerAndSerialNumber->serialNumber);
        // Makes sure that there is a serial[0]. Serial number 2 belongs to signer1.der; any other
        // value selects signer2.der, where the issuer is then looked for.
        ASSERT_EQ(serial.size(), 1u);
        const Bytes cert = File(serial[0] == 2 ? "signer1.der" : "signer2.der");
        // Both must hold the issuer's name byte for byte, so re-encoding the name may not change
        // string types or order.
        const Bytes issuer =
            Encode(AUT_X501_Name, node->element->sid->issuerAndSerialNumber->issuer);
        EXPECT_TRUE(Contains(cert, issuer));
        EXPECT_TRUE(Contains(ias, issuer));
    }
}

// The expected digest is a file of raw bytes, not hex text: both sides go through ToHex only to
// make a mismatch readable.
TEST_F(MessageCorpusTest, DigestedDataCarriesTheContentDigest) {
    Value v(AUT_PKCS_7_DigestedDataCI, File("digested.der"));
    ASSERT_EQ(v.rc(), AU_SUCCESS);
    const auto* dd = v.as<cms::DigestedData>();
    EXPECT_EQ(*dd->version, 0);
    EXPECT_EQ(Dotted(dd->digestAlgorithm->algorithm), "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(Flatten(dd->encapContentInfo->eContent), File("content.txt"));
    EXPECT_EQ(ToHex(Flatten(dd->digest)), ToHex(File("content.sha256")));
}

// ---- Enveloped and encrypted data -----------------------------------------------------------

TEST_F(MessageCorpusTest, EnvelopedDataFields) {
    // The ciphers are AES-128, triple DES and AES-256, each in CBC mode. The rid column applies to
    // every recipient of the file, not just the first.
    struct Case {
        const char* file;
        size_t recipients;
        int32_t rid;
        const char* cipher;
    } cases[] = {
        {"enveloped_one.der", 1, cms::RecipientIdentifier::alt_issuerAndSerialNumber,
         "2.16.840.1.101.3.4.1.2"},
        {"enveloped_two.der", 2, cms::RecipientIdentifier::alt_issuerAndSerialNumber,
         "1.2.840.113549.3.7"},
        {"enveloped_keyid.der", 1, cms::RecipientIdentifier::alt_subjectKeyIdentifier,
         "2.16.840.1.101.3.4.1.42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes file = File(c.file);
        Value v(AUT_PKCS_7_EnvelopedDataCI, file);
        ASSERT_EQ(v.rc(), AU_SUCCESS);
        const auto* ed = v.as<cms::EnvelopedData>();
        ASSERT_EQ(Count(ed->recipientInfos), c.recipients);
        for (auto* ri = ed->recipientInfos; ri != nullptr; ri = ri->next) {
            // ktri may be read only when the choice says so, hence ASSERT. The loop expects key
            // transport for all recipients.
            ASSERT_EQ(ri->element->choice, cms::RecipientInfo::alt_ktri);
            EXPECT_EQ(ri->element->ktri->rid->choice, c.rid);
            EXPECT_EQ(Dotted(ri->element->ktri->keyEncryptionAlgorithm->algorithm),
                      "1.2.840.113549.1.1.1");
            // An RSA-encrypted key is as long as the modulus: 128 bytes for a 1024-bit key.
            // Recipient keys of another size would need another number here.
            EXPECT_EQ(Flatten(ri->element->ktri->encryptedKey).size(), 128u);
        }
        const cms::EncryptedContentInfo* eci = ed->encryptedContentInfo;
        EXPECT_EQ(Dotted(eci->contentType), kIdData);
        EXPECT_EQ(Dotted(eci->contentEncryptionAlgorithm->algorithm), c.cipher);
        ASSERT_NE(eci->encryptedContent, nullptr);

        // The parts that the encryption providers exchange separately.
        const Bytes recipients = Encode(AUT_PKCS_7_RecipientInfos, ed->recipientInfos);
        ExpectRoundTrip(AUT_PKCS_7_RecipientInfos, recipients);
        // Neither part is retagged inside the enveloped data, so its own encoding occurs in the
        // file unchanged. The signed attributes differ from this: they need their first byte
        // swapped.
        EXPECT_TRUE(Contains(file, recipients));
        const Bytes content = Encode(AUT_PKCS_7_EncryptedContentInfo, eci);
        ExpectRoundTrip(AUT_PKCS_7_EncryptedContentInfo, content);
        EXPECT_TRUE(Contains(file, content));
    }
}

// In a file the encrypted content information keeps the form the value gives it: content
// held in segments stays a constructed string there, while the in-memory encoding is DER.
TEST_F(MessageCorpusTest, EncryptedContentInfoFileKeepsTheValuesForm) {
    // The content "abcde" comes in two segments, "ab" and "cde", under the constructed tag A0. The
    // parts take 11 + 19 + 11 = 41 bytes, the 0x29 in the header. In DER the content is one
    // primitive string, 80 05 and five bytes, so the total falls to 11 + 19 + 7 = 37, or 0x25.
    const Bytes ber =
        Hex("30 29 06 09 2A 86 48 86 F7 0D 01 07 01 30 11 06 09 60 86 48 01 65 03 04 01 02 04 04 "
            "00 01 02 03 A0 09 04 02 61 62 04 03 63 64 65");
    Value v(AUT_PKCS_7_EncryptedContentInfo, ber);
    ASSERT_EQ(v.rc(), AU_SUCCESS);
    EXPECT_EQ(ToHex(Encode(AUT_PKCS_7_EncryptedContentInfo, v.as<void>())),
              "30 25 06 09 2A 86 48 86 F7 0D 01 07 01 30 11 06 09 60 86 48 01 65 03 04 01 02 "
              "04 04 00 01 02 03 80 05 61 62 63 64 65");

    // With no buffer pointer but a pointer for the name, the encoder writes a file, returns its
    // name and sets size to the file's length. The caller owns both the name string and the file.
    uint32_t size = 0;
    char* name = nullptr;
    ASSERT_EQ(AU_EncodeObject(AUT_PKCS_7_EncryptedContentInfo, v.as<void>(), &size, nullptr, &name),
              AU_SUCCESS);
    AuPtr<char> owned(name);
    // rfind with position 0 tests for a prefix: it can match only at the start.
    EXPECT_EQ(fs::path(name).filename().string().rfind("Zul", 0), 0u);
    EXPECT_EQ(ToHex(ReadFile(name)), ToHex(ber));
    EXPECT_EQ(size, ber.size());
    // Removed by hand, since AuPtr frees only the string. The name must still be alive here.
    fs::remove(name);

    // Other codes write their files under DER.
    Value ed(AUT_PKCS_7_EnvelopedDataCI, File("enveloped_one.der"));
    ASSERT_EQ(ed.rc(), AU_SUCCESS);
    auto* envelope = ed.as<cms::EnvelopedData>();
    // The envelope borrows the segmented value of v for one encoding, to show that the same value
    // becomes DER when it is written as part of something else.
    cms::EncryptedContentInfo* saved = envelope->encryptedContentInfo;
    envelope->encryptedContentInfo = v.as<cms::EncryptedContentInfo>();
    // Cleared for the second call; the first string is still held by owned, so the new name gets
    // an owner of its own.
    name = nullptr;
    ASSERT_EQ(AU_EncodeObject(AUT_PKCS_7_EnvelopedData, envelope, &size, nullptr, &name),
              AU_SUCCESS);
    AuPtr<char> ownedEnvelope(name);
    // Must be put back before the test ends: v and ed each release what they hold, so v's value
    // would be released twice and the saved one not at all.
    envelope->encryptedContentInfo = saved;
    // The two segments have been joined under the primitive tag 80, with length 5.
    EXPECT_TRUE(Contains(ReadFile(name), Hex("80 05 61 62 63 64 65")));
    fs::remove(name);
}

TEST_F(MessageCorpusTest, EncryptedDataInsideItsContentInfo) {
    Value ci(AUT_PKCS_7_ContentInfo, File("encrypted.der"));
    ASSERT_EQ(ci.rc(), AU_SUCCESS);
    EXPECT_EQ(Dotted(ci.as<cms::ContentInfo>()->contentType), kIdEncryptedData);
    // The content element is taken out of the ContentInfo by hand, then decoded with the bare
    // code.
    const Bytes inner = ElementDer(ci.as<cms::ContentInfo>()->content);
    ExpectRoundTrip(AUT_PKCS_7_EncryptedData, inner);
    Value ed(AUT_PKCS_7_EncryptedData, inner);
    ASSERT_EQ(ed.rc(), AU_SUCCESS);
    const auto* data = ed.as<cms::EncryptedData>();
    EXPECT_EQ(*data->version, 0);
    EXPECT_EQ(Dotted(data->encryptedContentInfo->contentEncryptionAlgorithm->algorithm),
              "2.16.840.1.101.3.4.1.2");
    // 46 bytes of content padded to whole blocks of 16.
    EXPECT_EQ(Flatten(data->encryptedContentInfo->encryptedContent).size(), 48u);
}

// ---- OCSP -----------------------------------------------------------------------------------

TEST_F(MessageCorpusTest, OcspResponsesCarryTheIndexStatus) {
    // The serial number is compared as the contents of the INTEGER. 0x99 has its top bit set, so a
    // leading 00 keeps it positive and is part of the expected bytes.
    struct Case {
        const char* file;
        int32_t status;
        const char* serial;
    } cases[] = {
        {"ocsp_resp_good.der", ocsp::CertStatus::alt_good, "02"},
        {"ocsp_resp_revoked.der", ocsp::CertStatus::alt_revoked, "03"},
        {"ocsp_resp_unknown.der", ocsp::CertStatus::alt_unknown, "00 99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes file = File(c.file);
        Value response(AUT_OCSP_OCSPResponse, file);
        ASSERT_EQ(response.rc(), AU_SUCCESS);
        const auto* r = response.as<ocsp::OCSPResponse>();
        // Status 0 means successful, the case in which response bytes are expected; the pointer is
        // checked before it is used.
        EXPECT_EQ(*r->responseStatus, 0);
        ASSERT_NE(r->responseBytes, nullptr);
        EXPECT_EQ(Dotted(r->responseBytes->responseType), "1.3.6.1.5.5.7.48.1.1");

        // The stored form of a response is its response bytes.
        const Bytes responseBytes = Encode(AUT_OCSP_ResponseBytes, r->responseBytes);
        ExpectRoundTrip(AUT_OCSP_ResponseBytes, responseBytes);
        EXPECT_TRUE(Contains(file, responseBytes));

        // The response is an OCTET STRING whose contents are themselves DER, so the basic response
        // takes a second decoding of the flattened bytes.
        const Bytes basicDer = Flatten(r->responseBytes->response);
        ExpectRoundTrip(AUT_OCSP_BasicOCSPResponse, basicDer);
        Value basic(AUT_OCSP_BasicOCSPResponse, basicDer);
        ASSERT_EQ(basic.rc(), AU_SUCCESS);
        const auto* b = basic.as<ocsp::BasicOCSPResponse>();
        EXPECT_EQ(Count(b->certs), 1u);
        const ocsp::ResponseData* data = b->tbsResponseData;
        // Version 1 is the default and DER leaves defaults out, so the pointer is null and not a
        // pointer to 0.
        EXPECT_EQ(data->version, nullptr);
        EXPECT_EQ(data->responderID->choice, ocsp::ResponderID::alt_byName);
        // Fourteen digits and a Z, as in 20240101000000Z: the time of the run varies but its
        // length does not.
        EXPECT_EQ(Text(data->producedAt).size(), 15u);
        ASSERT_NE(data->responseExtensions, nullptr);  // the nonce
        EXPECT_EQ(Dotted(data->responseExtensions->element->extnId), "1.3.6.1.5.5.7.48.1.2");

        // These are the bytes that the responder's signature covers, so the part must encode alone
        // exactly as it stands inside the basic response.
        const Bytes tbs = Encode(AUT_OCSP_ResponseData, data);
        ExpectRoundTrip(AUT_OCSP_ResponseData, tbs);
        EXPECT_TRUE(Contains(basicDer, tbs));

        ASSERT_EQ(Count(data->responses), 1u);
        const ocsp::SingleResponse* single = data->responses->element;
        EXPECT_EQ(ToHex(Flatten(single->certID->serialNumber)), c.serial);
        // The length of a SHA-1 hash.
        EXPECT_EQ(Flatten(single->certID->issuerNameHash).size(), 20u);
        EXPECT_NE(single->nextUpdate, nullptr);
        // An ASSERT, because the revoked member below may be read only under that choice.
        ASSERT_EQ(single->certStatus->choice, c.status);
        if (c.status == ocsp::CertStatus::alt_revoked) {
            EXPECT_EQ(Text(single->certStatus->revoked->revocationTime), "20240101000000Z");
            ASSERT_NE(single->certStatus->revoked->revocationReason, nullptr);
            EXPECT_EQ(*single->certStatus->revoked->revocationReason, 1);  // keyCompromise
        }
    }
}

// Compares two shapes: an unsigned request for one certificate with a nonce, and a signed one for
// two certificates without a nonce.
TEST_F(MessageCorpusTest, OcspRequestsAndTheirSignature) {
    Value plain(AUT_OCSP_OCSPRequest, File("ocsp_req_good.der"));
    ASSERT_EQ(plain.rc(), AU_SUCCESS);
    const auto* p = plain.as<ocsp::OCSPRequest>();
    EXPECT_EQ(p->optionalSignature, nullptr);
    EXPECT_EQ(Count(p->tbsRequest->requestList), 1u);
    EXPECT_NE(p->tbsRequest->requestExtensions, nullptr);  // the nonce

    const Bytes file = File("ocsp_req_signed.der");
    Value v(AUT_OCSP_OCSPRequest, file);
    ASSERT_EQ(v.rc(), AU_SUCCESS);
    const auto* request = v.as<ocsp::OCSPRequest>();
    EXPECT_EQ(Count(request->tbsRequest->requestList), 2u);
    EXPECT_EQ(request->tbsRequest->requestExtensions, nullptr);
    ASSERT_NE(request->tbsRequest->requestorName, nullptr);  // the signer's name

    // A request is signed in parts: the to-be-signed request, then the signature.
    const Bytes tbs = Encode(AUT_OCSP_TBSRequest, request->tbsRequest);
    ExpectRoundTrip(AUT_OCSP_TBSRequest, tbs);
    EXPECT_TRUE(Contains(file, tbs));
    ASSERT_NE(request->optionalSignature, nullptr);
    EXPECT_EQ(Count(request->optionalSignature->certs), 1u);
    const Bytes signature = Encode(AUT_OCSP_Signature, request->optionalSignature);
    ExpectRoundTrip(AUT_OCSP_Signature, signature);
    EXPECT_TRUE(Contains(file, signature));
}

// ---- Time stamps ----------------------------------------------------------------------------

TEST_F(MessageCorpusTest, TimeStampQueryAndReply) {
    Value query(AUT_TSP_TimeStampReq, File("ts_query.tsq"));
    ASSERT_EQ(query.rc(), AU_SUCCESS);
    const auto* q = query.as<tsp::TimeStampReq>();
    EXPECT_EQ(q->version, 1);
    EXPECT_EQ(q->certReq, 1);
    EXPECT_NE(q->nonce, nullptr);
    // No policy is asked for, so the one checked in the reply below is the authority's own choice.
    EXPECT_EQ(q->reqPolicy, nullptr);
    // Query and reply are both compared with the same digest file, which ties the stamp to the
    // content.
    EXPECT_EQ(ToHex(Flatten(q->messageImprint->hashedMessage)), ToHex(File("content.sha256")));

    Value reply(AUT_TSP_TimeStampResp, File("ts_reply.tsr"));
    ASSERT_EQ(reply.rc(), AU_SUCCESS);
    const auto* r = reply.as<tsp::TimeStampResp>();
    EXPECT_EQ(*r->status->status, tsp::PKIStatus_granted);
    ASSERT_NE(r->timeStampToken, nullptr);

    // The token is a ContentInfo with the signed TSTInfo.
    const Bytes token = Encode(AUT_PKCS_7_ContentInfo, r->timeStampToken);
    Value signedData(AUT_PKCS_7_SignedDataCI, token);
    ASSERT_EQ(signedData.rc(), AU_SUCCESS);
    const auto* sd = signedData.as<cms::SignedData>();
    // The content type of a TSTInfo, so this token is signed data around something other than
    // plain data.
    EXPECT_EQ(Dotted(sd->encapContentInfo->eContentType), "1.2.840.113549.1.9.16.1.4");
    // The signed content is an OCTET STRING that holds the DER of the TSTInfo.
    const Bytes tstDer = Flatten(sd->encapContentInfo->eContent);
    ExpectRoundTrip(AUT_TSP_TSTInfo, tstDer);
    Value tst(AUT_TSP_TSTInfo, tstDer);
    ASSERT_EQ(tst.rc(), AU_SUCCESS);
    const auto* info = tst.as<tsp::TSTInfo>();
    EXPECT_EQ(info->version, 1);
    EXPECT_EQ(Dotted(info->policy), "1.2.3.4.1");
    EXPECT_EQ(ToHex(Flatten(info->messageImprint->hashedMessage)), ToHex(File("content.sha256")));
    // The authority keeps the last serial number it gave in its serial file.
    std::string serial = ToHex(Flatten(info->serialNumber));
    // ToHex separates bytes with spaces and the serial file does not: "01 0A" has to become
    // "010A".
    serial.erase(std::remove(serial.begin(), serial.end(), ' '), serial.end());
    const Bytes serialFile = File("tsaserial");
    // The serial file is text, and its last character ends the line, so it is left out of the
    // comparison.
    EXPECT_EQ(serial, std::string(serialFile.begin(), serialFile.end() - 1));
    // The reply must repeat the nonce of this very query, so both files have to come from the same
    // exchange.
    EXPECT_EQ(ToHex(Flatten(info->nonce)), ToHex(Flatten(q->nonce)));
    EXPECT_EQ(info->ordering, 1);
    EXPECT_NE(info->tsa, nullptr);
    ASSERT_NE(info->accuracy, nullptr);
    ASSERT_NE(info->accuracy->seconds, nullptr);
    ASSERT_NE(info->accuracy->millis, nullptr);
    ASSERT_NE(info->accuracy->micros, nullptr);
    // Together 1.500100 seconds: 1 s, 500 ms and 100 microseconds. Each part is optional, hence
    // the pointer checks before the values are read.
    EXPECT_EQ(*info->accuracy->seconds, 1);
    EXPECT_EQ(*info->accuracy->millis, 500);
    EXPECT_EQ(*info->accuracy->micros, 100);

    // The authority names its certificate in the signing-certificate attribute.
    const cms::SignerInfo* si = sd->signerInfos->element;
    // Stays null unless the attribute turns up, and the ASSERT after the loop stops the test in
    // that case.
    const cms::Attribute* signingCert = nullptr;
    for (auto* a = si->signedAttrs; a != nullptr; a = a->next)
        if (Dotted(a->element->attrType) == "1.2.840.113549.1.9.16.2.12") signingCert = a->element;
    ASSERT_NE(signingCert, nullptr);
    // The attribute's values are undecoded elements; the first one is taken.
    const Bytes essDer = ElementDer(signingCert->attrValues->element);
    ExpectRoundTrip(AUT_ESS_SigningCertificate, essDer);
    Value ess(AUT_ESS_SigningCertificate, essDer);
    ASSERT_EQ(ess.rc(), AU_SUCCESS);
    const auto* sc = ess.as<ess::SigningCertificate>();
    ASSERT_EQ(Count(sc->certs), 1u);
    // The certificate hash of this attribute is SHA-1, 20 bytes.
    EXPECT_EQ(Flatten(sc->certs->element->certHash).size(), 20u);
}

TEST_F(MessageCorpusTest, RejectedTimeStampReply) {
    Value reply(AUT_TSP_TimeStampResp, File("ts_reply_rejected.tsr"));
    ASSERT_EQ(reply.rc(), AU_SUCCESS);
    const auto* r = reply.as<tsp::TimeStampResp>();
    // A refusal carries no token at all, only the status with its text and failure bits.
    EXPECT_EQ(r->timeStampToken, nullptr);
    EXPECT_EQ(*r->status->status, tsp::PKIStatus_rejection);
    ASSERT_NE(r->status->statusString, nullptr);
    EXPECT_EQ(Text(r->status->statusString->element), "Requested policy is not supported.");
    ASSERT_NE(r->status->failInfo, nullptr);
    EXPECT_EQ(asn1rt::bit_test(r->status->failInfo, tsp::PKIFailureInfo_unacceptedPolicy), 1);
    // A second bit that must be clear shows that the bit number matters and that the string is not
    // simply all ones.
    EXPECT_EQ(asn1rt::bit_test(r->status->failInfo, tsp::PKIFailureInfo_badAlg), 0);
}

// ---- PKCS #12 -------------------------------------------------------------------------------

class Pkcs12Test : public MessageCorpusTest, public ::testing::WithParamInterface<const char*> {};

// Walks the file from the PFX down to the bags, running every level's code on that level's
// own bytes.
TEST_P(Pkcs12Test, EveryLevelDecodesAndReencodes) {
    // A std::string, so that the comparisons with "legacy.p12" and "plain.p12" below compare text
    // and not pointers.
    const std::string file = GetParam();
    Value pfx(AUT_PKCS_12_PFX, File(file));
    ASSERT_EQ(pfx.rc(), AU_SUCCESS);
    const auto* p = pfx.as<p12::PFX>();
    EXPECT_EQ(p->version, 3);
    ASSERT_NE(p->macData, nullptr);
    EXPECT_EQ(Flatten(p->macData->macSalt).size(), 8u);
    // The legacy file uses SHA-1 for its MAC, the other two SHA-256.
    EXPECT_EQ(Dotted(p->macData->mac->digestAlgorithm->algorithm),
              file == "legacy.p12" ? "1.3.14.3.2.26" : "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(p->macData->iterations, 2048);
    // An ASSERT, because OctetsOf below relies on the content being an OCTET STRING, as it is for
    // the type data.
    ASSERT_EQ(Dotted(p->authSafe->contentType), kIdData);

    // The authenticated safe is DER inside an OCTET STRING, so each level is unpacked to bytes
    // before the next code is run on it.
    const Bytes safeDer = OctetsOf(p->authSafe->content);
    ExpectRoundTrip(AUT_PKCS_12_AuthenticatedSafe, safeDer);
    Value safe(AUT_PKCS_12_AuthenticatedSafe, safeDer);
    ASSERT_EQ(safe.rc(), AU_SUCCESS);

    size_t certBags = 0, keyBags = 0, encryptedSafes = 0;
    // The decoded value is the list itself, so the pointer is its first node. Each entry is a
    // ContentInfo, either encrypted or plain.
    for (auto* ci = safe.as<p12::AuthenticatedSafe>(); ci != nullptr; ci = ci->next) {
        const std::string type = Dotted(ci->element->contentType);
        if (type == kIdEncryptedData) {
            ++encryptedSafes;
            // An encrypted safe is checked only down to its encryption parameters. Nothing is
            // decrypted here, so its bags are not counted.
            const Bytes inner = ElementDer(ci->element->content);
            ExpectRoundTrip(AUT_PKCS_7_EncryptedData, inner);
            Value ed(AUT_PKCS_7_EncryptedData, inner);
            ASSERT_EQ(ed.rc(), AU_SUCCESS);
            const auto* alg =
                ed.as<cms::EncryptedData>()->encryptedContentInfo->contentEncryptionAlgorithm;
            const std::string algorithm = Dotted(alg->algorithm);
            // The trailing dot keeps the match to identifiers directly below that arc; the bag
            // types, which start with 1.2.840.113549.1.12.10, do not fit it.
            if (algorithm.rfind("1.2.840.113549.1.12.1.", 0) == 0) {
                // The password-based schemes of PKCS #12 take a salt and a count.
                const Bytes params = ElementDer(alg->parameters);
                ExpectRoundTrip(AUT_PKCS_12_PKCS12PbeParams, params);
                Value pbe(AUT_PKCS_12_PKCS12PbeParams, params);
                ASSERT_EQ(pbe.rc(), AU_SUCCESS);
                EXPECT_EQ(Flatten(pbe.as<p12::PKCS12PbeParams>()->salt).size(), 8u);
                EXPECT_EQ(pbe.as<p12::PKCS12PbeParams>()->iterations, 2048);
            } else {
                EXPECT_EQ(algorithm, "1.2.840.113549.1.5.13");  // PBES2
            }
            continue;
        }
        // Whatever is not encrypted must be plain data, or OctetsOf would be given the wrong kind
        // of element.
        ASSERT_EQ(type, kIdData);
        const Bytes contentsDer = OctetsOf(ci->element->content);
        ExpectRoundTrip(AUT_PKCS_12_SafeContents, contentsDer);
        Value contents(AUT_PKCS_12_SafeContents, contentsDer);
        ASSERT_EQ(contents.rc(), AU_SUCCESS);
        for (auto* bag = contents.as<p12::SafeContents>(); bag != nullptr; bag = bag->next) {
            // The bag is encoded from its decoded form first, then those bytes are decoded and
            // encoded again.
            ExpectRoundTrip(AUT_PKCS_12_SafeBag, Encode(AUT_PKCS_12_SafeBag, bag->element));
            const std::string bagId = Dotted(bag->element->bagId);
            // The bag value is an undecoded element whose type depends on the bag identifier, so
            // the identifier picks the code below.
            const Bytes value = ElementDer(bag->element->bagValue);
            // A certificate bag.
            if (bagId == "1.2.840.113549.1.12.10.1.3") {
                ++certBags;
                ExpectRoundTrip(AUT_PKCS_12_CertBag, value);
                Value cert(AUT_PKCS_12_CertBag, value);
                ASSERT_EQ(cert.rc(), AU_SUCCESS);
                EXPECT_EQ(Dotted(cert.as<p12::CertBag>()->certId), "1.2.840.113549.1.9.22.1");
                const Bytes der = Flatten(cert.as<p12::CertBag>()->certValue);
                // Either order is accepted; the certificate found decides how many attributes to
                // expect.
                EXPECT_TRUE(der == File("signer1.der") || der == File("ca.der"));
                // openssl names the signer's certificate and key (friendly name and local
                // key identifier), not the other certificates.
                EXPECT_EQ(Count(bag->element->bagAttributes), der == File("signer1.der") ? 2u : 0u);
            } else if (bagId == "1.2.840.113549.1.12.10.1.2") {
                ++keyBags;
                ExpectRoundTrip(AUT_PKCS_12_PKCS8ShroudedKeyBag, value);
                EXPECT_EQ(Count(bag->element->bagAttributes), 2u);
            } else if (bagId == "1.2.840.113549.1.12.10.1.1") {
                // A key in the clear. Both kinds go into one counter, since a file is expected to
                // hold one or the other.
                ++keyBags;
                ExpectRoundTrip(AUT_PKCS_12_KeyBag, value);
                EXPECT_EQ(Count(bag->element->bagAttributes), 2u);
            } else {
                // Records the failure and lets the walk go on to the remaining bags.
                ADD_FAILURE() << "unexpected bag " << bagId;
            }
        }
    }
    // The key lies outside the encrypted safe in all three files, so one key bag is always seen.
    EXPECT_EQ(keyBags, 1u);
    // In plain.p12 no safe is encrypted and both certificates are counted; in the other two files
    // one encrypted safe hides them and the count is 0.
    EXPECT_EQ(encryptedSafes, file == "plain.p12" ? 0u : 1u);
    // The encrypted safe holds the certificates; otherwise they are in the open.
    EXPECT_EQ(certBags, file == "plain.p12" ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Openssl, Pkcs12Test,
                         ::testing::Values("current.p12", "legacy.p12", "plain.p12"),
                         [](const auto& info) {
                             // Cut at the dot for the same reason as in the round-trip suite:
                             // "legacy.p12" becomes "legacy".
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace asnkit::test
