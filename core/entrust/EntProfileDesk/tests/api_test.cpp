// The exports as a program outside the system calls them: through the built library, with
// the profile selection dialog and the toolkit's login prompt scripted, profiles made by the
// openssl command and a loopback slapd as the directory.
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "EntDeskTest.h"
#include "testing/Tool.h"
#include "resource.h"

namespace qvt::entprofile::test {
namespace {

using qvt::test::Bytes;

// The cast through int32_t turns the top bit into a sign, giving -2147023673. Where long has 64
// bits, the plain unsigned literal would be the positive 2147943623 and would not equal the
// negative code that the exports answer.
constexpr long kCancelled = static_cast<int32_t>(0x800704C7u);
const char kIssuer[] = "cn=Acme CA, o=Acme";

// The helpers queue answers before the call that needs them, and the call consumes them in the
// order in which its windows open. A test that expects no window therefore queues nothing, and
// script().Empty() afterwards shows that every queued window really appeared.
class EntApiTest : public EntDeskDirectoryTest {
protected:
    void SetUp() override {
        EntDeskDirectoryTest::SetUp();
        api_ = &Library();
    }

    // A stored record of a profile of the test's INI file, with its true identities.
    void StoreProfile(const std::string& name) {
        // Signing serial and issuer come first, then those for encryption. The profile ann.epf has
        // two certificates, 0080 and 0081, while bob.epf uses 0102 for both purposes. Any name
        // other than ann.epf gets the values of bob.epf, so a further profile needs a branch of
        // its own.
        CertIdentities ids;
        if (name == "ann.epf") {
            ids = {"0080", kIssuer, "0081", kIssuer};
        } else {
            ids = {"0102", kIssuer, "0102", kIssuer};
        }
        // A fatal assertion in a helper leaves only the helper. The test goes on after a failed
        // append and then usually fails again at the dialog, where the row is absent.
        ASSERT_EQ(AppendStoredProfile(Profile(File(name), ini_), ids), 0);
    }

    // Logs stored profiles in through the dialog (the stored profiles listed, several chosen).
    void LogInStored(const std::vector<std::string>& names) {
        // The records must exist before the dialog opens, because it fills its list from them and
        // the SelectRow steps below look the files up there.
        for (const std::string& name : names) StoreProfile(name);
        auto steps = script().On(IDD_ENT_PROFILES);
        for (const std::string& name : names) steps.SelectRow(IDC_ENT_PROFILE_MULTI, File(name));
        steps.Click(IDOK);
        // The toolkit asks once per chosen profile after the dialog has closed, so the prompts are
        // queued behind the dialog's OK, as many as there are names.
        for (size_t i = 0; i < names.size(); ++i) AnswerPrompt("pw");
        ProfileList list{};
        short error = 0;
        ASSERT_EQ(api_->getProfiles(0, 0, 0, 0, nullptr, 1, &list, &error), 0);
        ASSERT_EQ(list.dwNoOfProfiles, names.size());
        // Freeing the answer does not log anyone out. The objects stay in the library, and that is
        // the state the tests want from this helper.
        api_->freeProfiles(&list);
        ASSERT_TRUE(script().Empty());
    }

    // A value of a stored record ("<absent>" when missing).
    static std::string Stored(const std::string& name) {
        // Reads straight from the registry and not through the library, so a test sees what was
        // really written. Two different markers tell a key that does not exist from a key without
        // this value.
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, kEntProfilesKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return "<no key>";
        }
        // The zeroed buffer and the size that is one short keep a terminator behind the data even
        // if a string was stored without one. A value longer than 511 bytes fails the query and
        // reads as "<absent>".
        char buffer[512] = {};
        DWORD size = sizeof buffer - 1;
        DWORD type = 0;
        const LONG status = RegQueryValueEx(key, name.c_str(), nullptr, &type,
                                            reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(key);
        if (status != ERROR_SUCCESS) return "<absent>";
        // Numbers become decimal text so that one comparison serves both value types: a
        // CurrentNumber of 2 is returned as "2". Copying the bytes avoids reading the char buffer
        // through a DWORD pointer.
        if (type == REG_DWORD) {
            DWORD number = 0;
            std::memcpy(&number, buffer, sizeof number);
            return std::to_string(number);
        }
        return buffer;
    }

    // The certificates of a list (freed), each as its bytes.
    std::vector<Bytes> Take(st_VQ_DATA_BLOB_LIST& list) const {
        // The bytes are copied before the list is freed, because its pointers die with it. For an
        // empty list the loop does not touch the null array, and the free is still called.
        std::vector<Bytes> certs;
        for (DWORD i = 0; i < list.dwSizeOfList; ++i) {
            certs.emplace_back(list.pListOfBlob[i].pbData,
                               list.pListOfBlob[i].pbData + list.pListOfBlob[i].cbData);
        }
        api_->freeCerts(&list);
        return certs;
    }

    // The certificate files, in an order-free comparison with a list that holds each once.
    static void ExpectSame(const std::vector<Bytes>& got, const std::vector<std::string>& files) {
        // The size check and the counts work together. For the files a and b, an answer of a twice
        // has the right size but counts 2 and 0; an answer of a, b and c passes both counts and
        // fails on the size.
        EXPECT_EQ(got.size(), files.size());
        for (const std::string& file : files) {
            EXPECT_EQ(std::count(got.begin(), got.end(), Der(file)), 1) << file;
        }
    }

    // Asks the library for the object instead of trying a login, so no prompt is queued. Both a
    // zero result and a non-null object are required.
    bool LoggedIn(const std::string& name) {
        EntrustProfile profile = Profile(File(name), ini_);
        EntFile* object = nullptr;
        return api_->getLoggedInObject(&profile, &object) == 0 && object != nullptr;
    }

    const EntExports* api_ = nullptr;
};

TEST_F(EntApiTest, ChoosingProfiles) {
    struct Case {
        const char* what;
        // Runs inside the loop after the fresh user has been set up. Settings made while the table
        // is built would land in the fixture's registry and not in the one the case uses.
        std::function<void()> prepare;  // settings, objects and the script
        int single;
        int useLoggedIn;
        DWORD certCount;
        long result;
        short entError;
        std::vector<std::string> profiles;  // of the answer
        const char* records;                // CurrentNumber afterwards
    };
    const std::string ini = ini_;
    // The dialog's steps come in two parts because the modal file dialog opens between them. The
    // password decides the case: the file is chosen and finished in the same way whether the login
    // then works or fails.
    const auto chooseNewFile = [&](const char* password) {
        script().On(IDD_ENT_PROFILES).SelectRow(IDC_ENT_INI_LIST, ini).Click(IDC_ENT_ADD_PROFILE);
        script().AnswerFileDialog(File("ann.epf"));
        script().On(IDD_ENT_PROFILES).Click(IDOK);
        AnswerPrompt(password);
    };
    const Case cases[] = {
        {"a logged-in object is used without dialog, login or record",
         [&] {
             // This logs in and records bob.epf before the call under test, which explains the
             // CurrentNumber of "1" below. Selection is switched off afterwards, because the
             // helper itself needs the dialog.
             LogInStored({"bob.epf"});
             SetSetting("EnableEntProfileSelection", DWORD{0});
         },
         0,
         1,
         0,
         0,
         0,
         {"bob.epf"},
         "1"},
        {"silent and single mode without an INI file",
         [&] {
             // With selection off there is nobody to ask, so the absent EntINIFile setting ends
             // the call. The toolkit was not reached, hence an error of 0 and no record.
             SetSetting("EnableEntProfileSelection", DWORD{0});
             SetSetting("EnableSingleProfileMode", DWORD{1});
         },
         0,
         0,
         0,
         ENT_E_REGISTRY,
         0,
         {},
         "<absent>"},
        {"not silent: the logged-in preference without an INI file asks; cancelled",
         [&] {
             // EntINIFile is absent here too, but with selection on that is no failure: the call
             // falls through to the dialog, even though logged-in objects are preferred, because
             // there are none.
             SetSetting("EnableEntProfileSelection", DWORD{1});
             script().On(IDD_ENT_PROFILES).Click(IDCANCEL);
         },
         0,
         1,
         0,
         kCancelled,
         0,
         {},
         "<absent>"},
        {"a first choice whose login fails, several allowed",
         [&] {
             // This case and the next differ only in the single flag. The same wrong password
             // gives ENT_E_LOGIN when several profiles are allowed and ENT_E_TOOLKIT when one is,
             // with the same toolkit error in both.
             SetSetting("EntINIFile", ini);
             chooseNewFile("nope");
         },
         0,
         0,
         0,
         ENT_E_LOGIN,
         ENT_BAD_PASSWORD,
         {},
         "1"},
        {"a first choice whose login fails, one allowed",
         [&] {
             SetSetting("EntINIFile", ini);
             chooseNewFile("nope");
         },
         1,
         0,
         0,
         ENT_E_TOOLKIT,
         ENT_BAD_PASSWORD,
         {},
         "1"},
        // A new user has no stored list yet: the first choice makes it.
        {"a new user's first choice, without the stored list",
         [&] {
             // Removes the key that the loop has just created, so that storing the first choice
             // has to create it. Otherwise "<no key>" would be read instead of "1".
             RegDeleteTree(HKEY_CURRENT_USER, kEntProfilesKey);
             SetSetting("EntINIFile", ini);
             chooseNewFile("pw");
         },
         1,
         0,
         0,
         0,
         0,
         {"ann.epf"},
         "1"},
        {"certificate identities counted without an array",
         [] {},
         0,
         0,
         1,
         ENT_E_INVALIDARG,
         0,
         {},
         "<absent>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh user for each case.
        api_->unInitialize();
        // Lives for one pass of the loop, including the pass that leaves by continue. The library
        // is uninitialized just before, so that an object logged in by the previous case cannot
        // answer for this user.
        const qvt::test::SystemRoot user;
        HKEY key = nullptr;
        // An existing but empty key makes an unwritten CurrentNumber read as "<absent>" and not as
        // "<no key>".
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kEntProfilesKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        c.prepare();
        // Deliberately filled with nonsense: a count of 7 and a pointer to the list itself, and 77
        // as the error below. The cases that answer no profiles pass only if the call resets all
        // three, even when it fails.
        ProfileList list{7, reinterpret_cast<EntrustProfile*>(&list)};
        short error = 77;
        EXPECT_EQ(
            api_->getProfiles(c.single, c.useLoggedIn, 1, c.certCount, nullptr, 1, &list, &error),
            c.result);
        EXPECT_TRUE(script().Empty());
        // Leaving here also skips freeProfiles, which must not see this list: after a refused
        // argument it may still hold the count of 7 and its own address.
        if (c.result == ENT_E_INVALIDARG) continue;  // nothing touched
        EXPECT_EQ(error, c.entError);
        // Fatal, since the loop below indexes the array up to the expected count.
        ASSERT_EQ(list.dwNoOfProfiles, c.profiles.size());
        for (size_t i = 0; i < c.profiles.size(); ++i) {
            EXPECT_EQ(std::string(list.pProfiles[i].lpszProfile), File(c.profiles[i]));
            EXPECT_EQ(std::string(list.pProfiles[i].lpszIniFile), ini_);
            // The password typed at the prompt is not handed back to the caller.
            EXPECT_EQ(list.pProfiles[i].lpszPassword, nullptr);
        }
        if (c.profiles.empty()) {
            EXPECT_EQ(list.pProfiles, nullptr);
        }
        api_->freeProfiles(&list);
        EXPECT_EQ(Stored("CurrentNumber"), c.records);
        if (c.result == ENT_E_LOGIN || c.result == ENT_E_TOOLKIT) {
            // Recorded although its login failed, without identities.
            EXPECT_EQ(Stored("ProfileName0"), File("ann.epf"));
            EXPECT_EQ(Stored("IniFileName0"), ini_);
            // An empty text differs from "<absent>": the value was written, but without a login
            // there was no certificate to take an issuer from.
            EXPECT_EQ(Stored("SgnCertIssuer0"), "");
            EXPECT_FALSE(LoggedIn("ann.epf"));
        }
    }
}

TEST_F(EntApiTest, ChosenProfilesAreLoggedInAndRecordedWithTheirIdentities) {
    SetSetting("EntINIFile", ini_);
    script().On(IDD_ENT_PROFILES).SelectRow(IDC_ENT_INI_LIST, ini_).Click(IDC_ENT_ADD_PROFILE);
    // Two files picked in one file dialog become two profiles, which is why two password prompts
    // follow and the answer keeps the order ann.epf, bob.epf.
    script().AnswerFileDialog({File("ann.epf"), File("bob.epf")});
    script().On(IDD_ENT_PROFILES).Click(IDOK);
    AnswerPrompt("pw");
    AnswerPrompt("pw");
    ProfileList list{};
    short error = 0;
    ASSERT_EQ(api_->getProfiles(0, 0, 2, 0, nullptr, 1, &list, &error), 0);
    ASSERT_EQ(list.dwNoOfProfiles, 2u);
    EXPECT_EQ(std::string(list.pProfiles[0].lpszProfile), File("ann.epf"));
    EXPECT_EQ(std::string(list.pProfiles[1].lpszProfile), File("bob.epf"));
    api_->freeProfiles(&list);
    EXPECT_TRUE(LoggedIn("ann.epf"));
    EXPECT_TRUE(LoggedIn("bob.epf"));
    // The count is one past the highest index: records 0 and 1 give "2".
    EXPECT_EQ(Stored("CurrentNumber"), "2");
    // The digit at the end of a name is the record's index. The profile ann.epf shows that signing
    // and encryption serials are kept apart, 0080 and 0081, while bob.epf repeats 0102 because one
    // certificate serves both.
    const std::pair<const char*, std::string> values[] = {
        {"ProfileName0", File("ann.epf")}, {"IniFileName0", ini_},   {"SgnCertSrNo0", "0080"},
        {"SgnCertIssuer0", kIssuer},       {"EncCertSrNo0", "0081"}, {"EncCertIssuer0", kIssuer},
        {"ProfileName1", File("bob.epf")}, {"SgnCertSrNo1", "0102"}, {"EncCertSrNo1", "0102"},
        {"EncCertIssuer1", kIssuer},
    };
    for (const auto& [name, value] : values) EXPECT_EQ(Stored(name), value) << name;
}

TEST_F(EntApiTest, TheProfileOfACertificate) {
    // The buffers have names because a blob is only a size and a pointer into them, so they must
    // live as long as the calls that use it.
    Bytes sign = Der("sign.der");
    Bytes enc = Der("enc.der");
    Bytes carl = Der("carl.der");
    Bytes ca = Der("ca.der");
    ZUL_DATA_BLOB signBlob = Blob(sign);
    ZUL_DATA_BLOB encBlob = Blob(enc);
    ZUL_DATA_BLOB carlBlob = Blob(carl);
    ZUL_DATA_BLOB caBlob = Blob(ca);
    ProfileList list{};
    short error = 0;
    // Read and written by the call. A 1 going in restricts the search to the user's own
    // certificates; coming out, it tells whether the match was one of them. It is set again before
    // calls that depend on it, since the previous answer would otherwise become the next request.
    int own = 0;

    LogInStored({"bob.epf"});
    // Only the user's own accepted: not found, the address books not searched.
    own = 1;
    // The second argument, 1, suppresses the selection dialog, so a failed search ends in
    // ENT_E_NOTFOUND. Nothing is scripted, so a dialog would be noticed.
    EXPECT_EQ(api_->getProfileFromCertificate(&encBlob, 1, &list, &own, &error), ENT_E_NOTFOUND);
    EXPECT_EQ(own, 1);
    EXPECT_EQ(list.pProfiles, nullptr);
    // Bob's address book holds Ann Lee's entry (by its unique name in the directory).
    own = 0;
    ASSERT_EQ(api_->getProfileFromCertificate(&encBlob, 1, &list, &own, &error), 0);
    // The certificate belongs to ann.epf but was found through the address book of bob.epf, so the
    // answer is the profile that can reach it and own stays 0.
    EXPECT_EQ(own, 0);
    ASSERT_EQ(list.dwNoOfProfiles, 1u);
    EXPECT_EQ(std::string(list.pProfiles[0].lpszProfile), File("bob.epf"));
    api_->freeProfiles(&list);
    // No address book holds the CA.
    own = 0;
    EXPECT_EQ(api_->getProfileFromCertificate(&caBlob, 1, &list, &own, &error), ENT_E_NOTFOUND);
    // The 0 that went in came back as 1, so the flag says nothing about a match unless the result
    // is 0.
    EXPECT_EQ(own, 1);

    // Otherwise the user is asked, with the certificate's identity listed.
    script()
        .On(IDD_ENT_PROFILES)
        .Inspect([](const ui::WindowSnapshot& dialog) {
            const ui::WindowSnapshot& certs = dialog.Control(IDC_ENT_CERT_LIST);
            EXPECT_TRUE(certs.visible);
            // Fatal because the next check reads the first row. Inside the lambda it leaves only
            // the lambda, and the dialog is still cancelled afterwards.
            ASSERT_EQ(certs.items.size(), 1u);
            EXPECT_EQ(certs.items[0].cells, (std::vector<std::string>{"0103", kIssuer}));
            EXPECT_TRUE(dialog.Control(IDC_ENT_PROFILE_LIST).visible);  // one profile only
        })
        .Click(IDCANCEL);
    own = 0;
    EXPECT_EQ(api_->getProfileFromCertificate(&carlBlob, 0, &list, &own, &error), kCancelled);

    // A stored profile's own certificate: that profile without a dialog, even though its
    // login is then cancelled.
    StoreProfile("ann.epf");
    // Suppressing the selection dialog does not suppress the toolkit's login prompt. The profile
    // ann.epf is stored but not logged in, so the prompt appears, and its cancellation does not
    // change the successful answer.
    script().On(IDD_ENTKIT_LOGIN).Click(IDCANCEL);
    own = 0;
    ASSERT_EQ(api_->getProfileFromCertificate(&signBlob, 1, &list, &own, &error), 0);
    EXPECT_EQ(own, 1);
    ASSERT_EQ(list.dwNoOfProfiles, 1u);
    EXPECT_EQ(std::string(list.pProfiles[0].lpszProfile), File("ann.epf"));
    EXPECT_EQ(std::string(list.pProfiles[0].lpszIniFile), ini_);
    api_->freeProfiles(&list);
    EXPECT_TRUE(script().Empty());

    // Bytes that are no certificate are refused as an argument, like a null blob. The second
    // argument is 0 in both calls, so without that early refusal a dialog would open with no
    // answer queued.
    Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x01};
    ZUL_DATA_BLOB garbageBlob = Blob(garbage);
    EXPECT_EQ(api_->getProfileFromCertificate(&garbageBlob, 0, &list, &own, &error),
              ENT_E_INVALIDARG);
    EXPECT_EQ(api_->getProfileFromCertificate(nullptr, 0, &list, &own, &error), ENT_E_INVALIDARG);
}

TEST_F(EntApiTest, CertificatesOfTheLoggedInProfiles) {
    LogInStored({"ann.epf", "bob.epf"});
    // What the loopback directory is expected to return. The CA certificate is not in it, so
    // ca.der is added separately for the trusted type.
    const std::vector<std::string> directory = {"enc.der", "bob.der", "carl.der", "paren.der",
                                                "sign.der"};
    struct Case {
        CERT_TYPE type;
        std::vector<std::string> files;
    };
    std::vector<std::string> trusted = directory;
    trusted.push_back("ca.der");
    // With private keys the answer holds three certificates, not four: ann.epf gives sign.der and
    // enc.der, while bob.epf has a single certificate for both purposes, which is listed once.
    const Case cases[] = {
        {VQ_USER_CERTS, directory},
        {VQ_INTERMEDIATE_CA_CERTS, {}},
        {VQ_CA_CERTS, {"ca.der"}},  // both profiles' issuer, listed once
        {VQ_USER_CERTS_WITH_PVT_KEY, {"sign.der", "enc.der", "bob.der"}},
        {VQ_TRUSTED_CERTS, trusted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        st_VQ_DATA_BLOB_LIST list{};
        ASSERT_EQ(api_->enumCertsOfSpecifiedType(c.type, &list), 0);
        // Must be looked at before Take frees the list; afterwards a null pointer would say
        // nothing about what the call returned.
        if (c.files.empty()) {
            EXPECT_EQ(list.pListOfBlob, nullptr);
        }
        ExpectSame(Take(list), c.files);
    }

    // By subject name: Ann's from the directory and her own; the CA by its name.
    Bytes annSubject = SubjectOf("sign.der");
    Bytes caSubject = SubjectOf("ca.der");
    ZUL_DATA_BLOB ann = Blob(annSubject);
    ZUL_DATA_BLOB caName = Blob(caSubject);
    st_VQ_DATA_BLOB_LIST list{};
    ASSERT_EQ(api_->getCertFromDN(&ann, nullptr, VQ_USER_CERTS, &list), 0);
    // Both certificates carry the same subject, so one name finds two. The wanted type still
    // filters: the same name asked for as an intermediate CA below succeeds with an empty list and
    // is not an error.
    ExpectSame(Take(list), {"enc.der", "sign.der"});
    ASSERT_EQ(api_->getCertFromDN(&caName, nullptr, VQ_CA_CERTS, &list), 0);
    ExpectSame(Take(list), {"ca.der"});
    ASSERT_EQ(api_->getCertFromDN(&ann, nullptr, VQ_INTERMEDIATE_CA_CERTS, &list), 0);
    EXPECT_EQ(list.dwSizeOfList, 0u);
    EXPECT_EQ(api_->getCertFromDN(nullptr, nullptr, VQ_USER_CERTS, &list), ENT_E_INVALIDARG);
    EXPECT_EQ(api_->enumCertsOfSpecifiedType(static_cast<CERT_TYPE>(9), &list), ENT_E_INVALIDARG);

    // One profile's directory through a temporary object, which stays out of the list.
    EntrustProfile carl = Profile(File("soon.epf"), ini_, "pw");
    char filter[] = "cn=*";
    // The profile brings its own password, so the temporary login needs no prompt and none is
    // queued. A wrong password therefore ends in ENT_E_TOOLKIT below instead of a second question.
    ASSERT_EQ(api_->enumCertsOfProfile(SEARCH_DIRECTORY, filter, &carl, &list), 0);
    ExpectSame(Take(list), directory);
    EXPECT_FALSE(LoggedIn("soon.epf"));
    EntrustProfile wrong = Profile(File("soon.epf"), ini_, "nope");
    EXPECT_EQ(api_->enumCertsOfProfile(SEARCH_DIRECTORY, filter, &wrong, &list), ENT_E_TOOLKIT);
    EXPECT_EQ(api_->enumCertsOfProfile(SEARCH_DIRECTORY, filter, nullptr, &list), ENT_E_INVALIDARG);
}

TEST_F(EntApiTest, AlgorithmsFreesAndTheUsersOfTheLibrary) {
    EntrustProfile ann = Profile(File("ann.epf"), ini_, "pw");
    struct Kind {
        DWORD kind;
        EntrustProfile* profile;
        DWORD type;  // of every record
    };
    // Two kinds come with a profile and one without. The braces create a temporary array that
    // lives until the loop ends, so the reference k stays valid.
    for (const Kind& k :
         {Kind{BULK_ENC_ALG, &ann, ENT_ALG_TYPE_BULK}, Kind{SGN_ALG, &ann, ENT_ALG_TYPE_HASH},
          Kind{SGN_ALG_WITH_MD2, nullptr, ENT_ALG_TYPE_HASH}}) {
        SCOPED_TRACE(k.kind);
        AlgList list{};
        // A value other than 0, so that the check below proves the call cleared it.
        short error = 5;
        ASSERT_EQ(api_->getSupportedAlgs(k.kind, k.profile, &list, &error), 0);
        EXPECT_EQ(error, 0);
        // Without this the loop over the types would pass on an empty list.
        ASSERT_GT(list.dwNoOfAlgs, 0u);
        for (DWORD i = 0; i < list.dwNoOfAlgs; ++i) EXPECT_EQ(list.pAlgs[i].dwAlgType, k.type);
        if (k.kind == SGN_ALG_WITH_MD2) {
            // Without a profile: the default list with MD2.
            ASSERT_EQ(list.dwNoOfAlgs, 3u);
            EXPECT_EQ(std::string(list.pAlgs[2].lpszOID), "1.2.840.113549.2.2");
        }
        api_->freeAlgorithms(&list);
        EXPECT_EQ(list.pAlgs, nullptr);
    }
    AlgList list{};
    short error = 0;
    // The profile is valid here, so only the kind can be the reason for the refusal. In the next
    // call the kind is valid and the profile is needed, unlike for SGN_ALG_WITH_MD2.
    EXPECT_EQ(api_->getSupportedAlgs(3, &ann, &list, &error), ENT_E_INVALIDARG);
    EXPECT_EQ(api_->getSupportedAlgs(BULK_ENC_ALG, nullptr, &list, &error), ENT_E_INVALIDARG);

    char sha1[] = "1.3.14.3.2.26";
    tAlgorithm algorithm{sha1, nullptr, 0, 0, 0};
    tAlgorithm noOid{nullptr, nullptr, 0, 0, 0};
    // This export answers yes or no, not a result code: 1 means supported. A null profile, a null
    // algorithm and one without an OID all read as 0, which for the other exports would mean
    // success.
    EXPECT_EQ(api_->isAlgSupported(&ann, &algorithm), 1);
    EXPECT_EQ(api_->isAlgSupported(nullptr, &algorithm), 0);
    EXPECT_EQ(api_->isAlgSupported(&ann, nullptr), 0);
    EXPECT_EQ(api_->isAlgSupported(&ann, &noOid), 0);

    // Every free export takes NULL and empty lists.
    api_->freeProfiles(nullptr);
    api_->freeCerts(nullptr);
    api_->freeAlgorithms(nullptr);
    // A count of 3 with a null array: the free has to test the pointer before it walks the
    // entries.
    ProfileList noProfiles{3, nullptr};
    api_->freeProfiles(&noProfiles);
    st_VQ_DATA_BLOB_LIST noCerts{2, nullptr};
    api_->freeCerts(&noCerts);

    // Nested users: the objects live until the last one leaves.
    LogInStored({"bob.epf"});
    // Two further users join after the login. The first unInitialize leaves one of them, so the
    // object stays; the second removes it. A leave without its matching initialize would log
    // everyone out early.
    EXPECT_EQ(api_->initialize(), 0);
    EXPECT_EQ(api_->initialize(), 0);
    EXPECT_EQ(api_->unInitialize(), 0);
    EXPECT_TRUE(LoggedIn("bob.epf"));
    EXPECT_EQ(api_->unInitialize(), 0);
    EXPECT_FALSE(LoggedIn("bob.epf"));
    EntFile* object = nullptr;
    EntrustProfile noIni{nullptr, ann.lpszProfile, nullptr};
    // A profile without its INI file is refused as an argument, which callers can tell apart from
    // a profile that is simply not logged in.
    EXPECT_EQ(api_->getLoggedInObject(&noIni, &object), ENT_E_INVALIDARG);
    EXPECT_EQ(api_->getLoggedInObject(&ann, nullptr), ENT_E_INVALIDARG);
}

TEST_F(EntApiTest, AProgramOutsideTheSystemThroughCtypes) {
    // Written by this process and read by the child, so it must be stored before RunTool. Choosing
    // it there adds no second record, and the count at the end is still "1".
    StoreProfile("ann.epf");
    // The stored profile chosen in the dialog; the password from the environment.
    const std::string rules = (systemRoot_.Path() / "answers.txt").string();
    // The child has no script object to fill, so its answers go into a file, one line per dialog.
    // The password appears there only as the name of a variable, which is set further below.
    qvt::test::WriteFile(rules, "129 = selectRow 1014 \"" + File("ann.epf") +
                                    "\", click 1\n6101 = type 6103 \"$ENT_PASSWORD\", click 1\n");
    const qvt::test::ScopedEnv answers("QVT_UI_ANSWERS", rules);
    const qvt::test::ScopedEnv backend("QVT_UI_BACKEND", "scripted");
    const qvt::test::ScopedEnv password("ENT_PASSWORD", "pw");
    // python3 loads the sanitized library only with the sanitizer runtime preloaded.
    std::optional<qvt::test::ScopedEnv> preload;
    // Optional objects let the variables be set only in a sanitized build and still last until the
    // child has run. Plain locals inside the if block would be gone before RunTool.
    std::optional<qvt::test::ScopedEnv> options;
    if (std::string_view(SANITIZER_PRELOAD).size() > 0) {
        preload.emplace("LD_PRELOAD", SANITIZER_PRELOAD);
        // The runtime is preloaded into a python3 that was not linked with it, so the link order
        // check has to be off. Leak detection is off too, because it would also report python3's
        // own allocations and change the exit code.
        options.emplace("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0");
    }
    const std::vector<std::string> argv = {
        "python3",       ENT_API_CALLER,   ENTPROFILEDESK_LIBRARY,
        File("ann.epf"), File("sign.der"), File("enc.der")};
    const qvt::test::ToolResult result = qvt::test::RunTool(argv);
    EXPECT_EQ(result.exitCode, 0) << qvt::test::Describe(argv, result);
    EXPECT_EQ(result.output, "ok\n");
    EXPECT_EQ(Stored("CurrentNumber"), "1");
}

}  // namespace
}  // namespace qvt::entprofile::test
