// The operations on the toolkit stand-in: the login loop, the silent-mode login, searches
// against a loopback slapd, search filters and the choosing of Entrust files.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "EntDeskTest.h"
#include "ui/recorder.h"

namespace qvt::entprofile::test {
namespace {

using qvt::test::Bytes;

// Exercises login, certificate export, silent login, directory search and file choosing from the
// outside, checking return codes together with the shared list of logged-in objects. Dialog
// answers are queued in a script before the call that needs them, and the tables pair each set-up
// with its expected outcome. The object list survives from one call to the next, so tests empty it
// with DeleteProfileObjs wherever a step must start without sessions. Later searches in a test
// rely on the logins made at its beginning.
const char kOtherProfile[] =
    "Please do not select other profile. Provide the password for the selected profile.";
const char kWrongIni[] =
    "The INI file you have selected is incorrect. Please select the Entrust INI file.";

// Each row fills the list or the script, then asks for ann.epf. A null password in the record
// leaves the password to the prompt, so the script decides how such a login goes unless a live
// session exists.
TEST_F(EntDeskTest, TheLoginLoopEndsWithTheRequestedProfileOrACancel) {
    const std::string ini = Ini("SearchBase=o=Acme\n");
    struct Case {
        const char* what;
        std::function<void()> prepare;  // the list before, and the script
        const char* password;           // of the record
        long result;
        size_t objects;            // in the list afterwards
        const char* firstProfile;  // of the list's first object, when any
    };
    const Case cases[] = {
        {"another profile first, then the requested one",
         [&] {
             // The first prompt is answered with bob.epf, which logs in but is not the profile
             // asked for. The message is acknowledged and a second prompt takes the password for
             // ann.epf. One object remains at the end, so Bob's login leaves none behind.
             AnswerPrompt("pw", File("bob.epf"));
             script().ExpectMessageBox(kOtherProfile, IDOK);
             AnswerPrompt("pw");
         },
         nullptr, 0, 1, "ann.epf"},
        {"a cancelled prompt ends the loop", [&] { script().On(IDD_ENTKIT_LOGIN).Click(IDCANCEL); },
         nullptr, ENT_E_TOOLKIT, 0, nullptr},
        {"a wrong password ends the loop", [&] { AnswerPrompt("nope"); }, nullptr, ENT_E_TOOLKIT, 0,
         nullptr},
        // The failed login is judged before its profile: no message 33 and no new prompt.
        {"a failed login to another profile ends the loop",
         [&] { AnswerPrompt("nope", File("bob.epf")); }, nullptr, ENT_E_TOOLKIT, 0, nullptr},
        {"an object logged out is replaced",
         [&] {
             // The list already holds an object for ann.epf, but without a live session. A count
             // of 1 afterwards shows that the new login takes its place instead of being added
             // beside it.
             LoggedInObjects().push_back(MakeEntFile(File("ann.epf").c_str(), "", ini.c_str(), 1));
         },
         "pw", 0, 1, "ann.epf"},
        {"an object still logged in is kept",
         [&] {
             // Neither the record nor the script offers a password here, so the row can only
             // succeed by using the session that is already there.
             LoggedInObjects().push_back(
                 MakeEntFile(File("ann.epf").c_str(), "pw", ini.c_str(), 0));
         },
         nullptr, 0, 1, "ann.epf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing has to come before prepare, because two of the rows put their own object into
        // the list there.
        DeleteProfileObjs();
        ui::ClearRecords();
        c.prepare();
        // The pointer is kept for its address alone and is not followed later, since a login may
        // have destroyed the object it points to.
        const EntFile* before = LoggedInObjects().empty() ? nullptr : LoggedInObjects()[0].get();
        EXPECT_EQ(EnsureProfileLogin(Profile(File("ann.epf"), ini, c.password)), c.result);
        // A wrong count stops the test here, before index 0 is read below.
        ASSERT_EQ(LoggedInObjects().size(), c.objects);
        if (c.firstProfile != nullptr) {
            EXPECT_EQ(ProfileOf(0), File(c.firstProfile));
            int loggedIn = 0;
            LoggedInObjects()[0]->IsLoggedIn(loggedIn);
            EXPECT_EQ(loggedIn, 1);
        }
        // A fresh login for the same profile would also give one logged-in object for ann.epf, so
        // the count and name cannot tell keeping from replacing. The unchanged address can.
        if (std::string(c.what) == "an object still logged in is kept") {
            EXPECT_EQ(LoggedInObjects()[0].get(), before);
        }
        if (c.result == ENT_E_TOOLKIT) {
            // ENT_E_TOOLKIT only says that the toolkit failed; its own code is fetched separately
            // and must have been recorded.
            EXPECT_NE(TakeLastToolkitError(), 0);
        }
        // An answer left over means that an expected prompt or message did not appear, even if the
        // result code was right.
        EXPECT_TRUE(script().Empty());
    }
}

// Exports the same profile three times, with the login-anew flag set, clear and set again, and
// follows how the object list grows from 1 to 1 to 2.
TEST_F(EntDeskTest, ExportCertificatesReadsTheFourIdentities) {
    const std::string ini = Ini("SearchBase=o=Acme\n");
    CertIdentities ids;
    ASSERT_EQ(ExportCertificates(Profile(File("ann.epf"), ini, "pw"), 1, ids), 0);
    EXPECT_EQ(ids.sgnSerial, "0080");
    EXPECT_EQ(ids.encSerial, "0081");
    // Both certificates have the same issuer, so only the serials above would show the signing and
    // encryption results being swapped.
    EXPECT_EQ(ids.sgnIssuer, "cn=Acme CA, o=Acme");
    EXPECT_EQ(ids.encIssuer, "cn=Acme CA, o=Acme");
    ASSERT_EQ(LoggedInObjects().size(), 1u);
    // Without the login-anew flag the object is used again; with it a second one is made.
    ASSERT_EQ(ExportCertificates(Profile(File("ann.epf"), ini, "pw"), 0, ids), 0);
    EXPECT_EQ(LoggedInObjects().size(), 1u);
    ASSERT_EQ(ExportCertificates(Profile(File("ann.epf"), ini, "pw"), 1, ids), 0);
    EXPECT_EQ(LoggedInObjects().size(), 2u);
    // The name differs from the logged-in one in letter case only and is still found. Both objects
    // are for this profile, and the first index, 0, is the one returned.
    EXPECT_EQ(FindLoggedInObject(Profile(File("ANN.EPF"), ini)), std::optional<size_t>(0));
}

// The silent login takes no profile from its caller. The rows cover its sources in turn: a missing
// INI setting, the default profile from the settings, and a session that is already open.
TEST_F(EntDeskTest, TheSilentModeLogin) {
    const std::string ini = Ini("SearchBase=o=Acme\n");
    struct Case {
        const char* what;
        bool iniSetting;
        bool bobLoggedIn;
        std::function<void()> answer;
        long result;
        const char* profile;  // of the record appended
    };
    const Case cases[] = {
        {"no EntINIFile", false, false, [] {}, ENT_E_REGISTRY, nullptr},
        {"nothing logged in: EntDefProfile is asked for", true, false,
         [&] {
             script()
                 .On(IDD_ENTKIT_LOGIN)
                 .Inspect([&](const ui::WindowSnapshot& prompt) {
                     // The prompt must already show the default profile, as the script types
                     // nothing but the password.
                     EXPECT_EQ(prompt.Control(IDC_ENTKIT_LOGIN_PROFILE).text, File("ann.epf"));
                 })
                 .Type(IDC_ENTKIT_LOGIN_PASSWORD, "pw")
                 .Click(IDOK);
         },
         0, "ann.epf"},
        {"a profile logged in: the empty profile joins its session", true, true, [] {}, 0,
         "bob.epf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteProfileObjs();
        // A false iniSetting merely skips the write and removes nothing. The row without the
        // setting must therefore stay first, before another row stores EntINIFile.
        if (c.iniSetting) SetSetting("EntINIFile", ini);
        SetSetting("EntDefProfile", File("ann.epf"));
        if (c.bobLoggedIn) {
            // The password is in the record, so this preparatory login uses up no scripted prompt.
            ASSERT_EQ(EnsureProfileLogin(Profile(File("bob.epf"), ini, "pw")), 0);
        }
        c.answer();
        std::vector<ProfileEntry> profiles;
        EXPECT_EQ(GetProfileInSilentMode(profiles), c.result);
        if (c.profile == nullptr) {
            // A failed call must not append a half-filled record.
            EXPECT_TRUE(profiles.empty());
            continue;
        }
        ASSERT_EQ(profiles.size(), 1u);
        EXPECT_EQ(profiles[0].iniFile, ini);
        EXPECT_EQ(profiles[0].profile, File(c.profile));
        // With Bob logged in there are two objects: the one made above and the one that joined his
        // session. Otherwise the silent login's own object is the only one.
        EXPECT_EQ(LoggedInObjects().size(), c.bobLoggedIn ? 2u : 1u);
    }
    // No session to join and no default profile: the toolkit's -8598.
    DeleteProfileObjs();
    // The last row left EntDefProfile stored, so it is deleted directly from the registry.
    // EntINIFile stays, which takes the call past the ENT_E_REGISTRY case and on to the login
    // itself.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kQvtMainKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegDeleteValue(key, "EntDefProfile");
    RegCloseKey(key);
    std::vector<ProfileEntry> profiles;
    EXPECT_EQ(GetProfileInSilentMode(profiles), ENT_E_LOGIN);
    EXPECT_EQ(TakeLastToolkitError(), -8598);
    // The object of the failed login must not stay in the list, where a later search would come
    // across it.
    EXPECT_TRUE(LoggedInObjects().empty());
}

// A filter is made by taking the base off the end of the name and turning each remaining part into
// an equality term. With base o=Acme, "cn = Ann Lee , ou=Sales + uid=7,o=Acme" loses its last
// part, and the comma and the plus sign both separate terms, which gives three terms under one
// "&". A single term is wrapped in "&" as well.
TEST_F(EntDeskTest, NormalizedNamesAndSearchFilters) {
    struct Case {
        const char* dn;
        const char* base;
        const char* filter;
    };
    // Characters with a meaning in LDAP filters come out as a backslash and two hex digits.
    // Without that, cn=* would be a presence test matching any entry that has a cn, and
    // parentheses in a value would break up the expression.
    const Case cases[] = {
        {"cn=Ann Lee, ou=Sales, o=Acme, c=US", "o=Acme, c=US", "(&(cn=Ann Lee)(ou=Sales))"},
        {"cn = Ann Lee , ou=Sales + uid=7,o=Acme", "o=Acme", "(&(cn=Ann Lee)(ou=Sales)(uid=7))"},
        {"cn=Ann (Test), ou=Sales, o=Acme", "o=Acme", "(&(cn=Ann \\28Test\\29)(ou=Sales))"},
        {"cn=*, o=Acme", "o=Acme", "(&(cn=\\2a))"},
        {"cn=a\\b, o=Acme", "o=Acme", "(&(cn=a\\5cb))"},
        {"cn=Carl, o=Other", "o=Acme", ""},  // the base is not in the name
        {"cn=Carl", "", ""},                 // no separator: nothing is kept
        {"o=Acme", "o=Acme", ""},            // nothing below the base
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SearchFilterFromTexts(c.dn, c.base), c.filter) << c.dn << " below " << c.base;
    }
    // Normalizing removes blanks at both ends and around the equals sign, comma and plus sign.
    const std::pair<const char*, const char*> names[] = {
        {" cn = Ann Lee , ou = Sales + uid = 7 ", "cn=Ann Lee,ou=Sales+uid=7"},
        {"cn=Ann  Lee", "cn=Ann  Lee"},  // blanks inside a value stay
        {"", ""},
    };
    for (const auto& [dn, normal] : names) EXPECT_EQ(NormalizeDN(dn), normal) << dn;
}

TEST_F(EntDeskDirectoryTest, FiltersOfDerNamesFindTheirEntry) {
    ASSERT_EQ(EnsureProfileLogin(Profile(File("bob.epf"), ini_, "pw")), 0);
    // This reference is good only until DeleteProfileObjs further down; after that the new object
    // is fetched from the list again.
    EntFile& bob = *LoggedInObjects()[0];
    struct Case {
        const char* cert;
        const char* filter;
    };
    const Case cases[] = {
        {"carl.der", "(&(cn=Carl)(ou=Sales))"},
        // Escaped, the parentheses are the value's: exactly the one entry is found.
        {"paren.der", "(&(cn=Ann \\28Test\\29)(ou=Sales))"},
        {"ca.der", "(&(cn=Acme CA))"},
    };
    for (const Case& c : cases) {
        Bytes subject = SubjectOf(c.cert);
        std::string filter;
        // No base is passed in. It comes from the INI file the object was logged in with, which is
        // why o=Acme is absent from the expected filters.
        BuildSearchFilter(bob, Blob(subject), filter);
        EXPECT_EQ(filter, c.filter) << c.cert;
    }
    Bytes subject = SubjectOf("paren.der");
    CertBufferList found;
    EXPECT_EQ(SearchDirectory(bob, "(&(cn=Ann \\28Test\\29)(ou=Sales))", nullptr, nullptr,
                              "userCertificate", SEARCH_DIRECTORY, found),
              0);
    EXPECT_EQ(found, CertBufferList{Der("paren.der")});
    // A name that does not decode, and a base the name lies outside of: the empty filter.
    Bytes garbage = {0x30, 0x03, 0x01};
    // Starting from a non-empty string proves that a failed build clears the output and does not
    // just leave it alone.
    std::string filter = "x";
    BuildSearchFilter(bob, Blob(garbage), filter);
    EXPECT_EQ(filter, "");
    DeleteProfileObjs();
    // Same server and same subject, but a search base of o=Other, so that the base is the only
    // thing that changes the outcome.
    const std::string elsewhere =
        Ini("Server=127.0.0.1+" + std::to_string(directory_->Port()) + "\nSearchBase=o=Other\n",
            "elsewhere.ini");
    ASSERT_EQ(EnsureProfileLogin(Profile(File("bob.epf"), elsewhere, "pw")), 0);
    BuildSearchFilter(*LoggedInObjects()[0], Blob(subject), filter);
    EXPECT_EQ(filter, "");
}

// Checks which sources each certificate type draws on, first for one profile with and without a
// subject name, then for a profile whose own certificate is missing from the directory.
TEST_F(EntDeskDirectoryTest, CertificatesOfOneProfileByType) {
    Bytes annSubject = SubjectOf("sign.der");
    Bytes caSubject = SubjectOf("ca.der");
    const ZUL_DATA_BLOB ann = Blob(annSubject);
    const ZUL_DATA_BLOB ca = Blob(caSubject);
    struct Case {
        const char* what;
        const char* profile;
        CERT_TYPE type;
        const ZUL_DATA_BLOB* subject;
        // Order and repeats both count. In the first row enc.der appears twice, once from the
        // directory and once from the profile, because a search for one profile does not remove
        // duplicates.
        CertBufferList expected;
    };
    const Case cases[] = {
        {"user certificates of a name: the directory's, then the profile's own",
         "ann.epf",
         VQ_USER_CERTS,
         &ann,
         {Der("enc.der"), Der("sign.der"), Der("enc.der")}},
        {"own certificates",
         "ann.epf",
         VQ_USER_CERTS_WITH_PVT_KEY,
         nullptr,
         {Der("sign.der"), Der("enc.der")}},
        {"own certificates of another name", "ann.epf", VQ_USER_CERTS_WITH_PVT_KEY, &ca, {}},
        {"the CA certificate by its name", "ann.epf", VQ_CA_CERTS, &ca, {Der("ca.der")}},
        {"the CA certificate, another name", "ann.epf", VQ_CA_CERTS, &ann, {}},
        {"trusted certificates of a name", "ann.epf", VQ_TRUSTED_CERTS, &ann, {Der("enc.der")}},
        {"intermediate CA certificates: none", "ann.epf", VQ_INTERMEDIATE_CA_CERTS, nullptr, {}},
    };
    // One login serves the whole table. The records built in the loop carry no password and depend
    // on this session.
    ASSERT_EQ(EnsureProfileLogin(Profile(File("ann.epf"), ini_, "pw")), 0);
    for (const Case& c : cases) {
        CertBufferList certs;
        EXPECT_EQ(SearchCertificateForProfile(c.type, c.subject, nullptr,
                                              Profile(File(c.profile), ini_), certs),
                  0)
            << c.what;
        EXPECT_EQ(certs, c.expected) << c.what;
    }
    // Without a name, user certificates search location 2, which adds the user's own entry
    // when the directory lacks it; trusted certificates search location 1. soon.epf holds a
    // certificate that the directory lacks (and that expires soon: a warning, which counts
    // as success).
    DeleteProfileObjs();
    ASSERT_EQ(EnsureProfileLogin(Profile(File("soon.epf"), ini_, "pw")), 0);
    struct Location {
        CERT_TYPE type;
        // How many copies of the user's own certificate come from the search itself, apart from
        // those appended from the profile.
        long ownFromDirectory;
    };
    for (const Location& l : {Location{VQ_USER_CERTS, 1}, Location{VQ_TRUSTED_CERTS, 0}}) {
        CertBufferList certs;
        ASSERT_EQ(SearchCertificateForProfile(l.type, nullptr, nullptr,
                                              Profile(File("soon.epf"), ini_), certs),
                  0);
        EntCertificate own;
        BinData der;
        LoggedInObjects()[0]->GetUserVerificationCertificate(own);
        own.GetCertificate(der, 0);
        const CertBuffer soonCert(der.GetBuffer(), der.GetBuffer() + der.GetLength());
        const long owned = l.type == VQ_USER_CERTS ? 2 : 0;  // the profile's two, appended
        // For user certificates this is 1 from the search plus 2 appended, so 3 copies; for
        // trusted certificates it is 0 plus 0.
        EXPECT_EQ(std::count(certs.begin(), certs.end(), soonCert), l.ownFromDirectory + owned)
            << l.type;
        // Carl is not the logged-in user, so finding his certificate shows that a search without a
        // name is not confined to the user's own entry.
        EXPECT_EQ(std::count(certs.begin(), certs.end(), Der("carl.der")), 1) << l.type;
        EXPECT_EQ(std::count(certs.begin(), certs.end(), Der("ca.der")),
                  l.type == VQ_TRUSTED_CERTS ? 1 : 0)
            << l.type;
    }
}

// Covers the calls that go through all logged-in objects, where the order of the two logins
// decides which object is listed or reported first.
TEST_F(EntDeskDirectoryTest, SearchesOverTheLoggedInObjects) {
    ASSERT_EQ(EnsureProfileLogin(Profile(File("ann.epf"), ini_, "pw")), 0);
    ASSERT_EQ(EnsureProfileLogin(Profile(File("bob.epf"), ini_, "pw")), 0);
    Bytes annSubject = SubjectOf("sign.der");
    const ZUL_DATA_BLOB ann = Blob(annSubject);

    // Both objects find Ann's encryption certificate: it is listed once, where first found.
    CertBufferList certs;
    EXPECT_EQ(GetCertificates(&ann, nullptr, VQ_USER_CERTS, certs), 0);
    // Ann's object alone would give enc, sign and enc again, as in the table of the previous test.
    // Merging the objects drops the repeats and keeps the order of first finding.
    EXPECT_EQ(certs, (CertBufferList{Der("enc.der"), Der("sign.der")}));

    // Nothing found (-498) is success without certificates.
    CertBufferList none;
    EXPECT_EQ(SearchDirectory(*LoggedInObjects()[0], "cn=Nobody", nullptr, nullptr,
                              "userCertificate", SEARCH_DIRECTORY, none),
              0);
    EXPECT_TRUE(none.empty());

    // The address book by unique name.
    ProfileEntry holder;
    // The start value is neither of the two expected ones, so the check for 0 proves that the call
    // wrote the flag.
    int notFound = -1;
    EXPECT_EQ(SearchCertificate("CN=Bob, O=Acme", holder, notFound), 0);
    EXPECT_EQ(notFound, 0);
    EXPECT_EQ(holder.profile, File("ann.epf"));  // the first object's address book has it
    EXPECT_EQ(holder.iniFile, ini_);
    // Unlike SearchDirectory, where an empty result is still 0, a miss in the address book is an
    // error code as well as a flag.
    EXPECT_EQ(SearchCertificate("cn=Nobody, o=Acme", holder, notFound), ENT_E_NOTFOUND);
    EXPECT_EQ(notFound, 1);

    struct InDirectory {
        const char* cert;
        bool found;
    };
    for (const InDirectory& c : {InDirectory{"carl.der", true}, InDirectory{"ca.der", false}}) {
        Bytes cert = Der(c.cert);
        // The record has no password, so the lookup works through Bob's session from the start of
        // the test.
        EXPECT_EQ(IsCertInProfileDirectory(Blob(cert), Profile(File("bob.epf"), ini_)), c.found)
            << c.cert;
    }
}

TEST_F(EntDeskTest, ChoosingEntrustFiles) {
    const std::string good = Ini("Server=127.0.0.1\n", "good.ini");
    const std::string bad = (systemRoot_.Path() / "bad.ini").string();
    // The 300 blanks push the section heading past the part that is examined. The heading is in
    // the file, so a search of the whole file would wrongly accept it.
    qvt::test::WriteFile(bad, std::string(300, ' ') + "[Entrust Settings]\n");
    SetSetting("EntINIFile", good);

    // An INI file without the section in its first 260 bytes: message 32 and the dialog
    // again; then cancelled.
    script().AnswerFileDialog(bad);
    script().ExpectMessageBox(kWrongIni, IDOK);
    script().CancelFileDialog();
    std::vector<std::string> paths;
    // Here 0 means that nothing was chosen, and a choice gives a non-zero value, the reverse of
    // the result codes elsewhere in these tests.
    EXPECT_EQ(ChooseEntrustFiles(paths, "ini", 1, 0), 0);
    EXPECT_TRUE(paths.empty());
    // One dialog took the bad file and the second, shown after the message, was cancelled.
    ASSERT_EQ(ui::ShownFileDialogs().size(), 2u);
    const ui::ShownFileDialog& shown = ui::ShownFileDialogs()[0];
    EXPECT_EQ(shown.title, "Select Entrust INI File");
    EXPECT_EQ(shown.filter, "*.ini|*.ini|");
    // The dialog opens on the INI file from the settings, with the folder and the name handed over
    // separately.
    EXPECT_EQ(shown.fileName, good);
    EXPECT_EQ(shown.initialDirectory, systemRoot_.Path().string());
    EXPECT_EQ(ui::ShownMessageBoxes().at(0).caption, "Entrust Profile Manager");

    script().AnswerFileDialog(good);
    EXPECT_NE(ChooseEntrustFiles(paths, "ini", 1, 0), 0);
    EXPECT_EQ(paths, std::vector<std::string>{good});

    // Several profile files: one full path each.
    paths.clear();
    script().AnswerFileDialog({File("ann.epf"), File("bob.epf")});
    EXPECT_NE(ChooseEntrustFiles(paths, "epf", 0, 1), 0);
    EXPECT_EQ(paths, (std::vector<std::string>{File("ann.epf"), File("bob.epf")}));
    EXPECT_EQ(ui::ShownFileDialogs().back().title, "Select Entrust Profile Files");
}

}  // namespace
}  // namespace qvt::entprofile::test
