// CRL checking of the validation provider against the real kit, CRLs and certificates made
// by the openssl command (the kit's test PKI), the CryptoAPI signing provider for the cache's
// folder names, a loopback HTTP server, slapd on loopback and the crlinst program; dialogs answered
// by scripts.
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CachedCrl.h"
#include "CrlCacheFolders.h"
#include "CrlDistributionPoint.h"
#include "CrlMessages.h"
#include "KitPki.h"
#include "testing/LoopbackDirectory.h"
#include "testing/LoopbackHttp.h"
#include "vqvalutil/Resources.h"
#include "crlcache/CrlCacheLayout.h"
#include "crlcache/CrlCacheNames.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/SystemRoot.h"
#include "win/time.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "ui/testing/scripted_test.h"
#include "vsp/CrlValidation.h"
#include "vsp/KitStatus.h"
#include "win/paths.h"

namespace {

// The record GetTLSData hands out in this program. SetUp of CrlValidationTest points it at the
// fixture's data_ and TearDown clears it; while it is null, ValidateCRL returns -1 without
// starting a check.
qvt::vsp::ValidationThreadData* g_threadData = nullptr;

}  // namespace

// Defined at global scope because that is the function ValidateCRL calls. Through it a test can
// preset the roots, CA certificates and response records a check reads, and look afterwards at
// what the check wrote into them.
qvt::vsp::ValidationThreadData* GetTLSData() { return g_threadData; }

namespace qvt::vsp {
namespace {

namespace fs = std::filesystem;
using qvt::test::Bytes;
using qvt::test::ReadFile;
using qvt::test::WriteFile;
using qvt::vtk::test::KitPki;

// Keeps the two spaces of kInvalidUrl in CrlMessages.cpp, since the expected dialog text is built
// from it.
constexpr char kInvalidUrlMessage[] = "Invalid  URL for CRL validation.";

std::string Upper(std::string text) {
    // The lambda takes an unsigned char because toupper is undefined for the negative values a
    // plain char can have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The hexadecimal digits of the last line openssl wrote, upper-cased.
std::string HexOf(const std::string& output) {
    // Trailing newlines go first, otherwise the last line would be empty. For output without any
    // other character, npos + 1 is 0 and the line is empty too.
    std::string line = output.substr(0, output.find_last_not_of('\n') + 1);
    line = line.substr(line.find_last_of('\n') == std::string::npos ? 0 : line.find_last_of('\n'));
    // What stands before "=" must go, because a label such as "SHA1(url.der)" holds hexadecimal
    // digits of its own. "SHA1(url.der)= 0a1b" thus ends as "0A1B". A line without "=" is taken
    // whole, as for key identifiers.
    line = line.substr(line.find('=') == std::string::npos ? 0 : line.find('=') + 1);
    std::string hex;
    for (const char c : line) {
        // Drops the colons openssl puts between the bytes of a key identifier, as well as blanks
        // and the newline the line may begin with.
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    }
    return Upper(hex);
}

// KEYHEX as openssl names the issuer's key identifier (subjectKeyIdentifier = hash).
std::string OpensslKeyHex(const std::string& authority) {
    // With -ext openssl prints a heading and then the identifier on a line of its own, which is
    // why HexOf reads the last line only.
    return HexOf(qvt::test::Openssl({"x509", "-in", KitPki::Get().Pem(authority).string(), "-noout",
                                     "-ext", "subjectKeyIdentifier"})
                     .output);
}

// URLHEX as openssl makes it: the SHA-1 of the URL's DER IA5String.
std::string OpensslUrlHex(const std::string& url) {
    const qvt::test::TempDir folder("crlval_url");
    const std::string der = (folder.Path() / "url.der").string();
    qvt::test::Openssl({"asn1parse", "-genstr", "IA5STRING:" + url, "-noout", "-out", der});
    return HexOf(qvt::test::Openssl({"dgst", "-sha1", der}).output);
}

// Builds the DER of an X.501 Name with OpenSSL, in the order given. A flag of 0 starts a new set
// for the attribute, and -1 puts it into the set of the attribute before it; attributes beyond the
// end of newSetFlags get 0.
Bytes DerOfName(const std::vector<std::pair<std::string, std::string>>& attributes,
                const std::vector<int>& newSetFlags = {}) {
    X509_NAME* name = X509_NAME_new();
    for (size_t i = 0; i < attributes.size(); ++i) {
        const int set = i < newSetFlags.size() ? newSetFlags[i] : 0;
        X509_NAME_add_entry_by_txt(
            name, attributes[i].first.c_str(), MBSTRING_UTF8,
            reinterpret_cast<const unsigned char*>(attributes[i].second.data()),
            static_cast<int>(attributes[i].second.size()), -1, set);
    }
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(name, &der);
    // i2d_X509_NAME returns a negative length on failure; max makes that an empty range. The
    // buffer was allocated by OpenSSL, so it is copied here and then released with OPENSSL_free.
    Bytes bytes(der, der + std::max(length, 0));
    OPENSSL_free(der);
    X509_NAME_free(name);
    return bytes;
}

// ---- Names and URLs --------------------------------------------------------------------------

TEST(UrlEscape, CharactersOfTheTableAreReplaced) {
    const struct {
        std::string url;
        std::string escaped;
    } cases[] = {
        {"http://crl.example.test/ca.crl", "http://crl.example.test/ca.crl"},
        {"ldap://h/cn=Kit CA,o=Q?certificateRevocationList;binary",
         "ldap://h/cn=Kit%20CA,o=Q?certificateRevocationList;binary"},
        {"http://h/<a>\"#[]{}|^~`", "http://h/%3Ca%3E%22%23%5B%5D%7B%7D%7C%5E%7E%60"},
        {"file:\\dir\\x.crl", "file://dir/x.crl"},
        {"file:\\\\server\\x.crl", "file://server/x.crl"},
        {"c:\\crl\\x.crl", "c://crl/x.crl"},
        {"http://h/a%20b", "http://h/a%20b"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(URLEscape(c.url), c.escaped) << c.url;
}

// The sequence C, O, OU, CN must come out as "cn=CA,ou=QA,o=Quenda,c=US". An attribute type
// without a label either keeps its bare value, as pseudonym does, or vanishes with its comma, as
// GN and serialNumber do. Input that is not a Name, here an OCTET STRING of one byte, gives an
// empty string.
TEST(LdapString, AttributesAreWrittenLastFirst) {
    const std::string high = "\xC3\xA9";  // bytes above 0x7F only
    const struct {
        const char* name;
        Bytes der;
        std::string ldap;
    } cases[] = {
        {"one attribute", DerOfName({{"CN", "Kit CA"}}), "cn=Kit CA"},
        {"reversed", DerOfName({{"C", "US"}, {"O", "Quenda"}, {"OU", "QA"}, {"CN", "CA"}}),
         "cn=CA,ou=QA,o=Quenda,c=US"},
        {"every label",
         DerOfName({{"postalCode", "1"},
                    {"ST", "2"},
                    {"L", "3"},
                    {"street", "4"},
                    {"title", "5"},
                    {"emailAddress", "a@b"}}),
         "e=a@b,t=5,street=4,l=3,st=2,postalCode=1"},
        {"types left out",
         DerOfName({{"C", "US"},
                    {"GN", "Ann"},
                    {"serialNumber", "7"},
                    {"unstructuredName", "u"},
                    {"1.2.840.113549.1.9.8", "v"},
                    {"CN", "X"}}),
         "cn=X,c=US"},
        {"unlabelled type", DerOfName({{"C", "US"}, {"pseudonym", "P"}, {"CN", "X"}}),
         "cn=X,P,c=US"},
        // The set's DER orders its attributes: cn before ou.
        {"several attributes in one set",
         DerOfName({{"O", "Q"}, {"OU", "A"}, {"CN", "X"}}, {0, 0, -1}), "ou=A,cn=X,o=Q"},
        {"high bytes after a comma are cut",
         DerOfName({{"pseudonym", high}, {"C", "US"}, {"CN", "X"}}), "cn=X,c=US"},
        {"high bytes alone are kept", DerOfName({{"pseudonym", high}, {"CN", "X"}}),
         "cn=X," + high},
        {"high bytes of a labelled value are kept", DerOfName({{"O", "Caf" + high}, {"CN", "X"}}),
         "cn=X,o=Caf" + high},
        {"not a Name", Bytes{0x04, 0x01, 0x00}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildLdapDN(c.der), c.ldap) << c.name;
}

// A mechanism record naming one server.
struct Server {
    // These three members own what the records below point at, and they are declared first so that
    // they exist before the constructor body takes their addresses.
    std::string url;
    std::string name;
    LONG port = 0;
    st_VQ_SERVER record{};
    st_VQ_SERVER_LIST list{};
    st_VQ_VAL_MECHANISM mechanism{};

    // An empty text or a port of 0 is passed on as a null pointer, which is how a request leaves
    // that part out. The chain runs from mechanism to list to record and from there to url, name
    // and port.
    Server(std::string serverUrl, std::string serverName, LONG serverPort)
        : url(std::move(serverUrl)), name(std::move(serverName)), port(serverPort) {
        record.lpszServerURL = url.empty() ? nullptr : url.data();
        record.lpszServerName = name.empty() ? nullptr : name.data();
        record.portNo = port != 0 ? &port : nullptr;
        list = {1, &record};
        mechanism = {VQ_CRL, &list};
    }
    // A copy would carry pointers into the object it was made from, so copying is ruled out;
    // deleting it also keeps moves from being generated.
    Server(const Server&) = delete;
};

// Each row asks for candidate k and checks the URL together with more, which tells whether a later
// candidate exists. twopoints shows the sequence: k = 0 gives first.crl with more true, k = 1
// gives second.crl with false, and k = 2 gives an empty URL with false. An empty URL without more
// is what makes CrlCheck::Run turn to kDefaultCrlUrl.
TEST(DistributionPoint, CandidatesAndBuiltLdapUrls) {
    const std::string issuerDn = "cn=Kit Test Intermediate";
    const std::string directoryDn = "cn=Kit CRL Directory,o=Quenda Test";
    const std::string attribute = "?certificateRevocationList;binary";
    const struct {
        const char* name;
        std::string certificate;
        int k;
        std::string serverUrl;
        std::string serverName;
        LONG port;
        std::string directory;  // the settings' CRL directory
        DWORD directoryPort;
        std::string url;
        bool more;
    } cases[] = {
        {"uri", "unreachable", 0, "", "", 0, "", 389, "http://127.0.0.1:9/intermediate.crl", false},
        {"first of two", "twopoints", 0, "", "", 0, "", 389, "http://127.0.0.1:9/first.crl", true},
        {"second of two", "twopoints", 1, "", "", 0, "", 389, "file:///c:/second.crl", false},
        {"beyond the last", "twopoints", 2, "", "", 0, "", 389, "", false},
        {"directory name, host only", "dirname", 0, "ldap://127.0.0.1", "", 0, "", 389,
         "ldap://127.0.0.1/" + directoryDn + attribute, false},
        {"directory name, host and slash", "dirname", 0, "ldap://dir:1389/", "", 0, "", 389,
         "ldap://dir:1389/" + directoryDn + attribute, false},
        {"server URL with a path", "dirname", 0, "ldap://dir/o=Elsewhere", "", 0, "", 389,
         "ldap://dir/o=Elsewhere" + attribute, false},
        {"server URL naming the attribute", "plain", 0, "ldap://dir/o=X?certificateRevocationList",
         "", 0, "", 389, "ldap://dir/o=X?certificateRevocationList;binary", false},
        {"http server URL", "plain", 0, "http://h/x.crl", "", 0, "", 389, "http://h/x.crl", false},
        // An OCSP responder's URL (a request that fell back to CRLs) is no directory.
        {"http server, host only", "plain", 0, "http://127.0.0.1:8080/", "127.0.0.1", 8080, "", 389,
         "", false},
        {"http server, host only, settings' directory", "dirname", 0, "http://ocsp.test", "", 0,
         "dir", 389, "ldap://dir/" + directoryDn + attribute, false},
        {"server name and port", "plain", 0, "", "srv", 1389, "", 389,
         "ldap://srv:1389/" + issuerDn + attribute, false},
        {"server name, default port", "plain", 0, "", "srv", 389, "", 389,
         "ldap://srv/" + issuerDn + attribute, false},
        {"settings' directory", "plain", 0, "", "", 0, "dir", 636,
         "ldap://dir:636/" + issuerDn + attribute, false},
        {"directory name without a server", "dirname", 0, "", "", 0, "", 389, "", false},
        {"nothing at all", "plain", 0, "", "", 0, "", 389, "", false},
        {"ldap point without binary", "ldappoint", 0, "", "", 0, "", 389,
         "ldap://directory.example.test/cn=Kit%20Test%20Intermediate"
         "?certificateRevocationList;binary",
         false},
    };
    for (const auto& c : cases) {
        // Must stay alive until the call returns, because the mechanism handed over points into
        // this object.
        const Server server(c.serverUrl, c.serverName, c.port);
        // A request naming neither a URL nor a host passes a null mechanism instead of an empty
        // record, so the certificate's own points and the settings are all that is left to choose
        // from.
        const bool anyServer = !c.serverUrl.empty() || !c.serverName.empty();
        const CrlSettings settings{c.directory, c.directoryPort};
        const CrlDistributionPoint point =
            CrlDistributionPointOf(KitPki::Get().Der(c.certificate),
                                   anyServer ? &server.mechanism : nullptr, c.k, settings);
        EXPECT_EQ(point.url, c.url) << c.name;
        EXPECT_EQ(point.more, c.more) << c.name;
    }
}

// ---- The provider's reading of a cached CRL ----------------------------------------------------

TEST(CachedCrlStatus, StatusOfTheCertificateInTheFile) {
    const KitPki& certs = KitPki::Get();
    const qvt::test::TempDir folder("crlval_cached");
    for (const char* name :
         {"current", "stale", "forged", "otherissuer", "intermediate", "samepoint", "delta"}) {
        WriteFile(folder.Path() / name, certs.Crl(name));
    }
    // Unlike the missing file, this one opens but cannot be decoded, so the two rows tell
    // kCrlNotDecoded and kCrlFileNotOpened apart.
    WriteFile(folder.Path() / "garbage", std::string_view("not a CRL"));
    const Bytes intermediate = certs.Der("intermediate");
    // A non-empty signature error must outweigh the file: the row that uses it names the properly
    // signed "current" CRL and still expects result 3 with an unknown status.
    const std::string kitSignatureLine = "CRLCHECK: signature verification failed";
    const struct {
        const char* name;
        std::string file;  // in the folder; empty: none
        std::string certificate;
        std::string signatureError;
        int result;
        DWORD status;
    } cases[] = {
        {"listed", "current", "unreachablerevoked", "", 0, kKitStatusRevoked},
        {"not listed", "current", "unreachable", "", 0, kKitStatusGood},
        {"stale, listed", "stale", "unreachablerevoked", "", 0,
         kKitStatusRevoked | kKitStatusPastNextUpdate},
        {"stale, not listed", "stale", "unreachable", "", 0,
         kKitStatusGood | kKitStatusPastNextUpdate},
        {"no file named", "", "unreachable", "", 0, kKitStatusUnknown},
        {"the kit refused its signature", "current", "unreachable", kitSignatureLine, 3,
         kKitStatusUnknown},
        {"signed by another key", "forged", "unreachable", "", 3, kKitStatusUnknown},
        {"another issuer", "otherissuer", "unreachable", "", 15, kKitStatusUnknown},
        {"missing file", "missing", "unreachable", "", kCrlFileNotOpened, kKitStatusUnknown},
        {"no CRL", "garbage", "unreachable", "", kCrlNotDecoded, kKitStatusUnknown},
        {"no certificate", "current", "", "", kCrlCertificateUnreadable, kKitStatusUnknown},
        // Only a complete CRL of every certificate and reason decides here; the scope of any
        // other is the kit's to weigh.
        {"complete, listed", "intermediate", "revoked", "", 0, kKitStatusRevoked},
        {"an issuing distribution point", "samepoint", "good", "", VTK_ERR_CRL_OUT_OF_SCOPE,
         kKitStatusUnknown},
        {"a delta CRL", "delta", "good", "", VTK_ERR_CRL_OUT_OF_SCOPE, kKitStatusUnknown},
        {"a point asking for some reasons", "intermediate", "reasonspoint", "",
         VTK_ERR_CRL_OUT_OF_SCOPE, kKitStatusUnknown},
    };
    for (const auto& c : cases) {
        // An empty path is no error: it is expected to return 0 with an unknown status, whereas a
        // path to a file that does not exist returns kCrlFileNotOpened.
        const std::string path = c.file.empty() ? "" : (folder.Path() / c.file).string();
        const Bytes certificate = c.certificate.empty() ? Bytes{} : certs.Der(c.certificate);
        // Preset so that a path through the function that leaves the status unwritten is noticed.
        // The failing rows expect kKitStatusUnknown to be stored as well, not just an error
        // returned.
        DWORD status = 0xFF;
        EXPECT_EQ(
            findCertStatusInLocalCache(path, c.signatureError, certificate, intermediate, &status),
            c.result)
            << c.name;
        EXPECT_EQ(status, c.status) << c.name;
    }
}

TEST(CachedCrlStatus, StalenessFollowsThePlatformClock) {
    const KitPki& certs = KitPki::Get();
    const qvt::test::TempDir folder("crlval_cached_clock");
    const std::string path = (folder.Path() / "current").string();
    WriteFile(path, certs.Crl("current"));
    // Restores the real clock in its destructor, so the override ends with this test and cannot
    // reach the staleness checks of the next one.
    struct ClockOverride {
        explicit ClockOverride(int64_t seconds) { qvt::win::SetClockOverride(seconds); }
        ~ClockOverride() { qvt::win::SetClockOverride(std::nullopt); }
    };
    // Ten years on, the current CRL is long past its next update.
    const ClockOverride later(qvt::win::CurrentUnixTime() + int64_t{10} * 365 * 24 * 3600);
    DWORD status = 0xFF;
    EXPECT_EQ(findCertStatusInLocalCache(path, "", certs.Der("unreachable"),
                                         certs.Der("intermediate"), &status),
              0);
    // The certificate still counts as not listed, and the extra bit marks the answer as late.
    // Decides in CrlValidation.cpp refuses a status with that bit, so such an answer never spares
    // the question before going online.
    EXPECT_EQ(status, kKitStatusGood | kKitStatusPastNextUpdate);
}

// ---- Writing into the cache: never an earlier CRL over a later one ---------------------------

TEST(CacheWriters, AnEarlierCrlDoesNotReplaceALaterOne) {
    const KitPki& certs = KitPki::Get();
    const qvt::test::SystemRoot root;  // the private temporary folder holds the cache
    // Both lists come from the same PKI; the order of issue is what the writers have to compare,
    // not the order in which the files were written.
    const Bytes later = certs.Crl("current");
    const Bytes earlier = certs.Crl("stale");  // issued in 2020
    const auto held = [](const std::filesystem::path& folder) {
        return qvt::test::ReadFile(folder / "latest.crl");
    };
    // Overwrites what an earlier step left, so each copy below starts from a known pair of files.
    const auto put = [](const std::filesystem::path& folder, const Bytes& crl) {
        std::filesystem::create_directories(folder);
        WriteFile(folder / "latest.crl", crl);
    };

    // An installed CRL copied into the cache.
    const std::filesystem::path installed = root.Path() / "installed";
    const std::filesystem::path target = root.Path() / "target";
    put(installed, earlier);
    // First direction: the target already holds the later list and must keep it. The second
    // direction swaps the two files, which shows that the copy does take place when the installed
    // list is the later one.
    put(target, later);
    copyCRLInValicertDir(installed.string(), target.string());
    EXPECT_EQ(held(target), later);
    put(installed, later);
    put(target, earlier);
    copyCRLInValicertDir(installed.string(), target.string());
    EXPECT_EQ(held(target), later);

    // The staging area of an online-always check promoted into the cache.
    const std::filesystem::path cache = CrlCacheFolder();
    const std::filesystem::path staging = CrlStagingFolder();
    // KEYA has the later list in the cache and KEYB has it in the staging area, so a single
    // promotion covers both the refused and the accepted replacement.
    put(cache / "KEYA", later);
    put(staging / "KEYA", earlier);
    put(cache / "KEYB", earlier);
    put(staging / "KEYB", later);
    // A null argument asks for no cache path in return. An actual check passes its crlCachePath
    // here.
    PromoteStagingArea(nullptr);
    EXPECT_EQ(held(cache / "KEYA"), later);
    EXPECT_EQ(held(cache / "KEYB"), later);
    // The staged folder is removed even though its list was refused; left behind, it would be
    // promoted again after the next check.
    EXPECT_FALSE(std::filesystem::exists(staging / "KEYA"));
}

// The same CRL already in the target is left as it is: no new file is written over it.
TEST(CacheWriters, TheSameCrlIsNotWrittenAgain) {
    const qvt::test::SystemRoot root;
    const std::filesystem::path installed = root.Path() / "installed";
    const std::filesystem::path target = root.Path() / "target";
    for (const std::filesystem::path& folder : {installed, target}) {
        std::filesystem::create_directories(folder);
        WriteFile(folder / "latest.crl", KitPki::Get().Crl("current"));
    }
    // The inode number identifies the file itself, so it shows a replacement even when the
    // contents are the same. An unchanged number means that no new file took the place of the old
    // one.
    const auto inode = [&target] {
        struct stat info {};
        EXPECT_EQ(stat((target / "latest.crl").c_str(), &info), 0);
        return info.st_ino;
    };
    const ino_t before = inode();
    copyCRLInValicertDir(installed.string(), target.string());
    EXPECT_EQ(inode(), before);
    // A later CRL is written: a new file takes the old one's place.
    WriteFile(target / "latest.crl", KitPki::Get().Crl("stale"));
    // Read again after WriteFile, because the comparison below must concern only what the copy
    // does.
    const ino_t stale = inode();
    copyCRLInValicertDir(installed.string(), target.string());
    EXPECT_NE(inode(), stale);
    EXPECT_EQ(ReadFile(target / "latest.crl"), KitPki::Get().Crl("current"));
}

// ---- The cache's folder names, against openssl --------------------------------------------------

class CacheNames : public ::testing::Test {
protected:
    // The cache's folder names are computed through the registered signing provider, so it has to
    // be in place before the first digest is asked for.
    void SetUp() override { qvt::test::RegisterSigningProvider(QVT_CAPI_LIBRARY, VQSIGN_SERVER); }

    // A member, so it is set up before SetUp registers the provider and torn down only after the
    // test has finished.
    qvt::test::ComSystemRoot root_;
};

TEST_F(CacheNames, FolderNamesAreTheDigestsOpensslMakes) {
    std::string keyHex;
    ASSERT_EQ(crlcache::KeyHex(KitPki::Get().Der("intermediate"), &keyHex), S_OK);
    EXPECT_EQ(keyHex, OpensslKeyHex("intermediate"));
    // A 20-byte identifier written with two digits per byte.
    EXPECT_EQ(keyHex.size(), 40u);
    // The URL is hashed exactly as written. The LDAP one already holds %20, and both sides must
    // digest those three characters, not a blank.
    for (const std::string url : {"http://127.0.0.1:9/intermediate.crl", "file:///c:/latest.crl",
                                  "ldap://h/cn=Kit%20CA?certificateRevocationList;binary"}) {
        std::string urlHex;
        ASSERT_EQ(computeHashOfCRLDPUrl(url, &urlHex), S_OK) << url;
        EXPECT_EQ(urlHex, OpensslUrlHex(url)) << url;
    }
}

// ---- ValidateWithCRL over the kit ---------------------------------------------------------------

// A validation's kit objects prepared as the provider frame prepares them for one
// certificate of the tests' PKI (trusted root "root", CA certificate "intermediate"), with a
// response record to fill.
class CrlValidationTest : public qvt::ui::testing::ScriptedTest {
protected:
    void SetUp() override {
        // The base fixture comes first, since the tests register their expected dialogs with its
        // script.
        ScriptedTest::SetUp();
        qvt::test::RegisterSigningProvider(QVT_CAPI_LIBRARY, VQSIGN_SERVER);
        g_threadData = &data_;
        // Taken from openssl and not from crlcache, so the folders the tests look in do not depend
        // on the code under test.
        keyHex_ = OpensslKeyHex("intermediate");
    }

    void TearDown() override {
        // Undoes SetUp in reverse: the kit objects are released while g_threadData still points at
        // data_, and the base fixture goes last.
        Release();
        g_threadData = nullptr;
        ScriptedTest::TearDown();
    }

    // Releases the kit objects and empties the thread's data, as the frame does after a
    // validation.
    void Release() {
        // Tests that loop call Release themselves and TearDown calls it once more. The zeroed
        // context makes that second call skip the kit, so nothing is released twice.
        if (context_ != 0) delCertsFromList(validation_, context_, trusted_, intermediate_, 0);
        context_ = 0;
        validation_ = 0;
        // Drops the response records too, so the next Prepare puts its record at index 0 again and
        // no result of the last case can be mistaken for a new one.
        data_ = ValidationThreadData{};
    }

    // The order matters: the context comes first, then the validation, then the stores filled from
    // data_, and only then the chain of certificate_. The settings have to be given here, because
    // they enter when the context is made. An ASSERT that fails ends Prepare alone, and the test
    // body goes on after it.
    void Prepare(const std::string& name, const KitSettings& settings = KitSettings{},
                 const std::vector<std::string>& authorities = {"intermediate"}) {
        ASSERT_EQ(prepareValicertStructures(&context_, &ui_, settings), VTK_OK);
        validation_ = Vtk_ValidationNew(context_);
        ASSERT_NE(validation_, 0u);
        data_.trustedRoots = {KitPki::Get().Der("root")};
        data_.caCerts.clear();
        for (const std::string& authority : authorities) {
            data_.caCerts.push_back(KitPki::Get().Der(authority));
        }
        ASSERT_EQ(prepareCertStores(context_, &intermediate_, &trusted_, nullptr, nullptr, data_),
                  VTK_OK);
        // Has to be set before AddStoreCertChainHandle, because Blob() points into these bytes.
        certificate_ = KitPki::Get().Der(name);
        ChainBuildRecord record;
        DWORD trust = 0;
        ASSERT_EQ(AddStoreCertChainHandle(context_, validation_, trusted_, intermediate_, Blob(),
                                          record, &trust),
                  VTK_OK);
        // The tests expect VAL_STATUS_TRUSTED in each status word, so a chain that is not trusted
        // must stop the preparation here.
        ASSERT_EQ(trust, VAL_STATUS_TRUSTED);
        data_.responses.push_back(std::make_unique<GenericResponse>());
        // CrlCheck::Record writes to the response at this index and skips the record when the
        // index is negative or past the end.
        data_.currentResponse = 0;
    }

    // Borrows the bytes of certificate_, so the result holds only until the next Prepare assigns a
    // new certificate.
    ZUL_DATA_BLOB Blob() { return {static_cast<DWORD>(certificate_.size()), certificate_.data()}; }

    // ValidateWithCRL for the prepared certificate in `mode`; the status word starts with
    // the trust the chain gave.
    int Check(DWORD mode, const st_VQ_VAL_MECHANISM* mechanism = nullptr) {
        // Mode and status are kept as members because the check changes both. A check that ends
        // with a cached answer sets the mode to 0, which tests can read afterwards.
        mode_ = mode;
        status_ = VAL_STATUS_TRUSTED;
        // Made without a certificate. OnlineQuestion::Pending needs one, so tests that switch
        // silent mode off meet the failure dialogs but no question about going online.
        OnlineQuestion none;
        return ValidateWithCRL(context_, &validation_, Blob(), data_.chainCerts[0], mechanism,
                               &status_, &mode_, &ui_, settings_, none);
    }

    const GenericResponse& Record() const { return *data_.responses[0]; }

    fs::path CacheFolder(const std::string& url) const {
        // A CRL fetched for a URL lives in a folder named by the issuer's key digits directly
        // followed by the digits of the URL's digest.
        return fs::path(crlcache::CacheFolder()) / (keyHex_ + OpensslUrlHex(url));
    }
    void Cache(const std::string& url, const Bytes& crl) const {
        fs::create_directories(CacheFolder(url));
        WriteFile(CacheFolder(url) / crlcache::kLatestCrl, crl);
    }
    // The CA's own folder bears the key digits alone, without a URL digest. This is where an
    // installed CRL is put.
    fs::path Installed() const { return fs::path(crlcache::CacheFolder()) / keyHex_; }

    qvt::test::ComSystemRoot root_;
    ValidationThreadData data_;
    // Silent by default, the first field being bSilentMode. Tests that expect a dialog set it to 0
    // themselves, and it stays so through Release.
    st_VQ_VAL_UI ui_{1, nullptr, nullptr, nullptr};
    CrlSettings settings_;
    std::string keyHex_;
    Bytes certificate_;
    VTK_CTX context_ = 0;
    VTK_VALIDATION validation_ = 0;
    VTK_CERTSTORE trusted_ = 0;
    VTK_CERTSTORE intermediate_ = 0;
    DWORD mode_ = 0;
    DWORD status_ = 0;
};

struct CacheCase {
    const char* name;
    std::string certificate;
    std::string cached;     // CRL in the distribution point's folder; empty: none
    std::string installed;  // CRL in the CA's own folder; empty: none
    int result;
    DWORD status;    // the status word's bits other than trust
    bool fromCache;  // recorded as "Cached response."
};

// The distribution point http://127.0.0.1:9/ answers nobody, online when needed (mode 2).
TEST_F(CrlValidationTest, UnreachablePointAnswersFromTheCache) {
    const std::string point = "http://127.0.0.1:9/intermediate.crl";
    // In the first row the kit answers from its cache, the mode stays 2 and the URL is recorded.
    // With a stale list the kit returns VTK_ERR_CONNECT; RunCheck then reads the file itself, gets
    // a status with the past-next-update bit, turns the result into VTK_OK and sets the mode to 0.
    // Record therefore writes "Cached response.", and the status word says expired.
    const CacheCase cases[] = {
        {"current cached CRL", "unreachable", "current", "", 0, VAL_STATUS_GOOD, false},
        // Past its next update a CRL decides nothing: neither good nor revoked.
        {"stale cached CRL", "unreachable", "stale", "", 0, VAL_STATUS_RESPONSE_EXPIRED, true},
        {"stale cached CRL listing it", "unreachablerevoked", "stale", "", 0,
         VAL_STATUS_RESPONSE_EXPIRED, true},
        {"forged cached CRL", "unreachable", "forged", "", 3, VAL_STATUS_UNKNOWN, false},
        {"another issuer's CRL", "unreachable", "otherissuer", "", 15, VAL_STATUS_UNKNOWN, false},
        {"nothing cached", "unreachable", "", "", VTK_ERR_CONNECT, VAL_STATUS_UNKNOWN, false},
        // The installed CRL is one of the cache's CRLs of the CA: current, it answers as a
        // current cached CRL does.
        {"CRL installed for the CA", "unreachablerevoked", "", "current", 0, VAL_STATUS_REVOKED,
         false},
        {"forged CRL installed for the CA", "unreachable", "", "forged", 3, VAL_STATUS_UNKNOWN,
         false},
    };
    for (const CacheCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs an empty cache, or a list left by the row before could answer in its
        // place.
        fs::remove_all(crlcache::CacheFolder());
        if (!c.cached.empty()) Cache(point, KitPki::Get().Crl(c.cached));
        if (!c.installed.empty()) {
            fs::create_directories(Installed());
            WriteFile(Installed() / crlcache::kLatestCrl, KitPki::Get().Crl(c.installed));
        }
        Prepare(c.certificate);
        EXPECT_EQ(Check(2), c.result);
        EXPECT_EQ(status_, VAL_STATUS_TRUSTED | c.status);
        // Holds for the failing rows too: Record sets the kind and the kit status before it looks
        // at the result.
        EXPECT_EQ(Record().kind, 3u);
        if (c.result == 0) {
            EXPECT_EQ(Record().url, c.fromCache ? "Cached response." : point);
            EXPECT_EQ(Record().crl, KitPki::Get().Crl(c.cached.empty() ? c.installed : c.cached));
            EXPECT_EQ(Record().issuerName, Bytes(DerOfName({{"CN", "Kit Test Intermediate"}})));
        } else {
            // After a failure Record returns before it reads the CRL file, so no bytes of a
            // refused list reach the response.
            EXPECT_TRUE(Record().crl.empty());
        }
        Release();
    }
}

// Without a distribution point the check is offline, from C:\latest.crl.
TEST_F(CrlValidationTest, DefaultFileAnswersOffline) {
    // MapPath gives the place in the host's file system that stands for this Windows path.
    WriteFile(win::MapPath("C:\\latest.crl"), KitPki::Get().Crl("current"));
    Prepare("plain");
    EXPECT_EQ(Check(2), 0);
    // GetCRLDP yields no URL for this certificate, so Run takes kDefaultCrlUrl and clears the
    // mode. Because of that 0, Record writes "Cached response." in place of the URL.
    EXPECT_EQ(mode_, 0u);
    EXPECT_EQ(status_, VAL_STATUS_TRUSTED | VAL_STATUS_GOOD);
    EXPECT_EQ(Record().url, "Cached response.");
    // The kit kept it under the default URL.
    EXPECT_EQ(ReadFile(CacheFolder(kDefaultCrlUrl) / crlcache::kLatestCrl),
              KitPki::Get().Crl("current"));
}

TEST_F(CrlValidationTest, OnlineAlwaysWithoutDistributionPointFails) {
    ui_.bSilentMode = 0;
    // Exactly one dialog is expected. GetCRLDP shows this failure itself, and Run leaves out its
    // own showCRLError for kCrlNoDistributionPoint. There is no URL to name, so the text ends with
    // the certificate.
    script().ExpectMessageBox(std::string(kInvalidUrlMessage) + "\r\nCertificate: Kit Plain", IDOK);
    Prepare("plain");
    EXPECT_EQ(Check(1), kCrlNoDistributionPoint);
    EXPECT_EQ(status_, VAL_STATUS_TRUSTED | VAL_STATUS_UNKNOWN);
}

TEST_F(CrlValidationTest, SecondDistributionPointIsTriedAfterTheFirst) {
    // The first point, first.crl on port 9, cannot be reached and nothing is cached for it. Since
    // more is true, Run goes on with k = 1, the file URL, before it would think of an installed
    // CRL.
    WriteFile(win::MapPath("C:\\second.crl"), KitPki::Get().Crl("current"));
    Prepare("twopoints");
    EXPECT_EQ(Check(2), 0);
    EXPECT_EQ(status_, VAL_STATUS_TRUSTED | VAL_STATUS_GOOD);
    // The URL itself is recorded, not "Cached response.", since the failure of the first point
    // left the mode at 2.
    EXPECT_EQ(Record().url, "file:///c:/second.crl");
}

// A failure is shown with the certificate's name and the distribution point, unless that is
// the default URL.
TEST_F(CrlValidationTest, FailureIsShownWithTheCertificateAndThePoint) {
    const struct {
        std::string certificate;
        int result;
        std::string message;
    } cases[] = {
        {"unreachable", VTK_ERR_CONNECT,
         "Cannot connect to the server.\r\nCertificate: Kit Unreachable\r\n"
         "CRLDP URL: http://127.0.0.1:9/intermediate.crl"},
        {"plain", VTK_ERR_CRL_UNUSABLE,
         "Error validating certificate.\nCRL file not present or is corrupted.\r\n"
         "Certificate: Kit Plain"},
    };
    for (const auto& c : cases) {
        // The script is told of the dialog before the check runs, because the check does not
        // return until the dialog has been answered.
        ui_.bSilentMode = 0;
        script().ExpectMessageBox(c.message, IDOK);
        Prepare(c.certificate);
        EXPECT_EQ(Check(2), c.result) << c.certificate;
        EXPECT_EQ(status_, VAL_STATUS_TRUSTED | VAL_STATUS_UNKNOWN) << c.certificate;
        Release();
    }
}

// crlinst installs the CA's CRL; a certificate without a distribution point is then
// checked offline against a copy placed for the default URL.
TEST_F(CrlValidationTest, CrlInstalledByCrlinstIsCopiedAndUsed) {
    const qvt::test::TempDir files("crlval_install");
    WriteFile(files.Path() / "list.crl", KitPki::Get().Crl("current"));
    WriteFile(files.Path() / "issuer.cer", KitPki::Get().Der("intermediate"));
    // Set in the environment so that the crlinst process started below inherits it; the old value
    // returns at the end of the test.
    const qvt::test::ScopedEnv backend("QVT_UI_BACKEND", "scripted");
    const std::vector<std::string> install = {CRLINST_PROGRAM, "-crl",
                                              (files.Path() / "list.crl").string(), "-cer",
                                              (files.Path() / "issuer.cer").string()};
    const qvt::test::ToolResult installed = qvt::test::RunTool(install);
    ASSERT_EQ(installed.exitCode, 0) << qvt::test::Describe(install, installed);
    // Checked before the validation starts, so that a failed installation is not taken for a
    // failure of the check.
    ASSERT_TRUE(fs::exists(Installed() / crlcache::kLatestCrl));

    // No C:\latest.crl is written here, so the installed list is the only source.
    // PlaceInstalledCrl copies it to the folder named by the key digits and the digest of
    // kDefaultCrlUrl, and Run checks once more in mode 0.
    Prepare("plain");
    EXPECT_EQ(Check(2), 0);
    EXPECT_EQ(status_, VAL_STATUS_TRUSTED | VAL_STATUS_GOOD);
    EXPECT_EQ(Record().url, "Cached response.");
    EXPECT_EQ(ReadFile(CacheFolder(kDefaultCrlUrl) / crlcache::kLatestCrl),
              KitPki::Get().Crl("current"));
    EXPECT_EQ(Record().crl, KitPki::Get().Crl("current"));
}

// A CA that signs its CRLs with a key of their own: crlinst installs its CRL in that key's
// folder. An online-always check that cannot reach the point finds it there by the issuer's
// name, and the kit accepts its signer (whose own status root's installed CRL gives).
TEST_F(CrlValidationTest, CrlInstalledUnderTheIssuersCrlKeyIsFoundByItsName) {
    const KitPki& pki = KitPki::Get();
    // Each list is stored under the key that signed it: root's under root's own key, split's under
    // that of splitsigner. The key of the issuer "split" itself has no folder, so a search by that
    // key alone would find nothing.
    for (const auto& [crl, signer] :
         {std::pair{"root", "root"}, std::pair{"split", "splitsigner"}}) {
        const fs::path folder = fs::path(crlcache::CacheFolder()) / OpensslKeyHex(signer);
        fs::create_directories(folder);
        WriteFile(folder / crlcache::kLatestCrl, pki.Crl(crl));
    }
    const std::string point = "http://127.0.0.1:9/intermediate.crl";
    // splitsigner has to be among the authorities: PlaceInstalledCrl offers the issuer, the
    // trusted roots and the CA certificates as possible signers, and a list whose signer is not
    // among them is not used.
    Prepare("splitunreachable", KitSettings{}, {"intermediate", "split", "splitsigner"});
    // Mode 1 starts in the staging folder. After the point has failed, Run sets the mode to 0, and
    // RunCheck then turns the kit back to the cache folder, where the placed copy lies.
    EXPECT_EQ(Check(1), 0);
    EXPECT_EQ(status_, VAL_STATUS_TRUSTED | VAL_STATUS_GOOD);
    EXPECT_EQ(Record().url, "Cached response.");
    EXPECT_EQ(Record().crl, pki.Crl("split"));
}

TEST_F(CrlValidationTest, ForgedInstalledCrlIsNotCopied) {
    fs::create_directories(Installed());
    WriteFile(Installed() / crlcache::kLatestCrl, KitPki::Get().Crl("forged"));
    Prepare("plain");
    // Only the refusal matters here, not which error is returned.
    EXPECT_NE(Check(2), 0);
    EXPECT_EQ(status_, VAL_STATUS_TRUSTED | VAL_STATUS_UNKNOWN);
    // PlaceInstalledCrl returns before the copy when no installed list verifies, so the folder for
    // the default URL must not come into being.
    EXPECT_FALSE(fs::exists(CacheFolder(kDefaultCrlUrl)));
}

// An online-always check fetches into the staging area and then replaces the cache's folder,
// whether the private temporary folder that holds the staging area lies on the cache's file
// system or on another (in memory, tmpfs).
TEST_F(CrlValidationTest, OnlineAlwaysReplacesTheCachedFolder) {
    qvt::test::LoopbackHttpServer server([](const qvt::test::HttpRequest&) {
        qvt::test::HttpReply reply;
        reply.body = KitPki::Get().Crl("current");
        return reply;
    });
    const std::string url = server.Url("/intermediate.crl");
    // The URL has a path, so it is used as it stands for a certificate that names no point of its
    // own.
    const Server request(url, "", 0);
    for (const bool otherFileSystem : {false, true}) {
        SCOPED_TRACE(otherFileSystem ? "another file system" : "the same file system");
        // The order of the three counts. TMPDIR first points at /dev/shm so that the new folder is
        // made there, and then at that folder itself. Destruction runs backwards: TMPDIR is reset,
        // the folder is removed, and the original value comes back.
        std::optional<qvt::test::ScopedEnv> memory;
        std::optional<qvt::test::TempDir> inMemory;
        std::optional<qvt::test::ScopedEnv> temporary;
        if (otherFileSystem) {
            // Where there is no such folder, the second pass is left out and the test rests on the
            // first.
            if (!fs::is_directory("/dev/shm")) continue;
            memory.emplace("TMPDIR", "/dev/shm");
            inMemory.emplace("crlval_memory");
            temporary.emplace("TMPDIR", inMemory->Path().string());
        }
        // Both passes share one server, so the requests of the first must be deducted from the
        // count.
        const size_t asked = server.Requests().size();
        // The cache starts with an older list; finding "current" there afterwards proves that the
        // folder was replaced and not merely left alone.
        Cache(url, KitPki::Get().Crl("stale"));
        Prepare("plain");
        EXPECT_EQ(Check(1, &request.mechanism), 0);
        EXPECT_EQ(status_, VAL_STATUS_TRUSTED | VAL_STATUS_GOOD);
        EXPECT_EQ(server.Requests().size(), asked + 1);
        EXPECT_EQ(ReadFile(CacheFolder(url) / crlcache::kLatestCrl), KitPki::Get().Crl("current"));
        // Worked out inside the loop because the temporary folder differs between the passes.
        const fs::path staging = win::TempFolder() + crlcache::kStagingFolder;
        EXPECT_TRUE(fs::is_empty(staging));
        EXPECT_EQ(Record().url, url);
        // The staging area is empty by now, so crlCachePath must have followed the list into the
        // cache for Record to be able to read it.
        EXPECT_EQ(Record().crl, KitPki::Get().Crl("current"));
        Release();
    }
}

// A distribution point that answers beyond the bounds of the settings: the check ends with
// what happened, shown with the point, and the certificate stays unknown.
TEST_F(CrlValidationTest, PointBeyondTheBoundsIsShownForWhatHappened) {
    // Each row goes beyond one bound only. The first sends without delay but allows just 64 bytes;
    // the second keeps the default size limit and waits 100 ms between bytes, at which pace a list
    // of 300 bytes would take about 30 seconds.
    const struct {
        const char* name;
        DWORD maxCrlSize;
        std::chrono::milliseconds pace;  // between the bytes of the CRL
        int result;
        const char* message;
    } cases[] = {
        {"larger than MaxCRLSize", 64, std::chrono::milliseconds(0), VTK_ERR_TOO_LARGE,
         "CRL response from server too large."},
        {"slower than ValidationTimeout", KitSettings{}.maxCrlSize, std::chrono::milliseconds(100),
         VTK_ERR_NO_RESPONSE, "No CRL response from server."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qvt::test::LoopbackHttpServer server([&c](const qvt::test::HttpRequest&) {
            qvt::test::HttpReply reply;
            reply.body = KitPki::Get().Crl("current");
            reply.pace = c.pace;
            return reply;
        });
        const std::string url = server.Url("/intermediate.crl");
        const Server request(url, "", 0);
        KitSettings settings;
        // Applies to both rows; the first is expected to end on its size limit instead, as its own
        // error code shows.
        settings.validationTimeout = 1;
        settings.maxCrlSize = c.maxCrlSize;
        ui_.bSilentMode = 0;
        // The URL holds the port the server was given for this row, so the expected text can only
        // be put together once the server is running.
        script().ExpectMessageBox(
            std::string(c.message) + "\r\nCertificate: Kit Plain\r\nCRLDP URL: " + url, IDOK);
        Prepare("plain", settings);
        EXPECT_EQ(Check(1, &request.mechanism), c.result);
        EXPECT_EQ(status_, VAL_STATUS_TRUSTED | VAL_STATUS_UNKNOWN);
        Release();
    }
}

// The CRL of the certificate's issuer from a directory, through the LDAP URL built from the
// request's server and the issuer's Name.
TEST_F(CrlValidationTest, CrlFromTheDirectoryThroughTheBuiltUrl) {
    // The entry stands under the issuer's Name in LDAP form, which is the same text the built URL
    // uses to ask for it.
    const qvt::test::LoopbackDirectory directory(
        {.entries = {qvt::test::CrlEntry("cn=Kit Test Intermediate", "Kit Test Intermediate",
                                         KitPki::Get().Crl("current"))}});
    const Server request("", "127.0.0.1", directory.Port());
    Prepare("plain");
    EXPECT_EQ(Check(2, &request.mechanism), 0);
    EXPECT_EQ(status_, VAL_STATUS_TRUSTED | VAL_STATUS_GOOD);
    // The blanks stay unescaped in the recorded URL. The cache folder is named by the digest of
    // this same spelling, so a %20 here would lead to another folder.
    const std::string url = "ldap://127.0.0.1:" + std::to_string(directory.Port()) +
                            "/cn=Kit Test Intermediate?certificateRevocationList;binary";
    EXPECT_EQ(Record().url, url);
    EXPECT_EQ(ReadFile(CacheFolder(url) / crlcache::kLatestCrl), KitPki::Get().Crl("current"));
}

// ---- The question before going online -------------------------------------------------------

class OnlinePrompt : public qvt::ui::testing::ScriptedTest {};

TEST_F(OnlinePrompt, AskedAsTheModeAndRecordSay) {
    const Bytes certificate = KitPki::Get().Der("good");
    // The record's pointer is not const, hence the cast; the function receives the blob as const.
    const ZUL_DATA_BLOB blob{static_cast<DWORD>(certificate.size()),
                             const_cast<BYTE*>(certificate.data())};
    LONG on = 1;
    LONG off = 0;
    char question[] = "Go online?";
    // pbShowOnlinePrompt points at on or off. Mode 1 heeds that flag, while mode 2 asks even when
    // it is 0; silent mode suppresses the question in both.
    st_VQ_VAL_UI interactive{0, nullptr, &on, question};
    st_VQ_VAL_UI interactiveNoPrompt{0, nullptr, &off, question};
    st_VQ_VAL_UI silent{1, nullptr, &on, question};
    const struct {
        const char* name;
        DWORD mode;
        const st_VQ_VAL_UI* ui;
        int answer;  // 0: not asked
        DWORD after;
    } cases[] = {
        {"online, no record, yes", 2, nullptr, IDYES, 2},
        {"online, interactive, no", 2, &interactive, IDNO, 0},
        {"online, no prompt wanted, still asked", 2, &interactiveNoPrompt, IDYES, 2},
        {"online, silent", 2, &silent, 0, 2},
        {"always, no record, no", 1, nullptr, IDNO, 0},
        {"always, prompt wanted, yes", 1, &interactive, IDYES, 1},
        {"always, no prompt wanted", 1, &interactiveNoPrompt, 0, 1},
        {"always, silent", 1, &silent, 0, 1},
        {"offline", 0, nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        // A dialog is announced only for rows that expect one. Its text must contain the
        // certificate's common name, which CertificateName supplies.
        if (c.answer != 0) {
            script()
                .On(IDD_ONLINE_PROMPT)
                .Inspect([&](const qvt::ui::WindowSnapshot& s) {
                    EXPECT_NE(s.Control(IDC_PROMPT_CERTIFICATE).text.find("Kit Good"),
                              std::string::npos)
                        << c.name;
                })
                .Click(c.answer);
        }
        DWORD mode = c.mode;
        promptUIForOnlineVal(blob, &mode, c.ui);
        EXPECT_EQ(mode, c.after) << c.name;
        // An announced dialog that never appeared would still be pending, so this also proves that
        // the question was really asked.
        EXPECT_TRUE(script().Pending().empty()) << c.name;
    }
}

}  // namespace
}  // namespace qvt::vsp
