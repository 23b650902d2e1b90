// Certificates made by KQWBUtil's GenCert (through the component runtime) and by its builder
// (for validity times GenCert does not choose), read and checked by the openssl command and
// library: the fields it prints, the DER types of times, names and algorithm parameters,
// and the signatures, self-issued and by another key.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "UtilityFixture.h"
#include "CertificateBuilder.h"
#include "testing/Files.h"
#include "testing/Tool.h"

namespace {

using Bytes = std::vector<unsigned char>;
namespace fs = std::filesystem;

// The literal does not fit a signed 32-bit integer, so it needs the cast to compare equal to the
// HRESULT the component returns. With its top bit set, FAILED() holds for it.
constexpr HRESULT kInvalidParameter = static_cast<HRESULT>(0x83ff0401);
constexpr HRESULT kUnusableKey = static_cast<HRESULT>(0x83ff0423);

// Runs the command and records a failure when the exit code is not 0. It uses EXPECT because a
// gtest ASSERT needs a function that returns void. After a failed command the caller therefore
// goes on with whatever output there was, and its own checks may fail as well.
qvt::test::ToolResult Openssl(const std::vector<std::string>& arguments) {
    const auto result = qvt::test::Openssl(arguments);
    EXPECT_EQ(result.exitCode, 0) << qvt::test::Describe(arguments, result);
    return result;
}

// The line of `text` that holds `part`, or "".
std::string LineWith(const std::string& text, const std::string& part) {
    // Only the first matching line is returned. Callers search the result for a type name, and
    // searching "" finds nothing, so a value that is absent fails the check just as a value of the
    // wrong type does.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(part) != std::string::npos) return line;
    }
    return {};
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// `openssl verify -check_ss_sig` of a self-issued DER certificate as its own trust anchor.
std::string VerifySelfIssued(const fs::path& der) {
    // The -CAfile option reads PEM, so the DER file is converted first, into a file next to it.
    // The same PEM file then serves as anchor and as the certificate to check. Without
    // -check_ss_sig openssl would not check the signature of a self-signed anchor at all. On
    // success the output holds the file name and ": OK".
    const std::string pem = der.string() + ".pem";
    Openssl({"x509", "-inform", "DER", "-in", der.string(), "-out", pem});
    return Openssl({"verify", "-check_ss_sig", "-CAfile", pem, pem}).output;
}

// Whether the RSA public key (DER RSAPublicKey) verifies the certificate's signature.
bool SignedBy(const Bytes& certificate, const Bytes& publicKey) {
    // d2i_X509 moves the pointer it is given past what it read, so it gets a copy and not the
    // vector's own pointer. The same holds for keyIn below.
    const unsigned char* in = certificate.data();
    X509* x509 = d2i_X509(nullptr, &in, static_cast<long>(certificate.size()));
    const unsigned char* keyIn = publicKey.data();
    // For RSA, d2i_PublicKey reads the bare RSAPublicKey (modulus and exponent), which is the form
    // GenKey gives, and not the SubjectPublicKeyInfo wrapping found inside a certificate.
    EVP_PKEY* key =
        d2i_PublicKey(EVP_PKEY_RSA, nullptr, &keyIn, static_cast<long>(publicKey.size()));
    // X509_verify gives 1 for a good signature, 0 for a bad one and a negative value on an error,
    // hence the comparison with 1. Input that cannot be parsed also ends as false, so a false
    // result means something only beside a true one for the same certificate.
    const bool verified = x509 != nullptr && key != nullptr && X509_verify(x509, key) == 1;
    // Both free functions accept null, so a failed parse needs no branch of its own.
    EVP_PKEY_free(key);
    X509_free(x509);
    return verified;
}

// Wraps the component's blob interface in byte vectors: each helper copies what the component
// returned and frees it at once, so the tests never own component memory. The helpers cover GenKey
// and GenCert, while the test of validity times calls the builder's functions directly.
class KQWBUtilCertificateTest : public kqwbutil::test::UtilityTest {
protected:
    struct KeyPair {
        Bytes publicKey;
        Bytes privateKey;
    };
    KeyPair GenKey() {
        ZUL_DATA_BLOB publicBlob{};
        ZUL_DATA_BLOB privateBlob{};
        // The seed is 8-bit text passed through a wide-typed parameter, so the cast only changes
        // the pointer's type and converts no characters.
        EXPECT_EQ(util_->GenKey(&publicBlob, &privateBlob, reinterpret_cast<LPCWSTR>("seed"), 2048),
                  S_OK);
        // The copies have to be made before the two free calls below, which release the memory the
        // blobs point to.
        KeyPair pair{Bytes(publicBlob.pbData, publicBlob.pbData + publicBlob.cbData),
                     Bytes(privateBlob.pbData, privateBlob.pbData + privateBlob.cbData)};
        // The blob itself lives on the stack. The eZULDataBlob tag tells the free method what the
        // LPSTR really points to, so that it releases the contents.
        util_->VqWBUtilFree(eZULDataBlob, reinterpret_cast<LPSTR>(&publicBlob));
        util_->VqWBUtilFree(eZULDataBlob, reinterpret_cast<LPSTR>(&privateBlob));
        return pair;
    }

    // The keys are taken by value because the blobs need pointers to non-const bytes. An empty
    // vector stands for a missing key and is passed on as a null blob pointer, which is how the
    // refusal test leaves out an argument. A null issuer asks for a self-issued certificate.
    HRESULT GenCert(nameinfo* subject, Bytes publicKey, nameinfo* issuer, Bytes privateKey,
                    Bytes* certificate) {
        ZUL_DATA_BLOB publicBlob{static_cast<DWORD>(publicKey.size()), publicKey.data()};
        ZUL_DATA_BLOB privateBlob{static_cast<DWORD>(privateKey.size()), privateKey.data()};
        ZUL_DATA_BLOB out{};
        const HRESULT hr = util_->GenCert(&out, subject, publicKey.empty() ? nullptr : &publicBlob,
                                          issuer, privateKey.empty() ? nullptr : &privateBlob);
        // This replaces the old contents even when the call failed. An output blob left at zero
        // gives an empty vector, which the refusal test checks for.
        certificate->assign(out.pbData, out.pbData + out.cbData);
        util_->VqWBUtilFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out));
        return hr;
    }

    fs::path Save(const std::string& name, const Bytes& der) {
        const fs::path path = files_.Path() / name;
        qvt::test::WriteFile(path, der);
        return path;
    }

    qvt::test::TempDir files_{"kqwbutil-certificates"};
};

TEST_F(KQWBUtilCertificateTest, SelfIssuedCertificateReadsAndVerifiesWithOpenssl) {
    const KeyPair pair = GenKey();
    // The values follow the order of the struct's fields, not that of the certificate: the
    // organizational unit is third and the title fourth here, while the expected name below has
    // the title before OU.
    nameinfo subject{
        "Ada Lovelace", "Lovelace",  "Analytical Engines", "Countess", "Engines Ltd",    "GB",
        "London",       "Middlesex", "12 St James Square", "SW1Y 4JH", "ada@example.org"};
    Bytes certificate;
    ASSERT_EQ(GenCert(&subject, pair.publicKey, nullptr, pair.privateKey, &certificate), S_OK);
    const std::string der = Save("self.der", certificate).string();

    // The oneline name option prints "CN = value" pairs joined by ", ", and the expected name
    // below is written in exactly that form.
    const auto text =
        Openssl({"x509", "-inform", "DER", "-in", der, "-noout", "-text", "-nameopt", "oneline"});
    EXPECT_NE(text.output.find("Version: 3 (0x2)"), std::string::npos) << text.output;
    // The algorithm shows up twice because X.509 states it inside the signed part and again beside
    // the signature.
    EXPECT_EQ(Count(text.output, "sha1WithRSAEncryption"), 2u) << text.output;
    const std::string name =
        "CN = Ada Lovelace, SN = Lovelace, title = Countess, OU = Analytical Engines, "
        "O = Engines Ltd, C = GB, L = London, ST = Middlesex, street = 12 St James Square, "
        "postalCode = SW1Y 4JH, emailAddress = ada@example.org";
    EXPECT_NE(LineWith(text.output, "Issuer: " + name), "") << text.output;
    EXPECT_NE(LineWith(text.output, "Subject: " + name), "") << text.output;
    EXPECT_NE(text.output.find("Public-Key: (2048 bit)"), std::string::npos);
    EXPECT_NE(text.output.find("Exponent: 17 (0x11)"), std::string::npos);
    EXPECT_EQ(text.output.find("X509v3 extensions"), std::string::npos);

    // The names' string types, NULL parameters in all three algorithm identifiers, UTCTime
    // for both validity times, and a serial number of 20 octets.
    const auto parsed = Openssl({"asn1parse", "-inform", "DER", "-in", der});
    // Issuer and subject hold the same values here, so each value occurs twice and LineWith looks
    // at the first, the issuer's.
    EXPECT_NE(LineWith(parsed.output, ":ada@example.org").find("IA5STRING"), std::string::npos);
    EXPECT_NE(LineWith(parsed.output, ":Ada Lovelace").find("PRINTABLESTRING"), std::string::npos);
    // The three are the signature algorithm in the signed part, the algorithm of the public key,
    // and the signature algorithm outside the signed part.
    EXPECT_EQ(Count(parsed.output, "NULL"), 3u) << parsed.output;
    EXPECT_EQ(Count(parsed.output, "UTCTIME"), 2u) << parsed.output;
    const auto serial = Openssl({"x509", "-inform", "DER", "-in", der, "-noout", "-serial"});
    // The line is "serial=" (7 characters), two hex digits for each of 20 octets (40) and a
    // newline (1), 48 in all.
    EXPECT_EQ(serial.output.size(), std::string("serial=").size() + 40 + 1) << serial.output;

    const std::string verified = VerifySelfIssued(der);
    EXPECT_NE(verified.find(": OK"), std::string::npos) << verified;
    // The openssl command checked the signature with the key inside the certificate. This ties it
    // to the key that GenKey returned.
    EXPECT_TRUE(SignedBy(certificate, pair.publicKey));

    // Two certificates of the same key differ in their serial numbers.
    Bytes second;
    ASSERT_EQ(GenCert(&subject, pair.publicKey, nullptr, pair.privateKey, &second), S_OK);
    const auto secondSerial = Openssl({"x509", "-inform", "DER", "-in",
                                       Save("second.der", second).string(), "-noout", "-serial"});
    EXPECT_NE(secondSerial.output, serial.output);
}

TEST_F(KQWBUtilCertificateTest, NamesOutsidePrintableStringAreUtf8) {
    const KeyPair pair = GenKey();
    // '@', '&' and the two-byte "\xC3\xB6" are all outside PrintableString. A hex escape takes in
    // every hex digit that follows it, which works here because 'h' and 'l' are not hex digits.
    // The null fields leave no attribute in the name: four are set and four are expected below.
    nameinfo subject{"ada@home", nullptr,       nullptr, nullptr, "Smith & S\xC3\xB6hne",
                     "DE",       "K\xC3\xB6ln", nullptr, nullptr, nullptr,
                     nullptr};
    Bytes certificate;
    ASSERT_EQ(GenCert(&subject, pair.publicKey, nullptr, pair.privateKey, &certificate), S_OK);
    const std::string der = Save("names.der", certificate).string();

    const auto parsed = Openssl({"asn1parse", "-inform", "DER", "-in", der});
    // The values are cut off before the non-ASCII letter, so the check does not depend on how
    // asn1parse prints such bytes.
    for (const char* value : {":ada@home", ":Smith & S", ":K"}) {
        EXPECT_NE(LineWith(parsed.output, value).find("UTF8STRING"), std::string::npos) << value;
    }
    // The country in the same name stays PrintableString, so the type is chosen for each value and
    // not once for the whole name.
    EXPECT_NE(LineWith(parsed.output, ":DE").find("PRINTABLESTRING"), std::string::npos);
    // With -esc_msb openssl leaves bytes above 127 unescaped, so its output can be compared with
    // the UTF-8 bytes of the source.
    const auto text = Openssl({"x509", "-inform", "DER", "-in", der, "-noout", "-subject",
                               "-nameopt", "oneline,-esc_msb"});
    EXPECT_NE(text.output.find("CN = ada@home, O = Smith & S\xC3\xB6hne, C = DE, L = K\xC3\xB6ln"),
              std::string::npos)
        << text.output;
    const std::string verified = VerifySelfIssued(der);
    EXPECT_NE(verified.find(": OK"), std::string::npos) << verified;
}

TEST_F(KQWBUtilCertificateTest, CertificateSignedByAnotherKeyNamesItsIssuer) {
    const KeyPair issuerPair = GenKey();
    const KeyPair subjectPair = GenKey();
    nameinfo issuer{};
    issuer.lpszCommonName = "Issuing Authority";
    issuer.lpszCountryName = "US";
    nameinfo subject{};
    subject.lpszCommonName = "Subject Person";
    Bytes certificate;
    // The certificate takes the subject's public key and the issuer's private key; the subject's
    // private key is not used.
    ASSERT_EQ(
        GenCert(&subject, subjectPair.publicKey, &issuer, issuerPair.privateKey, &certificate),
        S_OK);
    const auto text =
        Openssl({"x509", "-inform", "DER", "-in", Save("issued.der", certificate).string(),
                 "-noout", "-issuer", "-subject", "-nameopt", "oneline"});
    EXPECT_NE(text.output.find("issuer=CN = Issuing Authority, C = US"), std::string::npos)
        << text.output;
    EXPECT_NE(text.output.find("subject=CN = Subject Person"), std::string::npos);
    // The pair of checks shows whose key signed. The true result also proves that the certificate
    // parses, so the false one below is not due to unreadable input.
    EXPECT_TRUE(SignedBy(certificate, issuerPair.publicKey));
    EXPECT_FALSE(SignedBy(certificate, subjectPair.publicKey));
}

TEST_F(KQWBUtilCertificateTest, MissingPartsAndUnusableKeysAreRefused) {
    const KeyPair pair = GenKey();
    nameinfo subject{};
    subject.lpszCommonName = "Someone";
    struct Case {
        const char* what;
        nameinfo* subject;
        Bytes publicKey;
        Bytes privateKey;
        HRESULT expected;
    };
    // Each case spoils one argument and keeps the others good, so the code returned belongs to
    // that argument. Missing parts give kInvalidParameter, while a key that is there but does not
    // read as a private key gives kUnusableKey.
    const Case cases[] = {
        {"no subject", nullptr, pair.publicKey, pair.privateKey, kInvalidParameter},
        {"no public key", &subject, {}, pair.privateKey, kInvalidParameter},
        {"no private key", &subject, pair.publicKey, {}, kInvalidParameter},
        {"a public key as the private key", &subject, pair.publicKey, pair.publicKey, kUnusableKey},
        {"a private key cut short", &subject, pair.publicKey,
         Bytes(pair.privateKey.begin(), pair.privateKey.begin() + 100), kUnusableKey},
    };
    for (const Case& c : cases) {
        Bytes certificate;
        EXPECT_EQ(GenCert(c.subject, c.publicKey, nullptr, c.privateKey, &certificate), c.expected)
            << c.what;
        EXPECT_TRUE(certificate.empty()) << c.what;
    }
}

// Validity times on both sides of the two-digit years' window (1950 to 2049): UTCTime inside
// it, GeneralizedTime outside, each read back by openssl as the same time.
TEST_F(KQWBUtilCertificateTest, ValidityTimesAroundTheTwoDigitYearWindow) {
    const KeyPair pair = GenKey();
    nameinfo subject{};
    subject.lpszCommonName = "Window";
    // One serial number serves all four certificates, which does no harm because each is verified
    // alone.
    const std::vector<BYTE> serial = kqwbutil::NewSerialNumber();
    // The third value of a SYSTEMTIME is the day of the week. It stays 0 whatever the date, and
    // the day of the month comes fourth.
    const SYSTEMTIME late1949{1949, 12, 0, 31, 23, 59, 59, 0};
    const SYSTEMTIME early1950{1950, 1, 0, 1, 0, 0, 0, 0};
    const SYSTEMTIME late2049{2049, 12, 0, 31, 23, 59, 59, 0};
    const SYSTEMTIME early2050{2050, 1, 0, 1, 0, 0, 0, 0};
    struct Case {
        SYSTEMTIME notBefore;
        SYSTEMTIME notAfter;
        const char* notBeforeDer;  // the type and text asn1parse shows
        const char* notAfterDer;
        const char* notBeforeText;  // as openssl x509 prints it
        const char* notAfterText;
    };
    // In UTCTime the years 50 to 99 mean 19xx and 00 to 49 mean 20xx, so "500101000000Z" is 1950
    // and "491231235959Z" is 2049. The cases pair both start times with both end times, which
    // shows that the type is chosen for each time separately. The spaces before the colon are
    // asn1parse's padding to 18 columns and must match.
    const Case cases[] = {
        {early1950, late2049, "UTCTIME           :500101000000Z",
         "UTCTIME           :491231235959Z", "Jan  1 00:00:00 1950 GMT",
         "Dec 31 23:59:59 2049 GMT"},
        {late1949, early2050, "GENERALIZEDTIME   :19491231235959Z",
         "GENERALIZEDTIME   :20500101000000Z", "Dec 31 23:59:59 1949 GMT",
         "Jan  1 00:00:00 2050 GMT"},
        {early1950, early2050, "UTCTIME           :500101000000Z",
         "GENERALIZEDTIME   :20500101000000Z", "Jan  1 00:00:00 1950 GMT",
         "Jan  1 00:00:00 2050 GMT"},
        {late1949, late2049, "GENERALIZEDTIME   :19491231235959Z",
         "UTCTIME           :491231235959Z", "Dec 31 23:59:59 1949 GMT",
         "Dec 31 23:59:59 2049 GMT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.notBeforeDer) + " to " + c.notAfterDer);
        kqwbutil::CertificateContents contents;
        // The contents hold a pointer to the name, so subject has to live until the certificate is
        // encoded. No issuer is set, and the result must still verify as self-issued.
        contents.subject = &subject;
        contents.publicKey = pair.publicKey;
        contents.serialNumber = serial;
        contents.notBefore = c.notBefore;
        contents.notAfter = c.notAfter;
        std::vector<BYTE> toBeSigned;
        // The three steps depend on each other: the signature covers exactly these bytes, and
        // EncodeCertificate is given the contents again instead of the bytes. The contents must
        // not change in between, or the signature would no longer match.
        ASSERT_EQ(kqwbutil::EncodeToBeSigned(contents, &toBeSigned), S_OK);
        std::vector<BYTE> signature;
        ASSERT_EQ(kqwbutil::SignSha1Rsa(toBeSigned, pair.privateKey, &signature), S_OK);
        std::vector<BYTE> certificate;
        ASSERT_EQ(kqwbutil::EncodeCertificate(contents, signature, &certificate), S_OK);
        const std::string der = Save("window.der", certificate).string();

        const auto parsed = Openssl({"asn1parse", "-inform", "DER", "-in", der});
        EXPECT_NE(parsed.output.find(c.notBeforeDer), std::string::npos) << parsed.output;
        EXPECT_NE(parsed.output.find(c.notAfterDer), std::string::npos) << parsed.output;
        const auto dates =
            Openssl({"x509", "-inform", "DER", "-in", der, "-noout", "-startdate", "-enddate"});
        EXPECT_NE(dates.output.find(std::string("notBefore=") + c.notBeforeText), std::string::npos)
            << dates.output;
        EXPECT_NE(dates.output.find(std::string("notAfter=") + c.notAfterText), std::string::npos)
            << dates.output;
        // openssl also compares the validity with the clock. This passes because each of the four
        // ranges, the shortest running from 1950 to the end of 2049, contains the time of the run.
        const std::string verified = VerifySelfIssued(der);
        EXPECT_NE(verified.find(": OK"), std::string::npos) << verified;
    }
}

}  // namespace
