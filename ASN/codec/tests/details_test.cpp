// The system's detail modules (signing details, encryption details, validation settings)
// compiled and round-tripped. Each encoding is read by the real `openssl asn1parse`, whose
// structure is compared with the structure the module text prescribes, and decodes back to
// a value that encodes to the same bytes.
#include <gtest/gtest.h>

#include <functional>

#include "codec_test_support.h"
#include "codectest/QVTEncrDetails.h"
#include "codectest/QVTSignDetails.h"
#include "codectest/QVTValDetails.h"

namespace codectest {
namespace {

using namespace asn1codec;
using namespace asn1rt;
namespace sd = codectest::QVTSignDetails;
namespace ed = codectest::QVTEncrDetails;
namespace vd = codectest::QVTValDetails;
namespace pm = codectest::QVTPolicyModule;
namespace af = codectest::AuthenticationFramework;
namespace inf = codectest::InformationFramework;

// The builders below set only the members a case needs, so they count on the rest starting out
// null or zero, which is how absent members and list ends are recognised.
template <class T>
T* New() {
    return asn_new<T>();
}

// Only the identifier is set, so the SEQUENCE holds nothing else: 30 07 06 05 2B 0E 03 02 1A,
// where 2B is 1 * 40 + 3 for the leading "1.3".
af::AlgoId* Sha1() {
    auto* a = New<af::AlgoId>();
    a->algorithm = Oid("1.3.14.3.2.26");
    return a;
}

// The text stands in the octet string as it is and need not be a real certificate. This
// alternative carries its own [0] wrapper, so "CERT" becomes A0 06 04 04 43 45 52 54.
pm::UserInfo* SpecificUser(const char* cert) {
    auto* u = New<pm::UserInfo>();
    u->choice = pm::UserInfo::alt_specificUser;
    u->specificUser = Octets(cert);
    return u;
}

// cn=Q as a one-attribute name; the attribute value is an element of its own.
inf::Name* NameCnQ() {
    auto* atv = New<inf::AttrTypeVal>();
    atv->type = Oid("2.5.4.3");
    // The bytes are a complete element, not just contents: tag 13 (PrintableString), length 1,
    // then 51 for "Q". The 3 counts all of them.
    atv->value = str2pe(Hex("13 01 51").data(), 3);
    // RelDName and RDNSeq are list nodes with an element and a next pointer. Leaving next unset
    // gives one attribute in one SET in one SEQUENCE: 30 0C 31 0A 30 08 and then the attribute.
    auto* rdn = New<inf::RelDName>();
    rdn->element = atv;
    auto* seq = New<inf::RDNSeq>();
    seq->element = rdn;
    auto* name = New<inf::Name>();
    name->choice = inf::Name::alt_rdnSeq;
    name->rdnSeq = seq;
    return name;
}

// One row of the table: how to build a value, the descriptor that drives its encoding, and the two
// independent expectations for the result.
struct DetailCase {
    const char* name;
    const TypeDesc* type;
    // A function rather than a value, so nothing is allocated until the test runs. Each call
    // builds a fresh value that the caller must own.
    std::function<void*()> value;
    const char* der;
    std::vector<std::string> structure;  // openssl asn1parse -i, offsets dropped
};

// Sets the choice before calling fill, which must set the member belonging to that same choice,
// since nothing here checks that they agree. The result is void* so that rows of three different
// types fit one table.
void* Sign(int32_t choice, const std::function<void(sd::SignDetails*)>& fill) {
    auto* d = New<sd::SignDetails>();
    d->choice = choice;
    fill(d);
    return d;
}
void* Encr(int32_t choice, const std::function<void(ed::EncrDetails*)>& fill) {
    auto* d = New<ed::EncrDetails>();
    d->choice = choice;
    fill(d);
    return d;
}
void* Val(int32_t choice, const std::function<void(vd::ValDetails*)>& fill) {
    auto* d = New<vd::ValDetails>();
    d->choice = choice;
    fill(d);
    return d;
}

// Context tags up to 30 fit in the first byte, as in A3 for [3]. Higher numbers use BF followed by
// the number, as in BF 28 for [40]. The wrappers are explicit, so the inner element keeps its
// universal tag and the outer length covers its header too: in BF 28 06 13 04 the 6 is 2 header
// bytes plus 4 characters.
const DetailCase kCases[] = {
    {"SignProviderName",
     sd::SignDetails_desc,
     [] {
         return Sign(sd::SignDetails::alt_providerName,
                     [](auto* d) { d->providerName = Octets("Prov"); });
     },
     "BF 28 06 13 04 50 72 6F 76",
     {"d=0 cons: cont [ 40 ]", "d=1 prim: PRINTABLESTRING :Prov"}},
    {"SignHashAlgo",
     sd::SignDetails_desc,
     [] { return Sign(sd::SignDetails::alt_hashAlgo, [](auto* d) { d->hashAlgo = Sha1(); }); },
     "BF 29 09 30 07 06 05 2B 0E 03 02 1A",
     {"d=0 cons: cont [ 41 ]", "d=1 cons: SEQUENCE", "d=2 prim: OBJECT :sha1"}},
    {"SignUser",
     sd::SignDetails_desc,
     [] {
         // Two choices nest here and each adds its wrapper, [42] outside and [0] inside.
         return Sign(sd::SignDetails::alt_user, [](auto* d) { d->user = SpecificUser("CERT"); });
     },
     "BF 2A 08 A0 06 04 04 43 45 52 54",
     {"d=0 cons: cont [ 42 ]", "d=1 cons: cont [ 0 ]", "d=2 prim: OCTET STRING :CERT"}},
    {"SignIncludeTime",
     sd::SignDetails_desc,
     [] { return Sign(sd::SignDetails::alt_includeTime, [](auto* d) { d->includeTime = 1; }); },
     "02 01 01",
     {"d=0 prim: INTEGER :01"}},
    {"SignBitmap",
     sd::SignDetails_desc,
     [] {
         // The enumerated value and the file octets need no tags of their own because their
         // universal tags, 0A and 04, already differ.
         return Sign(sd::SignDetails::alt_bitmap, [](auto* d) {
             d->bitmap = New<sd::BitmapInfo>();
             d->bitmap->liveBitmap = sd::BitmapInfo_liveBitmap_bitmap3;
             d->bitmap->bitmapFile = Octets("b");
         });
     },
     "BF 2D 08 30 06 0A 01 03 04 01 62",
     {"d=0 cons: cont [ 45 ]", "d=1 cons: SEQUENCE", "d=2 prim: ENUMERATED :03",
      "d=2 prim: OCTET STRING :b"}},
    {"SignOver",
     sd::SignDetails_desc,
     [] { return Sign(sd::SignDetails::alt_signOver, [](auto* d) { d->signOver = 1; }); },
     "01 01 FF",
     {"d=0 prim: BOOLEAN :255"}},
    {"SignReasons",
     sd::SignDetails_desc,
     [] {
         // The list order must survive encoding. "ok" comes before "go" on purpose for this check
         // to bite: sorting by encoding would swap them, since 67 is less than 6F.
         return Sign(sd::SignDetails::alt_reasonsToSign, [](auto* d) {
             d->reasonsToSign = New<sd::ReasonsToSign>();
             d->reasonsToSign->element = Octets("ok");
             d->reasonsToSign->next = New<sd::ReasonsToSign>();
             d->reasonsToSign->next->element = Octets("go");
         });
     },
     "BF 2E 0A 30 08 13 02 6F 6B 13 02 67 6F",
     {"d=0 cons: cont [ 46 ]", "d=1 cons: SEQUENCE", "d=2 prim: PRINTABLESTRING :ok",
      "d=2 prim: PRINTABLESTRING :go"}},
    {"SignSigningTime",
     sd::SignDetails_desc,
     [] {
         // The time is held as plain text and written unchanged: 13 characters give 17 0D, and the
         // wrapper's length is 0F, or 15.
         return Sign(sd::SignDetails::alt_signingTime,
                     [](auto* d) { d->signingTime = Octets("250101120000Z"); });
     },
     "BF 3E 0F 17 0D 32 35 30 31 30 31 31 32 30 30 30 30 5A",
     {"d=0 cons: cont [ 62 ]", "d=1 prim: UTCTIME :250101120000Z"}},
    {"SignSecFrk",
     sd::SignDetails_desc,
     [] {
         // This member is a pointer to a number, unlike includeTime, so the number needs an
         // allocation of its own, which becomes part of the value.
         return Sign(sd::SignDetails::alt_secFrk, [](auto* d) {
             d->secFrk = New<int32_t>();
             *d->secFrk = sd::SecFrk_secFrk2;
         });
     },
     "BF 42 03 0A 01 02",
     {"d=0 cons: cont [ 66 ]", "d=1 prim: ENUMERATED :02"}},
    {"SignCredServerURL",
     sd::SignDetails_desc,
     [] {
         // The member is filled just like providerName, yet it comes out under tag 16 instead of
         // 13: the string type comes from the descriptor, not from the buffer.
         return Sign(sd::SignDetails::alt_credServerURL,
                     [](auto* d) { d->credServerURL = Octets("h"); });
     },
     "BF 43 03 16 01 68",
     {"d=0 cons: cont [ 67 ]", "d=1 prim: IA5STRING :h"}},
    {"EncrKeyLength",
     ed::EncrDetails_desc,
     [] {
         // 128 needs two content bytes, 00 80, because a lone 80 would read as -128. openssl
         // prints the number in hex, hence ":80".
         return Encr(ed::EncrDetails::alt_encrKeyLength, [](auto* d) { d->encrKeyLength = 128; });
     },
     "BF 2A 04 02 02 00 80",
     {"d=0 cons: cont [ 42 ]", "d=1 prim: INTEGER :80"}},
    {"EncrEncrypted",
     ed::EncrDetails_desc,
     [] { return Encr(ed::EncrDetails::alt_encrypted, [](auto* d) { d->encrypted = 1; }); },
     "BF 28 03 01 01 FF",
     {"d=0 cons: cont [ 40 ]", "d=1 prim: BOOLEAN :255"}},
    {"EncrFor",
     ed::EncrDetails_desc,
     [] {
         // The deepest nesting in the table. Each level adds two bytes to the length of the one
         // inside it: the name's contents are 0C, its SEQUENCE fills A0 0E, then 30 10, A1 12 and
         // finally BF 29 14.
         return Encr(ed::EncrDetails::alt_encryptedFor, [](auto* d) {
             auto* u = New<pm::UserInfo>();
             u->choice = pm::UserInfo::alt_wildcardUser;
             u->wildcardUser = New<pm::WildCardUser>();
             u->wildcardUser->issuer = NameCnQ();
             d->encryptedFor = u;
         });
     },
     "BF 29 14 A1 12 30 10 A0 0E 30 0C 31 0A 30 08 06 03 55 04 03 13 01 51",
     {"d=0 cons: cont [ 41 ]", "d=1 cons: cont [ 1 ]", "d=2 cons: SEQUENCE", "d=3 cons: cont [ 0 ]",
      "d=4 cons: SEQUENCE", "d=5 cons: SET", "d=6 cons: SEQUENCE", "d=7 prim: OBJECT :commonName",
      "d=7 prim: PRINTABLESTRING :Q"}},
    {"EncrSecFrk",
     ed::EncrDetails_desc,
     [] {
         // 31 is the smallest tag number that no longer fits in the first byte, so this case sits
         // right on the boundary: BF 1F.
         return Encr(ed::EncrDetails::alt_secFrk, [](auto* d) {
             d->secFrk = New<int32_t>();
             *d->secFrk = 3;
         });
     },
     "BF 1F 03 0A 01 03",
     {"d=0 cons: cont [ 31 ]", "d=1 prim: ENUMERATED :03"}},
    {"ValOnLineSettings",
     vd::ValDetails_desc,
     [] {
         // Two choices nest, but the encoding shows a single [0] wrapper, so one of the two levels
         // adds no tag of its own.
         return Val(vd::ValDetails::alt_onLineValSettings, [](auto* d) {
             d->onLineValSettings = New<vd::OnLineSettings>();
             d->onLineValSettings->choice = vd::OnLineSettings::alt_doOnLineValSettings;
             d->onLineValSettings->doOnLineValSettings = New<int32_t>();
             *d->onLineValSettings->doOnLineValSettings = vd::OnLineValType_type2;
         });
     },
     "A0 03 0A 01 02",
     {"d=0 cons: cont [ 0 ]", "d=1 prim: ENUMERATED :02"}},
    {"ValMechanisms",
     vd::ValDetails_desc,
     [] {
         // Puts both server forms in one list. The old form is a bare SEQUENCE (30) and the new
         // one is wrapped in [0] (A0), so the first tag tells them apart. The new form's members
         // are tagged [1], [4] and [6] at 5 bytes each, which gives the inner length 0F. Port 80
         // fits in one byte, 50.
         return Val(vd::ValDetails::alt_valMechanismList, [](auto* d) {
             auto* p1 = New<vd::ServerParams1>();
             p1->serverURL = Octets("u");
             auto* old = New<vd::IssuerAndServerURL>();
             old->choice = vd::IssuerAndServerURL::alt_oldVal;
             old->oldVal = p1;
             auto* p2 = New<vd::ServerParams2>();
             p2->serverURL = Octets("v");
             p2->serverPortNo = New<int32_t>();
             *p2->serverPortNo = 80;
             p2->signoscprequest = New<int32_t>();
             *p2->signoscprequest = vd::SignOCSPrequest_sign1;
             auto* val = New<vd::IssuerAndServerURL>();
             val->choice = vd::IssuerAndServerURL::alt_val;
             val->val = p2;
             auto* servers = New<vd::Servers>();
             servers->element = old;
             servers->next = New<vd::Servers>();
             servers->next->element = val;
             auto* mech = New<vd::ValMechanism>();
             mech->valMechanism = New<int32_t>();
             *mech->valMechanism = vd::ValMechType_mech1;
             mech->servers = servers;
             d->valMechanismList = New<vd::ValMechanisms>();
             d->valMechanismList->element = mech;
         });
     },
     "A3 21 30 1F 30 1D 0A 01 01 30 18 30 03 16 01 75 A0 11 30 0F A1 03 16 01 76 A4 03 02 01 "
     "50 A6 03 0A 01 01",
     {"d=0 cons: cont [ 3 ]", "d=1 cons: SEQUENCE", "d=2 cons: SEQUENCE",
      "d=3 prim: ENUMERATED :01", "d=3 cons: SEQUENCE", "d=4 cons: SEQUENCE",
      "d=5 prim: IA5STRING :u", "d=4 cons: cont [ 0 ]", "d=5 cons: SEQUENCE",
      "d=6 cons: cont [ 1 ]", "d=7 prim: IA5STRING :v", "d=6 cons: cont [ 4 ]",
      "d=7 prim: INTEGER :50", "d=6 cons: cont [ 6 ]", "d=7 prim: ENUMERATED :01"}},
    {"ValTrustedCerts",
     vd::ValDetails_desc,
     [] {
         return Val(vd::ValDetails::alt_trustedCerts, [](auto* d) {
             d->trustedCerts = New<pm::Users>();
             d->trustedCerts->element = SpecificUser("C");
         });
     },
     "A4 07 30 05 A0 03 04 01 43",
     {"d=0 cons: cont [ 4 ]", "d=1 cons: SEQUENCE", "d=2 cons: cont [ 0 ]",
      "d=3 prim: OCTET STRING :C"}},
    {"ValWarning",
     vd::ValDetails_desc,
     [] {
         // The flag is set to 1 but DER writes true as FF, which openssl shows as 255.
         return Val(vd::ValDetails::alt_warningInfo, [](auto* d) {
             d->warningInfo = New<vd::ValWarningInfo>();
             d->warningInfo->showWarning = 1;
             d->warningInfo->message = Octets("m");
         });
     },
     "A5 0A 30 08 01 01 FF A0 03 13 01 6D",
     {"d=0 cons: cont [ 5 ]", "d=1 cons: SEQUENCE", "d=2 prim: BOOLEAN :255",
      "d=2 cons: cont [ 0 ]", "d=3 prim: PRINTABLESTRING :m"}},
    {"ValIgnoreBasicConstraints",
     vd::ValDetails_desc,
     [] {
         // False is still written out, as 01 01 00, because the chosen alternative itself carries
         // the information.
         return Val(vd::ValDetails::alt_ignoreBasicConstraints,
                    [](auto* d) { d->ignoreBasicConstraints = 0; });
     },
     "A9 03 01 01 00",
     {"d=0 cons: cont [ 9 ]", "d=1 prim: BOOLEAN :0"}},
};

class DetailsTest : public ::testing::TestWithParam<DetailCase> {};

// Checks the bytes against the table, then their structure as openssl reads it, then the way back.
// The ASSERTs stop the test where later steps would have no usable bytes or value.
TEST_P(DetailsTest, EncodesAsTheModuleSaysAndRoundTrips) {
    const DetailCase& c = GetParam();
    auto value = OwnValue(c.type, c.value());
    const Encoded enc = Encode(c.type, value.get());
    ASSERT_EQ(enc.rc, 0) << LastError();
    EXPECT_EQ(ToHex(enc.der), ToHex(Hex(c.der)));
    EXPECT_EQ(Asn1Parse(enc.der), c.structure);

    // The owner is typed void because the table mixes several types; the descriptor alone decides
    // how the value is released.
    auto back = Empty<void>(c.type);
    ASSERT_EQ(Decode(c.type, enc.der, back), 0) << LastError();
    // Values are compared through their encodings rather than field by field. A failed second
    // encoding gives empty bytes and so fails here as well.
    EXPECT_EQ(ToHex(Encode(c.type, back.get()).der), ToHex(enc.der));
}

// The row's name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Modules, DetailsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An untagged CHOICE member that is absent is recognised by its alternatives' tags.
TEST(DetailsDecodeTest, OptionalNameBeforeAString) {
    // The first tag inside is 16, which cannot start a name, so issuer stays null and the string
    // goes to serverURL.
    auto p = Empty<vd::ServerParams1>(vd::ServerParams1_desc);
    ASSERT_EQ(Decode(vd::ServerParams1_desc, Hex("30 03 16 01 75"), p), 0) << LastError();
    EXPECT_EQ(p->issuer, nullptr);
    EXPECT_EQ(Text(p->serverURL), "u");

    // Here the first tag is 30, which matches the name's SEQUENCE alternative. The length 11 is
    // 17: 14 bytes of name and 3 of string.
    auto q = Empty<vd::ServerParams1>(vd::ServerParams1_desc);
    ASSERT_EQ(Decode(vd::ServerParams1_desc,
                     Hex("30 11 30 0C 31 0A 30 08 06 03 55 04 03 13 01 51 16 01 75"), q),
              0)
        << LastError();
    ASSERT_NE(q->issuer, nullptr);
    EXPECT_EQ(q->issuer->choice, inf::Name::alt_rdnSeq);
    // Walks from the name to its first RDN, then to that one's first attribute, whose type must be
    // the identifier encoded as 55 04 03.
    EXPECT_EQ(std::string(sprintoid(q->issuer->rdnSeq->element->element->type)), "2.5.4.3");
}

}  // namespace
}  // namespace codectest
