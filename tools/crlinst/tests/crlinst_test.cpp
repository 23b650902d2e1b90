// crlinst over test PKIs: its command line, the forms of its input files, the checks that
// keep a wrong or stale CRL out of the cache, the cache folder it writes (named as openssl
// names the issuer's key identifier), its dialogs, and the program's exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KitPki.h"
#include "capi/owners.h"
#include "capi/wincrypt.h"
#include "crlcache/CrlCacheLayout.h"
#include "crlinst/Crlinst.h"
#include "testing/Files.h"
#include "testing/RealWindows.h"
#include "testing/Registry.h"
#include "testing/Servers.h"
#include "testing/TestPki.h"
#include "testing/Tool.h"
#include "ui/testing/scripted_test.h"
#include "win/paths.h"
#include "win/reg_key.h"

namespace {

namespace fs = std::filesystem;
using qvt::crlinst::CrlinstMain;
using qvt::crlinst::ParseCrlinstArgs;
using qvt::test::Bytes;
using qvt::test::ReadFile;
using qvt::test::WriteFile;

// The text of the success box. The exit status of the same name is written
// qvt::crlinst::kInstalled in the tests, and the qualification is what keeps the two apart.
constexpr char kInstalled[] = "CRL successfully installed";
constexpr char kIssuerDiffers[] =
    "Error installing CRL.\nCRL issuer and certificate subject are different.";
constexpr char kSignatureFails[] =
    "Error installing CRL.\nThe CRL's signature does not verify with the certificate's key.";
constexpr char kNewerInstalled[] =
    "Error installing CRL.\nThe cache already holds a newer CRL of this issuer.";
// Comes as a second box, after the one that says what was wrong with the command line:
// MissingAndUnreadableFiles expects kUsage and then this.
constexpr char kUnknownError[] = "Error installing CRL\nUnknown error.";
constexpr char kUsage[] =
    "Error installing CRL.\nUsage: Revolist -crl <CRL FileName> -cer <Certificate FileName>\nOR\n"
    "Revolist -cer <Certificate FileName> -crl <CRL FileName>";

// openssl breaks its base64 into lines and ends the last one with a newline, so callers append the
// next armour line or label directly behind the result.
std::string Base64(const Bytes& der) {
    const qvt::test::TempDir folder("crlinst_b64");
    WriteFile(folder.Path() / "in.der", der);
    return qvt::test::Openssl({"base64", "-in", (folder.Path() / "in.der").string()}).output;
}

// A system root with the CryptoAPI signing provider registered and let load, a test PKI
// and a folder for the files handed to crlinst.
class CrlinstTest : public qvt::ui::testing::ScriptedTest {
protected:
    // GoogleTest builds a new fixture for each test, and its members exist before SetUp runs. The
    // provider is therefore registered in this test's own system root, and one test's cache is not
    // seen by the next.
    void SetUp() override {
        ScriptedTest::SetUp();
        qvt::test::RegisterSigningProvider(QVT_CAPI_LIBRARY, VQSIGN_SERVER);
    }

    std::string File(const std::string& name, const Bytes& bytes) {
        WriteFile(files_.Path() / name, bytes);
        return (files_.Path() / name).string();
    }
    // For PEM, base64 and deliberately broken contents. The returned path is what a test puts on
    // the command line, so the extension in `name` counts as well as the bytes.
    std::string File(const std::string& name, const std::string& text) {
        return File(name, qvt::test::B(text));
    }

    // The issuer key's folder as openssl names the key identifier: upper-case hex, no colons.
    std::string KeyFolder(const fs::path& certificatePem) {
        const std::string text = qvt::test::Openssl({"x509", "-in", certificatePem.string(),
                                                     "-noout", "-ext", "subjectKeyIdentifier"})
                                     .output;
        std::string hex;
        // The first line of openssl's output is the extension's heading, whose letters and digits
        // would be taken for hex, so reading starts after its newline. A second line of "
        // 1a:2B:03" gives "1A2B03".
        for (const char c : text.substr(text.find('\n') + 1)) {
            if (std::isxdigit(static_cast<unsigned char>(c))) {
                hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
        }
        return hex;
    }
    // The path of an issuer's complete CRL; a delta CRL lies beside it as delta.crl. The path is
    // only composed, so a test may ask for it before anything is installed or to show that nothing
    // was.
    fs::path Installed(const std::string& keyFolder) {
        return fs::path(qvt::crlcache::CacheFolder()) / keyFolder / "latest.crl";
    }

    // A CRL of the authority whose thisUpdate is the given time ("20250101000000Z").
    Bytes CrlIssuedAt(const std::string& time) {
        // The time is part of the name, so the CRLs of two times lie in two files and neither
        // overwrites the other.
        const fs::path out = pki_.Folder() / ("crl_" + time + ".pem");
        // Runs in the PKI's folder because ca.cnf is named without a path.
        const qvt::test::ToolResult made = qvt::test::Openssl(
            {"ca", "-gencrl", "-config", "ca.cnf", "-crl_lastupdate", time, "-out", out.string()},
            qvt::test::ToolOptions().In(pki_.Folder()));
        EXPECT_EQ(made.exitCode, 0) << made.errors;
        const fs::path der = out.string() + ".der";
        // The PEM form is converted because the tests compare latest.crl byte for byte with what
        // this returns, and the cache holds DER.
        qvt::test::Openssl({"crl", "-in", out.string(), "-outform", "DER", "-out", der.string()});
        return ReadFile(der);
    }

    // Members are built in this order and destroyed in reverse, so the system root is there before
    // the PKI and the files and goes after them.
    qvt::test::ComSystemRoot root_;
    qvt::test::TestPki pki_;
    qvt::test::TempDir files_{"crlinst_files"};
};

// ---- The command line ---------------------------------------------------------------------

struct ArgumentCase {
    const char* name;
    std::vector<std::string> arguments;
    // What ParseCrlinstArgs returns: 1 when the names were taken, -1 when the line is refused with
    // a box, and 0 for the rows that are empty or begin with "-d", which carry no names for the
    // ordinary installation.
    int result;
    // This and the other two names are compared only when result is 1. In the other rows they are
    // empty as filler and say nothing about what the parser leaves in its outputs.
    std::string crl;
    std::string certificate;
    std::string message;      // shown before "Unknown error." would be, empty for none
    // The default lets rows without a second "-cer" leave it out, and the test then expects the
    // parser's issuer to be empty.
    std::string issuer = {};  // the name after a second "-cer"
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ArgumentCase. Failures then show the row's name instead of a dump of its bytes.
void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.name; }

// One row for each rule of the command line. "Quoted" shows that quotes and surrounding white
// space are dropped, so " b.pem" with a tab behind it gives "b.pem". "NameOfSeveralArguments"
// shows that words up to the next option are joined with one space, so "my" and "list.b64" give
// "my list.b64". None of the files exists: the parser judges names and extensions, not contents.
std::vector<ArgumentCase> ArgumentCases() {
    return {
        {"Empty", {}, 0, "", "", ""},
        {"CrlFirst", {"-crl", "a.crl", "-cer", "b.cer"}, 1, "a.crl", "b.cer", ""},
        {"CertificateFirst", {"-cer", "b.cer", "-crl", "a.crl"}, 1, "a.crl", "b.cer", ""},
        {"AnyCase", {"-crl", "A.CRL", "-cer", "B.Crt"}, 1, "A.CRL", "B.Crt", ""},
        {"Quoted", {"-crl", "\"my list.crl\"", "-cer", " b.pem\t"}, 1, "my list.crl", "b.pem", ""},
        {"NameOfSeveralArguments",
         {"-crl", "my", "list.b64", "-cer", "b.cer"},
         1,
         "my list.b64",
         "b.cer",
         ""},
        {"HandOverAlone", {"-d"}, 0, "", "", ""},
        {"HandOverWithoutCertificate", {"-d", "-crl", "a.crl"}, 0, "", "", ""},
        {"CertificateMissing", {"-crl", "a.crl"}, -1, "", "", kUsage},
        {"NotBeginningWithAnOption",
         {"a.crl", "-crl", "a.crl", "-cer", "b.cer"},
         -1,
         "",
         "",
         kUsage},
        {"CrlTwice",
         {"-crl", "a.crl", "-crl", "b.crl", "-cer", "c.cer"},
         -1,
         "",
         "",
         "Error installing CRL.\n-crl flag specified more than once"},
        {"IssuersIssuerAfterASecondCertificateOption",
         {"-cer", "a.cer", "-crl", "b.crl", "-cer", "c.pem"},
         1,
         "b.crl",
         "a.cer",
         "",
         "c.pem"},
        {"CertificateThrice",
         {"-cer", "a.cer", "-crl", "b.crl", "-cer", "c.cer", "-cer", "d.cer"},
         -1,
         "",
         "",
         "Error installing CRL.\n-cer flag specified more than twice."},
        {"IssuersIssuerExtensionInvalid",
         {"-crl", "a.crl", "-cer", "b.cer", "-cer", "c.txt"},
         -1,
         "",
         "",
         "Error installing CRL.\nCertificate file extension is invalid."},
        {"NoCrlName",
         {"-crl", "-cer", "b.cer"},
         -1,
         "",
         "",
         "Error installing CRL.\nNo CRL file specified"},
        {"CrlWithoutExtension",
         {"-crl", "list", "-cer", "b.cer"},
         -1,
         "",
         "",
         "Error installing CRL : Invalid CRL file."},
        {"CrlExtensionInvalid",
         {"-crl", "a.txt", "-cer", "b.cer"},
         -1,
         "",
         "",
         "Error installing CRL.\nFile extension is invalid."},
        {"NoCertificateName",
         {"-crl", "a.crl", "-cer"},
         -1,
         "",
         "",
         "Error installing CRL.\nNo certificate file specified"},
        {"CertificateWithoutExtension",
         {"-crl", "a.crl", "-cer", "issuer"},
         -1,
         "",
         "",
         "Error installing CRL : Invalid certificate file."},
        {"DerNames", {"-crl", "a.der", "-cer", "b.der"}, 1, "a.der", "b.der", ""},
        {"CertificateExtensionInvalid",
         {"-crl", "a.crl", "-cer", "b.txt"},
         -1,
         "",
         "",
         "Error installing CRL.\nCertificate file extension is invalid."},
    };
}

// Built on ScriptedTest directly, not on CrlinstTest: parsing opens no file and needs neither a
// PKI nor a system root, only the scripted boxes.
class ArgumentTest : public qvt::ui::testing::ScriptedTest,
                     public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentTest, ParsesAsTheTableSays) {
    const ArgumentCase& c = GetParam();
    // The parser shows its box itself, before it returns, so the expectation has to stand before
    // the call. Rows without a message script no box.
    if (!c.message.empty()) script().ExpectMessageBox(c.message, IDOK);
    std::string crl;
    std::string certificate;
    std::string issuer;
    EXPECT_EQ(ParseCrlinstArgs(c.arguments, crl, certificate, &issuer), c.result);
    if (c.result == 1) {
        EXPECT_EQ(crl, c.crl);
        EXPECT_EQ(certificate, c.certificate);
        EXPECT_EQ(issuer, c.issuer);
    }
}

// The row's name becomes the end of the test's name, as in
// "CommandLines/ArgumentTest.ParsesAsTheTableSays/Quoted". GoogleTest wants such names unique and
// free of spaces and dashes, which binds new rows too.
INSTANTIATE_TEST_SUITE_P(CommandLines, ArgumentTest, ::testing::ValuesIn(ArgumentCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Installing ---------------------------------------------------------------------------

TEST_F(CrlinstTest, InstallsInTheFolderOfTheIssuersKey) {
    const Bytes crl = pki_.Crl(qvt::test::PkiSigner::Issuer);
    const std::string crlFile = File("list.crl", crl);
    const std::string certFile = File("issuer.cer", pki_.Authority().der);
    // No box is scripted: an installation from the command line that succeeds says nothing. The
    // success box belongs to the run with file dialogs, in DialogsAskForBothFiles.
    EXPECT_EQ(CrlinstMain({"-crl", crlFile, "-cer", certFile}), qvt::crlinst::kInstalled);
    const std::string folder = KeyFolder(pki_.Authority().pem);
    // A key identifier of 20 bytes gives 40 hex digits. Checked first, because an empty name from
    // a failed openssl call would make the paths below point at the cache folder itself.
    ASSERT_EQ(folder.size(), 40u);
    EXPECT_EQ(ReadFile(Installed(folder)), crl);
    EXPECT_EQ(fs::path(qvt::crlcache::CacheFolder()).filename(), "crlCache");
    // The cache and the issuer's folder are the user's own, as the system root is.
    for (const fs::path& made : {fs::path(qvt::crlcache::CacheFolder()),
                                 fs::path(qvt::crlcache::CacheFolder()) / folder}) {
        // Compares the whole mode with 0700, so a single bit for group or others fails, as does a
        // missing one for the owner.
        EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
    }
}

TEST_F(CrlinstTest, ReadsBase64AndPemFiles) {
    const Bytes crl = pki_.Crl(qvt::test::PkiSigner::Issuer);
    const std::string crlFile = File("list.b64", Base64(crl));
    const std::string certFile =
        File("issuer.pem", "-----BEGIN CERTIFICATE-----\n" + Base64(pki_.Authority().der) +
                               "-----END CERTIFICATE-----\n");
    // The options stand in the other order here than in the test above. Both inputs are text, and
    // the cache must still receive the DER bytes.
    EXPECT_EQ(CrlinstMain({"-cer", certFile, "-crl", crlFile}), qvt::crlinst::kInstalled);
    EXPECT_EQ(ReadFile(Installed(KeyFolder(pki_.Authority().pem))), crl);
}

// A CRL and its issuer's certificate are read by their content, whatever their name's
// extension: DER, PEM as openssl writes them ("X509 CRL", "CERTIFICATE"), or base64 of the
// DER, each under every extension crlinst takes. The README's `crlinst -crl ca.crl -cer
// ca.pem`, with the PEM CRL of `openssl ca -gencrl`, is one of them.
TEST_F(CrlinstTest, ReadsEveryFormUnderEveryExtension) {
    const Bytes crl = pki_.Crl(qvt::test::PkiSigner::Issuer);
    const std::string crlDer = File("made.crl.der", crl);
    // Returns openssl's output and reports a failed call where it happens, so that an empty text
    // is not handed on as a form to be tested.
    const auto text = [](const qvt::test::ToolResult& made) {
        EXPECT_EQ(made.exitCode, 0) << made.errors;
        return made.output;
    };
    const std::string crlPem =
        text(qvt::test::Openssl({"crl", "-inform", "DER", "-in", crlDer, "-outform", "PEM"}));
    const std::string certificatePem = text(qvt::test::Openssl(
        {"x509", "-inform", "DER", "-in", File("made.cer.der", pki_.Authority().der)}));
    // Makes sure that the forms below are what their names say. With other labels the loops would
    // still run, but on something other than PEM as openssl writes it.
    ASSERT_TRUE(crlPem.starts_with("-----BEGIN X509 CRL-----"));
    ASSERT_TRUE(certificatePem.starts_with("-----BEGIN CERTIFICATE-----"));
    // The fixed partners: while the CRL's form and extension vary, the certificate stays plain DER
    // as .cer, and the other way round, so a failure points to one file.
    const std::string crlFile = File("list.crl", crl);
    const std::string certFile = File("issuer.cer", pki_.Authority().der);
    const fs::path installed = Installed(KeyFolder(pki_.Authority().pem));
    struct Form {
        const char* name;
        std::string bytes;
    };
    // Built from iterators, as DER holds zero bytes at which a string made from a character
    // pointer would end.
    const Form crlForms[] = {
        {"DER", std::string(crl.begin(), crl.end())}, {"PEM", crlPem}, {"base64", Base64(crl)}};
    const Form certificateForms[] = {
        {"DER", std::string(pki_.Authority().der.begin(), pki_.Authority().der.end())},
        {"PEM", certificatePem},
        {"base64", Base64(pki_.Authority().der)}};
    for (const Form& form : crlForms) {
        for (const char* extension : {"crl", "pem", "der", "b64"}) {
            SCOPED_TRACE(std::string("CRL ") + form.name + " as ." + extension);
            // Each round starts without a cache. Otherwise the file left by the round before,
            // which holds the same CRL, would satisfy the check below even if this round wrote
            // nothing.
            fs::remove_all(qvt::crlcache::CacheFolder());
            const std::string file =
                File(std::string("list-") + form.name + "." + extension, form.bytes);
            EXPECT_EQ(CrlinstMain({"-crl", file, "-cer", certFile}), qvt::crlinst::kInstalled);
            EXPECT_EQ(ReadFile(installed), crl);
        }
    }
    for (const Form& form : certificateForms) {
        // Certificates may also be named .cer or .crt, so this loop makes 3 x 5 = 15
        // installations, after the 3 x 4 = 12 of the CRL loop.
        for (const char* extension : {"cer", "crt", "pem", "der", "b64"}) {
            SCOPED_TRACE(std::string("certificate ") + form.name + " as ." + extension);
            fs::remove_all(qvt::crlcache::CacheFolder());
            const std::string file =
                File(std::string("issuer-") + form.name + "." + extension, form.bytes);
            EXPECT_EQ(CrlinstMain({"-crl", crlFile, "-cer", file}), qvt::crlinst::kInstalled);
            EXPECT_EQ(ReadFile(installed), crl);
        }
    }
}

// A privacy-enhanced CRL message that names `originator` as its originator's certificate.
std::string CrlMessage(const Bytes& crl, const Bytes& originator) {
    // Base64 ends with a newline, so each label begins a line of its own. FindPemCrlSections cuts
    // such a message at "Originator-Certificate:" and at the end line, which gives the CRL and the
    // originator's certificate as two sections.
    return "-----BEGIN PRIVACY-ENHANCED MESSAGE-----\nProc-Type: 4,CRL\nCRL:\n" + Base64(crl) +
           "Originator-Certificate:\n" + Base64(originator) +
           "-----END PRIVACY-ENHANCED MESSAGE-----\n";
}

TEST_F(CrlinstTest, CertificateInTheCrlMessageNeverReplacesTheNamedOne) {
    const Bytes crl = pki_.Crl(qvt::test::PkiSigner::Issuer);
    const std::string named = File("issuer.cer", pki_.Authority().der);
    // Installed for the named issuer, although the message carries another certificate.
    const std::string message = File("list.pem", CrlMessage(crl, pki_.StrangerAuthority().der));
    EXPECT_EQ(CrlinstMain({"-crl", message, "-cer", named}), qvt::crlinst::kInstalled);
    EXPECT_EQ(ReadFile(Installed(KeyFolder(pki_.Authority().pem))), crl);

    // Named as issuer, the stranger's key does not verify the CRL, whatever the message says.
    const std::string stranger = File("stranger.cer", pki_.StrangerAuthority().der);
    const std::string carrying = File("carrying.pem", CrlMessage(crl, pki_.Authority().der));
    // The box speaks of the signature and not of the name, so the stranger's certificate passes
    // the comparison of names and is stopped by its key alone. Were the certificate carried in the
    // message used instead, this run would succeed.
    script().ExpectMessageBox(kSignatureFails, IDOK);
    EXPECT_EQ(CrlinstMain({"-crl", carrying, "-cer", stranger}), qvt::crlinst::kCheckFailed);
    EXPECT_FALSE(fs::exists(Installed(KeyFolder(pki_.StrangerAuthority().pem))));
}

TEST_F(CrlinstTest, CrlOfAnotherIssuerIsRefused) {
    // A certificate issued by the same authority but with a subject of its own, so the CRL's
    // issuer name does not match it.
    const qvt::test::Certificate leaf = pki_.Issue("Leaf", "5001");
    const std::string crlFile = File("list.crl", pki_.Crl(qvt::test::PkiSigner::Issuer));
    const std::string certFile = File("leaf.cer", leaf.der);
    script().ExpectMessageBox(kIssuerDiffers, IDOK);
    EXPECT_EQ(CrlinstMain({"-crl", crlFile, "-cer", certFile}), qvt::crlinst::kCheckFailed);
    // Looks for the cache folder and not just for the CRL: a refused CRL must not even cause the
    // folder to be made.
    EXPECT_FALSE(fs::exists(qvt::crlcache::CacheFolder()));
}

TEST_F(CrlinstTest, CrlSignedWithAnotherKeyIsRefused) {
    // The same issuer name, another key.
    const std::string crlFile = File("list.crl", pki_.Crl(qvt::test::PkiSigner::Stranger));
    const std::string certFile = File("issuer.cer", pki_.Authority().der);
    // As the names agree, the comparison that stopped the leaf in the test above lets this pair
    // through, and only the signature check can refuse it.
    script().ExpectMessageBox(kSignatureFails, IDOK);
    EXPECT_EQ(CrlinstMain({"-crl", crlFile, "-cer", certFile}), qvt::crlinst::kCheckFailed);
    EXPECT_FALSE(fs::exists(Installed(KeyFolder(pki_.Authority().pem))));
}

TEST_F(CrlinstTest, NewerCrlReplacesAndOlderOneIsRefused) {
    const std::string certFile = File("issuer.cer", pki_.Authority().der);
    const fs::path installed = Installed(KeyFolder(pki_.Authority().pem));
    // Two CRLs of one issuer with thisUpdate five months apart. Both go to the same latest.crl, so
    // the second and later installations have to be weighed against what lies there.
    const Bytes january = CrlIssuedAt("20250101000000Z");
    const Bytes june = CrlIssuedAt("20250601000000Z");

    // ASSERT and not EXPECT, since each step builds on the cache the previous one left, and later
    // results would mean nothing after a failure.
    ASSERT_EQ(CrlinstMain({"-crl", File("january.crl", january), "-cer", certFile}), 0);
    EXPECT_EQ(ReadFile(installed), january);
    ASSERT_EQ(CrlinstMain({"-crl", File("june.crl", june), "-cer", certFile}), 0);
    EXPECT_EQ(ReadFile(installed), june);
    // The same CRL again is fine; an older one is not.
    ASSERT_EQ(CrlinstMain({"-crl", File("june.crl", june), "-cer", certFile}), 0);
    script().ExpectMessageBox(kNewerInstalled, IDOK);
    EXPECT_EQ(CrlinstMain({"-crl", File("january.crl", january), "-cer", certFile}),
              qvt::crlinst::kNewerCrlInstalled);
    // The refusal must leave the cached CRL as it was, not just return the status.
    EXPECT_EQ(ReadFile(installed), june);
}

// A delta CRL, issued after the complete CRL of its issuer, is kept beside it and never takes
// its place, whichever is installed first.
TEST_F(CrlinstTest, DeltaCrlIsKeptApartFromTheCompleteOne) {
    // The kit's PKI supplies what pki_ is not used for here: ready CRLs and certificates under
    // fixed names, among them a delta CRL of "intermediate".
    const qvt::vtk::test::KitPki& kit = qvt::vtk::test::KitPki::Get();
    const std::string certFile = File("intermediate.cer", kit.Der("intermediate"));
    // The folder is wanted, not the file, because two files in it are checked.
    const fs::path folder = Installed(KeyFolder(kit.Pem("intermediate"))).parent_path();
    // Both orders lead to the same two files. With the delta first there is no complete CRL to
    // stand beside yet; with the complete one first, the later delta must not be taken for its
    // newer replacement.
    for (const auto& order : {std::vector<std::string>{"intermediate", "delta"},
                              std::vector<std::string>{"delta", "intermediate"}}) {
        SCOPED_TRACE(order.front() + " first");
        fs::remove_all(qvt::crlcache::CacheFolder());
        for (const std::string& crl : order) {
            EXPECT_EQ(CrlinstMain({"-crl", File(crl + ".crl", kit.Crl(crl)), "-cer", certFile}),
                      qvt::crlinst::kInstalled);
        }
        EXPECT_EQ(ReadFile(folder / "latest.crl"), kit.Crl("intermediate"));
        EXPECT_EQ(ReadFile(folder / "delta.crl"), kit.Crl("delta"));
    }
}

// The CA's certificate names it in PrintableStrings, its CRL in UTF8Strings: one name
// (RFC 5280 §7.1), as `openssl verify` finds too. The CRL is installed as it was given.
TEST_F(CrlinstTest, IssuerNamedInAnotherEncodingIsTheSameIssuer) {
    const qvt::vtk::test::KitPki& kit = qvt::vtk::test::KitPki::Get();
    EXPECT_EQ(CrlinstMain({"-crl", File("printable.crl", kit.Crl("printable")), "-cer",
                           File("printable.cer", kit.Der("printable"))}),
              qvt::crlinst::kInstalled);
    EXPECT_EQ(ReadFile(Installed(KeyFolder(kit.Pem("printable")))), kit.Crl("printable"));
    std::string said;
    // Checks the fixture against an independent judge: if openssl did not find this CRL good, the
    // installation above would prove nothing about names in two encodings. `said` collects its
    // words for the failure message.
    EXPECT_EQ(qvt::vtk::test::OpensslCrlVerdict("printableleaf", {"root"}, {"printable"},
                                                {"printable", "root"}, {"-crl_check_all"}, &said),
              qvt::vtk::test::CrlVerdict::Good)
        << said;
}

// The cache lies in the system root, which outlasts a reboot. One left in the private
// temporary folder, where it lay before, moves there at the first use, whether that folder
// lies on the same file system or on another: the installed CRLs and the extra certificates
// go, an entry the cache holds already stays as it is, and the temporary folder keeps nothing.
TEST_F(CrlinstTest, CacheLeftInTheTemporaryFolderMovesAtFirstUse) {
    const qvt::vtk::test::KitPki& kit = qvt::vtk::test::KitPki::Get();
    const std::string intermediate = KeyFolder(kit.Pem("intermediate"));
    const std::string root = KeyFolder(kit.Pem("root"));
    // The CRL whose installation sets off the move belongs to a third issuer. What is found
    // afterwards under "intermediate" and "root" therefore comes from the move and not from this
    // installation.
    const std::string certFile = File("nocrlsign.cer", kit.Der("nocrlsign"));
    const std::string crlFile = File("nocrlsign.crl", kit.Crl("nocrlsign"));
    for (const bool otherFileSystem : {false, true}) {
        SCOPED_TRACE(otherFileSystem ? "another file system" : "the same file system");
        // A temporary folder in memory (tmpfs), the system root on disk.
        std::optional<qvt::test::ScopedEnv> memory;
        std::optional<qvt::test::TempDir> inMemory;
        std::optional<qvt::test::ScopedEnv> temporary;
        if (otherFileSystem) {
            // Where there is no /dev/shm the second round is left out, and the test passes on the
            // first one alone.
            if (!fs::is_directory("/dev/shm")) continue;
            // The order counts: TMPDIR has to name /dev/shm when the folder is made, so that the
            // folder lies in memory, and only then is it pointed at the folder itself. At the end
            // of the round the three go in reverse, so the folder is removed between the two
            // restorations.
            memory.emplace("TMPDIR", "/dev/shm");
            inMemory.emplace("crlinst_memory");
            temporary.emplace("TMPDIR", inMemory->Path().string());
        }
        const fs::path cache = qvt::crlcache::CacheFolder();
        EXPECT_EQ(cache, fs::path(qvt::win::SystemRoot()) / "crlCache");
        // Clears what the previous round moved here, then puts in the one entry that must survive
        // the move.
        fs::remove_all(cache);
        fs::create_directories(cache / root);
        WriteFile(cache / root / "latest.crl", kit.Crl("root"));
        // The two earlier folders differ only in one letter's case: "crlCache" holds the CRLs by
        // key folder, "crlcache" the extra certificates. They are two folders only on a file
        // system that distinguishes case.
        const fs::path earlier = fs::path(qvt::win::TempFolder()) / "crlCache";
        const fs::path extras = fs::path(qvt::win::TempFolder()) / "crlcache";
        for (const fs::path& folder : {earlier / intermediate, earlier / root, extras}) {
            fs::create_directories(folder);
        }
        WriteFile(earlier / intermediate / "latest.crl", kit.Crl("intermediate"));
        WriteFile(earlier / intermediate / "delta.crl", kit.Crl("delta"));
        // Deliberately another CRL than the one already cached for "root". With the same bytes in
        // both places, the check below could not tell a kept entry from an overwritten one.
        WriteFile(earlier / root / "latest.crl", kit.Crl("rootrevokes"));
        WriteFile(extras / "x2a.cer", kit.Der("intermediate"));

        // An ordinary installation, with nothing on its command line about the move: the first use
        // of the cache is enough to bring it about.
        EXPECT_EQ(CrlinstMain({"-crl", crlFile, "-cer", certFile}), qvt::crlinst::kInstalled);
        EXPECT_EQ(ReadFile(Installed(KeyFolder(kit.Pem("nocrlsign")))), kit.Crl("nocrlsign"));
        EXPECT_EQ(ReadFile(Installed(intermediate)), kit.Crl("intermediate"));
        EXPECT_EQ(ReadFile(cache / intermediate / "delta.crl"), kit.Crl("delta"));
        EXPECT_EQ(ReadFile(Installed(root)), kit.Crl("root"));
        // The extra certificates had a folder of their own; they end up directly in the cache
        // folder, beside the key folders.
        EXPECT_EQ(ReadFile(cache / "x2a.cer"), kit.Der("intermediate"));
        // The earlier folder goes although its entry for "root" was not taken over, so that older
        // CRL is dropped and not left behind.
        EXPECT_FALSE(fs::exists(earlier));
        EXPECT_FALSE(fs::exists(extras));
    }
}

// A CA whose DSA key is written without its parameters (RFC 3279 §2.3.2; PKITS 4.1.5's "DSA
// Parameters Inherited CA") signs its CRL with the parameters of its issuer's key. crlinst
// takes them as path validation does: from the certificate's issuer, given with a second
// "-cer" (in any form) or found in the user's stores. Without it, or with a certificate that
// did not issue the CA's, the signature cannot be checked and nothing is installed.
TEST_F(CrlinstTest, DsaKeyTakesItsParametersFromItsIssuer) {
    ASSERT_EQ(qvt::test::RegisterServer(VQWBUTIL_SERVER), S_OK);
    const qvt::vtk::test::KitPki& kit = qvt::vtk::test::KitPki::Get();
    const std::string crlFile = File("dsainherit.crl", kit.Crl("dsainherit"));
    const std::string certFile = File("dsainherit.cer", kit.Der("dsainherit"));
    // The issuer is given as PEM while the other certificates are DER, which covers the second
    // "-cer" in another form.
    const std::string issuerFile = File("dsaca.pem", qvt::test::ReadText(kit.Pem("dsaca")));
    const std::string rootFile = File("root.cer", kit.Der("root"));
    const fs::path installed = Installed(KeyFolder(kit.Pem("dsainherit")));
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool issuerInTheStores;
        int status;
    };
    // "IssuerInTheStores" has to stay last. The loop adds the certificate to the store and does
    // not take it out again, so an "Alone" placed after it would find its issuer and install.
    const Case cases[] = {
        {"Alone", {"-crl", crlFile, "-cer", certFile}, false, qvt::crlinst::kCheckFailed},
        {"NotItsIssuer",
         {"-crl", crlFile, "-cer", certFile, "-cer", rootFile},
         false,
         qvt::crlinst::kCheckFailed},
        {"IssuerGiven",
         {"-cer", certFile, "-crl", crlFile, "-cer", issuerFile},
         false,
         qvt::crlinst::kInstalled},
        {"IssuerInTheStores", {"-crl", crlFile, "-cer", certFile}, true, qvt::crlinst::kInstalled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the CRL of a case that succeeded would still be there when the next one
        // checks that nothing was installed.
        fs::remove_all(qvt::crlcache::CacheFolder());
        if (c.issuerInTheStores) {
            const Bytes der = kit.Der("dsaca");
            const qvt::capi::StoreHandle store(CertOpenSystemStore(0, "CA"));
            ASSERT_TRUE(store);
            // Replacing an entry that is already there lets the call succeed whether or not the
            // store holds the certificate.
            ASSERT_TRUE(CertAddEncodedCertificateToStore(store.Get(), X509_ASN_ENCODING, der.data(),
                                                         static_cast<DWORD>(der.size()),
                                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
        }
        // Both failures show the same box as a wrong signature: a key without usable parameters
        // counts as one that does not verify.
        if (c.status != qvt::crlinst::kInstalled) script().ExpectMessageBox(kSignatureFails, IDOK);
        EXPECT_EQ(CrlinstMain(c.arguments), c.status);
        // Checks both directions: the file is there after a success and missing after a failure.
        EXPECT_EQ(fs::exists(installed), c.status == qvt::crlinst::kInstalled);
        if (fs::exists(installed)) {
            EXPECT_EQ(ReadFile(installed), kit.Crl("dsainherit"));
        }
    }
}

TEST_F(CrlinstTest, MissingAndUnreadableFiles) {
    const std::string crlFile = File("list.crl", pki_.Crl(qvt::test::PkiSigner::Issuer));
    const std::string certFile = File("issuer.cer", pki_.Authority().der);
    // Has no extension, as the two runs below add their own. A name without one would be refused
    // for that before the file was looked for.
    const std::string missing = (files_.Path() / "missing").string();

    script().ExpectMessageBox("Error installing CRL.\nCRL file not found.", IDOK);
    EXPECT_EQ(CrlinstMain({"-crl", missing + ".crl", "-cer", certFile}),
              qvt::crlinst::kCrlNotFound);
    script().ExpectMessageBox("Error installing CRL.\nCertificate file not found.", IDOK);
    EXPECT_EQ(CrlinstMain({"-crl", crlFile, "-cer", missing + ".cer"}),
              qvt::crlinst::kCertificateNotFound);
    // This and the next run show the same box but end differently: text that is not base64 cannot
    // be read and gives kFailed, while bytes that are read but are no CRL give kCheckFailed.
    script().ExpectMessageBox("Error installing CRL : Invalid CRL file.", IDOK);
    EXPECT_EQ(CrlinstMain({"-crl", File("bad.b64", "not base64 !"), "-cer", certFile}),
              qvt::crlinst::kFailed);
    script().ExpectMessageBox("Error installing CRL : Invalid CRL file.", IDOK);
    EXPECT_EQ(CrlinstMain({"-crl", File("garbage.crl", "garbage"), "-cer", certFile}),
              qvt::crlinst::kCheckFailed);
    script().ExpectMessageBox("Error installing CRL : Invalid certificate file.", IDOK);
    EXPECT_EQ(CrlinstMain({"-crl", crlFile, "-cer", File("plain.pem", "no armour")}),
              qvt::crlinst::kFailed);
    // Two boxes in this order: the parser's own, then the general one when CrlinstMain gives up.
    script().ExpectMessageBox(kUsage, IDOK);
    script().ExpectMessageBox(kUnknownError, IDOK);
    EXPECT_EQ(CrlinstMain({"-crl", crlFile}), qvt::crlinst::kFailed);

    // A folder named where a file is expected, with or without an extension, is said to be one
    // and has the status of a file that cannot be read.
    const fs::path folder = files_.Path() / "folder";
    const fs::path dotted = files_.Path() / "folder.crl";
    const fs::path dottedCert = files_.Path() / "folder.pem";
    // The first folder has no extension, which as a mere name would bring "Invalid CRL file." or
    // "Invalid certificate file.". That it is said to be a folder shows that the look at the disk
    // takes precedence over the extension.
    for (const fs::path& made : {folder, dotted, dottedCert}) fs::create_directories(made);
    const struct {
        std::vector<std::string> arguments;
        // A reference to one of the three paths above, which therefore have to outlive the table.
        const fs::path& folder;
        int status;
    } kFolders[] = {
        {{"-crl", folder.string(), "-cer", certFile}, folder, qvt::crlinst::kCrlUnreadable},
        {{"-crl", dotted.string(), "-cer", certFile}, dotted, qvt::crlinst::kCrlUnreadable},
        {{"-crl", crlFile, "-cer", folder.string()}, folder, qvt::crlinst::kCertificateUnreadable},
        {{"-crl", crlFile, "-cer", dottedCert.string()},
         dottedCert,
         qvt::crlinst::kCertificateUnreadable},
    };
    for (const auto& c : kFolders) {
        // Each row has four arguments with the names at 1 and 3, whichever of the two is the
        // folder.
        SCOPED_TRACE(c.arguments[1] + " " + c.arguments[3]);
        script().ExpectMessageBox(
            "Error installing CRL.\n" + c.folder.string() + " is a folder, not a file.", IDOK);
        EXPECT_EQ(CrlinstMain(c.arguments), c.status);
    }
}

TEST_F(CrlinstTest, HandOverIsChosenByAWholeArgumentOnly) {
    const Bytes crl = pki_.Crl(qvt::test::PkiSigner::Issuer);
    // A file name holding "-d" installs as usual.
    const std::string crlFile = File("list-d.crl", crl);
    const std::string certFile = File("issuer-d.cer", pki_.Authority().der);
    EXPECT_EQ(CrlinstMain({"-crl", crlFile, "-cer", certFile}), qvt::crlinst::kInstalled);
    const fs::path installed = Installed(KeyFolder(pki_.Authority().pem));
    EXPECT_TRUE(fs::exists(installed));
    // Removed so that the last check of this test speaks of the hand-over and not of the
    // installation just made.
    fs::remove(installed);

    // "-d" hands the files over without a check; the component is not installed here.
    script().ExpectMessageBox("Can not initialize ostrel control", IDOK);
    EXPECT_EQ(CrlinstMain({"-d", "-crl", crlFile, "-cer", certFile}), qvt::crlinst::kFailed);
    EXPECT_FALSE(fs::exists(installed));
}

TEST_F(CrlinstTest, HandOverGivesBothNamesToTheComponentUnchecked) {
    // Registers a component in this test's own system root, where the test above had none. An
    // empty value name means the key's default value, which is where COM looks for the library of
    // an in-process server.
    qvt::win::RegKey server;
    ASSERT_EQ(server.Create(HKEY_LOCAL_MACHINE,
                            "Software\\Classes\\CLSID\\{060C3979-20D5-4B25-AFA3-12CCD07F5D83}"
                            "\\InprocServer32",
                            KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    ASSERT_EQ(server.WriteString("", HANDOVER_COMPONENT), ERROR_SUCCESS);
    ASSERT_EQ(server.WriteString("ThreadingModel", "Apartment"), ERROR_SUCCESS);
    const fs::path record = files_.Path() / "handed.txt";
    // Tells the registered component where to write the names it receives; the file is the test's
    // only view of what was handed over.
    const qvt::test::ScopedEnv recording("CRLINST_HANDOVER_RECORD", record.string());

    // The name ends in .crl but the content is no CRL. An ordinary installation would refuse it,
    // so the success below shows that the hand-over does not look inside.
    const std::string crlFile = File("not a list.crl", "not a CRL");
    const std::string certFile = File("issuer.cer", pki_.Authority().der);
    EXPECT_EQ(CrlinstMain({"-d", "-crl", crlFile, "-cer", certFile}), qvt::crlinst::kInstalled);
    // The certificate's name comes first and the CRL's second, the reverse of the command line
    // above.
    EXPECT_EQ(qvt::test::ReadText(record), certFile + "\n" + crlFile + "\n");
    EXPECT_FALSE(fs::exists(qvt::crlcache::CacheFolder()));
}

TEST_F(CrlinstTest, DialogsAskForBothFiles) {
    const Bytes crl = pki_.Crl(qvt::test::PkiSigner::Issuer);
    const std::string crlFile = File("list.crl", crl);
    const std::string certFile = File("issuer.crt", pki_.Authority().der);
    // The answers are used up in order. The first file has a wrong extension, so a box says so and
    // the CRL is asked for again; then come the right CRL, the certificate and the box for
    // success.
    script().AnswerFileDialog(File("notes.txt", "x"));
    script().ExpectMessageBox(
        "Error installing CRL\nNot a valid CRL file.\nPlease choose a file with proper extension",
        IDOK);
    script().AnswerFileDialog(crlFile);
    script().AnswerFileDialog(certFile);
    script().ExpectMessageBox(kInstalled, IDOK);
    EXPECT_EQ(CrlinstMain({}), qvt::crlinst::kInstalled);
    EXPECT_EQ(ReadFile(Installed(KeyFolder(pki_.Authority().pem))), crl);

    const auto& dialogs = qvt::ui::ShownFileDialogs();
    // ASSERT, because the lines below index into the list. There are three because the CRL was
    // asked for twice: 0 and 1 are its dialogs, and 2 is the certificate's.
    ASSERT_EQ(dialogs.size(), 3u);
    EXPECT_EQ(dialogs[0].title, "Select CRL File");
    EXPECT_EQ(dialogs[2].title, "Select Issuer Certificate");
    EXPECT_EQ(dialogs[2].defaultExtension, "cer");
}

TEST_F(CrlinstTest, CancelledDialogs) {
    // Cancelling the first dialog ends the run, so no answer for a certificate dialog is scripted.
    // Cancelling the second has a status of its own, which tells a script how far the user got.
    script().CancelFileDialog();
    EXPECT_EQ(CrlinstMain({}), qvt::crlinst::kFailed);
    script().AnswerFileDialog(File("list.crl", pki_.Crl(qvt::test::PkiSigner::Issuer)));
    script().CancelFileDialog();
    EXPECT_EQ(CrlinstMain({}), qvt::crlinst::kCertificateDialogCancelled);
    EXPECT_FALSE(fs::exists(qvt::crlcache::CacheFolder()));
}

// The program's exit statuses are small positive numbers, as a Linux shell sees them.
TEST_F(CrlinstTest, ProgramExitStatuses) {
    const std::string crlFile = File("list.crl", pki_.Crl(qvt::test::PkiSigner::Issuer));
    const std::string certFile = File("issuer.cer", pki_.Authority().der);
    const std::string missing = (files_.Path() / "missing.crl").string();
    struct Run {
        std::vector<std::string> arguments;
        int status;
    };
    // The program shows its messages through the scripted dialog layer, with nobody to answer.
    const qvt::test::ScopedEnv backend("QVT_UI_BACKEND", "scripted");
    // One run for each kind of end: installed, a CRL file that is missing, and a command line
    // without a certificate.
    const std::vector<Run> runs = {
        {{"-crl", crlFile, "-cer", certFile}, 0},
        {{"-crl", missing, "-cer", certFile}, 2},
        {{"-crl", crlFile}, 1},
    };
    for (const Run& run : runs) {
        std::vector<std::string> argv = {CRLINST_PROGRAM};
        argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());
        const qvt::test::ToolResult result = qvt::test::RunTool(argv);
        EXPECT_EQ(result.exitCode, run.status) << qvt::test::Describe(argv, result);
    }
    // The program is another process but works in the same system root as the test, so its CRL is
    // found here.
    EXPECT_TRUE(fs::exists(Installed(KeyFolder(pki_.Authority().pem))));

    // The boxes are answered by the rules QVT_UI_ANSWERS names, and said in the transcript; a
    // box no rule answers is named on standard error; a broken answers file is a wrong
    // command line.
    const fs::path rules = files_.Path() / "crlinst.answers";
    // `output` is compared whole, `errors` only searched for. An empty `errors` is found in any
    // text, so those rows say nothing about standard error. In the first row no box appears and
    // its rule stays unused; in the last the program stops at the broken rule before it has looked
    // for the CRL, so nothing is said.
    const struct {
        std::string rules;
        std::vector<std::string> arguments;
        int status;
        const char* output;
        const char* errors;
    } kAnswered[] = {
        {"msgbox \"CRL\" = 1\n", {"-crl", crlFile, "-cer", certFile}, 0, "", ""},
        {"msgbox \"file not found\" = 1\n",
         {"-crl", missing, "-cer", certFile},
         2,
         "Revolist: Error installing CRL.\nCRL file not found.\n",
         ""},
        {"# no rule for the box\n",
         {"-crl", missing, "-cer", certFile},
         2,
         "Revolist: Error installing CRL.\nCRL file not found.\n",
         "no answer for message box \"Revolist\""},
        {"msgbox = 1\n", {"-crl", missing, "-cer", certFile}, 1, "", "QVT_UI_ANSWERS"},
    };
    for (const auto& c : kAnswered) {
        SCOPED_TRACE(c.rules);
        WriteFile(rules, c.rules);
        // Lives for one round, so each run sees the rules just written and the variable is
        // restored before the next.
        const qvt::test::ScopedEnv answers("QVT_UI_ANSWERS", rules.string());
        std::vector<std::string> argv = {CRLINST_PROGRAM};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const qvt::test::ToolResult result = qvt::test::RunTool(argv);
        EXPECT_EQ(result.exitCode, c.status) << qvt::test::Describe(argv, result);
        EXPECT_EQ(result.output, c.output) << qvt::test::Describe(argv, result);
        EXPECT_NE(result.errors.find(c.errors), std::string::npos)
            << qvt::test::Describe(argv, result);
    }
}

// The installed answers (readme.answers, as the README has its readers set QVT_UI_ANSWERS)
// close every box crlinst shows on its command line's files, its failures too: each run ends
// with the status that says what happened, never as a box no rule answered.
TEST_F(CrlinstTest, TheInstalledAnswersCloseEveryBoxOfTheProgram) {
    const qvt::test::Certificate leaf = pki_.Issue("Leaf", "5002");
    const std::string crlFile = File("list.crl", pki_.Crl(qvt::test::PkiSigner::Issuer));
    const std::string certFile = File("issuer.cer", pki_.Authority().der);
    const std::string leafFile = File("leaf.cer", leaf.der);
    // Carries the authority's name but is signed with another key, so it reaches the signature
    // check and brings up that box.
    const std::string stranger = File("stranger.crl", pki_.Crl(qvt::test::PkiSigner::Stranger));
    const std::string junk = File("junk.crl", "not a revocation list\n");
    const std::string missing = (files_.Path() / "missing.crl").string();
    const qvt::test::ScopedEnv backend("QVT_UI_BACKEND", "scripted");
    // The rules under test are the installed ones, so a change to a box's text or title may need a
    // change in that file as well.
    const qvt::test::ScopedEnv answers("QVT_UI_ANSWERS", README_ANSWERS);
    const struct {
        std::vector<std::string> arguments;
        int status;
        // Part of what the transcript must hold. It is empty for the success, where any output
        // would match, so that row is judged by its status and by the check for "no answer".
        const char* said;
    } kRuns[] = {
        {{"-crl", crlFile, "-cer", certFile}, 0, ""},
        {{"-crl", junk, "-cer", certFile}, qvt::crlinst::kCheckFailed, "Invalid CRL file."},
        {{"-crl", crlFile, "-cer", leafFile},
         qvt::crlinst::kCheckFailed,
         "CRL issuer and certificate subject are different."},
        {{"-crl", stranger, "-cer", certFile}, qvt::crlinst::kCheckFailed, "does not verify"},
        {{"-crl", missing, "-cer", certFile}, 2, "CRL file not found."},
    };
    for (const auto& run : kRuns) {
        std::vector<std::string> argv = {CRLINST_PROGRAM};
        argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());
        const qvt::test::ToolResult result = qvt::test::RunTool(argv);
        EXPECT_EQ(result.exitCode, run.status) << qvt::test::Describe(argv, result);
        EXPECT_NE(result.output.find(run.said), std::string::npos)
            << qvt::test::Describe(argv, result);
        // "no answer" begins the line the program writes for a box without a rule, as
        // ProgramExitStatuses shows. The status alone would not reveal it: the run with a missing
        // CRL ends with 2 either way.
        EXPECT_EQ(result.errors.find("no answer"), std::string::npos)
            << qvt::test::Describe(argv, result);
    }
}

// With real windows and a person at the keys, the program ends with its status whether its
// first file dialog is cancelled or the CRL is installed (its Qt application was once left to
// the exit handlers, which crashed after the work was done).
TEST_F(CrlinstTest, WithRealWindowsTheProgramEndsWithItsStatus) {
    if (!qvt::test::CanShowRealWindows())
        GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/setup.sh installs them)";
    // Has to live until the end of the test, as both runs of the program and the key presses need
    // its display.
    const qvt::test::RealWindows windows;
    ASSERT_TRUE(windows.Started());
    const std::string crlFile = File("list.crl", pki_.Crl(qvt::test::PkiSigner::Issuer));
    const std::string certFile = File("issuer.cer", pki_.Authority().der);
    // Runs the program on a second thread, because RunTool returns only once the program has
    // ended, while this thread plays the person at the keys. The join comes before the return, so
    // the result is completely written when it is read.
    const auto run = [](const std::function<void()>& answer) {
        qvt::test::ToolResult program;
        std::thread running([&program] {
            // Started without arguments, so it asks for both files. timeout ends a program that
            // hangs, for instance when a key press misses its window; its status is then 124,
            // which fails the check instead of blocking the join for good.
            program = qvt::test::RunTool({"timeout", "60", CRLINST_PROGRAM});
        });
        answer();
        running.join();
        return program;
    };
    const qvt::test::ToolResult cancelled =
        run([] { EXPECT_EQ(qvt::test::PressInWindow("Select CRL File", "Escape").exitCode, 0); });
    EXPECT_EQ(cancelled.exitCode, 1) << cancelled.errors;
    // A report from one of the sanitizers carries this word, so a memory error while the program
    // shuts down is noticed in builds that have them.
    EXPECT_EQ(cancelled.errors.find("Sanitizer"), std::string::npos) << cancelled.errors;
    EXPECT_FALSE(fs::exists(qvt::crlcache::CacheFolder()));

    const qvt::test::ToolResult installed = run([&] {
        // The steps follow the order in which the program opens its windows. The last one, titled
        // "Revolist", is the success box; until Return closes it the program does not end.
        EXPECT_TRUE(qvt::test::ChooseInFileDialog("Select CRL File", crlFile));
        EXPECT_TRUE(qvt::test::ChooseInFileDialog("Select Issuer Certificate", certFile));
        EXPECT_EQ(qvt::test::PressInWindow("Revolist", "Return").exitCode, 0);
    });
    EXPECT_EQ(installed.exitCode, 0) << installed.errors;
    EXPECT_EQ(installed.errors.find("Sanitizer"), std::string::npos) << installed.errors;
    EXPECT_TRUE(fs::exists(Installed(KeyFolder(pki_.Authority().pem))));
}

}  // namespace
