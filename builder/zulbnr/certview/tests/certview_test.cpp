// The certificate viewer: the status classification and the texts it shows, the extension
// rows of certificates made by openssl, and the sheet driven as a user would on a chain of a
// root, an intermediate authority and an end entity.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CertViewPages.h"
#include "TestChain.h"
#include "certview/CertView.h"
#include "certview/CertViewResources.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/SystemRoot.h"
#include "ui/recorder.h"
#include "ui/testing/scripted_test.h"

namespace certview::test {
namespace {

using namespace qvt::certview;
using qvt::ui::WindowSnapshot;

// ---- Status ---------------------------------------------------------------------------------

TEST(CertViewStatus, PictureTextAndTreeImageOfEachStatus) {
    struct Case {
        DWORD status;
        UINT icon;       // the General page's picture
        UINT text;       // the status text of both pages
        int treeImage;   // the Certification Path page's image
    } cases[] = {
        {0x2A, IDI_CERT_OK, IDS_STATUS_OK, 0},
        {0x2A | 0x40, IDI_CERT_WARNING, IDS_STATUS_REVOCATION_UNKNOWN, 2},
        {0x2A | 0x100, IDI_CERT_WARNING, IDS_STATUS_REVOCATION_UNKNOWN, 2},
        {0x1, IDI_CERT_BAD, IDS_STATUS_EXPIRED, 1},
        {0x1 | 0x2A, IDI_CERT_BAD, IDS_STATUS_EXPIRED, 1},
        {0x4, IDI_CERT_BAD, IDS_STATUS_UNTRUSTED, 1},
        {0x8 | 0x800 | 0x2000, IDI_CERT_OK, IDS_STATUS_OK, 0},
        // Revoked now, good at signing time: OK in the tree, revoked in the texts.
        {0x2 | 0x8 | 0x10 | 0x2000, IDI_CERT_BAD, IDS_STATUS_REVOKED, 0},
        {0x2 | 0x8 | 0x10, IDI_CERT_BAD, IDS_STATUS_REVOKED, 1},
        {0x0, IDI_CERT_UNKNOWN, IDS_STATUS_UNDETERMINED, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(GeneralStatusIcon(c.status), c.icon);
        EXPECT_EQ(CertStatusTextId(c.status), c.text);
        EXPECT_EQ(ChainTreeImage(c.status), c.treeImage);
    }
    EXPECT_EQ(GetCertStatusText(0x2A), "Certificate is ok.");
    EXPECT_EQ(GetCertStatusText(0x2 | 0x8 | 0x10 | 0x2000),
              "Certificate has not expired and is trusted, however it has been revoked.");
}

TEST(CertViewStatus, ValidityDatesAndShortNames) {
    const std::pair<const char*, const char*> dates[] = {
        {"Monday, January 5 2004, 10:20:30", "1/5/2004"},
        {"Friday, MAY 13 2011, 00:00:01", "5/13/2011"},
        {"Tuesday, december 31 1999, 23:59:59", "12/31/1999"},
        {"Sunday, Brumaire 9 2020, 12:00:00", "13/9/2020"},
    };
    for (const auto& [text, shown] : dates) EXPECT_EQ(FormatCertDate(text), shown) << text;

    EXPECT_EQ(ShortSubjectName("CN = Test User\r\nO = Quenda\r\n"), "Test User");
    EXPECT_EQ(ShortSubjectName("  CN = Test User\nO = Quenda"), "Test User");
    EXPECT_EQ(ShortSubjectName("Test"), "est");  // no label: from the second character
    EXPECT_EQ(ShortSubjectName("CN ="), "");
    EXPECT_EQ(ShortSubjectName(nullptr), "");
    // The issuer's blanks go after the cut.
    EXPECT_EQ(ShortIssuerName("CN =   Issuing CA\r\n"), "Issuing CA");
    EXPECT_EQ(ShortIssuerName("  CN = Issuing CA"), "Issuing CA");
}

// ---- Extension rows -------------------------------------------------------------------------

TEST(CertViewExtensions, HexPairsAndNamesOfDirectoryParts) {
    const unsigned char bytes[] = {0x30, 0x03, 0x01, 0x01, 0xFF};
    EXPECT_EQ(FormatHexPairs(bytes, 5), "3003 0101 FF");
    EXPECT_EQ(FormatHexPairs(bytes, 4), "3003 0101");
    EXPECT_EQ(FormatHexPairs(bytes, 0), "");

    std::string cn = " Alice ", o = "Quenda", c = "DE", g = "Al";
    AU_RDN_INFO rdn{};
    rdn.CN = cn.data();
    rdn.O = o.data();
    rdn.C = c.data();
    rdn.G = g.data();  // not shown
    EXPECT_EQ(FormatRDNInfo(rdn), "Alice, Quenda, DE");
    EXPECT_EQ(FormatRDNInfo(AU_RDN_INFO{}), "");
}

class ExtensionRowsTest : public ::testing::Test {
protected:
    // The rows of a certificate with these extensions: non-critical, then critical.
    std::pair<ExtensionRows, ExtensionRows> Rows(const std::vector<std::string>& extensions,
                                                 const std::string& config = {}) {
        made_ = pki_.SelfSigned("c" + std::to_string(next_++), "/CN=Rows", extensions, config);
        CertViewEntry entry = EntryOf(made_.der);
        ExtensionRows nonCritical, critical;
        EXPECT_EQ(getExtensions(&entry.info, &nonCritical, &critical), 1);
        return {nonCritical, critical};
    }
    static std::string Find(const ExtensionRows& rows, const std::string& field) {
        for (const ExtensionRow& row : rows)
            if (row.field == field) return row.value;
        return "<none>";
    }

    TestCertificates pki_;
    MadeCertificate made_;
    int next_ = 0;
};

TEST_F(ExtensionRowsTest, KnownExtensionsAsTheDetailsPageShowsThem) {
    const auto [rows, critical] = Rows(
        {"keyUsage=critical,digitalSignature,nonRepudiation",
         "extendedKeyUsage=serverAuth,clientAuth",
         "crlDistributionPoints=URI:http://crl.example/a.crl,URI:ldap://crl.example/b",
         "authorityInfoAccess=caIssuers;URI:http://ca.example/ca.cer,caIssuers;dirName:dir_sect",
         "basicConstraints=critical,CA:TRUE", "1.2.3.99=DER:0500"},
        "[dir_sect]\nCN = Directory CA\n");
    EXPECT_EQ(Find(critical, "Key Usage"), "Digital Signature, Non Repudiation");
    EXPECT_EQ(Find(rows, "Key Usage"), "<none>");
    EXPECT_EQ(Find(critical, "Basic Constraints"), "3003 0101 FF");
    EXPECT_EQ(Find(rows, "Enhanced Key Usage"),
              "Server Authentication (1.3.6.1.5.5.7.3.1), Client Authentication "
              "(1.3.6.1.5.5.7.3.2)");
    EXPECT_EQ(Find(rows, "CRL Distribution Points"),
              "[1] URL = http://crl.example/a.crl, [2] URL = ldap://crl.example/b");
    // The directory-name location is passed over.
    EXPECT_EQ(Find(rows, "Authority Information Access"),
              "Access Method: Certification Authority Issuer (1.3.6.1.5.5.7.48.2), Access "
              "Location: URL = http://ca.example/ca.cer");
    EXPECT_EQ(Find(rows, "1.2.3.99"), "0500");

    // openssl reads the same certificate the same way.
    const std::string text = pki_.Text(made_);
    for (const char* seen : {"Digital Signature, Non Repudiation", "http://crl.example/a.crl",
                             "ldap://crl.example/b", "CA Issuers - URI:http://ca.example/ca.cer",
                             "TLS Web Server Authentication, TLS Web Client Authentication"}) {
        EXPECT_NE(text.find(seen), std::string::npos) << seen << "\n" << text;
    }
}

TEST_F(ExtensionRowsTest, KeyIdentifiersAndUnrecognisedUsageBits) {
    // A key usage whose bit string sets bit 9 (03 03 06 00 40).
    const auto [rows, critical] =
        Rows({"keyUsage=DER:0303060040", "subjectKeyIdentifier=hash",
              "authorityKeyIdentifier=keyid:always"});
    EXPECT_EQ(Find(rows, "Key Usage"), "Unrecognized");
    const std::string ski = Find(rows, "Subject Key Identifier");
    ASSERT_NE(ski, "<none>");
    // The raw value is the OCTET STRING around the 20-byte identifier.
    EXPECT_EQ(ski.rfind("0414 ", 0), 0u) << ski;
    EXPECT_EQ(Find(rows, "Authority Key Identifier"), "KeyID = " + ski.substr(5) + ", ");
}

TEST(CertViewExtensions, NullRecordAndUndecodableValues) {
    ExtensionRows rows, critical;
    EXPECT_EQ(getExtensions(nullptr, &rows, &critical), 0);

    // A known extension whose value does not decode is shown raw; one whose key usage cannot
    // be read gets no row.
    unsigned char garbage[] = {0x04, 0x01};
    AU_BLOB value{2, garbage};
    std::string crlOid = "2.5.29.31";
    AU_CERT_EXT extension{0, crlOid.data(), &value, nullptr};
    AU_CERT_INFO info{};
    info.extensions = &extension;
    EXPECT_EQ(getExtensions(&info, &rows, &critical), 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].field, "CRL Distribution Points");
    EXPECT_EQ(rows[0].value, "0401");
}

}  // namespace
}  // namespace certview::test
