// The stored profile list and the settings readers, on the registry of the test's system root.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "EntDeskTest.h"
#include "win/module.h"

namespace qvt::entprofile::test {
namespace {

// Checks how stored profile records and settings are read, appended, updated and searched, by
// seeding registry values directly and comparing what the functions return and leave behind. A
// record is six text values whose names end in the record's index, and CurrentNumber holds how
// many records there are. The list tests share one open key, which the fixture opens after the
// base set-up and closes before the base tear-down. Failing writes are provoked through a
// replaceable writer function and through a blocked lock file. The last tests leave the list and
// check the mode switches and the machine's default INI file.
struct StoredRecord {
    std::string profile;
    std::string ini;
    std::string sgnSerial;
    std::string sgnIssuer;
    std::string encSerial;
    std::string encIssuer;
};

class StoredListTest : public EntDeskTest {
protected:
    // RegOpenKeyEx does not create a key, so the list key must exist once the base set-up has run;
    // that call has to come first.
    void SetUp() override {
        EntDeskTest::SetUp();
        ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kEntProfilesKey, 0, KEY_ALL_ACCESS, &key_),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        RegCloseKey(key_);
        EntDeskTest::TearDown();
    }

    // The length handed over counts the terminating null, as REG_SZ data should: "two" is stored
    // as four bytes. An empty text therefore still has one byte.
    void SetText(const std::string& name, const std::string& text) {
        ASSERT_EQ(RegSetValueEx(key_, name.c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>(text.size() + 1)),
                  ERROR_SUCCESS);
    }
    // Sets the count without looking at the records, so a test can claim two records while the
    // second lacks values, or claim 0x7FFFFFFF with none stored.
    void SetCount(DWORD count) {
        ASSERT_EQ(RegSetValueEx(key_, "CurrentNumber", 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&count), sizeof count),
                  ERROR_SUCCESS);
    }
    // Writes the six values of record n but leaves CurrentNumber alone; a test that wants the
    // record counted calls SetCount as well.
    void Store(DWORD n, const StoredRecord& r) {
        const std::string i = std::to_string(n);
        SetText("ProfileName" + i, r.profile);
        SetText("IniFileName" + i, r.ini);
        SetText("SgnCertSrNo" + i, r.sgnSerial);
        SetText("SgnCertIssuer" + i, r.sgnIssuer);
        SetText("EncCertSrNo" + i, r.encSerial);
        SetText("EncCertIssuer" + i, r.encIssuer);
    }
    // A stored text, or "<absent>".
    std::string Text(const std::string& name) {
        // The cache is dropped first because the two-process test reads names that another process
        // has written.
        RegDropCache_();
        char buffer[1024] = {};
        // One byte is held back so that the zeroed buffer ends in a null even if the stored data
        // has none. Longer data makes the query fail and reads as "<absent>".
        DWORD size = sizeof buffer - 1;
        if (RegQueryValueEx(key_, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buffer),
                            &size) != ERROR_SUCCESS) {
            return "<absent>";
        }
        return buffer;
    }
    // Returns no value when the query fails, so a missing count stays distinct from a stored zero.
    std::optional<DWORD> Count() {
        DWORD count = 0;
        DWORD size = sizeof count;
        if (RegQueryValueEx(key_, "CurrentNumber", nullptr, nullptr,
                            reinterpret_cast<BYTE*>(&count), &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return count;
    }
    static void RegDropCache_() { qvt::win::RegDropCache(); }
    // Gives each field its own text, so that swapped fields show up. Record(1) has the profile
    // /p/profile1.epf, the signing identity "01" with "cn=CA 1" and the encryption identity "11"
    // with "cn=Enc CA 1".
    static StoredRecord Record(int i) {
        const std::string n = std::to_string(i);
        return {
            "/p/profile" + n + ".epf", "/p/entrust" + n + ".ini", "0" + n, "cn=CA " + n, "1" + n,
            "cn=Enc CA " + n};
    }

    HKEY key_ = nullptr;
};

TEST_F(StoredListTest, ReadingTheList) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        long result;  // -1: any non-negative value
        std::vector<std::string> profiles;
    };
    // In the third case record 0 is whole and only record 1 lacks its INI name, yet no profiles
    // are expected: one incomplete record empties the entire result. The exact return value is
    // left open there, as long as it is not negative.
    const Case cases[] = {
        {"no CurrentNumber", [] {}, 0, {}},
        {"two full records",
         [&] {
             Store(0, Record(0));
             Store(1, Record(1));
             SetCount(2);
         },
         0,
         {"/p/profile0.epf|/p/entrust0.ini", "/p/profile1.epf|/p/entrust1.ini"}},
        {"a record without IniFileName",
         [&] {
             Store(0, Record(0));
             SetText("ProfileName1", "/p/profile1.epf");
             SetCount(2);
         },
         -1,
         {}},
        {"a damaged CurrentNumber", [&] { SetCount(0x7FFFFFFF); }, ERROR_INVALID_DATA, {}},
        // A user who never chose a profile has stored none.
        {"no list key", [&] { RegDeleteTree(HKEY_CURRENT_USER, kEntProfilesKey); }, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With a null subkey this empties the key but keeps the key itself, so key_ stays usable
        // and each case starts without values from the one before.
        RegDeleteTree(key_, nullptr);
        c.prepare();
        std::vector<ProfileEntry> profiles;
        const long result = ReadStoredProfiles(profiles);
        if (c.result == -1) {
            EXPECT_GE(result, 0);
        } else {
            EXPECT_EQ(result, c.result);
        }
        std::vector<std::string> found;
        found.reserve(profiles.size());
        // Joining profile and INI file lets a single vector comparison cover the number of
        // entries, their order and their pairing.
        for (const ProfileEntry& p : profiles) found.push_back(p.profile + "|" + p.iniFile);
        EXPECT_EQ(found, c.profiles);
        // This case removed the list key itself, not just its values, so the key is created again
        // before the test ends.
        if (std::string(c.what) == "no list key") {
            HKEY key = nullptr;
            RegCreateKeyEx(HKEY_CURRENT_USER, kEntProfilesKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                           nullptr, &key, nullptr);
            RegCloseKey(key);
        }
    }
}

// A writer that fails its third write and passes the others to the registry.
int g_writes = 0;
// The counter runs on across calls, so a test sets g_writes to 0 before passing this function.
// Writes one and two reach the registry, which leaves the caller something to undo when the third
// fails. From the fourth on, writes succeed again, so an undo that goes through the same writer is
// not blocked.
LONG FailThirdWrite(const char* name, DWORD type, const char* keyPath, DWORD length,
                    const BYTE* bytes) {
    if (++g_writes == 3) return ERROR_WRITE_FAULT;
    return AddToRegistry(name, type, keyPath, length, bytes);
}

// A new record takes the old CurrentNumber as its index and then raises the count. Without a count
// the first append fills the values ending in 0 and leaves 1; the second fills those ending in 1
// and leaves 2. The failing appends that follow must therefore leave 2 and no values ending in 2.
TEST_F(StoredListTest, AppendingRecords) {
    const EntrustProfile first = Profile("/p/a.epf", "/p/a.ini");
    const CertIdentities ids{"0080", "cn=Acme CA, o=Acme", "0081", "cn=Acme CA, o=Acme"};
    ASSERT_EQ(AppendStoredProfile(first, ids), 0);
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(Text("ProfileName0"), "/p/a.epf");
    EXPECT_EQ(Text("IniFileName0"), "/p/a.ini");
    EXPECT_EQ(Text("EncCertSrNo0"), "0081");
    ASSERT_EQ(AppendStoredProfile(Profile("/p/b.epf", "/p/b.ini"), CertIdentities{}), 0);
    EXPECT_EQ(Count(), 2u);
    EXPECT_EQ(Text("SgnCertIssuer1"), "");  // empty texts are stored too

    // A write that fails midway: the record's values go again, CurrentNumber stays.
    g_writes = 0;
    EXPECT_EQ(AppendStoredProfile(first, ids, FailThirdWrite), ERROR_WRITE_FAULT);
    EXPECT_EQ(Count(), 2u);
    for (const char* name : {"ProfileName2", "IniFileName2", "SgnCertSrNo2"}) {
        EXPECT_EQ(Text(name), "<absent>") << name;
    }

    // A hive that cannot be written: the write's error, nothing stored.
    const std::filesystem::path lock = systemRoot_.Path() / "user.reg.lock";
    std::filesystem::remove(lock);
    // A directory under the lock file's name cannot be opened for writing as a file, which makes
    // the append fail without changing any permissions.
    std::filesystem::create_directory(lock);
    const long unwritable = AppendStoredProfile(first, ids);
    // The directory goes before the checks, so that the reads below and the later writes find the
    // registry usable again.
    std::filesystem::remove(lock);
    EXPECT_GT(unwritable, 0);
    EXPECT_EQ(Count(), 2u);
    EXPECT_EQ(Text("ProfileName2"), "<absent>");

    // A CurrentNumber that cannot be read as a number: its error, nothing written.
    SetText("CurrentNumber", "two");
    EXPECT_GT(AppendStoredProfile(first, ids), 0);
    EXPECT_EQ(Text("ProfileName0"), "/p/a.epf");
    EXPECT_EQ(Text("CurrentNumber"), "two");
}

// Appending means reading the count, writing at that index and raising the count. If two processes
// interleaved those steps, both could pick the same index and one record would be lost, so the
// test demands all 24 records.
TEST_F(StoredListTest, TwoProcessesAppendingAtOnceWriteTwoRecordsEach) {
    constexpr int kAppends = 12;
    const auto append = [&](const char* who) {
        bool ok = true;
        for (int i = 0; i < kAppends; ++i) {
            const std::string name = std::string(who) + std::to_string(i);
            // The append stands to the left of the && so that it still runs after an earlier
            // failure; the other order would skip the remaining appends.
            ok = AppendStoredProfile(Profile(name, "/p/x.ini"), CertIdentities{}) == 0 && ok;
        }
        return ok;
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit ends the child without running destructors or the test framework's tear-down, which
    // would otherwise act a second time on files the parent still uses.
    if (child == 0) _exit(append("child") ? 0 : 1);
    const bool parentOk = append("parent");
    int status = 0;
    // The count is read only after the child has ended; before that its appends could still be
    // under way.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(parentOk);
    ASSERT_EQ(Count(), 2u * kAppends);
    std::set<std::string> names;
    for (int i = 0; i < 2 * kAppends; ++i) names.insert(Text("ProfileName" + std::to_string(i)));
    // The set folds equal names, so an overwritten or repeated record lowers the size below 24. A
    // single missing name would still add "<absent>" as a distinct entry, 23 names plus one, which
    // is why the next check looks for it.
    EXPECT_EQ(names.size(), 2u * kAppends);
    EXPECT_EQ(names.count("<absent>"), 0u);
}

// The identities are written only when the record at the given index belongs to the given profile.
// A mismatch counts as success, so a caller cannot tell from the return value whether anything was
// changed.
TEST_F(StoredListTest, UpdatingTheIdentitiesOfARecord) {
    Store(0, Record(0));
    SetCount(1);
    const CertIdentities ids{"aa", "cn=New", "bb", "cn=New Enc"};
    // A record of another profile: nothing written, success.
    EXPECT_EQ(UpdateStoredProfileCerts(Profile("/p/other.epf", "/p/entrust0.ini"), 0, ids), 0);
    EXPECT_EQ(Text("SgnCertSrNo0"), "00");

    // A write that fails midway: the values overwritten so far are put back.
    g_writes = 0;
    // The path differs from the stored /p/profile0.epf only in case and must still count as the
    // same profile, as the successful update further down shows.
    const EntrustProfile own = Profile("/P/PROFILE0.EPF", "/p/entrust0.ini");
    EXPECT_EQ(UpdateStoredProfileCerts(own, 0, ids, FailThirdWrite), ERROR_WRITE_FAULT);
    EXPECT_EQ(Text("SgnCertSrNo0"), "00");
    EXPECT_EQ(Text("SgnCertIssuer0"), "cn=CA 0");
    EXPECT_EQ(Text("EncCertSrNo0"), "10");

    EXPECT_EQ(UpdateStoredProfileCerts(own, 0, ids), 0);
    EXPECT_EQ(Text("SgnCertSrNo0"), "aa");
    EXPECT_EQ(Text("EncCertIssuer0"), "cn=New Enc");
}

// Two answers are kept apart for a record: the return value says whether it belongs to the
// profile, the output whether its identities are filled in. Record 1 with an empty encryption
// issuer gives 1 and 0; a record of another profile, or an index past the end, gives 0 and 0.
TEST_F(StoredListTest, CompletenessAndTheProfileOfACertificate) {
    StoredRecord emptyIssuer = Record(1);
    emptyIssuer.encIssuer = "";
    struct Complete {
        const char* what;
        int n;
        const char* profile;
        int result;
        int complete;
    };
    Store(0, Record(0));
    Store(1, emptyIssuer);
    SetCount(2);
    const Complete completes[] = {
        {"complete", 0, "/p/profile0.epf", 1, 1},
        {"empty encryption issuer", 1, "/p/profile1.epf", 1, 0},
        {"another profile", 0, "/p/profile1.epf", 0, 0},
        {"no such record", 7, "/p/profile0.epf", 0, 0},
    };
    for (const Complete& c : completes) {
        // Starts at -1, which no case expects, so a function that leaves the output untouched is
        // noticed even where 0 is the right answer.
        int complete = -1;
        const std::string ini = "/p/entrust" + std::to_string(c.n) + ".ini";
        EXPECT_EQ(
            IsStoredProfileComplete(Profile(c.profile, ini), static_cast<DWORD>(c.n), complete),
            c.result)
            << c.what;
        EXPECT_EQ(complete, c.complete) << c.what;
    }

    // Six records: the encryption identity of record 3 and the signing identity of record 5.
    RegDeleteTree(key_, nullptr);
    for (int i = 0; i < 6; ++i) Store(static_cast<DWORD>(i), Record(i));
    StoredRecord three = Record(3);
    three.encSerial = "8f1c";
    three.encIssuer = "cn=Acme CA, o=Acme";
    StoredRecord five = Record(5);
    five.sgnSerial = "8f1c";
    five.sgnIssuer = "cn=Acme CA, o=Acme";
    // Record 2 pairs the signing serial "77" with the encryption issuer "cn=Mixed", while its
    // encryption serial is still "12". Searching for "77" and "cn=Mixed" must find nothing,
    // because serial and issuer have to come from the same identity.
    StoredRecord two = Record(2);
    two.sgnSerial = "77";
    two.encIssuer = "cn=Mixed";
    Store(2, two);
    Store(3, three);
    Store(5, five);
    SetCount(6);
    struct Search {
        const char* what;
        const char* serial;
        const char* issuer;
        int found;
        const char* profile;
    };
    // The first two searches fit both record 3 and record 5 and must return record 3, whatever the
    // case of serial and issuer. A search without a match still returns status 0; only the found
    // flag and the empty profile tell the caller.
    const Search searches[] = {
        {"encryption match before a signing match", "8f1c", "cn=Acme CA, o=Acme", 1,
         "/p/profile3.epf"},
        {"upper case serial", "8F1C", "CN=ACME CA, O=ACME", 1, "/p/profile3.epf"},
        {"signing serial with only the encryption issuer", "77", "cn=Mixed", 0, ""},
        {"nothing", "99", "cn=Nobody", 0, ""},
    };
    for (const Search& s : searches) {
        ProfileEntry profile;
        int found = -1;
        EXPECT_EQ(SearchProfileFromCertificate(s.serial, s.issuer, profile, found), 0) << s.what;
        EXPECT_EQ(found, s.found) << s.what;
        EXPECT_EQ(profile.profile, s.profile) << s.what;
    }

    // A user without the stored list: no profile owns the certificate, and nothing fails.
    RegDeleteTree(HKEY_CURRENT_USER, kEntProfilesKey);
    ProfileEntry profile;
    int found = -1;
    EXPECT_EQ(SearchProfileFromCertificate("8f1c", "cn=Acme CA, o=Acme", profile, found), 0);
    EXPECT_EQ(found, 0);
}

// Silent mode is the inverse of EnableEntProfileSelection, but only once that value is stored:
// missing gives 0, a stored 0 gives 1, a stored 1 gives 0. Single profile mode follows its own
// value directly and reads 0 when it is missing.
TEST_F(EntDeskTest, SettingsOfTheMainKey) {
    int mode = -1;
    EXPECT_EQ(IsSingleProfileMode(mode), 0);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(IsSilentProfileMode(), 0);
    SetSetting("EnableSingleProfileMode", DWORD{1});
    SetSetting("EnableEntProfileSelection", DWORD{0});
    EXPECT_EQ(IsSingleProfileMode(mode), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(IsSilentProfileMode(), 1);
    SetSetting("EnableEntProfileSelection", DWORD{1});
    EXPECT_EQ(IsSilentProfileMode(), 0);
    DWORD number = 0;
    // The starting text shows that a failed read clears the output, so a caller cannot go on with
    // an old value by mistake.
    std::string text = "kept";
    EXPECT_EQ(ReadProfileSetting("EntINIFile", REG_SZ, number, text), ENT_E_REGISTRY);
    EXPECT_EQ(text, "");
    SetSetting("EntINIFile", "/etc/entrust.ini");
    EXPECT_EQ(ReadProfileSetting("EntINIFile", REG_SZ, number, text), 0);
    EXPECT_EQ(text, "/etc/entrust.ini");
}

TEST_F(EntDeskTest, TheDefaultIniFileOfTheMachine) {
    HKEY machine = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kQvtMainKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &machine, nullptr),
              ERROR_SUCCESS);
    // Only the key's existence matters here, so the handle is closed at once; the lambda below
    // opens its own.
    RegCloseKey(machine);
    const HMODULE library = LoadLibrary(ENTPROFILEDESK_LIBRARY);
    ASSERT_NE(library, nullptr);
    // The function is called through the built library's export, so the test also fails if that
    // name is no longer exported.
    const auto choose =
        reinterpret_cast<int (*)()>(GetProcAddress(library, "GetDefaultINIFromUser"));
    ASSERT_NE(choose, nullptr);
    // Tells a missing key from a missing value, so the cancelled dialog below is shown to leave
    // the key in place and merely write nothing.
    const auto machineIni = [] {
        char buffer[512] = {};
        DWORD size = sizeof buffer - 1;
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kQvtMainKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return std::string("<no key>");
        }
        const LONG status = RegQueryValueEx(key, "EntINIFile", nullptr, nullptr,
                                            reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(key);
        return status == ERROR_SUCCESS ? std::string(buffer) : std::string("<absent>");
    };
    // The answer to a file dialog is queued before the call that opens it. Cancelling gives 0 and
    // stores nothing; choosing a file gives a nonzero result and stores its path.
    script().CancelFileDialog();
    EXPECT_EQ(choose(), 0);
    EXPECT_EQ(machineIni(), "<absent>");
    const std::string ini = Ini("Server=127.0.0.1\n");
    script().AnswerFileDialog(ini);
    EXPECT_NE(choose(), 0);
    EXPECT_EQ(machineIni(), ini);
    // The function pointer leads into the library, so unloading has to wait until after the last
    // call.
    FreeLibrary(library);
}

}  // namespace
}  // namespace qvt::entprofile::test
