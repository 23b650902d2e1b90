// Signature helpers against the real `openssl cms`: signatures that openssl makes at test
// time get a certificate added and still verify; their signing time reads as openssl shows
// it; the suite's own signed attributes, put into openssl's signer information, read back;
// the signer's certificate is found among candidates.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "asn1rt/runtime.h"
#include "asnkit_schema/CryptographicMessageSyntax.h"
#include "cert_factory.h"

namespace asnkit::test {
namespace {

namespace fs = std::filesystem;
namespace cms = schema::CryptographicMessageSyntax;

// The blob points into the vector and copies nothing, so the vector must outlive it and must not
// be resized meanwhile. The const_cast is needed because the blob's pointer is not const, even
// where the blob is used as input.
AU_BLOB BlobOf(const Bytes& bytes) {
    return {static_cast<uint32_t>(bytes.size()), const_cast<unsigned char*>(bytes.data())};
}

// Copies the octets out, frees the exported buffer on return and clears the blob, so the same
// variable can serve as the output of a later call. A blob without data gives an empty vector.
Bytes TakeBlob(AU_BLOB& blob) {
    AuPtr<unsigned char> owner(blob.pbData);
    Bytes out = blob.pbData == nullptr ? Bytes{} : Bytes(blob.pbData, blob.pbData + blob.cbData);
    blob = {};
    return out;
}

// Releases every field of the record and deletes the image file.
void FreeAuthAttrs(AU_AUTH_ATTRS& attrs) {
    // The file has to be deleted before the loop below frees the string that holds its name.
    if (attrs.imageFile != nullptr) std::remove(attrs.imageFile);
    for (char* text :
         {attrs.signingTime, attrs.location, attrs.reason, attrs.comments, attrs.imageFile})
        AU_Free(text);
    AU_Free(attrs.verifyResults);
    // The record's data goes first, because the pointer to it is lost once the record itself is
    // freed.
    if (attrs.digestRecord != nullptr) AU_Free(attrs.digestRecord->pbData);
    AU_Free(attrs.digestRecord);
    attrs = {};
}

// Building a std::string from a null pointer is undefined, so a missing field gets a visible text
// that the expected values can name too.
std::string Text(const char* text) { return text == nullptr ? "<absent>" : text; }

// The "Zul" files below a folder.
size_t CountZulFiles(const fs::path& folder) {
    // The tests call this after a refusal or after cleaning up, to show that no temporary file is
    // left behind. The rfind call with position 0 is a test for a prefix.
    size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().rfind("Zul", 0) == 0) ++count;
    return count;
}

// The suite creates its certificates and signatures once, and the tests share them through the
// static members. bare.der is a signature without certificates, full.der has the signer's inside,
// and others_ holds certificates that must not be mistaken for the signer's. Tests read these
// files and write their own results elsewhere, so the order of the tests does not matter.
class SignatureTest : public TempDirTest {
protected:
    static void SetUpTestSuite() {
        factory_ = std::make_unique<CertFactory>();
        CertOptions signer;
        signer.subject = "/O=Test Org/CN=Signer";
        // The top bit of 8F is set, so DER stores this serial number as 00 8F to keep it positive.
        signer.serialHex = "8F";
        signer.extensions = "keyUsage = critical,digitalSignature,nonRepudiation";
        signer_ = factory_->Make("signer", signer);
        // A search that compared names only would settle on one of these. The serial number 8E
        // differs from the signer's in value alone, and 0100 differs in its digits throughout.
        for (int i = 0; i < 2; ++i) {
            CertOptions other;
            other.subject = "/O=Test Org/CN=Signer";  // same name, another serial number
            other.serialHex = i == 0 ? "8E" : "0100";
            others_.push_back(factory_->Make("other" + std::to_string(i), other));
        }
        const fs::path data = factory_->Dir() / "data.txt";
        WriteFile(data, Bytes{'s', 'i', 'g', 'n', 'e', 'd', '\n'});
        // Without certificates (the signer's is added by the test), and with them.
        factory_->Openssl({"cms", "-sign", "-binary", "-nodetach", "-nocerts", "-in", "data.txt",
                           "-signer", "signer.pem", "-inkey", "rsa.key", "-outform", "DER", "-out",
                           "bare.der"});
        factory_->Openssl({"cms", "-sign", "-binary", "-nodetach", "-in", "data.txt", "-signer",
                           "signer.pem", "-inkey", "rsa.key", "-outform", "DER", "-out",
                           "full.der"});
    }
    // SetUpTestSuite appends to others_, so the list is emptied here to keep indexes 0 and 1 right
    // if the suite is set up again in the same process.
    static void TearDownTestSuite() {
        factory_.reset();
        others_.clear();
    }
    // Whether `openssl cms -verify -noverify -binary` accepts the DER signature.
    static bool Verifies(const Bytes& signature) {
        const fs::path file = factory_->Dir() / "check.der";
        WriteFile(file, signature);
        // The -noverify option skips the check of the signer's certificate chain, while the
        // signature itself is still checked. This call goes to the Openssl that returns an exit
        // code, because a refusal is an expected answer here.
        return Openssl({"cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in",
                        file.string(), "-out", "/dev/null"})
                   .exitCode == 0;
    }
    // The number of certificates `openssl cms -cmsout -print` shows in a DER signature.
    static size_t CertificateCount(const Bytes& signature) {
        const fs::path file = factory_->Dir() / "count.der";
        WriteFile(file, signature);
        const std::string text =
            factory_->Openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", file.string()});
        size_t count = 0;
        // After a match the position moves on by one, so the next search does not find the same
        // text again.
        for (size_t at = 0; (at = text.find("cert_info:", at)) != std::string::npos; ++at) ++count;
        return count;
    }

    static std::unique_ptr<CertFactory> factory_;
    static fs::path signer_;
    static std::vector<fs::path> others_;
};
std::unique_ptr<CertFactory> SignatureTest::factory_;
fs::path SignatureTest::signer_;
std::vector<fs::path> SignatureTest::others_;

TEST_F(SignatureTest, AddedCertificateLetsOpensslVerify) {
    const Bytes bare = ReadFile(factory_->Dir() / "bare.der");
    const Bytes cert = ReadFile(signer_);
    ASSERT_FALSE(bare.empty());
    // Without the signer's certificate openssl cannot verify.
    EXPECT_FALSE(Verifies(bare));
    // Sets the starting point: the one certificate counted further down can come only from the
    // call under test.
    EXPECT_EQ(CertificateCount(bare), 0u);

    const AU_BLOB signature = BlobOf(bare);
    const AU_BLOB certBlob = BlobOf(cert);
    AU_BLOB out{};
    ASSERT_EQ(AU_AddCertToSignatureBlob(&signature, nullptr, &certBlob, &out, nullptr), AU_SUCCESS);
    const Bytes added = TakeBlob(out);
    EXPECT_TRUE(Verifies(added));
    EXPECT_EQ(CertificateCount(added), 1u);

    // A second certificate next to the signer's: still verifies, both are there.
    const Bytes other = ReadFile(others_[0]);
    // The second call takes the result of the first as its input, and out is free for reuse
    // because TakeBlob cleared it.
    const AU_BLOB withSigner = BlobOf(added);
    const AU_BLOB otherBlob = BlobOf(other);
    ASSERT_EQ(AU_AddCertToSignatureBlob(&withSigner, nullptr, &otherBlob, &out, nullptr),
              AU_SUCCESS);
    const Bytes twice = TakeBlob(out);
    // The certificate list of a SignedData is not covered by the signature, so adding an unrelated
    // certificate does not disturb verification.
    EXPECT_TRUE(Verifies(twice));
    EXPECT_EQ(CertificateCount(twice), 2u);
}

// A file name wins over a blob as the source; with both outputs given the file is written.
TEST_F(SignatureTest, AddCertificateFromAndToFiles) {
    const fs::path source = factory_->Dir() / "bare.der";
    const Bytes cert = ReadFile(signer_);
    const Bytes garbage = Hex("30 03 02 01 05");
    // These octets are a well-formed SEQUENCE holding the INTEGER 5, but no signature. The call
    // can succeed only if it reads the file and ignores this blob.
    const AU_BLOB notSignature = BlobOf(garbage);
    const AU_BLOB certBlob = BlobOf(cert);
    AU_BLOB out{};
    char* file = nullptr;
    ASSERT_EQ(AU_AddCertToSignatureBlob(&notSignature, source.c_str(), &certBlob, &out, &file),
              AU_SUCCESS);
    AuPtr<char> name(file);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(out.pbData, nullptr);
    EXPECT_EQ(fs::path(file).filename().string().rfind("Zul", 0), 0u);
    // The temporary file has to land below root_, which is also what makes the
    // CountZulFiles(root_) checks in the other tests meaningful.
    EXPECT_TRUE(fs::path(file).string().rfind(root_.string(), 0) == 0) << file;
    const Bytes written = ReadFile(file);
    std::remove(file);
    EXPECT_TRUE(Verifies(written));
}

TEST_F(SignatureTest, AddCertificateRefusals) {
    const Bytes bare = ReadFile(factory_->Dir() / "bare.der");
    const Bytes cert = ReadFile(signer_);
    const Bytes garbage = Hex("30 03 02 01 05");
    const AU_BLOB signature = BlobOf(bare), certBlob = BlobOf(cert), bad = BlobOf(garbage);
    AU_BLOB out{};
    char* file = nullptr;
    // The first three calls each leave out one necessary thing in turn: the signature, the
    // certificate and a place for the result.
    EXPECT_EQ(AU_AddCertToSignatureBlob(nullptr, nullptr, &certBlob, &out, nullptr),
              AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_AddCertToSignatureBlob(&signature, nullptr, nullptr, &out, nullptr),
              AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_AddCertToSignatureBlob(&signature, nullptr, &certBlob, nullptr, nullptr),
              AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_AddCertToSignatureBlob(&bad, nullptr, &certBlob, &out, nullptr), AU_ERR_DECODE);
    // The signature is good and a file output is requested, so this shows that a certificate that
    // does not decode leads to neither a name nor a file.
    EXPECT_EQ(AU_AddCertToSignatureBlob(&signature, nullptr, &bad, &out, &file), AU_ERR_DECODE);
    EXPECT_EQ(out.pbData, nullptr);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(CountZulFiles(root_), 0u);
}

// "UTCTIME:Dec 14 09:40:12 2025 GMT" as the record's text: "Sunday 2025/12/14  9:40:12:0".
std::string ExpectedSigningTime(const std::string& printed) {
    // Looking up a month that is not in this table with at() throws, so unexpected openssl output
    // fails the test instead of giving a wrong date.
    static const std::map<std::string, int> months = {
        {"Jan", 1}, {"Feb", 2}, {"Mar", 3}, {"Apr", 4},  {"May", 5},  {"Jun", 6},
        {"Jul", 7}, {"Aug", 8}, {"Sep", 9}, {"Oct", 10}, {"Nov", 11}, {"Dec", 12}};
    std::istringstream in(printed);
    std::string month, clock, zone;
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    in >> month >> day >> clock >> year >> zone;
    std::sscanf(clock.c_str(), "%d:%d:%d", &hour, &minute, &second);
    struct tm t {};
    // struct tm counts years from 1900 and months from 0, so December 2025 becomes 125 and 11.
    t.tm_year = year - 1900;
    t.tm_mon = months.at(month) - 1;
    t.tm_mday = day;
    // Only the weekday is taken from this value, so the hour just has to lie within the day.
    // timegm and gmtime_r both work in UTC, so the machine's time zone cannot shift the date.
    t.tm_hour = 12;
    const time_t when = timegm(&t);
    struct tm parts {};
    gmtime_r(&when, &parts);
    static const char* const days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                       "Thursday", "Friday", "Saturday"};
    char text[64];
    // The numbers are not padded, so the clock 09:40:12 is printed as 9:40:12. The closing :0 is
    // fixed text.
    std::snprintf(text, sizeof text, "%s %d/%d/%d  %d:%d:%d:0", days[parts.tm_wday], year,
                  months.at(month), day, hour, minute, second);
    return text;
}

TEST_F(SignatureTest, SigningTimeIsWhatOpensslShows) {
    const std::string printed =
        factory_->Openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", "full.der"});
    const size_t object = printed.find("signingTime");
    ASSERT_NE(object, std::string::npos);
    // Starting at the attribute's name keeps a UTCTIME printed earlier in the output from being
    // picked up.
    const size_t at = printed.find("UTCTIME:", object);
    ASSERT_NE(at, std::string::npos);
    // Skips the eight characters of "UTCTIME:" and stops before the line break, which leaves text
    // such as "Dec 14 09:40:12 2025 GMT".
    const std::string shown = printed.substr(at + 8, printed.find('\n', at) - at - 8);

    const Bytes der = ReadFile(factory_->Dir() / "full.der");
    const AU_BLOB signature = BlobOf(der);
    AU_AUTH_ATTRS attrs{};
    ASSERT_EQ(AU_GetAuthAttrsFromSignature(&signature, &attrs), AU_SUCCESS);
    EXPECT_EQ(Text(attrs.signingTime), ExpectedSigningTime(shown)) << shown;
    // openssl's signature has none of the suite's own attributes.
    EXPECT_EQ(attrs.reason, nullptr);
    EXPECT_EQ(attrs.imageFile, nullptr);
    EXPECT_EQ(attrs.digestRecord, nullptr);
    FreeAuthAttrs(attrs);
    EXPECT_EQ(CountZulFiles(root_), 0u);
}

// An attribute for the signer information: its type and one value's DER.
struct NewAttribute {
    std::string type;
    Bytes valueDer;
};

// A primitive element of a universal tag with short contents.
Bytes Tagged(uint8_t tag, const std::string& content) {
    Bytes der(content.size() + 2);
    der[0] = tag;
    // A single length octet holds up to 127; from 128 on DER needs the long form, so longer
    // contents must not be passed. The 13 characters of "070619140509Z" under tag 17 give 17 0D
    // followed by the text.
    der[1] = static_cast<uint8_t>(content.size());
    std::memcpy(der.data() + 2, content.data(), content.size());
    return der;
}
Bytes OctetString(const std::string& content) { return Tagged(0x04, content); }
Bytes UtcTime(const std::string& text) { return Tagged(0x17, text); }

// openssl's signature with the signing time's value replaced (when given) and the
// attributes appended to its signer information. The signature itself no longer verifies;
// the readers do not check it.
Bytes WithAttributes(const Bytes& signatureDer, const std::optional<Bytes>& signingTime,
                     const std::vector<NewAttribute>& attributes) {
    // The signature is decoded into structures, its attribute list is edited in place and the
    // whole is encoded again. Splicing octets into the DER directly would mean correcting the
    // length of each enclosing element.
    void* value = nullptr;
    EXPECT_EQ(AU_DecodeObject(AUT_PKCS_7_SignedDataCI, static_cast<uint32_t>(signatureDer.size()),
                              signatureDer.data(), nullptr, &value),
              AU_SUCCESS);
    auto* sd = static_cast<cms::SignedData*>(value);
    if (sd == nullptr || sd->signerInfos == nullptr) return {};
    // Just the first signer in the list is changed, which is enough for openssl's signature with
    // its one signer.
    cms::SignerInfo* signer = sd->signerInfos->element;
    // Makes an element through the export and returns it under the runtime's type, which the
    // decoded structures use. The caller stores it in the structure and leaves its release to
    // AU_ReleaseObject.
    auto element = [](const Bytes& der) {
        ::PE* pe = nullptr;
        EXPECT_EQ(AU_Convert2PE(AUT_PRIM_ELEMENT, der.data(), static_cast<uint32_t>(der.size()),
                                nullptr, &pe),
                  AU_SUCCESS);
        return reinterpret_cast<asn1rt::PE*>(pe);
    };
    // tail is the address of a link, not of a node. When the loop ends it addresses the null link
    // at the end, so appending works the same way for an empty list and a filled one.
    cms::SignedAttributes** tail = &signer->signedAttrs;
    for (; *tail != nullptr; tail = &(*tail)->next) {
        cms::Attribute* attribute = (*tail)->element;
        char* type = nullptr;
        AU_oid2str(reinterpret_cast<const OID*>(attribute->attrType), &type);
        AuPtr<char> owner(type);
        // This is the PKCS #9 signingTime attribute.
        if (signingTime && std::string(type) == "1.2.840.113549.1.9.5") {
            // The old value is released before its slot is overwritten, because nothing else
            // points to it.
            AU_peFree(reinterpret_cast<::PE*>(attribute->attrValues->element));
            attribute->attrValues->element = element(*signingTime);
        }
    }
    for (const NewAttribute& added : attributes) {
        // calloc zeroes the links, so each new node ends its list and each value set holds one
        // member. The nodes are heap blocks because AU_ReleaseObject later releases them along
        // with the decoded ones.
        auto* node =
            static_cast<cms::SignedAttributes*>(std::calloc(1, sizeof(cms::SignedAttributes)));
        auto* attribute = static_cast<cms::Attribute*>(std::calloc(1, sizeof(cms::Attribute)));
        auto* values = static_cast<cms::Attribute_attrValues*>(
            std::calloc(1, sizeof(cms::Attribute_attrValues)));
        OID* type = nullptr;
        EXPECT_EQ(AU_str2oid(added.type.c_str(), &type), AU_SUCCESS);
        attribute->attrType = reinterpret_cast<asn1rt::OID*>(type);
        values->element = element(added.valueDer);
        attribute->attrValues = values;
        node->element = attribute;
        *tail = node;
        // Moves on to the new node's own link, so the next attribute follows this one.
        tail = &node->next;
    }
    uint32_t length = 0;
    unsigned char* bytes = nullptr;
    EXPECT_EQ(AU_EncodeObject(AUT_PKCS_7_SignedDataCI, sd, &length, &bytes, nullptr), AU_SUCCESS);
    // The structure can go once the encoding exists, since bytes is a separate buffer with its own
    // owner below.
    AU_ReleaseObject(AUT_PKCS_7_SignedDataCI, sd);
    AuPtr<unsigned char> owner(bytes);
    return bytes == nullptr ? Bytes{} : Bytes(bytes, bytes + length);
}

// The attribute types that the test below adds, as dotted text. They share one arc and differ in
// the last number, from 0 to 6.
const char* const kReason = "1.3.6.1.4.1.32473.0.3.0";
const char* const kImage = "1.3.6.1.4.1.32473.0.3.1";
const char* const kDigest = "1.3.6.1.4.1.32473.0.3.2";
const char* const kComments = "1.3.6.1.4.1.32473.0.3.3";
const char* const kLocation = "1.3.6.1.4.1.32473.0.3.4";
const char* const kResults = "1.3.6.1.4.1.32473.0.3.5";
const char* const kSignerId = "1.3.6.1.4.1.32473.0.3.6";

TEST_F(SignatureTest, OwnAttributesOfTheFirstSigner) {
    const Bytes base = ReadFile(factory_->Dir() / "full.der");
    // The explicit length is needed because the image contains a zero octet; without it the string
    // would end after "BM".
    const std::string image("BM\x00\x01\x02\xFF", 6);
    // The texts are stored with a closing zero, so their lengths are one more than the letters:
    // "Rejected" has 8 and is given as 9. The digest and result values contain no zero octet and
    // can be plain literals.
    const Bytes der = WithAttributes(
        base, UtcTime("070619140509Z"),
        {{kReason, OctetString(std::string("Rejected\0", 9))},
         {kLocation, OctetString(std::string("Berlin\0", 7))},
         {kComments, OctetString(std::string("No comment\0", 11))},
         {kImage, OctetString(image)},
         {kDigest, OctetString("\x30\x03\x02\x01\x07")},
         {kResults, OctetString("\x01\x02\x03")},
         {kSignerId, OctetString(std::string("someone\0", 8))},
         // A repeated attribute is read again, and the later one in the encoding wins (the
         // DER set puts "Approved" first, whatever the order they were added in).
         {kReason, OctetString(std::string("Approved\0", 9))}});
    ASSERT_FALSE(der.empty());
    const AU_BLOB signature = BlobOf(der);
    AU_AUTH_ATTRS attrs{};
    ASSERT_EQ(AU_GetAuthAttrsFromSignature(&signature, &attrs), AU_SUCCESS);
    EXPECT_EQ(Text(attrs.signingTime), "Tuesday 2007/6/19  14:5:9:0");
    // DER orders the members of a SET OF by their encodings. The two kReason attributes have equal
    // lengths and first differ at 'A' (41) and 'R' (52), so "Approved" is encoded first and
    // "Rejected" is read last.
    EXPECT_EQ(Text(attrs.reason), "Rejected");
    EXPECT_EQ(Text(attrs.location), "Berlin");
    EXPECT_EQ(Text(attrs.comments), "No comment");
    ASSERT_NE(attrs.imageFile, nullptr);
    EXPECT_EQ(fs::path(attrs.imageFile).filename().string().rfind("Zul", 0), 0u);
    EXPECT_EQ(ReadFile(attrs.imageFile), Bytes(image.begin(), image.end()));
    ASSERT_NE(attrs.digestRecord, nullptr);
    // The record holds the contents of the OCTET STRING, without its own header 04 05.
    EXPECT_EQ(ToHex(attrs.digestRecord->pbData, attrs.digestRecord->cbData), "30 03 02 01 07");
    EXPECT_EQ(ToHex(attrs.verifyResults, attrs.verifyResultsLength), "01 02 03");
    // The signature also carries a kSignerId attribute, and this field still stays null.
    EXPECT_EQ(attrs.reserved, nullptr);
    FreeAuthAttrs(attrs);
    // An image file was created this time, so the count also shows that FreeAuthAttrs removed it.
    EXPECT_EQ(CountZulFiles(root_), 0u);
}

// The time is shown in UTC, with the day name of the date shown; only UTCTime is read.
TEST_F(SignatureTest, SigningTimeTexts) {
    const Bytes base = ReadFile(factory_->Dir() / "full.der");
    // 01:00 on 20 June at +0200 is 23:00 on 19 June in UTC, so the day name has to move back to
    // Tuesday as well. The last two rows expect no time at all.
    const struct {
        const char* what;
        Bytes value;
        std::string expected;
    } cases[] = {
        {"UTC", UtcTime("070619140509Z"), "Tuesday 2007/6/19  14:5:9:0"},
        {"an offset of +0200 across midnight", UtcTime("070620010000+0200"),
         "Tuesday 2007/6/19  23:0:0:0"},
        {"GeneralizedTime is not read", Tagged(0x18, "20070619140509Z"), "<absent>"},
        {"not a time at all", Hex("04 01 00"), "<absent>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes der = WithAttributes(base, c.value, {});
        const AU_BLOB signature = BlobOf(der);
        AU_AUTH_ATTRS attrs{};
        // A signing time that cannot be read does not fail the call; the field is simply left
        // null.
        ASSERT_EQ(AU_GetAuthAttrsFromSignature(&signature, &attrs), AU_SUCCESS);
        EXPECT_EQ(Text(attrs.signingTime), c.expected);
        FreeAuthAttrs(attrs);
    }
}

// openssl's SignedData with its signer informations taken out.
Bytes WithoutSigners(const Bytes& signatureDer, bool wrapped) {
    void* value = nullptr;
    EXPECT_EQ(AU_DecodeObject(AUT_PKCS_7_SignedDataCI, static_cast<uint32_t>(signatureDer.size()),
                              signatureDer.data(), nullptr, &value),
              AU_SUCCESS);
    auto* sd = static_cast<cms::SignedData*>(value);
    if (sd == nullptr) return {};
    // The signer list is taken out only for the encoding and put back afterwards, so that
    // AU_ReleaseObject frees it with the rest of the structure.
    cms::SignerInfos* signers = sd->signerInfos;
    sd->signerInfos = nullptr;
    uint32_t length = 0;
    unsigned char* bytes = nullptr;
    // Both forms are needed because the readers differ: AU_GetAuthAttrsFromSignature takes the
    // ContentInfo, and AU_GetSignerCertFromSignature takes the SignedData inside it.
    EXPECT_EQ(AU_EncodeObject(wrapped ? AUT_PKCS_7_SignedDataCI : AUT_PKCS_7_SignedData, sd,
                              &length, &bytes, nullptr),
              AU_SUCCESS);
    sd->signerInfos = signers;
    // The release uses the code the object was decoded with, whichever form was encoded.
    AU_ReleaseObject(AUT_PKCS_7_SignedDataCI, sd);
    AuPtr<unsigned char> owner(bytes);
    return bytes == nullptr ? Bytes{} : Bytes(bytes, bytes + length);
}

TEST_F(SignatureTest, NoSignerInformationIsNotFound) {
    const Bytes base = ReadFile(factory_->Dir() / "full.der");
    const Bytes wrapped = WithoutSigners(base, true);
    const Bytes bare = WithoutSigners(base, false);
    ASSERT_FALSE(wrapped.empty());
    ASSERT_FALSE(bare.empty());
    const AU_BLOB signature = BlobOf(wrapped);
    AU_AUTH_ATTRS attrs{};
    EXPECT_EQ(AU_GetAuthAttrsFromSignature(&signature, &attrs), AU_ERR_NOT_FOUND);
    EXPECT_EQ(attrs.signingTime, nullptr);

    const Bytes cert = ReadFile(signer_);
    const AU_BLOB signedData = BlobOf(bare);
    const AU_BLOB candidates[] = {BlobOf(cert)};
    AU_BLOB out{};
    // The 0 is the index of the last candidate, not a count, so one candidate is offered. It is
    // the true signer's certificate, so the result can come only from the missing signer
    // information.
    EXPECT_EQ(AU_GetSignerCertFromSignature(&signedData, candidates, 0, &out), AU_ERR_NOT_FOUND);
    EXPECT_EQ(out.pbData, nullptr);
}

TEST_F(SignatureTest, SignerCertificateAmongCandidates) {
    // The SignedData inside openssl's ContentInfo.
    const fs::path full = factory_->Dir() / "full.der";
    const Bytes contentInfo = ReadFile(full);
    const std::vector<ParsedElement> elements = factory_->Parse(full);
    // The ContentInfo is at depth 0, and its type and its explicit [0] wrapper are at depth 1. The
    // type is primitive and has no children, so the first element at depth 2 is the SignedData.
    const auto inner = std::find_if(elements.begin(), elements.end(),
                                    [](const ParsedElement& e) { return e.depth == 2; });
    ASSERT_NE(inner, elements.end());
    const Bytes signedData = Slice(contentInfo, *inner);

    const Bytes signer = ReadFile(signer_);
    const Bytes other0 = ReadFile(others_[0]);
    const Bytes other1 = ReadFile(others_[1]);
    const Bytes garbage = Hex("30 03 02 01 05");
    // The signer comes last, so the search has to pass both certificates with the same name first.
    const AU_BLOB three[] = {BlobOf(other0), BlobOf(other1), BlobOf(signer)};
    const AU_BLOB skipped[] = {BlobOf(garbage), BlobOf(signer)};
    const struct {
        const char* what;
        const AU_BLOB* candidates;
        // The index is inclusive: 2 offers three candidates, 1 hides the signer in the same array,
        // and -1 offers none.
        int32_t lastIndex;
        int expected;
    } cases[] = {
        {"the third of three", three, 2, AU_SUCCESS},
        {"not among the first two", three, 1, AU_ERR_NOT_FOUND},
        {"no candidates", three, -1, AU_ERR_NOT_FOUND},
        {"a candidate that does not decode is skipped", skipped, 1, AU_SUCCESS},
    };
    const AU_BLOB signature = BlobOf(signedData);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The output starts with a made-up length and pointer, so the checks in the failing cases
        // prove that the call clears it. The pointer must not be read or freed.
        AU_BLOB out{5, reinterpret_cast<unsigned char*>(1)};
        ASSERT_EQ(AU_GetSignerCertFromSignature(&signature, c.candidates, c.lastIndex, &out),
                  c.expected);
        if (c.expected == AU_SUCCESS) {
            EXPECT_EQ(TakeBlob(out), signer);
        } else {
            EXPECT_EQ(out.pbData, nullptr);
            EXPECT_EQ(out.cbData, 0u);
        }
    }
    // The ContentInfo is not a SignedData.
    const AU_BLOB wrapped = BlobOf(contentInfo);
    AU_BLOB out{};
    // The signer is among the candidates here, so the result depends on the form of the signature
    // alone.
    EXPECT_EQ(AU_GetSignerCertFromSignature(&wrapped, three, 2, &out), AU_ERR_DECODE);
    // The last three calls leave out the signature, the candidates and the output in turn. A null
    // candidate list is an invalid parameter here because the index 2 promises entries.
    EXPECT_EQ(AU_GetSignerCertFromSignature(nullptr, three, 2, &out), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_GetSignerCertFromSignature(&signature, nullptr, 2, &out), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_GetSignerCertFromSignature(&signature, three, 2, nullptr), AU_ERR_INVALID_PARAM);
}

}  // namespace
}  // namespace asnkit::test
