// The certificate viewer: the status classification and the texts it shows, the extension
// rows of certificates made by openssl, and the sheet driven as a user would on a chain of a
// root, an intermediate authority and an end entity.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CertViewPages.h"
#include "certview/CertView.h"
#include "certview/CertViewResources.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/SystemRoot.h"
#include "testing/TestPki.h"
#include "testing/Tool.h"
#include "ui/recorder.h"
#include "ui/testing/scripted_test.h"
#include "win/reg_key.h"

namespace qvt::certview::test {
namespace {

using namespace qvt::certview;
using qvt::test::Bytes;
using qvt::test::Certificate;
using qvt::test::TestPki;
using qvt::ui::WindowSnapshot;

// The record AU_CertInfo gives for the DER (failing the test when it gives none).
CertViewEntry EntryOf(const Bytes& der) {
    CertViewEntry entry;
    // The blob only points at the bytes of `der`; the cast is there because its pointer is not
    // const.
    AU_BLOB blob{static_cast<uint32_t>(der.size()), const_cast<unsigned char*>(der.data())};
    EXPECT_EQ(AU_CertInfo(&blob, &entry.info), AU_SUCCESS);
    return entry;
}

// ---- Status ---------------------------------------------------------------------------------

TEST(CertViewStatus, PictureTextAndTreeImageOfEachStatus) {
    // 0x2A is the plain good status (0x2 not expired, 0x8 trusted, 0x20 good). The other rows add
    // or replace bits to show which fact wins: 0x2B, for example, is expired in spite of its good
    // bits.
    struct Case {
        DWORD status;
        UINT icon;      // the General page's picture
        UINT text;      // the status text of both pages
        int treeImage;  // the Certification Path page's image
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
        // Names the status in a failure message, since the checks below are the same for each row.
        SCOPED_TRACE(c.status);
        EXPECT_EQ(GeneralStatusIcon(c.status), c.icon);
        EXPECT_EQ(CertStatusTextId(c.status), c.text);
        EXPECT_EQ(ChainTreeImage(c.status), c.treeImage);
    }
    // Two texts are compared in full, so a wrong string behind a correct id is noticed as well.
    EXPECT_EQ(GetCertStatusText(0x2A), "Certificate is ok.");
    EXPECT_EQ(GetCertStatusText(0x2 | 0x8 | 0x10 | 0x2000),
              "Certificate has not expired and is trusted, however it has been revoked.");
}

TEST(CertViewStatus, ValidityDatesAndShortNames) {
    // The rows vary the month's letter case and end with a name that is no month, which must come
    // out as 13.
    const std::pair<const char*, const char*> dates[] = {
        {"Monday, January 5 2004, 10:20:30", "1/5/2004"},
        {"Friday, MAY 13 2011, 00:00:01", "5/13/2011"},
        {"Tuesday, december 31 1999, 23:59:59", "12/31/1999"},
        {"Sunday, Brumaire 9 2020, 12:00:00", "13/9/2020"},
    };
    for (const auto& [text, shown] : dates) EXPECT_EQ(FormatCertDate(text), shown) << text;

    // The cut ends at the first line end, whether it is "\\r\\n" or a lone "\\n", so the later
    // name parts do not appear.
    EXPECT_EQ(ShortSubjectName("CN = Test User\r\nO = Quenda\r\n"), "Test User");
    EXPECT_EQ(ShortSubjectName("  CN = Test User\nO = Quenda"), "Test User");
    EXPECT_EQ(ShortSubjectName("Test"), "est");  // no label: from the second character
    // The cut would start behind the end of the text, which gives an empty name rather than an
    // error.
    EXPECT_EQ(ShortSubjectName("CN ="), "");
    EXPECT_EQ(ShortSubjectName(nullptr), "");
    // The issuer's blanks go after the cut.
    EXPECT_EQ(ShortIssuerName("CN =   Issuing CA\r\n"), "Issuing CA");
    // Leading blanks do no harm here, because the cut is counted from the "=".
    EXPECT_EQ(ShortIssuerName("  CN = Issuing CA"), "Issuing CA");
}

// ---- Extension rows -------------------------------------------------------------------------

TEST(CertViewExtensions, HexPairsAndNamesOfDirectoryParts) {
    // Bytes are grouped two by two, with a blank between groups. Five bytes leave a last group of
    // one, and a length of 0 gives an empty text.
    const unsigned char bytes[] = {0x30, 0x03, 0x01, 0x01, 0xFF};
    EXPECT_EQ(FormatHexPairs(bytes, 5), "3003 0101 FF");
    EXPECT_EQ(FormatHexPairs(bytes, 4), "3003 0101");
    EXPECT_EQ(FormatHexPairs(bytes, 0), "");

    // The fields take modifiable pointers, so the strings are kept in variables that outlive the
    // call. The blanks around the first name must be gone from the result.
    std::string cn = " Alice ", o = "Quenda", c = "DE", g = "Al";
    AU_RDN_INFO rdn{};
    rdn.CN = cn.data();
    rdn.O = o.data();
    rdn.C = c.data();
    rdn.G = g.data();  // not shown
    EXPECT_EQ(FormatRDNInfo(rdn), "Alice, Quenda, DE");
    // A record with no parts set must not produce stray separators.
    EXPECT_EQ(FormatRDNInfo(AU_RDN_INFO{}), "");
}

// Makes a certificate with chosen extensions and splits it into the rows the Details page would
// show, so that each test only looks up fields by name.
class ExtensionRowsTest : public ::testing::Test {
protected:
    // The rows of a certificate with these extensions: non-critical, then critical.
    std::pair<ExtensionRows, ExtensionRows> Rows(const std::vector<std::string>& extensions,
                                                 const std::string& config = {}) {
        // The running number gives each certificate files of its own in the shared folder. The
        // certificate is kept in a member so a test can also ask openssl about it.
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

    TestPki pki_;
    Certificate made_;
    int next_ = 0;
};

// Covers the extensions with a readable form, one shown as raw hex although its name is known, and
// one known only by its number.
TEST_F(ExtensionRowsTest, KnownExtensionsAsTheDetailsPageShowsThem) {
    const auto [rows, critical] = Rows(
        {"keyUsage=critical,digitalSignature,nonRepudiation",
         "extendedKeyUsage=serverAuth,clientAuth",
         "crlDistributionPoints=URI:http://crl.example/a.crl,URI:ldap://crl.example/b",
         "authorityInfoAccess=caIssuers;URI:http://ca.example/ca.cer,caIssuers;dirName:dir_sect",
         "basicConstraints=critical,CA:TRUE", "1.2.3.99=DER:0500"},
        "[dir_sect]\nCN = Directory CA\n");
    // The critical flag decides the list: the same field must be present in one and absent from
    // the other.
    EXPECT_EQ(Find(critical, "Key Usage"), "Digital Signature, Non Repudiation");
    EXPECT_EQ(Find(rows, "Key Usage"), "<none>");
    // Basic constraints have a name but no worded value; the row shows the extension's bytes as
    // hex pairs.
    EXPECT_EQ(Find(critical, "Basic Constraints"), "3003 0101 FF");
    EXPECT_EQ(Find(rows, "Enhanced Key Usage"),
              "Server Authentication (1.3.6.1.5.5.7.3.1), Client Authentication "
              "(1.3.6.1.5.5.7.3.2)");
    // Each location gets a number in the order of the certificate, whatever its URL scheme.
    EXPECT_EQ(Find(rows, "CRL Distribution Points"),
              "[1] URL = http://crl.example/a.crl, [2] URL = ldap://crl.example/b");
    // The directory-name location is passed over.
    EXPECT_EQ(Find(rows, "Authority Information Access"),
              "Access Method: Certification Authority Issuer (1.3.6.1.5.5.7.48.2), Access "
              "Location: URL = http://ca.example/ca.cer");
    // An extension without a known name is listed under its object identifier.
    EXPECT_EQ(Find(rows, "1.2.3.99"), "0500");

    // openssl reads the same certificate the same way.
    const std::string text = pki_.Text(made_);
    // Guards the expectations themselves: if openssl had dropped or altered an extension, the rows
    // above would be checked against the wrong certificate.
    for (const char* seen : {"Digital Signature, Non Repudiation", "http://crl.example/a.crl",
                             "ldap://crl.example/b", "CA Issuers - URI:http://ca.example/ca.cer",
                             "TLS Web Server Authentication, TLS Web Client Authentication"}) {
        EXPECT_NE(text.find(seen), std::string::npos) << seen << "\n" << text;
    }
}

TEST_F(ExtensionRowsTest, KeyIdentifiersAndUnrecognisedUsageBits) {
    // A key usage whose bit string sets bit 9 (03 03 06 00 40).
    const auto [rows, critical] = Rows({"keyUsage=DER:0303060040", "subjectKeyIdentifier=hash",
                                        "authorityKeyIdentifier=keyid:always"});
    EXPECT_EQ(Find(rows, "Key Usage"), "Unrecognized");
    const std::string ski = Find(rows, "Subject Key Identifier");
    // Stops here when the row is absent, as the marker would make the comparisons below
    // meaningless.
    ASSERT_NE(ski, "<none>");
    // The raw value is the OCTET STRING around the 20-byte identifier.
    EXPECT_EQ(ski.rfind("0414 ", 0), 0u) << ski;
    // Dropping the 5 characters "0414 " leaves the identifier alone. The certificate is
    // self-signed, so its authority identifier must equal its own subject identifier.
    EXPECT_EQ(Find(rows, "Authority Key Identifier"), "KeyID = " + ski.substr(5) + ", ");
}

// Uses records built by hand, since openssl would not readily produce such values.
TEST(CertViewExtensions, NullRecordAndUndecodableValues) {
    ExtensionRows rows, critical;
    // Null is reported by the return value 0 instead of a crash.
    EXPECT_EQ(getExtensions(nullptr, &rows, &critical), 0);

    // A known extension whose value does not decode is shown raw; one whose key usage cannot
    // be read gets no row.
    unsigned char garbage[] = {0x04, 0x01};
    // The blob, the identifier and the extension are locals the record merely points to, so they
    // have to stay alive until the call has returned.
    AU_BLOB value{2, garbage};
    std::string crlOid = "2.5.29.31";
    AU_CERT_EXT extension{0, crlOid.data(), &value, nullptr};
    AU_CERT_INFO info{};
    info.extensions = &extension;
    // An undecodable value does not fail the call as a whole; the result is still 1, and the row
    // carries the raw bytes.
    EXPECT_EQ(getExtensions(&info, &rows, &critical), 1);
    // The rows are indexed next, so a wrong number has to end the test here.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].field, "CRL Distribution Points");
    EXPECT_EQ(rows[0].value, "0401");
}

// ---- The sheet ------------------------------------------------------------------------------

constexpr DWORD kOk = 0x2A;
constexpr char kRoot[] = "Quenda Test Root";
constexpr char kIssuing[] = "Quenda Test Issuing CA";
constexpr char kUser[] = "Test User";

// The inputs an opener gives for a chain made end entity first.
CertViewInputs InputsOf(const std::vector<Certificate>& endEntityFirst,
                        const std::vector<DWORD>& statuses, bool privateKey) {
    // Entries, certificates and statuses are parallel by index, so `statuses` must be in the same
    // order as the certificates, end entity first.
    CertViewInputs inputs;
    for (const Certificate& made : endEntityFirst) {
        inputs.entries.push_back(EntryOf(made.der));
        // Any text will do here, but it must not be empty: without a thumbprint the Details page
        // has no property rows.
        inputs.entries.back().thumbprint = "0123 4567 89AB CDEF";
        inputs.certificates.push_back(made.der);
    }
    inputs.statuses = statuses;
    inputs.privateKey = privateKey;
    // The validity is that of the end entity, so the chain must hold at least one certificate.
    inputs.notBefore = inputs.entries[0].info.notBefore;
    inputs.notAfter = inputs.entries[0].info.notAfter;
    return inputs;
}

// Takes the first column of a list in display order, so a comparison checks both the fields and
// their sequence.
std::vector<std::string> Fields(const WindowSnapshot& list) {
    std::vector<std::string> fields;
    for (const auto& item : list.items) fields.push_back(item.cells.at(0));
    return fields;
}

// The pixels of a picture of the given colour.
int CountColour(const qvt::ui::ImageCopy& image, uint32_t rgb) {
    int count = 0;
    // The top byte is masked off, so only red, green and blue are compared.
    for (uint32_t pixel : image.pixels) count += (pixel & 0xFFFFFF) == rgb ? 1 : 0;
    return count;
}
constexpr uint32_t kCrossRed = 0xD01C1C;  // the red of the crossed certificate's icon
constexpr uint32_t kSealGold = 0xD8A82A;  // the gold seal every certificate icon carries

// Runs the sheet against scripted user actions. The steps are queued first and are carried out
// while RunCertificateViewer blocks in its modal loop; checks on the results follow after it
// returns.
class ViewerTest : public qvt::ui::testing::ScriptedTest {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        const auto chain = pki_.Chain();  // root, intermediate, end entity
        // The viewer expects the end entity at index 0, while the chain arrives in order of
        // making, so it is turned round.
        chain_ = {chain[2], chain[1], chain[0]};
    }
    qvt::test::SystemRoot root_;
    TestPki pki_;
    std::vector<Certificate> chain_;  // end entity first
};

// Checks the first page as it opens, and the buttons: OK relabelled "Close", Cancel hidden, Help
// present and no Apply.
TEST_F(ViewerTest, GeneralPageShowsTheEndEntityAndTheSheetOnlyCloses) {
    CertViewInputs inputs = InputsOf(chain_, {kOk, kOk, kOk}, true);
    // The certificates are made at run time, so the expected date is derived from the inputs
    // instead of being written out.
    const std::string from = FormatCertDate(inputs.notBefore);
    script()
        .On(IDD_CERT_GENERAL)
        .Inspect([&](const WindowSnapshot& s) {
            EXPECT_EQ(s.text, "Certificate");
            // The tabs show the order in which the sheet adds its pages, which the page numbers
            // used by the other tests rely on.
            EXPECT_EQ(s.Control(AFX_IDC_TAB_CONTROL).entries,
                      (std::vector<std::string>{"General", "Details", "Certification Path"}));
            EXPECT_EQ(s.Control(IDOK).text, "Close");
            EXPECT_FALSE(s.Control(IDCANCEL).visible);
            EXPECT_TRUE(s.Control(IDHELP).visible);
            EXPECT_EQ(s.Find(ID_APPLY_NOW), nullptr);
            EXPECT_EQ(s.Control(IDC_GENERAL_TITLE).text, "Certificate Information");
            EXPECT_EQ(s.Control(IDC_GENERAL_STATUS).text, "Certificate is ok.");
            EXPECT_EQ(s.Control(IDC_ISSUED_TO).text, kUser);
            EXPECT_EQ(s.Control(IDC_ISSUED_BY).text, kIssuing);
            EXPECT_EQ(s.Control(IDC_VALID_FROM).text, from);
            EXPECT_EQ(s.Control(IDC_KEY_NOTE).text,
                      "You have a private key that corresponds to this certificate.");
            EXPECT_EQ(s.Control(IDC_KEY_PICTURE).image.width, 16);
            const auto& picture = s.Control(IDC_STATUS_PICTURE).image;
            EXPECT_EQ(picture.width, 32);
            // The gold seal proves that a certificate picture was drawn at all; the absence of red
            // tells it from the crossed one.
            EXPECT_GT(CountColour(picture, kSealGold), 0);
            EXPECT_EQ(CountColour(picture, kCrossRed), 0);
        })
        .Escape();
    RunCertificateViewer(inputs);
    // Proves that the dialog really opened and closed; without it, a viewer that returned at once
    // would skip the checks inside the script.
    ASSERT_FALSE(qvt::ui::ClosedDialogs().empty());
}

TEST_F(ViewerTest, RevokedEndEntityWithoutKeyShowsTheCrossAndNoKeyNote) {
    // 0x1A is not expired, trusted and revoked, with neither good bit. Only the end entity has it,
    // and that is the one this page shows.
    CertViewInputs inputs = InputsOf(chain_, {0x2 | 0x8 | 0x10, kOk, kOk}, false);
    script()
        .On(IDD_CERT_GENERAL)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(s.Control(IDC_GENERAL_STATUS).text,
                      "Certificate has not expired and is trusted, however it has been revoked.");
            EXPECT_GT(CountColour(s.Control(IDC_STATUS_PICTURE).image, kCrossRed), 0);
            // Without a private key both the note and its picture stay empty.
            EXPECT_EQ(s.Control(IDC_KEY_NOTE).text, "");
            EXPECT_TRUE(s.Control(IDC_KEY_PICTURE).image.Empty());
        })
        .Click(IDOK);
    RunCertificateViewer(inputs);
}

// Follows one selection through the sheet: the root chosen on the path page has to be the
// certificate the Details page describes. The three statuses differ so that a mix-up of the
// chain's order shows in the images.
TEST_F(ViewerTest, PathPageChoosesTheCertificateTheDetailsPageDescribes) {
    CertViewInputs inputs = InputsOf(chain_, {kOk, 0x2A | 0x40, 0x1}, false);
    qvt::win::RegKey product;
    ASSERT_EQ(product.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\quenda QVT",
                             KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    // OnHelp reads this value. The trailing backslash checks that the help path below does not end
    // up with two.
    ASSERT_EQ(product.WriteString("InstallDirectory", "C:\\Program Files\\Quenda\\"),
              ERROR_SUCCESS);

    script().On(IDD_CERT_GENERAL).ShowPage(2);
    script()
        .On(IDD_CERT_CHAIN)
        .Inspect([](const WindowSnapshot& s) {
            const auto& items = s.Control(IDC_CHAIN_TREE).treeItems;
            // The loop below indexes three items, so a different number has to stop this step
            // first.
            ASSERT_EQ(items.size(), 3u);
            // The tree runs from the root down, the reverse of the inputs, so the statuses given
            // as OK, unknown, expired appear as images 1, 2, 0.
            const char* names[] = {kRoot, kIssuing, kUser};
            const int images[] = {1, 2, 0};  // expired, revocation unknown, OK
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(items[i].text, names[i]);
                EXPECT_EQ(items[i].depth, i);
                EXPECT_EQ(items[i].image, images[i]);
                // The end entity is selected when the page first opens, which is item 2 of the
                // tree.
                EXPECT_EQ(items[i].selected, i == 2);
            }
            EXPECT_EQ(s.Control(IDC_CHAIN_STATUS).text, "Certificate is ok.");
        })
        .SelectTreeItem(IDC_CHAIN_TREE, kRoot)
        .Inspect([](const WindowSnapshot& s) {
            // The status text has to follow the selection, not stay with the end entity.
            EXPECT_EQ(s.Control(IDC_CHAIN_STATUS).text,
                      "Certificate has expired or is not yet valid.");
        })
        .ShowPage(1);
    script()
        .On(IDD_CERT_DETAILS)
        .Inspect([](const WindowSnapshot& s) {
            // The Details page takes its subject from the sheet's current certificate, so the
            // choice must have survived the page change.
            EXPECT_EQ(s.Control(IDC_DETAILS_SUBJECT).text, kRoot);
            const auto fields = Fields(s.Control(IDC_DETAILS_LIST));
            // At least the nine version 1 fields are expected; extensions and properties may
            // follow.
            ASSERT_GE(fields.size(), 9u);
            EXPECT_EQ(fields[0], "Version");
            EXPECT_EQ(s.Control(IDC_DETAILS_LIST).items[1].cells.at(1), kRoot);
            EXPECT_EQ(s.Control(IDC_DETAILS_LIST).items[2].cells.at(1), kRoot);  // self-issued
        })
        .Pick(IDC_DETAILS_SHOW, "Critical Extensions Only")
        .Inspect([](const WindowSnapshot& s) {
            // The root is made with exactly these two critical extensions, basic constraints and
            // key usage.
            EXPECT_EQ(Fields(s.Control(IDC_DETAILS_LIST)),
                      (std::vector<std::string>{"Basic Constraints", "Key Usage"}));
            for (const auto& item : s.Control(IDC_DETAILS_LIST).items) EXPECT_EQ(item.image, 2);
        })
        .SelectRow(IDC_DETAILS_LIST, "Key Usage")
        .Inspect([](const WindowSnapshot& s) {
            // The comma-separated parts of the value stand on lines of their own.
            EXPECT_EQ(s.Control(IDC_DETAILS_VALUE).text, "Certificate Signing\r\nCRLSign");
        })
        .Pick(IDC_DETAILS_SHOW, "<All>")
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(s.Control(IDC_DETAILS_VALUE).text, "");  // a new filter clears the pane
        })
        .SelectRow(IDC_DETAILS_LIST, "Subject")
        .Inspect([&](const WindowSnapshot& s) {
            // Index 2 is the root, the last of the inputs. The full subject is expected here, not
            // the short name.
            EXPECT_EQ(s.Control(IDC_DETAILS_VALUE).text, inputs.entries[2].info.subject);
        })
        .Click(IDHELP)
        .Click(IDOK);
    RunCertificateViewer(inputs);

    // One click on Help must lead to one call, and the number is checked before the call is
    // indexed.
    ASSERT_EQ(qvt::ui::HelpCalls().size(), 1u);
    EXPECT_EQ(qvt::ui::HelpCalls()[0].file, "C:\\Program Files\\Quenda\\qvt.CHM>$global_show");
    // The Details page, index 1, was active when Help was clicked, so its topic 8005 is expected.
    EXPECT_EQ(qvt::ui::HelpCalls()[0].data, 8005u);
}

TEST_F(ViewerTest, ShowFilterOfTheDetailsPage) {
    CertViewInputs inputs = InputsOf({chain_[0]}, {kOk}, false);
    // A reference into the inputs, not a copy: the page reads the same entries, so clearing the
    // thumbprint later, with the viewer open, takes effect there.
    CertViewEntry& entry = inputs.entries[0];
    ExtensionRows nonCritical, critical;
    // The expected names come from the same function the rows are made with. This test therefore
    // checks the filtering and the order, while the extension tests check the contents.
    getExtensions(&entry.info, &nonCritical, &critical);
    const auto names = [](const ExtensionRows& rows) {
        std::vector<std::string> fields;
        for (const auto& row : rows) fields.push_back(row.field);
        return fields;
    };
    const std::vector<std::string> version1 = {"Version",
                                               "Subject",
                                               "Issuer",
                                               "Serial Number",
                                               "Valid From",
                                               "Valid To",
                                               "Signature Algorithm",
                                               "Public Key Algorithm",
                                               "Public Key Length"};
    // The unfiltered list is the version 1 fields, the non-critical extensions, the critical ones
    // and the two properties, in this order.
    std::vector<std::string> all = version1;
    for (const auto& rows : {names(nonCritical), names(critical)})
        all.insert(all.end(), rows.begin(), rows.end());
    all.insert(all.end(), {"Thumbprint Algorithm", "Thumbprint"});
    // "Extensions Only" stands for the non-critical ones; the critical ones are found only under
    // their own choice and under "<All>".
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"<All>", all},
        {"Version 1 Fields Only", version1},
        {"Extensions Only", names(nonCritical)},
        {"Critical Extensions Only", names(critical)},
        {"Properties Only", {"Thumbprint Algorithm", "Thumbprint"}},
    };
    // With an empty list a filter that shows nothing would pass, so both kinds must be present.
    ASSERT_FALSE(critical.empty());
    ASSERT_FALSE(nonCritical.empty());
    script().On(IDD_CERT_GENERAL).ShowPage(1);
    // The step sequence is kept in a variable so that the loop can extend it once per filter.
    auto details = script().On(IDD_CERT_DETAILS);
    for (const auto& [show, fields] : cases) {
        // The lambda runs only when the viewer is open, after this loop has ended, so it carries
        // copies of the name and the expected fields.
        details.Pick(IDC_DETAILS_SHOW, show)
            .Inspect([show = show, fields = fields](const WindowSnapshot& s) {
                EXPECT_EQ(Fields(s.Control(IDC_DETAILS_LIST)), fields) << show;
            });
    }
    // Without a thumbprint there are no properties to show.
    details.Do([&](HWND) { entry.thumbprint.clear(); })
        .Pick(IDC_DETAILS_SHOW, "Critical Extensions Only")
        .Pick(IDC_DETAILS_SHOW, "Properties Only")
        .Inspect(
            [](const WindowSnapshot& s) { EXPECT_TRUE(s.Control(IDC_DETAILS_LIST).items.empty()); })
        .Click(IDOK);
    RunCertificateViewer(inputs);
}

// Saves five times in a row: a new file, a refused replacement, an allowed one, an impossible path
// and a cancelled dialog. After each of them the page must still be usable.
TEST_F(ViewerTest, SaveToFileWritesTheSelectedCertificateAndAsksBeforeReplacing) {
    CertViewInputs inputs = InputsOf(chain_, {kOk, kOk, kOk}, false);
    const std::filesystem::path saved = pki_.Folder() / "saved.cer";
    // The folder in this path does not exist, so the file cannot be created.
    const std::string missing = (pki_.Folder() / "no such folder" / "x.cer").string();
    const std::string question = saved.string() + " already exists.\nDo you want to replace it?";

    script().On(IDD_CERT_GENERAL).ShowPage(2);
    // The file is new at this point, so no question is expected before it is written.
    script().On(IDD_CERT_CHAIN).SelectTreeItem(IDC_CHAIN_TREE, kRoot).Click(IDC_SAVE_TO_FILE);
    script().AnswerFileDialog(saved.string());
    // The end entity over the root's file: refused once, then allowed.
    script().On(IDD_CERT_CHAIN).SelectTreeItem(IDC_CHAIN_TREE, kUser).Click(IDC_SAVE_TO_FILE);
    script().AnswerFileDialog(saved.string());
    // Answering No must leave the file alone and lead back to the page without a second file
    // dialog.
    script().ExpectMessageBox(question, IDNO);
    script()
        .On(IDD_CERT_CHAIN)
        .Do([&](HWND) {
            EXPECT_EQ(qvt::test::ReadFile(saved), chain_[2].der);  // still the root
        })
        .Click(IDC_SAVE_TO_FILE);
    script().AnswerFileDialog(saved.string());
    // The end entity is still selected, so after Yes its bytes replace those of the root.
    script().ExpectMessageBox(question, IDYES);
    script().On(IDD_CERT_CHAIN).Click(IDC_SAVE_TO_FILE);
    script().AnswerFileDialog(missing);
    // A failed save is reported by a message and does not close the viewer.
    script().ExpectMessageBox("The filename or path is invalid.", IDOK);
    script().On(IDD_CERT_CHAIN).Click(IDC_SAVE_TO_FILE);
    // Cancelling must end the save without any message; the next step finds the page again.
    script().CancelFileDialog();
    script().On(IDD_CERT_CHAIN).Click(IDOK);
    RunCertificateViewer(inputs);

    // The last successful save was the end entity's; neither the failed nor the cancelled attempt
    // may have touched the file.
    EXPECT_EQ(qvt::test::ReadFile(saved), chain_[0].der);
    const auto& dialogs = qvt::ui::ShownFileDialogs();
    // One dialog for each of the five clicks, counted before the entries are indexed.
    ASSERT_EQ(dialogs.size(), 5u);
    EXPECT_FALSE(dialogs[0].open);
    EXPECT_EQ(dialogs[0].title, "Save Certificate File As");
    // The suggested file name is the short subject of the selected certificate, so it changes
    // between the first two dialogs.
    EXPECT_EQ(dialogs[0].fileName, kRoot);
    EXPECT_EQ(dialogs[0].defaultExtension, "cer");
    EXPECT_EQ(dialogs[0].filter, "Certificate File (*.cer)|*.cer|All Files (*.*)|*.*|");
    EXPECT_EQ(dialogs[1].fileName, kUser);
    // The file holds exactly what openssl writes as DER.
    const auto der = pki_.Folder() / "leaf.check.der";
    // Converts the end entity's PEM file afresh, which gives a comparison independent of the bytes
    // the inputs were filled with.
    ASSERT_EQ(qvt::test::Openssl(
                  {"x509", "-in", chain_[0].pem.string(), "-outform", "DER", "-out", der.string()})
                  .exitCode,
              0);
    EXPECT_EQ(qvt::test::ReadFile(saved), qvt::test::ReadFile(der));
    EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace qvt::certview::test
