// Names and display texts: Names that `openssl asn1parse -genconf` builds, put into a
// certificate that openssl made, read back as the preferred name, the multi-line texts and
// the labelled parts; and the description of openssl's certificates as golden tables.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <ctime>
#include <memory>
#include <optional>

#include "asn1rt/runtime.h"
#include "asnkit_schema/AuthenticationFramework.h"
#include "cert_factory.h"

namespace asnkit::test {
namespace {

namespace fs = std::filesystem;
namespace af = schema::AuthenticationFramework;

// The blob only borrows the bytes, so the vector must outlive it and must not be resized
// meanwhile; never pass a temporary whose blob is used in a later statement. The const_cast is
// there because the field is a non-const pointer.
AU_BLOB BlobOf(const Bytes& bytes) {
    return {static_cast<uint32_t>(bytes.size()), const_cast<unsigned char*>(bytes.data())};
}

// Takes over a text returned by the library: owner holds it while it is copied into the result. A
// null pointer becomes nullopt, which keeps "no name" distinct from an empty name.
std::optional<std::string> TakeText(char* text) {
    AuPtr<char> owner(text);
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

// Splits on CRLF and keeps empty pieces, so n separators give n + 1 entries: "a\r\nb" gives "a",
// "b", while "a\r\n" gives "a", "". The golden tables rely on this for their blank lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// A Name for `openssl asn1parse -genconf`: one RDN per entry, each entry one or more
// attributes of "type OID", "generator value" (PRINTABLESTRING:..., BMPSTRING:...).
using Attribute = std::pair<std::string, std::string>;
// A configuration line belongs to the last section header before it, so the [rdns] lines are
// gathered in head and the other sections apart. A single common name gives "r0 = SET:set0" in
// [rdns], "a0 = SEQUENCE:attr0_0" in [set0], and the type and value lines in [attr0_0].
std::string NameConfig(const std::vector<std::vector<Attribute>>& rdns) {
    std::string head = "asn1 = SEQUENCE:rdns\n[rdns]\n";
    std::string sections;
    for (size_t r = 0; r < rdns.size(); ++r) {
        head += "r" + std::to_string(r) + " = SET:set" + std::to_string(r) + "\n";
        sections += "[set" + std::to_string(r) + "]\n";
        std::string attributes;
        for (size_t a = 0; a < rdns[r].size(); ++a) {
            const std::string id = std::to_string(r) + "_" + std::to_string(a);
            sections += "a" + std::to_string(a) + " = SEQUENCE:attr" + id + "\n";
            attributes += "[attr" + id + "]\ntype = OID:" + rdns[r][a].first +
                          "\nvalue = " + rdns[r][a].second + "\n";
        }
        // Held back until the set's own lines are complete; an [attr...] header among them would
        // capture the next "aN" line.
        sections += attributes;
    }
    return head + sections;
}

// Three certificates are made once and shared by the tests, which only read their files. Each test
// starts in UTC, so the expected times can be written as the certificate's own validity times.
class CertNamesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        factory_ = std::make_unique<CertFactory>();
        CertOptions options;
        options.subject =
            "/C=XX/ST=Some State/L=Town/O=Test Org/OU=Unit One/OU=Unit Two/title=Engineer/"
            "CN=Test User/emailAddress=test@example.com";
        // 8F has its top bit set, so DER needs the leading zero byte to keep the INTEGER positive.
        options.serialHex = "8F1234";  // stored as 00 8F 12 34
        // The expected texts show this signature algorithm as "SHA1RSA", whereas the default
        // sha256 of the other certificates appears as a dotted OID.
        options.digest = "sha1";
        // CertInfoGivesThePiecesAndTheExtensions depends on these three extensions, their order
        // and which of them are critical.
        options.extensions =
            "basicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
            "subjectKeyIdentifier = hash";
        rsa_ = factory_->Make("rsa", options);
        CertOptions ec;
        ec.key = "ec";
        ec.extensions = "basicConstraints = CA:FALSE";
        ec_ = factory_->Make("ec", ec);
        // No extensions, hence version 1. The key type stays "rsa", so this certificate shares its
        // key with rsa_.
        CertOptions v1;
        v1.serialHex = "05";
        v1_ = factory_->Make("v1", v1);
    }
    // Destroying the factory ends the life of its folder, so the three paths are of no use after
    // this.
    static void TearDownTestSuite() { factory_.reset(); }

    void SetUp() override { SetZone("UTC0"); }
    void TearDown() override {
        unsetenv("TZ");
        tzset();
    }
    static void SetZone(const char* zone) {
        // tzset makes the C library take up the new zone at once; localtime_r is not required to
        // look at TZ again by itself.
        setenv("TZ", zone, 1);
        tzset();
    }

    // openssl's version 1 certificate with the generated Name as its subject.
    static Bytes WithSubject(const Bytes& nameDer) {
        const Bytes der = ReadFile(v1_);
        void* cert = nullptr;
        void* name = nullptr;
        EXPECT_EQ(AU_DecodeObject(AUT_X509_Cert, static_cast<uint32_t>(der.size()), der.data(),
                                  nullptr, &cert),
                  AU_SUCCESS);
        EXPECT_EQ(AU_DecodeObject(AUT_X501_Name, static_cast<uint32_t>(nameDer.size()),
                                  nameDer.data(), nullptr, &name),
                  AU_SUCCESS);
        if (cert == nullptr || name == nullptr) return {};
        // The old subject is released before its pointer is overwritten. From then on the new Name
        // hangs in the certificate's tree, so releasing the certificate covers both and name must
        // not be released separately.
        af::ToSgnCert* tbs = static_cast<af::Cert*>(cert)->toBeSigned;
        AU_ReleaseObject(AUT_X501_Name, tbs->subject);
        tbs->subject = static_cast<schema::InformationFramework::Name*>(name);
        uint32_t length = 0;
        unsigned char* bytes = nullptr;
        // Only the structure is encoded again; nothing is signed anew, so the signature still
        // belongs to the old subject. That is enough for tests that just read names. The issuer
        // stays "Test User".
        EXPECT_EQ(AU_EncodeObject(AUT_X509_Cert, cert, &length, &bytes, nullptr), AU_SUCCESS);
        AU_ReleaseObject(AUT_X509_Cert, cert);
        AuPtr<unsigned char> owner(bytes);
        return Bytes(bytes, bytes + length);
    }

    // Static because googletest builds a new fixture object for each test, while SetUpTestSuite
    // runs once without any object.
    static std::unique_ptr<CertFactory> factory_;
    static fs::path rsa_, ec_, v1_;
};
std::unique_ptr<CertFactory> CertNamesTest::factory_;
fs::path CertNamesTest::rsa_, CertNamesTest::ec_, CertNamesTest::v1_;

// The expected fields of AU_RDN_INFO, where null means the field must be absent. Texts include
// their label, and the labels differ from the multi-line text: "O = " here but "ON = " there, and
// "T =Engineer" here without the second space. Designated initializers must follow the order of
// declaration.
struct RdnExpect {
    const char* CN = nullptr;
    const char* T = nullptr;
    const char* OU = nullptr;
    const char* O = nullptr;
    const char* STREET = nullptr;
    const char* L = nullptr;
    const char* P = nullptr;
    const char* PostalCode = nullptr;
    const char* E = nullptr;
    const char* C = nullptr;
    const char* G = nullptr;
    const char* SN = nullptr;
};

// Telling the cases apart by pointer first gives a missing field its own message, and makes an
// empty string fail where null is expected.
void ExpectField(const char* what, const char* actual, const char* expected) {
    if (expected == nullptr)
        EXPECT_EQ(actual, nullptr) << what;
    else if (actual == nullptr)
        ADD_FAILURE() << what << " is absent";
    else
        EXPECT_STREQ(actual, expected) << what;
}

// Each generated Name is checked in four forms: preferred name, unlabelled lines, labelled lines
// and separate fields. The first three are read from a certificate carrying the Name as its
// subject, the last from the Name decoded on its own.
TEST_F(CertNamesTest, NamePartsAndTexts) {
    const char* kCN = "2.5.4.3";
    const char* kO = "2.5.4.10";
    const char* kOU = "2.5.4.11";
    // Lines come in a fixed order of types, not in the Name's order: unit, serial, title is shown
    // as title, serial, unit. Unknown types keep their OID even in the unlabelled text. In the
    // last case, IMPLICIT:30U retags raw octets as a BMPString; D800 has no low surrogate after
    // it, so it becomes U+FFFD, EF BF BD in UTF-8, and 0041 0042 become "AB". Those literals are
    // split before "AB" because A and B are hex digits and would extend the \xBD escape.
    const struct {
        const char* what;
        std::vector<std::vector<Attribute>> name;
        std::optional<std::string> preferred;
        std::string labelled;    // the multi-line text with labels
        std::string unlabelled;  // and without
        RdnExpect rdn;
    } cases[] = {
        {"common name, organisation, country",
         {{{kCN, "PRINTABLESTRING:Test User"}},
          {{kO, "PRINTABLESTRING:Test Org"}},
          {{"2.5.4.6", "PRINTABLESTRING:XX"}}},
         "Test User",
         "CN = Test User\r\nON = Test Org\r\nC = XX\r\n",
         "Test User\r\nTest Org\r\nXX\r\n",
         {.CN = "CN = Test User", .O = "O = Test Org", .C = "C = XX"}},
        {"e-mail only",
         {{{"1.2.840.113549.1.9.1", "IA5STRING:someone@example.com"}}},
         "someone@example.com",
         "E = someone@example.com\r\n",
         "someone@example.com\r\n",
         {.E = "E = someone@example.com"}},
        {"postal code only: no preferred name",
         {{{"2.5.4.17", "PRINTABLESTRING:12345"}}},
         std::nullopt,
         "PostalCode = 12345\r\n",
         "12345\r\n",
         {.PostalCode = "PostalCode = 12345"}},
        {"title before serial and unit",
         {{{kOU, "PRINTABLESTRING:Unit"}},
          {{"2.5.4.5", "PRINTABLESTRING:42"}},
          {{"2.5.4.12", "PRINTABLESTRING:Engineer"}}},
         "Engineer",
         "T = Engineer\r\nSERIAL = 42\r\nOU = Unit\r\n",
         "Engineer\r\n42\r\nUnit\r\n",
         {.T = "T =Engineer", .OU = "OU = Unit"}},
        {"the second of two units wins",
         {{{kOU, "PRINTABLESTRING:First"}}, {{kOU, "PRINTABLESTRING:Second"}}},
         "Second",
         "OU = Second\r\n",
         "Second\r\n",
         {.OU = "OU = Second"}},
        {"two unknown types run together on one line",
         {{{"1.2.3.4", "PRINTABLESTRING:a"}},
          {{"1.2.3.5", "PRINTABLESTRING:b"}},
          {{"2.5.4.4", "PRINTABLESTRING:Smith"}}},
         "Smith",
         "SN = Smith\r\n1.2.3.4 = a1.2.3.5 = b\r\n",
         "Smith\r\n1.2.3.4 = a1.2.3.5 = b\r\n",
         {.SN = "SN = Smith"}},
        {"the order of the multi-line text, several values in one RDN",
         {{{"2.5.4.6", "PRINTABLESTRING:XX"}, {"2.5.4.8", "PRINTABLESTRING:State"}},
          {{"2.5.4.7", "PRINTABLESTRING:Town"}, {"2.5.4.9", "PRINTABLESTRING:Main St 1"}},
          {{"2.5.4.42", "PRINTABLESTRING:Given"}, {kO, "PRINTABLESTRING:Org"}},
          {{"1.2.840.113549.1.9.2", "IA5STRING:unstructured"}}},
         "Given",
         "G = Given\r\nON = Org\r\nSTREET = Main St 1\r\nL = Town\r\nP = State\r\n"
         "unstructured\r\nC = XX\r\n",
         "Given\r\nOrg\r\nMain St 1\r\nTown\r\nState\r\nunstructured\r\nXX\r\n",
         {.O = "O = Org",
          .STREET = "STREET = Main St 1",
          .L = "L = Town",
          .P = "P = State",
          .C = "C = XX",
          .G = "G = Given"}},
        {"BMPString, UTF8String, and a lone surrogate shown as the replacement character",
         {{{kCN, "BMPSTRING:Test User"}},
          {{kO, "FORMAT:UTF8,UTF8String:Grüße"}},
          {{kOU, "FORMAT:HEX,IMPLICIT:30U,OCTETSTRING:D80000410042"}}},
         "Test User",
         "CN = Test User\r\nOU = \xEF\xBF\xBD"
         "AB\r\nON = Grüße\r\n",
         "Test User\r\n\xEF\xBF\xBD"
         "AB\r\nGrüße\r\n",
         {.CN = "CN = Test User",
          .OU = "OU = \xEF\xBF\xBD"
                "AB",
          .O = "O = Grüße"}},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter gives each case its own files, name0.der onwards, clear of the fixture's
        // certificates.
        const Bytes nameDer =
            factory_->Generate("name" + std::to_string(index++), NameConfig(c.name));
        ASSERT_FALSE(nameDer.empty());
        // certDer has to stay alive for the whole pass, since the blob points into it.
        const Bytes certDer = WithSubject(nameDer);
        const AU_BLOB cert = BlobOf(certDer);

        // A non-null start value proves that the call itself stores null when there is no
        // preferred name, as in the postal code case.
        char* text = reinterpret_cast<char*>(1);
        ASSERT_EQ(AU_GetCertSubjName(&cert, &text), AU_SUCCESS);
        EXPECT_EQ(TakeText(text), c.preferred);

        AU_CERT_CONTEXT* context = nullptr;
        ASSERT_EQ(
            AU_CreateCertContext(certDer.data(), static_cast<uint32_t>(certDer.size()), &context),
            AU_SUCCESS);
        // This call gives all the lines without labels, not the single preferred name that
        // AU_GetCertSubjName gives.
        ASSERT_EQ(AU_GetCertSubjName2(context, &text), AU_SUCCESS);
        EXPECT_EQ(TakeText(text), c.unlabelled);
        AU_DestroyCertContext(context);

        AU_CERT_INFO info{};
        ASSERT_EQ(AU_CertInfo(&cert, &info), AU_SUCCESS);
        // The null check comes first because building a std::string from a null pointer is
        // undefined.
        EXPECT_EQ(info.subject != nullptr ? std::string(info.subject) : "<absent>", c.labelled);
        // Just the nine texts are freed: the certificate derives from the version 1 one and so has
        // no extension list.
        AU_Free(info.issuer);
        AU_Free(info.subject);
        AU_Free(info.signatureAlgorithm);
        AU_Free(info.version);
        AU_Free(info.serialNumber);
        AU_Free(info.notBefore);
        AU_Free(info.notAfter);
        AU_Free(info.publicKeyAlgorithm);
        AU_Free(info.publicKeyLength);

        void* name = nullptr;
        // Decoded a second time because the Name decoded in WithSubject was released with its
        // certificate.
        ASSERT_EQ(AU_DecodeObject(AUT_X501_Name, static_cast<uint32_t>(nameDer.size()),
                                  nameDer.data(), nullptr, &name),
                  AU_SUCCESS);
        AU_RDN_INFO rdn;
        std::memset(&rdn, 0xA5, sizeof rdn);  // every field is set, present or not
        ASSERT_EQ(AU_GetRDNDisplayString(name, &rdn), AU_SUCCESS);
        ExpectField("CN", rdn.CN, c.rdn.CN);
        ExpectField("T", rdn.T, c.rdn.T);
        ExpectField("OU", rdn.OU, c.rdn.OU);
        ExpectField("O", rdn.O, c.rdn.O);
        ExpectField("STREET", rdn.STREET, c.rdn.STREET);
        ExpectField("L", rdn.L, c.rdn.L);
        ExpectField("P", rdn.P, c.rdn.P);
        ExpectField("PostalCode", rdn.PostalCode, c.rdn.PostalCode);
        ExpectField("E", rdn.E, c.rdn.E);
        ExpectField("C", rdn.C, c.rdn.C);
        ExpectField("G", rdn.G, c.rdn.G);
        ExpectField("SN", rdn.SN, c.rdn.SN);
        EXPECT_EQ(AU_RDNFree(&rdn), AU_SUCCESS);
        // Freeing also clears the pointers. CN stands for the rest, and the check tells something
        // in the cases that have a common name.
        EXPECT_EQ(rdn.CN, nullptr);
        AU_ReleaseObject(AUT_X501_Name, name);
    }
}

// The certificate is self-signed, so issuer and subject give the same answer: the common name,
// ahead of the title, units and organisation that are also present.
TEST_F(CertNamesTest, PreferredNameOfSubjectOrIssuer) {
    const Bytes der = ReadFile(rsa_);
    const AU_BLOB cert = BlobOf(der);
    char* text = nullptr;
    ASSERT_EQ(AU_GetSignerCertInfoFromCertificate(&cert, AUCV_ISSUER_NAME, &text), AU_SUCCESS);
    EXPECT_EQ(TakeText(text), "Test User");
    ASSERT_EQ(AU_GetSignerCertInfoFromCertificate(&cert, AUCV_SUBJECT_NAME, &text), AU_SUCCESS);
    EXPECT_EQ(TakeText(text), "Test User");
    // The serial number is a selector this function refuses, since it returns names only.
    EXPECT_EQ(AU_GetSignerCertInfoFromCertificate(&cert, AUCV_SERIAL_NUMBER, &text),
              AU_ERR_INVALID_PARAM);
    // Well-formed DER, a SEQUENCE holding the INTEGER 5, so the decode error comes from its not
    // being a certificate rather than from broken encoding.
    const Bytes notCert = Hex("30 03 02 01 05");
    const AU_BLOB bad = BlobOf(notCert);
    EXPECT_EQ(AU_GetSignerCertInfoFromCertificate(&bad, AUCV_SUBJECT_NAME, &text), AU_ERR_DECODE);
    EXPECT_EQ(AU_GetCertSubjName(nullptr, &text), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_GetRDNDisplayString(nullptr, nullptr), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_RDNFree(nullptr), AU_ERR_INVALID_PARAM);
}

// The description of a version 3 RSA certificate with a SHA-1 signature, a 1024-bit key and
// the serial number 00 8F 12 34, valid from 2030-01-01 to 2030-01-02 (UTC).
const std::vector<std::string> kRsaDescription = {
    "Issuer: ",
    "Test User",
    "Engineer",
    "Unit Two",
    "Test Org",
    "Town",
    "Some State",
    "test@example.com",
    "XX",
    "",
    "Subject: ",
    "Test User",
    "Engineer",
    "Unit Two",
    "Test Org",
    "Town",
    "Some State",
    "test@example.com",
    "XX",
    "",
    "Signature Algorithm: SHA1RSA",
    "Version : V3",
    "",
    "Serial Number :00 8F12 34",
    "Validity: ",
    "  Not Before : Tuesday, January 1 2030, 00:00:00",
    "  Not After  : Wednesday, January 2 2030, 00:00:00",
    " Public Key Algorithm :RSA_RSA",
    "Public Key Length :1024",
};

// The same certificate goes through both entry points, once as a blob and once as a context, and
// both must give the same text. Of the two units in the subject only the second, "Unit Two", is
// shown.
TEST_F(CertNamesTest, DescriptionOfAVersion3RsaCertificate) {
    const Bytes der = ReadFile(rsa_);
    const AU_BLOB cert = BlobOf(der);
    char* text = nullptr;
    ASSERT_EQ(AU_CertDisplayString(&cert, &text), AU_SUCCESS);
    EXPECT_EQ(Lines(*TakeText(text)), kRsaDescription);

    AU_CERT_CONTEXT* context = nullptr;
    ASSERT_EQ(AU_CreateCertContext(der.data(), static_cast<uint32_t>(der.size()), &context),
              AU_SUCCESS);
    ASSERT_EQ(AU_CertDisplayString2(context, &text), AU_SUCCESS);
    EXPECT_EQ(Lines(*TakeText(text)), kRsaDescription);
    AU_DestroyCertContext(context);

    const Bytes notCert = Hex("30 03 02 01 05");
    const AU_BLOB bad = BlobOf(notCert);
    EXPECT_EQ(AU_CertDisplayString(&bad, &text), AU_ERR_DECODE);
    EXPECT_EQ(AU_CertDisplayString2(nullptr, &text), AU_ERR_INVALID_PARAM);
}

// The validity times are shown in local time.
TEST_F(CertNamesTest, DescriptionTimesAreLocal) {
    // POSIX zone strings count westward, so "-2" means two hours east of UTC and midnight UTC is
    // shown as 02:00 on the same day. This replaces the zone from SetUp, and TearDown removes it.
    SetZone("XST-2");
    const Bytes der = ReadFile(rsa_);
    const AU_BLOB cert = BlobOf(der);
    char* text = nullptr;
    ASSERT_EQ(AU_CertDisplayString(&cert, &text), AU_SUCCESS);
    const std::vector<std::string> lines = Lines(*TakeText(text));
    // Fatal on purpose: it guards the fixed indexes below, which are the two validity lines of
    // kRsaDescription.
    ASSERT_EQ(lines.size(), kRsaDescription.size());
    EXPECT_EQ(lines[25], "  Not Before : Tuesday, January 1 2030, 02:00:00");
    EXPECT_EQ(lines[26], "  Not After  : Wednesday, January 2 2030, 02:00:00");
}

// Without an RSA key there is no key length; without a version in the DER there is no
// version piece.
TEST_F(CertNamesTest, DescriptionLeavesOutWhatTheCertificateLacks) {
    // The EC table ends at the key algorithm, with no length line. The version 1 table lacks both
    // the "Version" line and the blank line after it, so the serial number directly follows the
    // signature algorithm.
    const struct {
        const fs::path* cert;
        std::vector<std::string> lines;
    } cases[] = {
        {&ec_,
         {"Issuer: ", "Test User", "", "Subject: ", "Test User", "",
          "Signature Algorithm: 1.2.840.10045.4.3.2", "Version : V3", "", "Serial Number :01 ",
          "Validity: ", "  Not Before : Tuesday, January 1 2030, 00:00:00",
          "  Not After  : Wednesday, January 2 2030, 00:00:00",
          " Public Key Algorithm :1.2.840.10045.2.1"}},
        {&v1_,
         {"Issuer: ", "Test User", "", "Subject: ", "Test User", "",
          "Signature Algorithm: 1.2.840.113549.1.1.11", "Serial Number :05 ",
          "Validity: ", "  Not Before : Tuesday, January 1 2030, 00:00:00",
          "  Not After  : Wednesday, January 2 2030, 00:00:00", " Public Key Algorithm :RSA_RSA",
          "Public Key Length :1024"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert->filename().string());
        const Bytes der = ReadFile(*c.cert);
        const AU_BLOB cert = BlobOf(der);
        char* text = nullptr;
        ASSERT_EQ(AU_CertDisplayString(&cert, &text), AU_SUCCESS);
        EXPECT_EQ(Lines(*TakeText(text)), c.lines);
    }
}

// Frees what a successful AU_CertInfo filled in. Never call it on a record holding a fill pattern.
// The text pointers are not reset, so the record must be filled again before it is read or freed
// once more.
void FreeCertInfo(AU_CERT_INFO& info) {
    for (char* field :
         {info.issuer, info.subject, info.signatureAlgorithm, info.version, info.serialNumber,
          info.notBefore, info.notAfter, info.publicKeyAlgorithm, info.publicKeyLength})
        AU_Free(field);
    // The list head moves on before the node is freed, because next lives inside the node. The
    // value's bytes go before the value that points to them, and the loop leaves extensions null.
    while (AU_CERT_EXT* node = info.extensions) {
        info.extensions = node->next;
        AU_Free(node->oid);
        AU_Free(node->value->pbData);
        AU_Free(node->value);
        AU_Free(node);
    }
}

TEST_F(CertNamesTest, CertInfoGivesThePiecesAndTheExtensions) {
    const Bytes der = ReadFile(rsa_);
    const AU_BLOB cert = BlobOf(der);
    AU_CERT_INFO info;
    // With a non-null pattern in place, a field the call failed to set would show up as a wrong
    // pointer instead of passing as absent.
    std::memset(&info, 0xA5, sizeof info);
    ASSERT_EQ(AU_CertInfo(&cert, &info), AU_SUCCESS);
    const std::string name =
        "CN = Test User\r\nT = Engineer\r\nOU = Unit Two\r\nON = Test Org\r\nL = Town\r\n"
        "P = Some State\r\nE = test@example.com\r\nC = XX\r\n";
    EXPECT_STREQ(info.issuer, name.c_str());
    EXPECT_STREQ(info.subject, name.c_str());
    EXPECT_STREQ(info.signatureAlgorithm, "SHA1RSA");
    EXPECT_STREQ(info.version, "V3");
    // A space follows the first and third bytes here, which gives "00 8F12 34"; a one-byte serial
    // therefore ends in a space, as in "05 " below.
    EXPECT_STREQ(info.serialNumber, "00 8F12 34");
    EXPECT_STREQ(info.notBefore, "Tuesday, January 1 2030, 00:00:00");
    EXPECT_STREQ(info.notAfter, "Wednesday, January 2 2030, 00:00:00");
    EXPECT_STREQ(info.publicKeyAlgorithm, "RSA_RSA");
    EXPECT_STREQ(info.publicKeyLength, "1024");

    // The list follows the certificate: the extensions as asn1parse shows them, in order.
    const std::vector<ParsedElement> elements = factory_->Parse(rsa_);
    // The name is openssl's display name, used only to label failures; the OIDs are compared with
    // the list further down.
    struct Expected {
        std::string name;
        bool critical = false;
        Bytes value;
    };
    std::vector<Expected> expected;
    bool inExtensions = false;
    for (size_t i = 0; i < elements.size(); ++i) {
        // An element at depth 2 or less opens or closes the search: the [3] wrapper turns it on,
        // and the signature algorithm at depth 1 turns it off. Inside, the SEQUENCE of extensions
        // is at depth 3, each extension at 4, and its OBJECT, optional BOOLEAN and OCTET STRING at
        // 5.
        if (elements[i].depth <= 2)
            inExtensions = elements[i].description.find("cont [ 3 ]") != std::string::npos;
        if (!inExtensions || elements[i].depth != 5 ||
            elements[i].description.find("OBJECT") == std::string::npos)
            continue;
        Expected e;
        e.name = elements[i].description.substr(elements[i].description.rfind(':') + 1);
        size_t next = i + 1;
        // DER leaves out a critical flag that is false, its default, so the mere presence of a
        // BOOLEAN means critical. Skipping it brings next to the OCTET STRING.
        if (elements[next].description.find("BOOLEAN") != std::string::npos) {
            e.critical = true;
            ++next;
        }
        // Slice includes the header, which is cut off here because the library's value holds only
        // the content of the OCTET STRING.
        const Bytes whole = Slice(der, elements[next]);
        e.value.assign(whole.begin() + static_cast<std::ptrdiff_t>(elements[next].headerLength),
                       whole.end());
        expected.push_back(e);
    }
    ASSERT_EQ(expected.size(), 3u);
    // basicConstraints, keyUsage and subjectKeyIdentifier, in the order in which SetUpTestSuite
    // lists them.
    const char* const oids[] = {"2.5.29.19", "2.5.29.15", "2.5.29.14"};
    size_t index = 0;
    for (const AU_CERT_EXT* node = info.extensions; node != nullptr; node = node->next, ++index) {
        // Stops a list that is too long before it indexes past the end; the comparison after the
        // loop catches one that is too short.
        ASSERT_LT(index, expected.size());
        SCOPED_TRACE(expected[index].name);
        EXPECT_STREQ(node->oid, oids[index]);
        EXPECT_EQ(node->critical != 0, expected[index].critical);
        ASSERT_NE(node->value, nullptr);
        EXPECT_EQ(ToHex(node->value->pbData, node->value->cbData), ToHex(expected[index].value));
    }
    EXPECT_EQ(index, expected.size());
    FreeCertInfo(info);

    // A version 1 certificate: no version, no extensions.
    const Bytes v1 = ReadFile(v1_);
    const AU_BLOB v1Blob = BlobOf(v1);
    // The record still holds the freed pointers of the first certificate, so a null version here
    // shows that the call stored it.
    ASSERT_EQ(AU_CertInfo(&v1Blob, &info), AU_SUCCESS);
    EXPECT_EQ(info.version, nullptr);
    EXPECT_EQ(info.extensions, nullptr);
    EXPECT_STREQ(info.serialNumber, "05 ");
    FreeCertInfo(info);

    // A DER that is not a certificate leaves the record untouched.
    const Bytes notCert = Hex("30 03 02 01 05");
    const AU_BLOB bad = BlobOf(notCert);
    std::memset(&info, 0xA5, sizeof info);
    EXPECT_EQ(AU_CertInfo(&bad, &info), AU_ERR_DECODE);
    // The low byte of one pointer stands for the whole record. The record is not freed, as its
    // pointers are still the fill pattern.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(info.issuer) & 0xFF, 0xA5u);
}

}  // namespace
}  // namespace asnkit::test
