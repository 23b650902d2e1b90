// The system's own records: a container built member by member, the web-form record, the
// time-stamp details and the policy bundle through their type codes, field by field; the
// audit-trail protocol and the audit tokens, which no type code selects, through the
// library's compiled tables directly.
#include <cstdlib>
#include <cstring>
#include <string>

#include "asn1codec/codec.h"
#include "asn1rt/runtime.h"
#include "asnkit_schema/QVTAuditTokens.h"
#include "asnkit_schema/QVTAuditTrail.h"
#include "asnkit_schema/QVTFFModule.h"
#include "asnkit_schema/QVTPolicyBundle.h"
#include "asnkit_schema/QVTTBSData.h"
#include "asnkit_schema/QVTTSDetails.h"
#include "test_support.h"

namespace asnkit::test {
namespace {

namespace at = schema::QVTAuditTrail;
namespace tok = schema::QVTAuditTokens;
namespace bundle = schema::QVTPolicyBundle;
namespace ff = schema::QVTFFModule;
namespace tbs = schema::QVTTBSData;
namespace tsd = schema::QVTTSDetails;

// Checks the system's own ASN.1 records by moving them between DER and C structures and comparing
// both sides. Types with a code go through Decoded, which calls the exported decode, encode and
// release functions; those without one go through TableValue and EncodeByTable, which drive the
// compiled type tables directly. For the container, small helpers allocate a full tree that is
// encoded, freed and decoded again, so the checks see just what the bytes carried. A value must be
// released by the same code or table that produced it, which the two wrapper classes do in their
// destructors.
class OwnModulesTest : public TempDirTest {};

// Works for the generated list types here, which are chains of nodes linked by next. A null list
// counts as 0.
template <class List>
size_t Count(const List* list) {
    size_t n = 0;
    for (; list != nullptr; list = list->next) ++n;
    return n;
}

// Decodes by code (the value is released by the same code) and checks that encoding gives
// the bytes back.
class Decoded {
public:
    // Decodes, then encodes the result again, so each successful use is also a round-trip check.
    // The input must therefore already be in the form the encoder writes. After a failed decode
    // the second half is skipped and rc() tells the caller.
    Decoded(uint32_t code, const Bytes& der) : code_(code) {
        rc_ =
            AU_DecodeObject(code, static_cast<uint32_t>(der.size()), der.data(), nullptr, &value_);
        if (rc_ != AU_SUCCESS) return;
        uint32_t len = 0;
        unsigned char* out = nullptr;
        // EXPECT rather than ASSERT, because the fatal form returns from the function and cannot
        // be used in a constructor.
        EXPECT_EQ(AU_EncodeObject(code, value_, &len, &out, nullptr), AU_SUCCESS);
        AuPtr<unsigned char> owned(out);
        EXPECT_EQ(ToHex(out, len), ToHex(der));
    }
    ~Decoded() { AU_ReleaseObject(code_, value_); }
    // A copy would release the same value a second time.
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;

    int rc() const { return rc_; }
    // The cast is unchecked: T has to be the structure that belongs to the code, and rc() should
    // be tested before the pointer is used.
    template <class T>
    const T* as() const {
        return static_cast<const T*>(value_);
    }

private:
    uint32_t code_;
    // Stays at a failure value until the decoder has reported.
    int rc_ = -1;
    void* value_ = nullptr;
};

// The DER of a value by a table of the library's schema.
Bytes EncodeByTable(const asn1codec::TypeDesc* type, const void* value) {
    asn1rt::PE* pe = nullptr;
    // Encoding takes two steps, from value to element tree and from tree to bytes. A failure in
    // either gives an empty result, which the test of the undefined signature type relies on.
    if (asn1codec::asn_encode_value(type, &pe, value) != 0) return {};
    uint8_t* der = nullptr;
    uint32_t len = 0;
    if (asn1rt::pe2der(pe, &der, &len) != 0) return {};
    Bytes out(der, der + len);
    std::free(der);
    return out;
}

// A value decoded by a table of the library's schema, released by the same table.
class TableValue {
public:
    // Parses the bytes into an element tree and then matches the tree against the table. Nothing
    // is encoded back here, so tests that want a round trip call EncodeByTable themselves.
    TableValue(const asn1codec::TypeDesc* type, const Bytes& der) : type_(type) {
        asn1rt::PE* pe = asn1rt::str2pe(der.data(), static_cast<int32_t>(der.size()));
        // Bytes that do not parse leave rc_ at -1, so callers see a failure without the table
        // having been used.
        if (pe == nullptr) return;
        rc_ = asn1codec::asn_decode_value(type, pe, 1, &value_);
        // The tree is released whether or not decoding worked; the value lives on until the
        // destructor.
        asn1rt::pe_free(pe);
    }
    ~TableValue() { asn1codec::asn_free_value(type_, value_); }
    TableValue(const TableValue&) = delete;
    TableValue& operator=(const TableValue&) = delete;

    int rc() const { return rc_; }
    template <class T>
    const T* as() const {
        return static_cast<const T*>(value_);
    }

private:
    const asn1codec::TypeDesc* type_;
    int rc_ = -1;
    void* value_ = nullptr;
};

// ---- The container --------------------------------------------------------------------------

// Values made here with the same allocator and runtime conventions as the library's, so the
// library may encode them; they are released with the container module's table.
asn1rt::qbuf* Qb(const std::string& bytes) {
    // The length is passed explicitly, so zero octets inside the text survive, as the
    // wide-character strings below need.
    return asn1rt::str2qb(bytes.data(), static_cast<uint32_t>(bytes.size()), 1);
}
// The copy is what goes into the container, so that each member has an OID of its own to be freed
// with the tree.
asn1rt::OID* Oid(const char* dotted) { return asn1rt::oid_cpy(asn1rt::str2oid(dotted)); }
asn1rt::PE* Element(const char* hex) {
    const Bytes der = Hex(hex);
    return asn1rt::str2pe(der.data(), static_cast<int32_t>(der.size()));
}
// BuildContainer sets just the members it wants and relies on the rest starting out as absent or
// zero.
template <class T>
T* New() {
    return asn1codec::asn_new<T>();
}
// The alternative decides the tag, but the bytes are stored as given with no conversion. Callers
// supply wide characters in big-endian order: "\0a\0b" is two 2-octet characters, "\0\0\0t" a
// single 4-octet one.
ff::QVTString* String(int32_t alternative, const std::string& bytes) {
    auto* s = New<ff::QVTString>();
    s->choice = alternative;
    s->ansi = Qb(bytes);  // every alternative is an octet buffer in the same slot
    return s;
}
// Puts the element in front of next, so nested calls read in list order: Node(a, Node(b)) gives a,
// then b. The node takes over both pointers.
template <class List, class Element>
List* Node(Element* element, List* next = nullptr) {
    auto* node = New<List>();
    node->element = element;
    node->next = next;
    return node;
}

// The DER of the parts that the container keeps undecoded.
const char* const kPolicy = "30 03 02 01 07";
// Two octet strings, "e" and "d", then a SET with the one policy identifier "p": 3 + 3 + 5 = 11
// octets, hence the length 0B. These constants are compared directly with ToHex output, so they
// have to keep its upper-case, space-separated form.
const char* const kEventToken = "30 0B 04 01 65 04 01 64 31 03 04 01 70";
const char* const kSignature =
    "30 15 A0 0F 30 0D 30 0B 06 03 55 04 03 31 04 0C 02 61 62 04 02 AB CD";
// The inner SEQUENCE holds a PrintableString, a SEQUENCE with the ENUMERATED 0, and an empty octet
// string: 3 + 5 + 2 = 10 octets, or 0A.
const char* const kTimeStamp = "30 0F 04 01 61 30 0A 13 01 61 30 03 0A 01 00 04 00";
// Content type 1.2.840.113549.1.7.1, the algorithm 2.16.840.1.101.3.4.1.2 without parameters, and
// the content itself as a primitive [0], which is why its tag is 80 and not A0.
const char* const kEncryptedContent =
    "30 1C 06 09 2A 86 48 86 F7 0D 01 07 01 30 0B 06 09 60 86 48 01 65 03 04 01 02 80 02 "
    "AB CD";
const char* const kResponseBytes = "30 0F 06 09 2B 06 01 05 05 07 30 01 01 04 02 AB CD";

// Returns a tree that the caller has to free with QVTFile_desc. The values are repeated as
// expectations in the test that decodes the container, so a change here needs the same change
// there.
ff::QVTFile* BuildContainer() {
    auto* signer = New<ff::QVTDatum>();
    signer->version = 2;
    signer->datumDescription = String(ff::QVTString::alt_utf8, "Secci\xC3\xB3n");
    // The count is needed because a string built from the bare literal would end at its first zero
    // octet.
    signer->datumType = String(ff::QVTString::alt_univ, std::string("\0\0\0t", 4));
    signer->datumSection = New<ff::QVTSection>();
    // Seven octets: six characters and a trailing zero, which has to come back as part of the
    // value.
    signer->datumSection->description = String(ff::QVTString::alt_ansi, std::string("Part 1\0", 7));
    signer->datumSection->identifier = Qb("sec-1");
    auto* appAttr = New<ff::QVTAppAuthAttr>();
    appAttr->id = New<ff::QVTAppAuthAttrId>();
    appAttr->id->choice = ff::QVTAppAuthAttrId::alt_strID;
    appAttr->id->strID = String(ff::QVTString::alt_ansi, "app");
    appAttr->value = Qb("v1");
    signer->appAuthAttrs = Node<ff::QVTAppAuthAttrList>(appAttr);
    signer->value = New<ff::QVTValue>();
    signer->value->choice = ff::QVTValue::alt_applicationData;
    signer->value->applicationData = Qb("hello");
    auto* signature = New<ff::QVTOperation>();
    signature->opId = Oid("1.3.6.1.4.1.32473.0.4.6");
    // Operation values are stored as element trees, so the container's table carries them without
    // knowing their type.
    signature->value = Element(kSignature);
    auto* timeStamp = New<ff::QVTOperation>();
    timeStamp->opId = Oid("1.3.6.1.4.1.32473.0.4.5");
    timeStamp->value = Element(kTimeStamp);
    auto* opList = New<ff::QVTOperationList>();
    opList->eventTokens = Node<ff::QVTEventTokens>(Element(kEventToken));
    opList->operations = Node<ff::QVTOperations>(signature, Node<ff::QVTOperations>(timeStamp));
    signer->operationLists = Node<ff::QVTOperationLists>(opList);
    // Set on this datum alone; the encrypted one leaves it at 0 to show what a reader gets then.
    signer->bModified = 1;

    auto* encrypted = New<ff::QVTDatum>();
    encrypted->version = 2;
    encrypted->value = New<ff::QVTValue>();
    encrypted->value->choice = ff::QVTValue::alt_encryptedData;
    encrypted->value->encryptedData = Element(kEncryptedContent);

    // A container inside a container, which makes the table for the file type recurse. The inner
    // one has a version and nothing else.
    auto* nested = New<ff::QVTDatum>();
    nested->version = 1;
    nested->value = New<ff::QVTValue>();
    nested->value->choice = ff::QVTValue::alt_qvtFile;
    nested->value->qvtFile = New<ff::QVTFile>();
    nested->value->qvtFile->version = 2;

    auto* file = New<ff::QVTFile>();
    file->version = 2;
    file->fileName = String(ff::QVTString::alt_ansi, "report.txt");
    file->fileDescription = String(ff::QVTString::alt_unicode, std::string("\0a\0b", 4));
    file->policy = Element(kPolicy);
    // Signer, encrypted and nested is the order in which the test walks the list.
    file->data = Node<ff::QVTData>(signer, Node<ff::QVTData>(encrypted, Node<ff::QVTData>(nested)));
    file->certList = Node<ff::QVTCertList>(Qb("cert one"), Node<ff::QVTCertList>(Qb("cert two")));
    // One entry for each of three alternatives; the response is kept as an element tree, the other
    // two as octet buffers.
    auto* ocsp = New<ff::QVTCertStatus>();
    ocsp->choice = ff::QVTCertStatus::alt_ocspResponse;
    ocsp->ocspResponse = Element(kResponseBytes);
    auto* crl = New<ff::QVTCertStatus>();
    crl->choice = ff::QVTCertStatus::alt_crl;
    crl->crl = Qb("crl");
    auto* cam = New<ff::QVTCertStatus>();
    cam->choice = ff::QVTCertStatus::alt_cam;
    cam->cam = Qb("cam");
    file->certStatusList = Node<ff::QVTCertStatusList>(
        ocsp, Node<ff::QVTCertStatusList>(crl, Node<ff::QVTCertStatusList>(cam)));
    auto* fileAttr = New<ff::QVTAppAuthAttr>();
    fileAttr->id = New<ff::QVTAppAuthAttrId>();
    // The file's attribute is identified by an OID, while the signer's above uses a string, so
    // both forms of identifier pass through the encoder.
    fileAttr->id->choice = ff::QVTAppAuthAttrId::alt_objID;
    fileAttr->id->objID = Oid("1.2.3.4");
    fileAttr->value = Qb("x");
    file->appAuthAttrs = Node<ff::QVTAppAuthAttrList>(fileAttr);
    return file;
}

// Reads the bytes through ansi whatever the alternative, as String stored them. A null string ends
// this helper but not the test that called it.
void ExpectString(const ff::QVTString* s, int32_t alternative, const std::string& bytes) {
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->choice, alternative);
    EXPECT_EQ(Text(s->ansi), bytes);
}

Bytes ElementDer(const asn1rt::PE* pe) {
    uint8_t* der = nullptr;
    uint32_t len = 0;
    // Encodes a copy, because the element still belongs to the decoded value and is released with
    // it.
    EXPECT_EQ(asn1rt::pe2der(asn1rt::pe_cpy(pe), &der, &len), 0);
    Bytes out(der, der + len);
    std::free(der);
    return out;
}

TEST_F(OwnModulesTest, ContainerBuiltHereDecodesWithEveryMember) {
    ff::QVTFile* built = BuildContainer();
    uint32_t len = 0;
    unsigned char* der = nullptr;
    ASSERT_EQ(AU_EncodeObject(AUT_QVTFF_QVTFile, built, &len, &der, nullptr), AU_SUCCESS);
    AuPtr<unsigned char> owned(der);
    // Freed before anything is decoded, so the checks below can be met from the bytes alone.
    asn1codec::asn_free_value(ff::QVTFile_desc, built);
    const Bytes encoding(der, der + len);

    Decoded v(AUT_QVTFF_QVTFile, encoding);
    ASSERT_EQ(v.rc(), AU_SUCCESS);
    const auto* file = v.as<ff::QVTFile>();
    EXPECT_EQ(file->version, 2);
    ExpectString(file->fileName, ff::QVTString::alt_ansi, "report.txt");
    ExpectString(file->fileDescription, ff::QVTString::alt_unicode, std::string("\0a\0b", 4));
    // The element has to come back octet for octet, since the container does not interpret it.
    EXPECT_EQ(ToHex(ElementDer(file->policy)), kPolicy);

    ASSERT_EQ(Count(file->data), 3u);
    const ff::QVTDatum* signer = file->data->element;
    EXPECT_EQ(signer->version, 2);
    ExpectString(signer->datumDescription, ff::QVTString::alt_utf8, "Secci\xC3\xB3n");
    ExpectString(signer->datumType, ff::QVTString::alt_univ, std::string("\0\0\0t", 4));
    ASSERT_NE(signer->datumSection, nullptr);
    ExpectString(signer->datumSection->description, ff::QVTString::alt_ansi,
                 std::string("Part 1\0", 7));
    EXPECT_EQ(Text(signer->datumSection->identifier), "sec-1");
    ASSERT_EQ(Count(signer->appAuthAttrs), 1u);
    ASSERT_EQ(signer->appAuthAttrs->element->id->choice, ff::QVTAppAuthAttrId::alt_strID);
    ExpectString(signer->appAuthAttrs->element->id->strID, ff::QVTString::alt_ansi, "app");
    EXPECT_EQ(Text(signer->appAuthAttrs->element->value), "v1");
    ASSERT_EQ(signer->value->choice, ff::QVTValue::alt_applicationData);
    EXPECT_EQ(Text(signer->value->applicationData), "hello");
    EXPECT_EQ(signer->bModified, 1);
    ASSERT_EQ(Count(signer->operationLists), 1u);
    const ff::QVTOperationList* opList = signer->operationLists->element;
    ASSERT_EQ(Count(opList->eventTokens), 1u);
    EXPECT_EQ(ToHex(ElementDer(opList->eventTokens->element)), kEventToken);
    ASSERT_EQ(Count(opList->operations), 2u);
    EXPECT_STREQ(asn1rt::sprintoid(opList->operations->element->opId), "1.3.6.1.4.1.32473.0.4.6");
    EXPECT_EQ(ToHex(ElementDer(opList->operations->element->value)), kSignature);
    const ff::QVTOperation* timeStamp = opList->operations->next->element;
    EXPECT_STREQ(asn1rt::sprintoid(timeStamp->opId), "1.3.6.1.4.1.32473.0.4.5");
    EXPECT_EQ(ToHex(ElementDer(timeStamp->value)), kTimeStamp);

    const ff::QVTDatum* encrypted = file->data->next->element;
    // Members left unset in the builder come back as zero or null, not as empty objects.
    EXPECT_EQ(encrypted->bModified, 0);
    EXPECT_EQ(encrypted->datumDescription, nullptr);
    EXPECT_EQ(encrypted->operationLists, nullptr);
    ASSERT_EQ(encrypted->value->choice, ff::QVTValue::alt_encryptedData);
    EXPECT_EQ(ToHex(ElementDer(encrypted->value->encryptedData)), kEncryptedContent);
    const ff::QVTDatum* nested = file->data->next->next->element;
    EXPECT_EQ(nested->version, 1);
    ASSERT_EQ(nested->value->choice, ff::QVTValue::alt_qvtFile);
    EXPECT_EQ(nested->value->qvtFile->version, 2);
    // An absent list is a null pointer.
    EXPECT_EQ(nested->value->qvtFile->data, nullptr);

    ASSERT_EQ(Count(file->certList), 2u);
    EXPECT_EQ(Text(file->certList->element), "cert one");
    EXPECT_EQ(Text(file->certList->next->element), "cert two");
    ASSERT_EQ(Count(file->certStatusList), 3u);
    const ff::QVTCertStatusList* status = file->certStatusList;
    ASSERT_EQ(status->element->choice, ff::QVTCertStatus::alt_ocspResponse);
    EXPECT_EQ(ToHex(ElementDer(status->element->ocspResponse)), kResponseBytes);
    ASSERT_EQ(status->next->element->choice, ff::QVTCertStatus::alt_crl);
    EXPECT_EQ(Text(status->next->element->crl), "crl");
    ASSERT_EQ(status->next->next->element->choice, ff::QVTCertStatus::alt_cam);
    EXPECT_EQ(Text(status->next->next->element->cam), "cam");
    ASSERT_EQ(Count(file->appAuthAttrs), 1u);
    ASSERT_EQ(file->appAuthAttrs->element->id->choice, ff::QVTAppAuthAttrId::alt_objID);
    EXPECT_STREQ(asn1rt::sprintoid(file->appAuthAttrs->element->id->objID), "1.2.3.4");
    EXPECT_EQ(Text(file->appAuthAttrs->element->value), "x");

    // The parts kept undecoded are the other modules' types.
    struct Part {
        uint32_t code;
        const char* der;
    } parts[] = {
        {AUT_QVTFF_QVTSignature, kSignature},
        {AUT_QVTFF_TSTokenInfo, kTimeStamp},
        {AUT_PKCS_7_EncryptedContentInfo, kEncryptedContent},
        {AUT_OCSP_ResponseBytes, kResponseBytes},
    };
    for (const Part& part : parts) {
        SCOPED_TRACE(part.der);
        // Each kept part must also decode under its own type code, and Decoded checks that it
        // encodes back to the same bytes.
        Decoded decoded(part.code, Hex(part.der));
        EXPECT_EQ(decoded.rc(), AU_SUCCESS);
    }
    // The event token has no type code, so it is decoded with its table instead.
    TableValue token(at::QVTEventToken_desc, Hex(kEventToken));
    ASSERT_EQ(token.rc(), 0);
    EXPECT_EQ(Count(token.as<at::QVTEventToken>()->policyIdList), 1u);

    // Written to a file, the container has the same bytes.
    char* name = nullptr;
    // With no buffer pointer, the encoder writes a file and hands back its name.
    ASSERT_EQ(AU_EncodeObject(AUT_QVTFF_QVTFile, v.as<void>(), &len, nullptr, &name), AU_SUCCESS);
    AuPtr<char> ownedName(name);
    EXPECT_EQ(ToHex(ReadFile(name)), ToHex(encoding));
    // ownedName releases just the string; the file, whose name the library chose, has to be
    // removed separately.
    std::filesystem::remove(name);
}

// A container with nothing but its version is the SEQUENCE of that ENUMERATED.
TEST_F(OwnModulesTest, EmptyContainer) {
    Decoded v(AUT_QVTFF_QVTFile, Hex("30 03 0A 01 02"));
    ASSERT_EQ(v.rc(), AU_SUCCESS);
    const auto* file = v.as<ff::QVTFile>();
    EXPECT_EQ(file->version, 2);
    EXPECT_EQ(file->fileName, nullptr);
    EXPECT_EQ(file->policy, nullptr);
    EXPECT_EQ(file->data, nullptr);
    EXPECT_EQ(file->appAuthAttrs, nullptr);
}

TEST_F(OwnModulesTest, WebFormRecordCarriesEveryMember) {
    // The members carry the explicit tags [0] to [5], seen as A0 to A5 around each inner element.
    // Their sizes of 15, 6, 10, 7, 8 and 6 octets add up to 52, the 34 in the outer header.
    Decoded v(AUT_WEBFORM_TBSData,
              Hex("30 34 A0 0D 30 0B 06 09 60 86 48 01 65 03 04 02 01 A1 04 04 02 AB CD A2 08 "
                  "30 06 04 01 01 04 01 02 A3 05 04 03 61 3D 62 A4 06 04 04 66 6F 72 6D A5 04 "
                  "04 02 51 52"));
    ASSERT_EQ(v.rc(), AU_SUCCESS);
    const auto* t = v.as<tbs::TBSData>();
    EXPECT_STREQ(asn1rt::sprintoid(t->hashAlgID->algorithm), "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(ToHex(Flatten(t->htmlPageHash)), "AB CD");
    // The [2] member wraps two one-octet hashes, and the list keeps their order.
    ASSERT_EQ(Count(t->hashOfImages), 2u);
    EXPECT_EQ(ToHex(Flatten(t->hashOfImages->element)), "01");
    EXPECT_EQ(ToHex(Flatten(t->hashOfImages->next->element)), "02");
    EXPECT_EQ(Text(t->nvPairs), "a=b");
    EXPECT_EQ(Text(t->formName), "form");
    EXPECT_EQ(Text(t->clientSig), "QR");

    // Every member is optional.
    Decoded empty(AUT_WEBFORM_TBSData, Hex("30 00"));
    ASSERT_EQ(empty.rc(), AU_SUCCESS);
    EXPECT_EQ(empty.as<tbs::TBSData>()->hashAlgID, nullptr);
    EXPECT_EQ(empty.as<tbs::TBSData>()->clientSig, nullptr);
}

TEST_F(OwnModulesTest, TimeStampDetailsAlternatives) {
    struct Case {
        const char* der;
        int32_t alternative;
    } cases[] = {
        {"A0 05 13 03 54 53 41", tsd::TSDetails::alt_providerName},
        {"A1 09 30 07 04 02 AB CD 0A 01 01", tsd::TSDetails::alt_tidDetails},
        {"A2 04 04 02 01 02", tsd::TSDetails::alt_tsTemplateData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.der);
        Decoded v(AUT_DETAILS_TSDetails, Hex(c.der));
        ASSERT_EQ(v.rc(), AU_SUCCESS);
        // The outer tag alone picks the alternative: A0, A1 and A2 select the provider name, the
        // identifier details and the template data.
        EXPECT_EQ(v.as<tsd::TSDetails>()->choice, c.alternative);
    }
    // The loop has already asserted that these inputs decode, so the values are used here without
    // another look at rc().
    Decoded provider(AUT_DETAILS_TSDetails, Hex(cases[0].der));
    EXPECT_EQ(Text(provider.as<tsd::TSDetails>()->providerName), "TSA");
    Decoded tid(AUT_DETAILS_TSDetails, Hex(cases[1].der));
    EXPECT_EQ(ToHex(Flatten(tid.as<tsd::TSDetails>()->tidDetails->tID)), "AB CD");
    // The type is held behind a pointer, so a stored 0 is different from no value at all.
    EXPECT_EQ(*tid.as<tsd::TSDetails>()->tidDetails->tIDType, 1);
}

TEST_F(OwnModulesTest, IdentifierDetailsTypeIsZeroOrOne) {
    Decoded withoutId(AUT_DETAILS_TIDDetails, Hex("30 03 0A 01 00"));
    ASSERT_EQ(withoutId.rc(), AU_SUCCESS);
    EXPECT_EQ(withoutId.as<tsd::TIDDetails>()->tID, nullptr);
    EXPECT_EQ(*withoutId.as<tsd::TIDDetails>()->tIDType, 0);

    // The ENUMERATED value 2 is well-formed DER but outside the accepted range, so it is the
    // type's own check that has to refuse it.
    const Bytes two = Hex("30 03 0A 01 02");
    void* value = nullptr;
    // Called directly instead of through Decoded, because the test also needs to see that the
    // output pointer stays null after a failure.
    EXPECT_EQ(AU_DecodeObject(AUT_DETAILS_TIDDetails, static_cast<uint32_t>(two.size()), two.data(),
                              nullptr, &value),
              AU_ERR_DECODE);
    EXPECT_EQ(value, nullptr);
}

TEST_F(OwnModulesTest, PolicyBundleLists) {
    // Three untagged lists come first, with one, two and no entries, so they are told apart by
    // position. The last list is wrapped in [1] and skips the optional [0] before it.
    Decoded v(AUT_DETAILS_PolicyBundle,
              Hex("30 2A 30 08 30 06 04 01 61 04 01 01 30 10 30 06 04 01 62 04 01 02 30 06 04 "
                  "01 63 04 01 03 30 00 A1 0A 30 08 30 06 04 01 64 04 01 04"));
    ASSERT_EQ(v.rc(), AU_SUCCESS);
    const auto* b = v.as<bundle::PolicyBundle>();
    ASSERT_EQ(Count(b->certPolicies), 1u);
    EXPECT_EQ(Text(b->certPolicies->element->policyName), "a");
    EXPECT_EQ(ToHex(Flatten(b->certPolicies->element->policyBlob)), "01");
    ASSERT_EQ(Count(b->documentPolicies), 2u);
    EXPECT_EQ(Text(b->documentPolicies->next->element->policyName), "c");
    // This list is present as 30 00 and counts as empty; the round trip in Decoded also requires
    // those two octets to be written again.
    EXPECT_EQ(Count(b->systemPolicies), 0u);
    // With no [0] in the input this stays null, and the entry under [1] must land in profiles
    // instead.
    EXPECT_EQ(b->systemProfiles, nullptr);
    ASSERT_EQ(Count(b->profiles), 1u);
    EXPECT_EQ(Text(b->profiles->element->policyName), "d");
}

// ---- Audit trail and audit tokens (no type code: the compiled tables themselves) ----------

TEST_F(OwnModulesTest, AuditTrailMessagesRoundTrip) {
    struct Case {
        const char* name;
        const char* der;
        int32_t alternative;
    } cases[] = {
        {"view criteria as components of the view token",
         "B4 3D 30 3B 04 02 69 64 A2 03 0A 01 01 A3 11 18 0F 32 30 32 34 30 31 30 31 30 30 "
         "30 30 30 30 5A A5 16 30 14 30 12 02 01 05 30 0D 31 0B 30 09 06 03 55 04 03 0C 02 "
         "61 62 A6 05 31 03 13 01 61",
         at::QVTATMessage::alt_viewLogReq},
        {"logging with the previous token and the commit flag",
         "A2 22 30 20 04 02 69 64 30 08 04 01 61 31 03 04 01 70 A0 0D 30 0B 04 01 65 04 01 "
         "64 31 03 04 01 70 01 01 FF",
         at::QVTATMessage::alt_logEventReq},
        {"control response with failed users",
         "A1 1D 30 1B 02 01 00 A0 16 31 14 30 12 02 01 05 30 0D 31 0B 30 09 06 03 55 04 03 "
         "0C 02 61 62",
         at::QVTATMessage::alt_createTrailResp},
        {"event response with an error code", "A3 05 A1 03 02 01 07",
         at::QVTATMessage::alt_logEventResp},
        {"event response with the new token", "A5 0F A0 0D 30 0B 04 01 65 04 01 64 31 03 04 01 70",
         at::QVTATMessage::alt_commitEventResp},
        {"new document", "B6 12 30 10 04 02 69 64 13 03 64 6F 63 A0 05 13 03 74 78 74",
         at::QVTATMessage::alt_addNewDocReq},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes der = Hex(c.der);
        TableValue v(at::QVTATMessage_desc, der);
        // The runtime's message is added to the failure because the code alone does not say which
        // member was refused.
        ASSERT_EQ(v.rc(), 0) << asn1rt::last_error().message;
        EXPECT_EQ(v.as<at::QVTATMessage>()->choice, c.alternative);
        // TableValue does not encode, so the round trip is made explicitly here.
        EXPECT_EQ(ToHex(EncodeByTable(at::QVTATMessage_desc, v.as<void>())), ToHex(der));
    }

    // The checks from here on pick cases by index, so the first two entries must keep their
    // places.
    TableValue log(at::QVTATMessage_desc, Hex(cases[1].der));
    const at::LogEventReq* req = log.as<at::QVTATMessage>()->logEventReq;
    // The flag was encoded as 01 01 FF, the DER form of TRUE, and is read as 1.
    EXPECT_EQ(req->commit, 1);
    EXPECT_EQ(Text(req->prevEventToken->eventId), "e");
    EXPECT_EQ(Text(req->prevEventToken->docId), "d");

    TableValue view(at::QVTATMessage_desc, Hex(cases[0].der));
    const tok::QVTViewTokenData* criteria =
        view.as<at::QVTATMessage>()->viewLogReq->qVTViewTokenData;
    // The tags in the input run A2, A3, A5, A6; the skipped [1] and [4] show up as a null
    // policyidlist and a null timeend.
    EXPECT_EQ(criteria->policyidlist, nullptr);
    EXPECT_EQ(criteria->cntrlinfo, 1);
    // The time is kept as its 15 characters of text and not converted.
    EXPECT_EQ(Text(criteria->timestart), "20240101000000Z");
    EXPECT_EQ(criteria->timeend, nullptr);
    ASSERT_EQ(Count(criteria->userinfo), 1u);
    EXPECT_EQ(ToHex(Flatten(criteria->userinfo->element->serialNumber)), "05");
}

// The commit flag defaults to false and is then left out.
TEST_F(OwnModulesTest, CommitFlagDefaultsToFalse) {
    // The input spells out FALSE as 01 01 00, which DER forbids for a default value but the
    // decoder accepts. Encoding drops those three octets, so the length goes from 11 to 0E in hex
    // and the bytes differ from the input on purpose.
    const Bytes der = Hex("30 11 04 02 69 64 30 08 04 01 61 31 03 04 01 70 01 01 00");
    TableValue v(at::LogEventReq_desc, der);
    ASSERT_EQ(v.rc(), 0);
    EXPECT_EQ(v.as<at::LogEventReq>()->commit, 0);
    EXPECT_EQ(ToHex(EncodeByTable(at::LogEventReq_desc, v.as<void>())),
              "30 0E 04 02 69 64 30 08 04 01 61 31 03 04 01 70");
}

TEST_F(OwnModulesTest, AuditTokenHasNoSignatureType) {
    TableValue decoded(at::QVTToken_desc, Hex("30 0D 30 08 04 01 61 31 03 04 01 70 04 01 00"));
    EXPECT_NE(decoded.rc(), 0);
    // Searching backwards from position 0 can match just at the start, so this tests for a prefix
    // and leaves the rest of the message free.
    EXPECT_EQ(std::string(asn1rt::last_error().message).rfind("Undefined Type", 0), 0u);

    TableValue data(tok::QVTLogTokenData_desc, Hex("30 08 04 01 61 31 03 04 01 70"));
    ASSERT_EQ(data.rc(), 0);
    at::QVTToken token{};
    // The token borrows the data that the TableValue above owns. It sits on the stack and is not
    // released by a table, so the data is freed once. The cast is needed because the member is a
    // non-const pointer, though encoding takes the value as const.
    token.qvtTokenData = const_cast<tok::QVTLogTokenData*>(data.as<tok::QVTLogTokenData>());
    // Both directions must fail: the empty result is how EncodeByTable reports that the token
    // could not be encoded.
    EXPECT_TRUE(EncodeByTable(at::QVTToken_desc, &token).empty());
    EXPECT_EQ(std::string(asn1rt::last_error().message).rfind("Undefined Type", 0), 0u);
}

TEST_F(OwnModulesTest, PolicyOffsetList) {
    // Two entries, each a SEQUENCE with one INTEGER. The second is 01 00, or 1 * 256 + 0 = 256,
    // the smallest offset that does not fit in one octet even unsigned.
    const Bytes der = Hex("30 0B 30 03 02 01 00 30 04 02 02 01 00");
    TableValue v(tok::QVTPolOffsetList_desc, der);
    ASSERT_EQ(v.rc(), 0);
    // The decoded value is itself the first node of the list, so it can be counted and walked
    // directly.
    ASSERT_EQ(Count(v.as<tok::QVTPolOffsetList>()), 2u);
    EXPECT_EQ(v.as<tok::QVTPolOffsetList>()->next->element->polNextOffset, 256);
    EXPECT_EQ(ToHex(EncodeByTable(tok::QVTPolOffsetList_desc, v.as<void>())), ToHex(der));
}

}  // namespace
}  // namespace asnkit::test
