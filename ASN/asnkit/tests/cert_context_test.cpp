// Certificate inspection against the real `openssl` command: the parts of a certificate,
// its extensions (raw and decoded), the private policy extension, the same-certificate and
// validity tests and the public key, on certificates openssl makes at test time.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "asn1rt/runtime.h"
#include "asnkit_schema/AuthenticationFramework.h"
#include "asnkit_schema/CertificateExtensions.h"
#include "asnkit_schema/InformationFramework.h"
#include "cert_factory.h"
#include "win/time.h"

namespace asnkit::test {
namespace {

namespace fs = std::filesystem;
namespace ce = schema::CertificateExtensions;

struct ContextFree {
    void operator()(AU_CERT_CONTEXT* c) const { AU_DestroyCertContext(c); }
};
using ContextPtr = std::unique_ptr<AU_CERT_CONTEXT, ContextFree>;

ContextPtr MakeContext(const Bytes& der) {
    AU_CERT_CONTEXT* context = nullptr;
    EXPECT_EQ(AU_CreateCertContext(der.data(), static_cast<uint32_t>(der.size()), &context),
              AU_SUCCESS);
    return ContextPtr(context);
}

Bytes Take(unsigned char* bytes, uint32_t length) {
    AuPtr<unsigned char> owner(bytes);
    return bytes == nullptr ? Bytes{} : Bytes(bytes, bytes + length);
}

AU_BLOB BlobOf(const Bytes& bytes) {
    return {static_cast<uint32_t>(bytes.size()), const_cast<unsigned char*>(bytes.data())};
}

OidPtr Oid(const char* text) {
    OID* oid = nullptr;
    EXPECT_EQ(AU_str2oid(text, &oid), AU_SUCCESS);
    return OidPtr(oid);
}

// Shared by the tests of this file: made once, since key generation is slow.
class CertContextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        factory_ = std::make_unique<CertFactory>();
        CertOptions full;
        full.subject = "/C=XX/O=Test Org/OU=Unit/CN=Test User";
        full.serialHex = "8F";  // stored as 00 8F
        full.extensions = ReadText(DataPath("full_extensions.cnf"));
        full_ = factory_->Make("full", full);
        CertOptions plain;  // version 1, no extensions
        plain_ = factory_->Make("plain", plain);
        CertOptions odd;  // extension values of the wrong type, and not DER at all
        odd.extensions = "subjectKeyIdentifier = DER:02:01:05\ncrlDistributionPoints = DER:FF";
        odd_ = factory_->Make("odd", odd);
    }
    static void TearDownTestSuite() { factory_.reset(); }
    void TearDown() override { qvt::win::SetClockOverride(std::nullopt); }

    static std::unique_ptr<CertFactory> factory_;
    static fs::path full_, plain_, odd_;
};
std::unique_ptr<CertFactory> CertContextTest::factory_;
fs::path CertContextTest::full_, CertContextTest::plain_, CertContextTest::odd_;

TEST_F(CertContextTest, CreateContextRejectsWhatIsNotACertificate) {
    const Bytes der = ReadFile(full_);
    AU_CERT_CONTEXT* context = nullptr;
    EXPECT_EQ(AU_CreateCertContext(nullptr, 10, &context), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_CreateCertContext(der.data(), 0, &context), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_CreateCertContext(der.data(), static_cast<uint32_t>(der.size()), nullptr),
              AU_ERR_INVALID_PARAM);
    const Bytes notCert = Hex("30 03 02 01 05");
    EXPECT_EQ(AU_CreateCertContext(notCert.data(), 5, &context), AU_ERR_DECODE);
    // A certificate cut short.
    EXPECT_EQ(AU_CreateCertContext(der.data(), static_cast<uint32_t>(der.size() - 1), &context),
              AU_ERR_DECODE);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(AU_DestroyCertContext(nullptr), AU_ERR_INVALID_PARAM);
}

// Each selector's bytes equal what openssl shows of the same certificate: the parts of the
// tbsCertificate as asn1parse delimits them, the SubjectPublicKeyInfo of -pubkey and the
// serial of -serial.
TEST_F(CertContextTest, CertValuesEqualOpensslParts) {
    const Bytes der = ReadFile(full_);
    const std::vector<ParsedElement> tbs = TbsParts(factory_->Parse(full_));
    // Version, serial, signature, issuer, validity, subject, key, extensions.
    ASSERT_GE(tbs.size(), 8u);
    factory_->Openssl({"x509", "-in", "full.pem", "-noout", "-pubkey", "-out", "full.pub"});
    factory_->Openssl(
        {"pkey", "-pubin", "-in", "full.pub", "-outform", "DER", "-out", "full.spki"});
    const Bytes spki = ReadFile(factory_->Dir() / "full.spki");
    ASSERT_FALSE(spki.empty());
    EXPECT_EQ(factory_->Openssl({"x509", "-in", "full.pem", "-noout", "-serial"}), "serial=8F\n");
    const Bytes serial = Slice(der, tbs[1]);
    const Bytes issuer = Slice(der, tbs[3]);
    Bytes issuerAndSerial = {0x30, static_cast<uint8_t>(issuer.size() + serial.size())};
    issuerAndSerial.insert(issuerAndSerial.end(), issuer.begin(), issuer.end());
    issuerAndSerial.insert(issuerAndSerial.end(), serial.begin(), serial.end());

    const struct {
        uint32_t selector;
        Bytes expected;
    } cases[] = {
        {AUCV_ISSUER_NAME, issuer},
        {AUT_X501_Name, issuer},
        {AUCV_SIGNATURE_ALGORITHM, Slice(der, tbs[2])},
        {AUT_X509_AlgoId, Slice(der, tbs[2])},
        {AUCV_SUBJECT_PUBLIC_KEY_INFO, spki},
        {AUT_X509_SubPKeyInfo, spki},
        {AUCV_SERIAL_NUMBER, Hex("00 8F")},
        {AUCV_SUBJECT_NAME, Slice(der, tbs[5])},
        {AUCV_ISSUER_AND_SERIAL, issuerAndSerial},
    };
    ContextPtr context = MakeContext(der);
    ASSERT_TRUE(context);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        uint32_t length = 0;
        unsigned char* bytes = nullptr;
        ASSERT_EQ(AU_GetCertValues(c.selector, context.get(), &length, &bytes), AU_SUCCESS);
        EXPECT_EQ(ToHex(Take(bytes, length)), ToHex(c.expected));
    }
    uint32_t length = 0;
    unsigned char* bytes = nullptr;
    EXPECT_EQ(AU_GetCertValues(0xD06, context.get(), &length, &bytes), AU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(AU_GetCertValues(AUCV_ISSUER_NAME, nullptr, &length, &bytes), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_GetCertValues(AUCV_ISSUER_NAME, context.get(), &length, nullptr),
              AU_ERR_INVALID_PARAM);
}

TEST_F(CertContextTest, PublicKeyIsTheRsaPublicKeyOfOpenssl) {
    factory_->Openssl({"x509", "-in", "full.pem", "-noout", "-pubkey", "-out", "full.pub"});
    factory_->Openssl({"rsa", "-pubin", "-in", "full.pub", "-RSAPublicKey_out", "-outform", "DER",
                       "-out", "full.rsa"});
    const Bytes expected = ReadFile(factory_->Dir() / "full.rsa");
    ASSERT_FALSE(expected.empty());
    const Bytes der = ReadFile(full_);
    const AU_BLOB cert = BlobOf(der);
    AU_BLOB key{};
    ASSERT_EQ(AU_GetPublicKeyBlob(&cert, &key), AU_SUCCESS);
    EXPECT_EQ(ToHex(Take(key.pbData, key.cbData)), ToHex(expected));
    ContextPtr context = MakeContext(der);
    ASSERT_EQ(AU_GetPublicKeyBlob2(context.get(), &key), AU_SUCCESS);
    EXPECT_EQ(ToHex(Take(key.pbData, key.cbData)), ToHex(expected));

    const Bytes notCert = Hex("30 03 02 01 05");
    const AU_BLOB bad = BlobOf(notCert);
    key = {};
    EXPECT_EQ(AU_GetPublicKeyBlob(&bad, &key), AU_ERR_DECODE);
    EXPECT_EQ(key.pbData, nullptr);
    EXPECT_EQ(AU_GetPublicKeyBlob(&cert, nullptr), AU_ERR_INVALID_PARAM);
}

// What openssl says of one extension: asn1parse's critical flag and value octets, and the
// critical mark of `x509 -ext`.
struct OpensslExtension {
    bool found = false;
    bool critical = false;
    bool criticalInText = false;
    Bytes value;
};

OpensslExtension ReadOpensslExtension(CertFactory& factory, const fs::path& cert,
                                      const std::string& pemName, const std::string& oid,
                                      const std::string& extName) {
    OpensslExtension out;
    auto lastField = [](const std::string& d) { return d.substr(d.rfind(':') + 1); };
    // asn1parse shows known identifiers by their long name.
    factory.Openssl({"asn1parse", "-genstr", "OID:" + oid, "-out", "oid.der", "-noout"});
    const std::vector<ParsedElement> name = factory.Parse(factory.Dir() / "oid.der");
    if (name.empty()) return out;
    const std::string label = lastField(name[0].description);
    const std::vector<ParsedElement> elements = factory.Parse(cert);
    const Bytes der = ReadFile(cert);
    for (size_t i = 0; i + 1 < elements.size(); ++i) {
        const std::string& d = elements[i].description;
        if (d.find("OBJECT") == std::string::npos || lastField(d) != label) continue;
        size_t next = i + 1;
        if (elements[next].description.find("BOOLEAN") != std::string::npos) {
            out.critical = elements[next].description.find(":255") != std::string::npos;
            ++next;
        }
        if (next >= elements.size()) break;
        const ParsedElement& value = elements[next];
        const Bytes whole = Slice(der, value);
        out.value.assign(whole.begin() + static_cast<std::ptrdiff_t>(value.headerLength),
                         whole.end());
        out.found = true;
        break;
    }
    if (!extName.empty()) {
        const std::string text =
            factory.Openssl({"x509", "-in", pemName, "-noout", "-ext", extName});
        const std::string firstLine = text.substr(0, text.find('\n'));
        out.criticalInText = firstLine.find("critical") != std::string::npos;
    }
    return out;
}

// Every extension of the certificate: raw value and critical flag as openssl reads them,
// and a decoded value that its release code takes back.
TEST_F(CertContextTest, ExtensionsEqualOpenssl) {
    const struct {
        const char* name;  // as `openssl x509 -ext` knows it
        const char* oid;
        uint32_t releaseCode;
    } cases[] = {
        {"basicConstraints", "2.5.29.19", AUT_X509_EXT_BasicConstraints},
        {"keyUsage", "2.5.29.15", AUT_X509_EXT_KeyUsage},
        {"extendedKeyUsage", "2.5.29.37", AUT_X509_EXT_ExtendedKeyUsage},
        {"subjectKeyIdentifier", "2.5.29.14", AUT_X509_EXT_SubjectKeyIdentifier},
        {"subjectAltName", "2.5.29.17", AUT_X509_EXT_SubjectAltName},
        {"issuerAltName", "2.5.29.18", AUT_X509_EXT_IssuerAltName},
        {"nameConstraints", "2.5.29.30", AUT_X509_EXT_NameConstraints},
        {"crlDistributionPoints", "2.5.29.31", AUT_X509_EXT_CRLDistPoints},
        {"certificatePolicies", "2.5.29.32", AUT_X509_EXT_CertificatePolicies},
        {"authorityInfoAccess", "1.3.6.1.5.5.7.1.1", AUT_X509_EXT_AuthorityInfoAccessSyntax},
    };
    ContextPtr context = MakeContext(ReadFile(full_));
    ASSERT_TRUE(context);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OpensslExtension expected =
            ReadOpensslExtension(*factory_, full_, "full.pem", c.oid, c.name);
        ASSERT_TRUE(expected.found);
        EXPECT_EQ(expected.critical, expected.criticalInText);
        OidPtr oid = Oid(c.oid);
        uint32_t length = 0;
        unsigned char* bytes = nullptr;
        int32_t critical = -1;
        ASSERT_EQ(AU_GetCertExtValueAndCriticality(context.get(), oid.get(), &length, &bytes,
                                                   nullptr, &critical),
                  AU_SUCCESS);
        EXPECT_EQ(ToHex(Take(bytes, length)), ToHex(expected.value));
        EXPECT_EQ(critical, expected.critical ? 1 : 0);
        void* decoded = nullptr;
        ASSERT_EQ(AU_GetCertExtValue(context.get(), oid.get(), nullptr, nullptr, &decoded),
                  AU_SUCCESS);
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(AU_ReleaseObject(c.releaseCode, decoded), AU_SUCCESS);
    }
}

// Decoded values say what openssl's text says.
TEST_F(CertContextTest, DecodedExtensionsMatchOpensslText) {
    ContextPtr context = MakeContext(ReadFile(full_));
    ASSERT_TRUE(context);
    auto decode = [&](const char* oidText) {
        OidPtr oid = Oid(oidText);
        void* decoded = nullptr;
        EXPECT_EQ(AU_GetCertExtValue(context.get(), oid.get(), nullptr, nullptr, &decoded),
                  AU_SUCCESS);
        return decoded;
    };
    ASSERT_NE(factory_->Openssl({"x509", "-in", "full.pem", "-noout", "-ext", "basicConstraints"})
                  .find("CA:TRUE, pathlen:3"),
              std::string::npos);
    auto* constraints = static_cast<ce::BasicConstraints*>(decode("2.5.29.19"));
    ASSERT_NE(constraints, nullptr);
    EXPECT_NE(constraints->cA, 0);
    EXPECT_EQ(constraints->pathLenConstraint, 3);
    AU_ReleaseObject(AUT_X509_EXT_BasicConstraints, constraints);

    // "Digital Signature, Certificate Sign": bits 0 and 5.
    ASSERT_NE(factory_->Openssl({"x509", "-in", "full.pem", "-noout", "-ext", "keyUsage"})
                  .find("Digital Signature, Certificate Sign"),
              std::string::npos);
    auto* usage = static_cast<::PE*>(decode("2.5.29.15"));
    ASSERT_NE(usage, nullptr);
    for (int bit = 0; bit < 9; ++bit)
        EXPECT_EQ(AU_BitTest(usage, bit), bit == 0 || bit == 5 ? 1 : 0) << bit;
    AU_ReleaseObject(AUT_X509_EXT_KeyUsage, usage);

    // The key identifier as openssl prints it ("AB:CD:...").
    std::string text =
        factory_->Openssl({"x509", "-in", "full.pem", "-noout", "-ext", "subjectKeyIdentifier"});
    text = text.substr(text.find('\n') + 1);
    std::string digits;
    for (char ch : text)
        if (std::isxdigit(static_cast<unsigned char>(ch))) digits += ch;
    auto* keyId = static_cast<::qbuf*>(decode("2.5.29.14"));
    ASSERT_NE(keyId, nullptr);
    uint32_t length = 0;
    unsigned char* bytes = nullptr;
    ASSERT_EQ(AU_qb2strl(keyId, &length, &bytes, nullptr), AU_SUCCESS);
    std::string hex = ToHex(Take(bytes, length));
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    EXPECT_EQ(hex, digits);
    AU_ReleaseObject(AUT_X509_EXT_SubjectKeyIdentifier, keyId);

    auto* names = static_cast<ce::GeneralNames*>(decode("2.5.29.17"));
    ASSERT_NE(names, nullptr);
    ASSERT_NE(names->element, nullptr);
    ASSERT_EQ(names->element->choice, ce::GeneralName::alt_dNSName);
    ASSERT_EQ(
        AU_qb2strl(reinterpret_cast<::qbuf*>(names->element->dNSName), &length, &bytes, nullptr),
        AU_SUCCESS);
    AuPtr<unsigned char> dns(bytes);
    EXPECT_STREQ(reinterpret_cast<char*>(dns.get()), "www.example.com");
    AU_ReleaseObject(AUT_X509_EXT_SubjectAltName, names);
}

TEST_F(CertContextTest, ExtensionLookupEdges) {
    ContextPtr full = MakeContext(ReadFile(full_));
    ContextPtr plain = MakeContext(ReadFile(plain_));
    ContextPtr odd = MakeContext(ReadFile(odd_));
    ASSERT_TRUE(full && plain && odd);
    OidPtr policy = Oid("1.3.6.1.4.1.32473.0.2");
    OidPtr keyId = Oid("2.5.29.14");
    OidPtr crlDp = Oid("2.5.29.31");
    uint32_t length = 0;
    unsigned char* bytes = nullptr;
    void* decoded = nullptr;
    int32_t critical = -1;

    // The private policy extension: raw form only; its critical flag is written even
    // though the decoded form is not found.
    ASSERT_EQ(AU_GetCertExtValue(full.get(), policy.get(), &length, &bytes, nullptr), AU_SUCCESS);
    EXPECT_EQ(ToHex(Take(bytes, length)), "04 03 41 42 43");
    EXPECT_EQ(AU_GetCertExtValueAndCriticality(full.get(), policy.get(), nullptr, nullptr, &decoded,
                                               &critical),
              AU_ERR_NOT_FOUND);
    EXPECT_EQ(critical, 1);
    EXPECT_EQ(decoded, nullptr);

    // No extensions at all.
    EXPECT_EQ(AU_GetCertExtValue(plain.get(), keyId.get(), &length, &bytes, nullptr),
              AU_ERR_NOT_FOUND);
    EXPECT_EQ(AU_GetCertExtValue(plain.get(), keyId.get(), nullptr, nullptr, &decoded),
              AU_ERR_NOT_FOUND);

    // Values that do not decode as their type: 2 with the target cleared; raw form still
    // returns them unchanged.
    decoded = reinterpret_cast<void*>(1);
    EXPECT_EQ(AU_GetCertExtValue(odd.get(), keyId.get(), nullptr, nullptr, &decoded),
              AU_ERR_DECODE);
    EXPECT_EQ(decoded, nullptr);
    EXPECT_EQ(AU_GetCertExtValue(odd.get(), crlDp.get(), nullptr, nullptr, &decoded),
              AU_ERR_DECODE);
    ASSERT_EQ(AU_GetCertExtValue(odd.get(), crlDp.get(), &length, &bytes, nullptr), AU_SUCCESS);
    EXPECT_EQ(ToHex(Take(bytes, length)), "FF");

    // Arguments.
    EXPECT_EQ(AU_GetCertExtValue(full.get(), keyId.get(), nullptr, &bytes, nullptr),
              AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_GetCertExtValue(full.get(), keyId.get(), &length, nullptr, nullptr),
              AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_GetCertExtValue(nullptr, keyId.get(), &length, &bytes, nullptr), AU_ERR_NO_CERT);
    EXPECT_EQ(AU_GetCertExtValue(full.get(), nullptr, &length, &bytes, nullptr),
              AU_ERR_INVALID_PARAM);
}

TEST_F(CertContextTest, PrivatePolicyExtensionFromDer) {
    const Bytes full = ReadFile(full_);
    const Bytes plain = ReadFile(plain_);
    const Bytes notCert = Hex("30 03 02 01 05");
    const AU_BLOB fullBlob = BlobOf(full), plainBlob = BlobOf(plain), bad = BlobOf(notCert);
    uint32_t length = 0;
    unsigned char* bytes = nullptr;
    ASSERT_EQ(AU_GetQVTPolicyExtFromCert(&fullBlob, &length, &bytes), AU_SUCCESS);
    EXPECT_EQ(ToHex(Take(bytes, length)), "04 03 41 42 43");
    EXPECT_EQ(AU_GetQVTPolicyExtFromCert(&plainBlob, &length, &bytes), AU_ERR_NOT_FOUND);
    EXPECT_EQ(AU_GetQVTPolicyExtFromCert(&bad, &length, &bytes), AU_ERR_DECODE);
    EXPECT_EQ(AU_GetQVTPolicyExtFromCert(nullptr, &length, &bytes), AU_ERR_INVALID_PARAM);
}

// The decoded IssuerAndSerialNumber record: issuer Name, serial number octets.
struct IssuerSerial {
    void* issuer;
    ::qbuf* serialNumber;
};

TEST_F(CertContextTest, SameCertComparesIssuerAndSerialExactly) {
    const Bytes der = ReadFile(full_);
    const std::vector<ParsedElement> tbs = TbsParts(factory_->Parse(full_));
    ASSERT_GE(tbs.size(), 4u);
    const Bytes issuer = Slice(der, tbs[3]);
    Bytes otherCase = issuer;
    const std::string org = "Test Org";
    auto at = std::search(otherCase.begin(), otherCase.end(), org.begin(), org.end());
    ASSERT_NE(at, otherCase.end());
    *at = 't';

    const struct {
        const char* what;
        Bytes issuer;
        Bytes serial;
        int expected;
    } cases[] = {
        {"same", issuer, Hex("00 8F"), AU_SUCCESS},
        {"serial differs", issuer, Hex("00 8E"), AU_ERR_DIFFERENT},
        {"serial without its leading zero", issuer, Hex("8F"), AU_ERR_DIFFERENT},
        {"issuer differs in case", otherCase, Hex("00 8F"), AU_ERR_DIFFERENT},
    };
    ContextPtr context = MakeContext(der);
    ASSERT_TRUE(context);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IssuerSerial value{};
        ASSERT_EQ(AU_DecodeObject(AUT_X501_Name, static_cast<uint32_t>(c.issuer.size()),
                                  c.issuer.data(), nullptr, &value.issuer),
                  AU_SUCCESS);
        ASSERT_EQ(AU_Convert2qb(c.serial.data(), static_cast<uint32_t>(c.serial.size()), nullptr,
                                &value.serialNumber),
                  AU_SUCCESS);
        EXPECT_EQ(AU_IsSameCert(context.get(), &value), c.expected);
        AU_ReleaseObject(AUT_X501_Name, value.issuer);
        AU_qbFree(value.serialNumber);
    }
    EXPECT_EQ(AU_IsSameCert(context.get(), nullptr), AU_ERR_INVALID_PARAM);
}

int64_t UnixTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

// The certificate runs from 2030-01-01 00:00:00 to 2030-01-02 00:00:00 UTC; the clock is
// fixed around both bounds. A certificate is valid at the very second of either bound.
TEST_F(CertContextTest, ExpiryStatesAroundTheBounds) {
    const int64_t notBefore = UnixTime(2030, 1, 1, 0, 0, 0);
    const int64_t notAfter = UnixTime(2030, 1, 2, 0, 0, 0);
    const struct {
        int64_t now;
        int32_t state;
    } cases[] = {
        {notBefore - 1, AU_CERT_NOT_YET_VALID},
        {notBefore, AU_CERT_VALID},
        {notAfter, AU_CERT_VALID},
        {notAfter + 1, AU_CERT_EXPIRED},
    };
    const Bytes der = ReadFile(plain_);
    const AU_BLOB cert = BlobOf(der);
    ContextPtr context = MakeContext(der);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        qvt::win::SetClockOverride(c.now);
        int32_t state = 99;
        ASSERT_EQ(AU_IsCertExpired(&cert, &state), AU_SUCCESS);
        EXPECT_EQ(state, c.state);
        state = 99;
        ASSERT_EQ(AU_IsCertExpired2(context.get(), &state), AU_SUCCESS);
        EXPECT_EQ(state, c.state);
    }
    const Bytes notCert = Hex("30 03 02 01 05");
    const AU_BLOB bad = BlobOf(notCert);
    int32_t state = 99;
    EXPECT_EQ(AU_IsCertExpired(&bad, &state), AU_ERR_DECODE);
    EXPECT_EQ(state, 99);
    EXPECT_EQ(AU_IsCertExpired(&cert, nullptr), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_IsCertExpired2(context.get(), nullptr), AU_ERR_INVALID_PARAM);
}

// A notAfter in GeneralizedTime with an offset of +0100 counts an hour earlier in UTC.
TEST_F(CertContextTest, ExpiryTakesTheZoneOffsetOff) {
    namespace af = schema::AuthenticationFramework;
    const Bytes der = ReadFile(plain_);
    void* value = nullptr;
    ASSERT_EQ(AU_DecodeObject(AUT_X509_Cert, static_cast<uint32_t>(der.size()), der.data(), nullptr,
                              &value),
              AU_SUCCESS);
    auto* cert = static_cast<af::Cert*>(value);
    af::Time* notAfter = cert->toBeSigned->validity->notAfter;
    AU_qbFree(reinterpret_cast<::qbuf*>(notAfter->utcTime));
    const std::string text = "20300102010000+0100";  // 2030-01-02 00:00:00 UTC
    notAfter->choice = af::Time::alt_generalizedTime;
    ::qbuf* qb = nullptr;
    ASSERT_EQ(AU_Convert2qb(reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<uint32_t>(text.size()), nullptr, &qb),
              AU_SUCCESS);
    notAfter->generalizedTime = reinterpret_cast<asn1rt::qbuf*>(qb);
    uint32_t length = 0;
    unsigned char* bytes = nullptr;
    ASSERT_EQ(AU_EncodeObject(AUT_X509_Cert, cert, &length, &bytes, nullptr), AU_SUCCESS);
    AU_ReleaseObject(AUT_X509_Cert, cert);
    const Bytes shifted = Take(bytes, length);
    const AU_BLOB blob = BlobOf(shifted);
    int32_t state = 99;
    qvt::win::SetClockOverride(UnixTime(2030, 1, 2, 0, 0, 0));
    ASSERT_EQ(AU_IsCertExpired(&blob, &state), AU_SUCCESS);
    EXPECT_EQ(state, AU_CERT_VALID);
    qvt::win::SetClockOverride(UnixTime(2030, 1, 2, 0, 0, 1));
    ASSERT_EQ(AU_IsCertExpired(&blob, &state), AU_SUCCESS);
    EXPECT_EQ(state, AU_CERT_EXPIRED);
}

}  // namespace
}  // namespace asnkit::test
