// The Entrust toolkit stand-in: logins through the scripted login prompt, the profile's
// certificates and their texts, the INI file's answers and directory searches against slapd.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EntProfileDesk/CertNames.h"
#include "Profile.h"
#include "entrust/entapi.h"
#include "testing/Files.h"
#include "testing/LoopbackDirectory.h"
#include "testing/LoopbackTcp.h"
#include "testing/Pkcs12.h"
#include "testing/SystemRoot.h"
#include "testing/Tool.h"
#include "ui/testing/scripted_test.h"

namespace {

using qvt::test::Bytes;

// Fixture for the tests below. The profiles and certificates are made once and shared by the whole
// suite, and the tests only read them; INI files go to the system root that each test object owns.
// A test that expects the login prompt queues its answers on the script first, because the prompt
// runs inside the EntFile constructor.
class EntkitTest : public qvt::ui::testing::ScriptedTest {
protected:
    // Runs the script that fills the folder once for the suite. The folder object exists before
    // the assertion, so TearDownTestSuite can remove it even when the script fails.
    static void SetUpTestSuite() {
        folder_ = new qvt::test::TempDir("entkit");
        const qvt::test::ToolResult made = qvt::test::RunTool(
            {"bash", qvt::test::DataPath("make-profiles.sh").string(), folder_->Path().string()});
        ASSERT_EQ(made.exitCode, 0) << made.errors;
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    // Only joins the path and does not check it, so tests also use it to name files that must not
    // exist, such as "missing.epf".
    static std::string File(const std::string& name) { return (folder_->Path() / name).string(); }
    static Bytes Der(const std::string& name) { return qvt::test::ReadFile(File(name)); }

    // An INI file of the test's system root with the Entrust section's lines.
    std::string Ini(const std::string& lines, const std::string& name = "entrust.ini") {
        // The default name gives the same path on a second call within a test, so a test that
        // needs two INI files at once passes another name for one of them.
        const std::string path = (systemRoot_.Path() / name).string();
        qvt::test::WriteFile(path, "[Entrust Settings]\n" + lines);
        return path;
    }

    // Call this before constructing the EntFile; the constructor does not return until the prompt
    // is answered.
    void AnswerPrompt(const std::string& password) {
        script().On(IDD_ENTKIT_LOGIN).Type(IDC_ENTKIT_LOGIN_PASSWORD, password).Click(IDOK);
    }

    // The getter comes as a member pointer, so one helper serves the signing, encryption and
    // issuer certificates. A failure gives empty bytes, which cannot equal the contents of a real
    // DER file, so callers need no separate check of the result.
    static Bytes CertificateOf(short (EntFile::*get)(EntCertificate&) const, const EntFile& file) {
        EntCertificate certificate;
        BinData der;
        if ((file.*get)(certificate) != ENT_SUCCESS ||
            certificate.GetCertificate(der, 0) != ENT_SUCCESS) {
            return {};
        }
        return Bytes(der.GetBuffer(), der.GetBuffer() + der.GetLength());
    }

    qvt::test::SystemRoot systemRoot_;
    // A plain pointer, so the folder is removed in TearDownTestSuite and not at some point during
    // the program's static destruction.
    static inline qvt::test::TempDir* folder_ = nullptr;
};

// Both profile files go through the same checks, so both must open with the same password and hold
// the same three certificates.
TEST_F(EntkitTest, AProfileLogsInThroughThePromptWithItsThreeCertificates) {
    const std::string ini = Ini("Server=127.0.0.1+389\n");
    for (const char* profile : {"ann.epf", "ann-legacy.epf"}) {
        // The empty password given to the constructor below is what brings up the prompt. Inspect
        // runs before the typing, so it sees the profile path that the constructor filled in.
        script()
            .On(IDD_ENTKIT_LOGIN)
            .Inspect([&](const qvt::ui::WindowSnapshot& prompt) {
                EXPECT_EQ(prompt.Control(IDC_ENTKIT_LOGIN_PROFILE).text, File(profile));
            })
            .Type(IDC_ENTKIT_LOGIN_PASSWORD, "pw")
            .Click(IDOK);
        EntFile file(File(profile).c_str(), "", ini.c_str(), 0);
        EXPECT_EQ(file.GetConstructorError(), ENT_SUCCESS) << profile;
        int loggedIn = 0;
        file.IsLoggedIn(loggedIn);
        EXPECT_EQ(loggedIn, 1) << profile;

        struct Case {
            const char* what;
            short (EntFile::*get)(EntCertificate&) const;
            const char* der;
        };
        // Each getter is paired with the DER file it must match byte for byte, so a mix-up of the
        // three certificates fails even though all of them name the same issuer.
        const Case cases[] = {
            {"verification", &EntFile::GetUserVerificationCertificate, "sign.der"},
            {"encryption", &EntFile::GetUserEncryptionCertificate, "enc.der"},
            {"issuer", &EntFile::GetIssuerVerificationCertificate, "ca.der"},
        };
        for (const Case& c : cases) {
            Bytes der = CertificateOf(c.get, file);
            EXPECT_EQ(der, Der(c.der)) << profile << ": " << c.what;
            // The toolkit's texts are the profile manager's texts of the same DER.
            std::string serial;
            std::string issuer;
            std::string subject;
            ASSERT_EQ(qvt::entprofile::GetSrNoNIssuerName(static_cast<DWORD>(der.size()),
                                                          der.data(), serial, issuer, subject),
                      1);
            // Fetched again as an object, because CertificateOf keeps only the bytes and the text
            // getters need the certificate.
            EntCertificate certificate;
            (file.*c.get)(certificate);
            GString issuerText;
            BinData serialText;
            ASSERT_EQ(certificate.GetIssuer(issuerText), ENT_SUCCESS);
            ASSERT_EQ(certificate.GetLongSerialNumber(serialText), ENT_SUCCESS);
            EXPECT_EQ(std::string(issuerText), issuer) << c.what;
            EXPECT_EQ(std::string(static_cast<const char*>(serialText)), serial) << c.what;
            // The literal pins the form of the name: lower-case attribute types, the most specific
            // part first, a blank after the comma. Comparing the two implementations alone would
            // pass if both were wrong in the same way. It also holds for the issuer's own
            // certificate, which names itself as issuer.
            EXPECT_EQ(std::string(issuerText), "cn=Acme CA, o=Acme") << c.what;
        }
    }
    EntCertificate signing;
    EntFile file(File("ann.epf").c_str(), "pw", ini.c_str(), 0);  // no prompt with a password
    ASSERT_EQ(file.GetUserVerificationCertificate(signing), ENT_SUCCESS);
    BinData serial;
    unsigned long number = 0;
    ASSERT_EQ(signing.GetLongSerialNumber(serial), ENT_SUCCESS);
    // The serial number is 0x80. Its top bit is set, so DER puts a zero byte in front to keep the
    // INTEGER positive. The long form shows both bytes, "0080", while the numeric form below is
    // plain 128.
    EXPECT_EQ(std::string(static_cast<const char*>(serial)), "0080");
    ASSERT_EQ(signing.GetSerialNumber(number), ENT_SUCCESS);
    EXPECT_EQ(number, 0x80u);
}

// A profile that asks for far more key-derivation rounds than any writer uses (checking its
// password would cost minutes) is no profile, whichever count asks: the MAC's or the bags'.
TEST_F(EntkitTest, HugeIterationCountsMakeTheProfileUnreadable) {
    // Nearly ten thousand times the 2048 rounds of the real file.
    constexpr long kHuge = 20'000'000;
    const Bytes file = Der("ann.epf");  // bags and MAC over 2048 rounds
    // Each case raises one count and keeps the other low. For "mac", resealing first gives the MAC
    // 1000 rounds, so replacing 1000 leaves the bags at 2048. For "bags", the 2048s are replaced
    // first and resealing then writes a matching MAC of 1000 rounds; in the other order the MAC
    // would no longer fit the changed contents, and the profile could fail for that reason
    // instead.
    const struct {
        const char* name;
        Bytes profile;
    } cases[] = {
        {"mac", qvt::test::ReplacePfxIntegers(qvt::test::ResealPfx(file, "pw", 1000), 1000, kHuge)},
        {"bags",
         qvt::test::ResealPfx(qvt::test::ReplacePfxIntegers(file, 2048, kHuge), "pw", 1000)},
    };
    const qvt::win::SecretString password(std::string_view("pw"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qvt::entkit::Profile profile;
        EXPECT_EQ(qvt::entkit::ReadProfile(c.profile, password, std::time(nullptr), profile),
                  ENT_PROFILE_UNREADABLE);
    }
    qvt::entkit::Profile profile;
    // The control: the unchanged file opens with the same password, so the failures above come
    // from the counts and not from the password or the file.
    EXPECT_EQ(qvt::entkit::ReadProfile(file, password, std::time(nullptr), profile), ENT_SUCCESS);
}

// Every failure must show in three places: the constructor's error, the login state and the
// certificate getter, which answers ENT_NOT_LOGGED_IN whatever the cause was.
TEST_F(EntkitTest, FailedLoginsLeaveTheObjectLoggedOut) {
    const std::string ini = Ini("Server=127.0.0.1+389\n");
    const std::string noSection = (systemRoot_.Path() / "other.ini").string();
    qvt::test::WriteFile(noSection, "[Other]\nServer=x\n");
    // The paths are std::string because File returns a temporary, and a pointer into it would
    // dangle once the table is built. The passwords are literals, so pointers do for them.
    struct Case {
        const char* what;
        std::string profile;
        const char* password;
        std::string ini;
        std::function<void()> answer;
        short error;
    };
    // A named profile with an empty password prompts; a given password does not, and then `answer`
    // does nothing. The last case names neither profile nor password, which asks to join a running
    // login, and here there is none.
    const Case cases[] = {
        {"wrong password at the prompt", File("ann.epf"), "", ini, [&] { AnswerPrompt("nope"); },
         ENT_BAD_PASSWORD},
        {"wrong password given", File("ann.epf"), "nope", ini, [] {}, ENT_BAD_PASSWORD},
        {"cancelled prompt", File("ann.epf"), "", ini,
         [&] { script().On(IDD_ENTKIT_LOGIN).Click(IDCANCEL); }, ENT_LOGIN_CANCELLED},
        {"missing profile", File("missing.epf"), "pw", ini, [] {}, ENT_PROFILE_UNREADABLE},
        {"not a profile", File("ca.der"), "pw", ini, [] {}, ENT_PROFILE_UNREADABLE},
        {"INI without the Entrust section", File("ann.epf"), "pw", noSection, [] {},
         ENT_INI_UNREADABLE},
        {"silent login without a session", "", "", ini, [] {}, ENT_SILENT_LOGIN_FAILED},
    };
    for (const Case& c : cases) {
        // Queued just before its own constructor, so that each prompt meets only the answer meant
        // for it.
        c.answer();
        EntFile file(c.profile.c_str(), c.password, c.ini.c_str(), 0);
        EXPECT_EQ(file.GetConstructorError(), c.error) << c.what;
        // RemoveWarning must pass real errors through unchanged, or callers that strip warnings
        // would take a failed login for a good one.
        EXPECT_EQ(RemoveWarning(file.GetConstructorError()), c.error) << c.what;
        // Starts at 1, so the check below also fails if IsLoggedIn writes nothing.
        int loggedIn = 1;
        file.IsLoggedIn(loggedIn);
        EXPECT_EQ(loggedIn, 0) << c.what;
        EntCertificate certificate;
        EXPECT_EQ(file.GetUserVerificationCertificate(certificate), ENT_NOT_LOGGED_IN) << c.what;
    }
}

// The path typed into the prompt wins over the one given to the constructor: ann.epf is asked for,
// and bob.epf is what the object then reports and takes its certificates from.
TEST_F(EntkitTest, ThePromptMayLogAnotherProfileIn) {
    const std::string ini = Ini("Server=127.0.0.1+389\n");
    script()
        .On(IDD_ENTKIT_LOGIN)
        .Type(IDC_ENTKIT_LOGIN_PROFILE, File("bob.epf"))
        .Type(IDC_ENTKIT_LOGIN_PASSWORD, "pw")
        .Click(IDOK);
    EntFile file(File("ann.epf").c_str(), "", ini.c_str(), 0);
    EXPECT_EQ(file.GetConstructorError(), ENT_SUCCESS);
    GString profile;
    GString iniFile;
    file.QueryCurrentProfile(profile);
    file.QueryCurrentIniFile(iniFile);
    EXPECT_EQ(std::string(profile), File("bob.epf"));
    EXPECT_EQ(std::string(iniFile), ini);
    EXPECT_EQ(CertificateOf(&EntFile::GetUserVerificationCertificate, file), Der("bob.der"));
    // Without an encryption certificate of its own, the signing certificate serves.
    EXPECT_EQ(CertificateOf(&EntFile::GetUserEncryptionCertificate, file), Der("bob.der"));
}

// A login with neither profile nor password succeeds only while another object is logged in with
// the same INI file, and it takes over that login's profile.
TEST_F(EntkitTest, ASilentLoginJoinsALiveLoginOfTheSameIniFile) {
    const std::string ini = Ini("Server=127.0.0.1+389\n");
    const std::string otherIni = Ini("Server=127.0.0.1+389\n", "other.ini");
    // Held by pointer so the login can be ended in the middle of the test.
    auto first = std::make_unique<EntFile>(File("bob.epf").c_str(), "pw", ini.c_str(), 0);
    ASSERT_EQ(first->GetConstructorError(), ENT_SUCCESS);
    {
        // The inner scope ends this object before `first` is reset. If it lived on, the last check
        // could not show what happens once no login of this INI file is left.
        EntFile silent("", "", ini.c_str(), 0);
        EXPECT_EQ(silent.GetConstructorError(), ENT_SUCCESS);
        GString profile;
        silent.QueryCurrentProfile(profile);
        EXPECT_EQ(std::string(profile), File("bob.epf"));
        // The two INI files have the same contents, so this failure shows that the path decides
        // and not the server named inside.
        EntFile elsewhere("", "", otherIni.c_str(), 0);
        EXPECT_EQ(elsewhere.GetConstructorError(), ENT_SILENT_LOGIN_FAILED);
    }
    first.reset();
    EntFile afterwards("", "", ini.c_str(), 0);
    EXPECT_EQ(afterwards.GetConstructorError(), ENT_SILENT_LOGIN_FAILED);
}

// A warning still means a completed login: the constructor reports it, RemoveWarning turns it into
// ENT_SUCCESS, and the object is logged in.
TEST_F(EntkitTest, WarningsAreSuccessOnceRemoved) {
    const std::string online = Ini("Server=127.0.0.1+389\n");
    // Without a Server line there is no directory to use, which makes the login an offline one.
    const std::string offline = Ini("SearchBase=o=Acme\n", "offline.ini");
    struct Case {
        const char* profile;
        // Refers to `online` or `offline` above, both of which outlive the table.
        const std::string& ini;
        short warning;
    };
    const Case cases[] = {
        {"soon.epf", online, ENT_WARN_CERT_EXPIRES_SOON},
        {"ann.epf", offline, ENT_WARN_OFFLINE_LOGIN},
        {"ann.epf", online, ENT_SUCCESS},
    };
    for (const Case& c : cases) {
        EntFile file(File(c.profile).c_str(), "pw", c.ini.c_str(), 0);
        EXPECT_EQ(file.GetConstructorError(), c.warning) << c.profile;
        EXPECT_EQ(RemoveWarning(file.GetConstructorError()), ENT_SUCCESS) << c.profile;
        int loggedIn = 0;
        file.IsLoggedIn(loggedIn);
        EXPECT_EQ(loggedIn, 1) << c.profile;
    }
    // Warnings that none of the logins above produces, so the codes are passed in directly.
    for (short code : {ENT_WARN_ENC_CERT_EXPIRES_SOON, ENT_WARN_CA_CERT_EXPIRES_SOON,
                       ENT_WARN_RECIPIENTS_REJECTED}) {
        EXPECT_EQ(RemoveWarning(code), ENT_SUCCESS) << code;
    }
    // The counterpart: these are errors and must come back as they are.
    for (short code :
         {ENT_NOT_FOUND, ENT_NO_LOGIN_INFORMATION, ENT_SILENT_LOGIN_FAILED, ENT_BAD_PASSWORD}) {
        EXPECT_EQ(RemoveWarning(code), code) << code;
    }
}

// The fourth constructor argument, 1, opens the object for queries only. It succeeds with an empty
// password and without a prompt, but does not count as a login.
TEST_F(EntkitTest, TheQueryFormAnswersFromTheIniFileWithoutAPassword) {
    const std::string ini =
        Ini("HighestAlgorithm=10\n"
            "AvailableAlgorithms=1 2 6\n"
            "BulkAlgorithms=6 1\n"
            "DSAUser=1\n"
            "TokenProfiles= Token A ;;Token B\n");
    // Only the section header, with no keys. This is still a readable INI file, so it shows the
    // answers given when every key is absent.
    const std::string plain = Ini("", "plain.ini");
    EntFile file(File("ann.epf").c_str(), "", ini.c_str(), 1);  // no prompt expected
    ASSERT_EQ(file.GetConstructorError(), ENT_SUCCESS);
    int loggedIn = 1;
    file.IsLoggedIn(loggedIn);
    EXPECT_EQ(loggedIn, 0);

    GString text;
    // The text comes back as written, with its order kept. A key that is absent, as for the
    // signing algorithms below, is reported as missing information and not as an empty text.
    EXPECT_EQ(file.GetLoginInformation(LOGIN_INFO_BULK_ALGORITHMS, &text), ENT_SUCCESS);
    EXPECT_EQ(std::string(text), "6 1");
    EXPECT_EQ(file.GetLoginInformation(LOGIN_INFO_SIGNING_ALGORITHMS, &text),
              ENT_NO_LOGIN_INFORMATION);
    ENCRYPTION_ALGORITHM highest = ENT_ALG_CAST;
    EXPECT_EQ(file.GetUpperAlgorithmEnum(highest), ENT_SUCCESS);
    EXPECT_EQ(highest, ENT_ALG_IDEA);

    struct Availability {
        ENCRYPTION_ALGORITHM algorithm;
        short result;
        int available;
        const char* name;
    };
    // The INI file lists 1, 2 and 6, so three algorithms are available. CAST and IDEA lie within
    // HighestAlgorithm=10 but are not listed: the call succeeds, names them and answers 0. AES
    // lies above the limit, so the call itself fails.
    const Availability algorithms[] = {
        {ENT_ALG_CAST, ENT_SUCCESS, 0, "CAST"},
        {ENT_ALG_DES, ENT_SUCCESS, 1, "DES"},
        {ENT_ALG_CAST_128, ENT_SUCCESS, 1, "CAST-128"},
        {ENT_ALG_TRIPLE_DES, ENT_SUCCESS, 1, "TRIPLE DES"},
        {ENT_ALG_IDEA, ENT_SUCCESS, 0, "IDEA"},
        {ENT_ALG_AES, ENT_INVALID_ARGUMENT, 0, ""},  // above the highest
    };
    for (const Availability& a : algorithms) {
        // Starts at -1, so the rejected AES query must also write 0 to pass.
        int available = -1;
        GString name;
        EXPECT_EQ(file.GetAlgorithmAvailability(a.algorithm, available, name), a.result)
            << a.algorithm;
        EXPECT_EQ(available, a.available) << a.algorithm;
        EXPECT_EQ(std::string(name), a.name) << a.algorithm;
    }
    // Both start at the opposite of the expected answer. DSAUser=1 comes from the INI file;
    // ECDSAUser is not set there.
    int dsa = 0;
    int ecdsa = 1;
    file.IsDSAUser(dsa);
    file.IsECDSAUser(ecdsa);
    EXPECT_EQ(dsa, 1);
    EXPECT_EQ(ecdsa, 0);  // a query reads no key

    // Without algorithm keys: every number up to AES, and the key's own type on login.
    EntFile login(File("ann.epf").c_str(), "pw", plain.c_str(), 0);
    EXPECT_EQ(login.GetUpperAlgorithmEnum(highest), ENT_SUCCESS);
    EXPECT_EQ(highest, ENT_ALG_AES);
    int available = 0;
    GString name;
    EXPECT_EQ(login.GetAlgorithmAvailability(ENT_ALG_AES, available, name), ENT_SUCCESS);
    EXPECT_EQ(available, 1);
    // `ecdsa` is still 0 from the query above. The 1 comes from the profile's key, read during
    // this login, because plain.ini says nothing about it.
    login.IsECDSAUser(ecdsa);
    EXPECT_EQ(ecdsa, 1);
    EXPECT_EQ(login.GetLoginInformation(LOGIN_INFO_BULK_ALGORITHMS, &text),
              ENT_NO_LOGIN_INFORMATION);

    // "TokenProfiles= Token A ;;Token B" gives two names: blanks around a name go and the empty
    // piece between the semicolons is not counted. Indexes start at 0, so 1 is "Token B" and 2 is
    // past the end. A section without the key counts 0, while a missing file is an error.
    int count = 0;
    EXPECT_EQ(GetNumberOfTokenProfiles(ini.c_str(), count), ENT_SUCCESS);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(GetTokenProfileName(ini.c_str(), 1, name), ENT_SUCCESS);
    EXPECT_EQ(std::string(name), "Token B");
    EXPECT_EQ(GetTokenProfileName(ini.c_str(), 2, name), ENT_INVALID_ARGUMENT);
    EXPECT_EQ(GetNumberOfTokenProfiles(plain.c_str(), count), ENT_SUCCESS);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(GetNumberOfTokenProfiles(File("missing.ini").c_str(), count), ENT_INI_UNREADABLE);
}

TEST_F(EntkitTest, DirectorySearchFindsCertificatesAndAddressBookNames) {
    using qvt::test::DirectoryEntry;
    using qvt::test::TextValue;
    // Sets cn and sn to the same text, which the "(&(cn=Carl)(sn=Carl))" filter below relies on.
    // The certificate is stored as "userCertificate;binary", though the searches ask for
    // "userCertificate".
    auto person = [](std::string dn, std::string cn, const Bytes& certificate) {
        return DirectoryEntry{
            std::move(dn),
            {"inetOrgPerson"},
            {TextValue("cn", cn), TextValue("sn", cn), {"userCertificate;binary", certificate}}};
    };
    qvt::test::DirectoryOptions options;
    // Parents come before their children, since a directory accepts an entry only below an
    // existing one. Carl sits under ou=Sales, so a one-level search from o=Acme must miss him;
    // Dora has no certificate and must never appear in a result.
    options.entries = {
        {"o=Acme", {"organization"}, {TextValue("o", "Acme")}},
        person("cn=Ann Lee,o=Acme", "Ann Lee", Der("enc.der")),
        person("cn=Bob,o=Acme", "Bob", Der("bob.der")),
        {"ou=Sales,o=Acme", {"organizationalUnit"}, {TextValue("ou", "Sales")}},
        person("cn=Carl,ou=Sales,o=Acme", "Carl", Der("carl.der")),
        {"cn=Dora,o=Acme", {"inetOrgPerson"}, {TextValue("cn", "Dora"), TextValue("sn", "D")}},
    };
    qvt::test::LoopbackDirectory directory(options);
    // Written after the directory is up, because its port is known only then.
    const std::string ini =
        Ini("Server=127.0.0.1+" + std::to_string(directory.Port()) + "\nSearchBase=o=Acme\n");
    // Bob logs in, so his is the entry that SEARCH_DIRECTORY_AND_USER adds.
    EntFile file(File("bob.epf").c_str(), "pw", ini.c_str(), 0);
    ASSERT_EQ(file.GetConstructorError(), ENT_SUCCESS);
    GString base;
    EXPECT_EQ(file.GetSearchBase(base), ENT_SUCCESS);
    EXPECT_EQ(std::string(base), "o=Acme");

    struct Case {
        const char* what;
        const char* text;
        const char* attribute;
        SEARCH_LOCATION location;
        SEARCH_DEPTH depth;
        short result;
        std::vector<std::string> names;  // unique names, in any order
    };
    // With "userCertificate" the text is a filter, with or without parentheses, and an empty one
    // matches every entry that has a certificate. With "gn" it is a whole unique name, matched
    // whatever the case and the blanks: "cn=Carl, o=Acme" finds nothing because the ou=Sales part
    // is missing. In the own-entry case the directory finds nobody, yet the user's entry alone
    // makes the result a success.
    const Case cases[] = {
        {"all below the base",
         "cn=*",
         "userCertificate",
         SEARCH_DIRECTORY,
         SEARCH_SUBTREE,
         ENT_SUCCESS,
         {"cn=Ann Lee, o=Acme", "cn=Bob, o=Acme", "cn=Carl, ou=Sales, o=Acme"}},
        {"one level",
         "cn=*",
         "userCertificate",
         SEARCH_DIRECTORY,
         SEARCH_ONE_LEVEL,
         ENT_SUCCESS,
         {"cn=Ann Lee, o=Acme", "cn=Bob, o=Acme"}},
        {"a filter in parentheses",
         "(&(cn=Carl)(sn=Carl))",
         "userCertificate",
         SEARCH_DIRECTORY,
         SEARCH_SUBTREE,
         ENT_SUCCESS,
         {"cn=Carl, ou=Sales, o=Acme"}},
        {"the empty filter",
         "",
         "userCertificate",
         SEARCH_DIRECTORY,
         SEARCH_SUBTREE,
         ENT_SUCCESS,
         {"cn=Ann Lee, o=Acme", "cn=Bob, o=Acme", "cn=Carl, ou=Sales, o=Acme"}},
        {"nothing found",
         "cn=Nobody",
         "userCertificate",
         SEARCH_DIRECTORY,
         SEARCH_SUBTREE,
         ENT_NOT_FOUND,
         {}},
        {"an entry without a certificate",
         "cn=Dora",
         "userCertificate",
         SEARCH_DIRECTORY,
         SEARCH_SUBTREE,
         ENT_NOT_FOUND,
         {}},
        {"the user's own entry",
         "cn=Nobody",
         "userCertificate",
         SEARCH_DIRECTORY_AND_USER,
         SEARCH_SUBTREE,
         ENT_SUCCESS,
         {"cn=Bob, o=Acme"}},
        {"address book by unique name",
         "CN=Carl, OU=Sales, O=Acme",
         "gn",
         SEARCH_DIRECTORY,
         SEARCH_SUBTREE,
         ENT_SUCCESS,
         {"cn=Carl, ou=Sales, o=Acme"}},
        {"address book without the name",
         "cn=Carl, o=Acme",
         "gn",
         SEARCH_DIRECTORY,
         SEARCH_SUBTREE,
         ENT_NOT_FOUND,
         {}},
    };
    for (const Case& c : cases) {
        EntrustNameList names;
        // The empty second argument leaves the base to the INI file's SearchBase, o=Acme.
        EXPECT_EQ(file.DirectorySearch(c.text, "", c.attribute, names, c.location, c.depth),
                  c.result)
            << c.what;
        std::vector<std::string> found;
        for (int i = 0; i < names.GetNumberOfNames(); ++i) {
            GString name;
            EntrustName entry;
            EntCertificate certificate;
            // Asserted and not just expected, since a failed call would leave no usable name to
            // compare.
            ASSERT_EQ(names.GetUniqueName(i, name), ENT_SUCCESS);
            ASSERT_EQ(names.GetEntrustName(i, entry), ENT_SUCCESS);
            EXPECT_EQ(entry.GetEncryptionCertificate(certificate), ENT_SUCCESS) << c.what;
            found.emplace_back(name);
        }
        // A directory promises no order of its results. The expected lists are written in sorted
        // order, so sorting the found names is enough.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.names) << c.what;
    }
    // Another base, given with the search.
    EntrustNameList sales;
    // ou=Sales replaces the INI file's base for this search only. Carl is the one certificate
    // holder below it; if the argument were ignored, the count would be 3.
    EXPECT_EQ(file.DirectorySearch("cn=*", "ou=Sales,o=Acme", "userCertificate", sales,
                                   SEARCH_DIRECTORY, SEARCH_SUBTREE),
              ENT_SUCCESS);
    EXPECT_EQ(sales.GetNumberOfNames(), 1);
    EntrustNameList rejected;
    EXPECT_EQ(file.ValidateRecipients(sales, rejected), ENT_SUCCESS);
    EXPECT_EQ(rejected.GetNumberOfNames(), 0);
}

// Two causes give one result: an INI file without a server, and a server that drops the
// connection. Neither may look like ENT_NOT_FOUND, which would tell the caller that the directory
// had answered.
TEST_F(EntkitTest, AnUnreachableDirectoryFailsTheSearch) {
    const std::string noServer = Ini("SearchBase=o=Acme\n");
    // A server that hangs up on every connection.
    qvt::test::LoopbackTcpServer hangsUp([](int, const std::atomic<bool>&) {});
    // The server object lives to the end of the test, so connections to this port are accepted and
    // then dropped, not refused.
    const uint16_t port = hangsUp.Port();
    const std::string closed =
        Ini("Server=127.0.0.1+" + std::to_string(port) + "\nSearchBase=o=Acme\n", "closed.ini");
    for (const std::string& ini : {noServer, closed}) {
        // The query form is enough here: a directory search needs neither a password nor a login.
        EntFile file(File("ann.epf").c_str(), "", ini.c_str(), 1);
        EntrustNameList names;
        EXPECT_EQ(file.DirectorySearch("cn=*", "", "userCertificate", names, SEARCH_DIRECTORY,
                                       SEARCH_SUBTREE),
                  ENT_DIRECTORY_UNREACHABLE)
            << ini;
    }
}

}  // namespace
