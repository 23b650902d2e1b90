// The search dialog driven through ldapfind's exports (bound by ordinal, as hosts bind
// them), with the scripted backend, against the tests' slapd and scripted responder.
#include <QImage>
#include <QString>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Directory.h"
#include "asnkit/asnkit.h"
#include "com/bstr.h"
#include "ldapfind/ldapfind.h"
#include "testing/Files.h"
#include "testing/SystemRoot.h"
#include "ui/testing/scripted_test.h"
#include "ui/user.h"
#include "win/module.h"
#include "win/paths.h"
#include "win/reg_key.h"

namespace ldapfind::test {
namespace {

using qvt::ui::WindowSnapshot;

// Control ids of the dialogs.
constexpr UINT kSearchDialog = 8002;
constexpr UINT kViewDialog = 8003;
constexpr UINT kAuthDialog = 8004;
// Control ids repeat between the dialogs: 8000 is the name here, the user DN in the authentication
// dialog and the text in the view dialog. An id therefore has a meaning only together with the
// dialog passed to On.
constexpr int kName = 8000;
constexpr int kEmail = 8001;
constexpr int kSsl = 8002;
constexpr int kSearch = 8005;
constexpr int kServer = 8006;
constexpr int kStatus = 8007;
constexpr int kView = 8008;
constexpr int kBaseDn = 8009;
constexpr int kList = 8011;
constexpr int kPort = 8012;
constexpr int kUserAuth = 8013;

// The pointer types are taken from the declarations in ldapfind.h, so a changed signature there
// shows up as a compile error in the calls. The pointers stay null until Ldapfind() has bound
// them.
struct Exports {
    decltype(&::GetSearchDialog) getSearchDialog = nullptr;
    decltype(&::DisplayUI) displayUi = nullptr;
    decltype(&::GetMapPtr) getMapPtr = nullptr;
    decltype(&::FreeSearchDialog) freeSearchDialog = nullptr;
    decltype(&::GetSearchDialogWithParams) withParams = nullptr;
    decltype(&::GetSearchDialogWithParamsAndReturn) withReturn = nullptr;
};

// MAKEINTRESOURCEA passes the ordinal in place of a name. The cast checks nothing, so each ordinal
// below must be paired with the type of the export that has this number.
template <class F>
F ByOrdinal(HMODULE module, int ordinal) {
    return reinterpret_cast<F>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)));
}

// The module, loaded once by path and bound by ordinal.
const Exports& Ldapfind() {
    static const Exports exports = [] {
        const HMODULE module = LoadLibrary(LDAPFIND_MODULE);
        Exports bound;
        // When the module does not load, the pointers stay null and the assertion in SetUp stops
        // each test before it calls through one of them.
        if (module == nullptr) return bound;
        bound.getSearchDialog = ByOrdinal<decltype(bound.getSearchDialog)>(module, 1);
        bound.displayUi = ByOrdinal<decltype(bound.displayUi)>(module, 2);
        bound.getMapPtr = ByOrdinal<decltype(bound.getMapPtr)>(module, 3);
        bound.freeSearchDialog = ByOrdinal<decltype(bound.freeSearchDialog)>(module, 4);
        bound.withParams = ByOrdinal<decltype(bound.withParams)>(module, 5);
        bound.withReturn = ByOrdinal<decltype(bound.withReturn)>(module, 6);
        return bound;
    }();
    return exports;
}

// The length comes from the BSTR's own byte count and not from a terminator, because a DER
// certificate may contain zero bytes.
Bytes BstrBytes(void* value) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(value);
    return Bytes(bytes, bytes + SysStringByteLen(static_cast<BSTR>(value)));
}

// Allocates by byte count, so odd lengths and zero bytes are kept. Whoever ends up holding the
// string frees it with SysFreeString.
BSTR NewBstr(const Bytes& bytes) {
    return SysAllocStringByteLen(reinterpret_cast<const char*>(bytes.data()),
                                 static_cast<UINT>(bytes.size()));
}

// The values of a map, by key.
std::map<std::string, Bytes> Contents(const CMapStringToPtr& map) {
    // Copying into an ordered map makes the comparison independent of the order in which
    // CMapStringToPtr walks its entries.
    std::map<std::string, Bytes> contents;
    POSITION position = map.GetStartPosition();
    while (position != nullptr) {
        CString key;
        void* value = nullptr;
        map.GetNextAssoc(position, key, value);
        contents[key.str()] = BstrBytes(value);
    }
    return contents;
}

// The map holds bare pointers and does not free them, so each string is released first and the
// entries are removed afterwards, leaving no dangling pointer behind.
void FreeValues(CMapStringToPtr& map) {
    POSITION position = map.GetStartPosition();
    while (position != nullptr) {
        CString key;
        void* value = nullptr;
        map.GetNextAssoc(position, key, value);
        SysFreeString(static_cast<BSTR>(value));
    }
    map.RemoveAll();
}

// Each test queues its script first and then calls displayUi, which shows the dialog, plays the
// queued steps against it and returns the id that closed it. The tests collect what they need
// during the steps, compare it afterwards and free the dialog last.
class SearchDialogTest : public qvt::ui::testing::ScriptedTest {
protected:
    explicit SearchDialogTest(qvt::ui::BackendKind backend = qvt::ui::BackendKind::Scripted)
        : ScriptedTest(backend) {}

    void SetUp() override {
        ScriptedTest::SetUp();
        ASSERT_NE(Directory().server, nullptr);
        ASSERT_NE(Ldapfind().withReturn, nullptr);
        // The log settings are written before a test makes its dialog. LogFile points at the file
        // that LoggedFilters reads, which is how the tests see the filter the client was given.
        qvt::win::RegKey key;
        ASSERT_EQ(
            key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quenda Technologies\\Quenda QVT", KEY_WRITE),
            ERROR_SUCCESS);
        ASSERT_EQ(key.WriteDword("LogLevel", 2 | 4 | 8), ERROR_SUCCESS);
        ASSERT_EQ(key.WriteString("LogFile", log_.string()), ERROR_SUCCESS);
    }

    // A dialog preset for the test directory (plain LDAP), in select or add mode.
    void* Dialog(CMapStringToPtr* callers = nullptr) {
        // Without a map the dialog is in select mode and keeps the chosen certificates in its own
        // map; with the caller's map it is in add mode and copies them there.
        return Ldapfind().withReturn("127.0.0.1", TestDirectory::kBase, Directory().server->Port(),
                                     FALSE, callers);
    }

    // Types a name and searches; the script waits for the search to end.
    qvt::ui::Script::Steps Search(const std::string& name) {
        // The Search button is enabled again when a search has ended, and that serves as the
        // signal to go on. The steps are returned so that a test can append its own to the same
        // chain.
        return script()
            .On(kSearchDialog)
            .Type(kName, name)
            .Click(kSearch)
            .WaitUntil([](const WindowSnapshot& s) { return s.Control(kSearch).enabled; });
    }

    // The filters the client was given, in order, from its log lines.
    std::vector<std::string> LoggedFilters() const {
        std::vector<std::string> filters;
        std::ifstream in(log_);
        const std::string mark = "Setting LDAP search filter to '";
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(mark);
            if (at == std::string::npos) continue;
            // Takes the text between the mark and the last quote of the line, so a filter that
            // itself contains a quote is still read whole.
            const size_t start = at + mark.size();
            filters.push_back(line.substr(start, line.rfind('\'') - start));
        }
        return filters;
    }

    std::string Status(const WindowSnapshot& s) const { return s.Control(kStatus).text; }

    // Declared before log_, whose initial value asks root_ for its path; members are initialised
    // in the order of their declaration.
    qvt::test::SystemRoot root_;
    const std::filesystem::path log_ = root_.Path() / "ldapfind.log";
};

// The filter carries the CN part, the five-way e-mail alternative, and escapes what RFC 4515
// reserves; a "*" is refused before anything is searched.
TEST_F(SearchDialogTest, FilterOfNameAndEmail) {
    // An empty field adds no part to the filter, and a filled one gets a "*" appended: "smith"
    // becomes (CN=smith*). In "a)(uid" the parentheses become \29 and \28, so the typed text stays
    // one value and cannot close the CN part.
    const struct {
        const char* name;
        const char* email;
        const char* filter;  // null: refused
    } cases[] = {
        {"smith", "", "(&(objectclass=*)(CN=smith*))"},
        {"", "bob@",
         "(&(objectclass=*)(|(Email=bob@*)(E=bob@*)(rfc822mailbox=bob@*)"
         "(EmailAddress=bob@*)(Mail=bob@*)))"},
        {"Bob", "b",
         "(&(objectclass=*)(CN=Bob*)(|(Email=b*)(E=b*)(rfc822mailbox=b*)"
         "(EmailAddress=b*)(Mail=b*)))"},
        {"a)(uid", "", "(&(objectclass=*)(CN=a\\29\\28uid*))"},
        {"back\\slash", "", "(&(objectclass=*)(CN=back\\5cslash*))"},
        {"Bo*b", "", nullptr},
        {"", "*@example.com", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.email);
        // The log grows over all cases, so each one looks only at what was added after this count.
        const size_t before = LoggedFilters().size();
        void* dialog = Dialog();
        auto steps = script().On(kSearchDialog).Type(kName, c.name).Type(kEmail, c.email);
        if (c.filter != nullptr) {
            steps.Click(kSearch).WaitUntil(
                [](const WindowSnapshot& s) { return s.Control(kSearch).enabled; });
        } else {
            // A refused input starts no search, so there is no end to wait for; the next thing on
            // the screen is the message box.
            steps.Click(kSearch);
            script().ExpectMessageBox(
                "Wildcards are appended automatically. Please remove any '*'s.", IDOK);
        }
        script().On(kSearchDialog).Click(IDCANCEL);
        EXPECT_EQ(Ldapfind().displayUi(dialog), IDCANCEL);
        Ldapfind().freeSearchDialog(dialog);
        const std::vector<std::string> filters = LoggedFilters();
        if (c.filter != nullptr) {
            // Exactly one new line: the click must set the filter once and search once.
            ASSERT_EQ(filters.size(), before + 1);
            EXPECT_EQ(filters.back(), c.filter);
        } else {
            EXPECT_EQ(filters.size(), before) << "no search is made";
        }
    }
}

// SSL on with port 389 shows 636, off with 636 shows 389, another port stays.
TEST_F(SearchDialogTest, SslToggleMovesTheStandardPorts) {
    // The last two rows set the box to a state that already fits the port, which must then stay:
    // 636 with SSL on and 389 with SSL off.
    const struct {
        const char* port;
        bool checked;
        const char* shown;
    } cases[] = {
        {"389", true, "636"}, {"636", false, "389"}, {"1389", true, "1389"},
        {"636", true, "636"}, {"389", false, "389"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.port) + (c.checked ? " on" : " off"));
        // The dialog starts with SSL in the opposite state, so that the Check step really toggles
        // the box. The port is typed before that, because the toggle is what moves it.
        void* dialog = Ldapfind().withParams("127.0.0.1", "", 0, c.checked ? FALSE : TRUE);
        std::string shown;
        script()
            .On(kSearchDialog)
            .Type(kPort, c.port)
            .Check(kSsl, c.checked)
            .Inspect([&](const WindowSnapshot& s) { shown = s.Control(kPort).text; })
            .Click(IDCANCEL);
        EXPECT_EQ(Ldapfind().displayUi(dialog), IDCANCEL);
        EXPECT_EQ(shown, c.shown);
        Ldapfind().freeSearchDialog(dialog);
    }
}

// The status after a search: people matched and certificates listed (values that do not
// decode are skipped), or the hint that nothing was found anonymously.
TEST_F(SearchDialogTest, StatusAfterSearch) {
    // "Bob" matches Bob and Bobby, whose value does not decode, hence two persons and one
    // certificate. "Example" matches Alice with two certificates and Bob with one. Dave is hidden
    // from anonymous searches, which gives the hint, while a bound search without results reports
    // plain zeros.
    const struct {
        const char* name;
        bool credentials;
        const char* status;
        size_t rows;
    } cases[] = {
        {"Bob", false, "2 persons matched, 1 certificate found.", 1},
        {"Example", false, "2 persons matched, 3 certificates found.", 3},
        {"Dave", false, "No results or authentication required.", 0},
        {"Dave", true, "1 person matched, 1 certificate found.", 1},
        {"Nobody", true, "0 persons matched, 0 certificates found.", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.credentials ? " bound" : " anonymous"));
        void* dialog = Dialog();
        if (c.credentials) {
            // The credentials are entered before the search, since the server decides by them what
            // it returns. The button opens the authentication dialog, so the next steps are
            // addressed to that one.
            script().On(kSearchDialog).Click(kUserAuth);
            script()
                .On(kAuthDialog)
                .Type(8000, TestDirectory::kReader)
                .Type(8001, TestDirectory::kReaderPassword)
                .Click(IDOK);
        }
        std::string status;
        size_t rows = 0;
        Search(c.name)
            .Inspect([&](const WindowSnapshot& s) {
                // Copied out while the dialog is open and compared after it has closed, when the
                // whole script has run.
                status = Status(s);
                rows = s.Control(kList).items.size();
            })
            .Click(IDCANCEL);
        EXPECT_EQ(Ldapfind().displayUi(dialog), IDCANCEL);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(rows, c.rows);
        Ldapfind().freeSearchDialog(dialog);
    }
}

// "Select Recipient(s)" leaves exactly the selected rows' certificates, under their row
// keys; Cancel leaves nothing.
TEST_F(SearchDialogTest, SelectKeepsTheSelectedCertificates) {
    void* dialog = Dialog();
    std::vector<std::string> columns;
    // The list has three rows, one for each certificate: 0 and 1 are Alice's two, 2 is Bob's.
    Search("Example")
        .Inspect([&](const WindowSnapshot& s) { columns = s.Control(kList).columns; })
        .SelectRow(kList, 0)
        .SelectRow(kList, 2)
        .Inspect([&](const WindowSnapshot& s) {
            EXPECT_EQ(Status(s), "2 recipients selected.");
            // View works on a single certificate, so it is disabled with two rows selected, while
            // OK accepts any selection that is not empty.
            EXPECT_FALSE(s.Control(kView).enabled);
            EXPECT_TRUE(s.Control(IDOK).enabled);
        })
        .Click(IDOK);
    EXPECT_EQ(Ldapfind().displayUi(dialog), IDOK);
    EXPECT_EQ(columns, (std::vector<std::string>{"Name", "Email"}));
    CMapStringToPtr* map = Ldapfind().getMapPtr(dialog);
    ASSERT_NE(map, nullptr);
    // The keys are the row numbers as text and keep their gap: choosing rows 0 and 2 leaves "0"
    // and "2", not "0" and "1".
    EXPECT_EQ(Contents(*map),
              (std::map<std::string, Bytes>{{"0", Directory().alice}, {"2", Directory().bob}}));
    // Freed before the dialog, because the map belongs to the dialog and must not be touched after
    // freeSearchDialog.
    FreeValues(*map);  // the host's to free
    Ldapfind().freeSearchDialog(dialog);

    dialog = Dialog();
    Search("Example").SelectRow(kList, 0).Click(IDCANCEL);
    EXPECT_EQ(Ldapfind().displayUi(dialog), IDCANCEL);
    // After Cancel the map still exists but is empty, so a host can read it without looking at the
    // return value first.
    EXPECT_EQ(Ldapfind().getMapPtr(dialog)->GetCount(), 0);
    Ldapfind().freeSearchDialog(dialog);
}

// Add mode copies the chosen certificate into the caller's map and removes its row, the
// later rows' keys following; a certificate the caller holds already is not added again.
TEST_F(SearchDialogTest, AddModeRemovesAddedRowsAndRenumbers) {
    // The caller already holds Bob's certificate under "0", so the next one added has to get the
    // key "1".
    CMapStringToPtr callers;
    callers.SetAt("0", NewBstr(Directory().bob));
    void* dialog = Dialog(&callers);
    // Fetched before the dialog runs, so that the Inspect step can look at the dialog's own map
    // while it is still open.
    CMapStringToPtr* own = Ldapfind().getMapPtr(dialog);
    std::map<std::string, Bytes> afterAdd;
    std::string captions;
    // Row 1, Alice's second certificate, is added and leaves the list, and Bob's row moves from 2
    // to 1. The second click on row 1 therefore picks Bob, whom the caller already has: nothing is
    // added and his row stays.
    Search("Example")
        .Inspect([&](const WindowSnapshot& s) {
            captions = s.Control(IDOK).text + "|" + s.Control(IDCANCEL).text;
        })
        .SelectRow(kList, 1)
        .Click(IDOK)
        .Inspect([&](const WindowSnapshot& s) {
            // Bob's row, not selected, is in the caller's map already.
            EXPECT_EQ(Status(s), "Total 1 recipient added. (some already added)");
            EXPECT_EQ(s.Control(kList).items.size(), 2u);
            afterAdd = Contents(*own);
        })
        .SelectRow(kList, 1)
        .Click(IDOK)
        .Inspect([&](const WindowSnapshot& s) {
            EXPECT_EQ(Status(s), "Selected recipient already added.");
            EXPECT_EQ(s.Control(kList).items.size(), 2u);
        })
        .Click(IDCANCEL);
    EXPECT_EQ(Ldapfind().displayUi(dialog), IDCANCEL);
    EXPECT_EQ(captions, "Add &Recipient(s)|&Done");
    // Taken after the first addition: the key "2" has become "1", so the keys match the row
    // numbers again.
    EXPECT_EQ(afterAdd,
              (std::map<std::string, Bytes>{{"0", Directory().alice}, {"1", Directory().bob}}));
    EXPECT_EQ(Contents(callers), (std::map<std::string, Bytes>{{"0", Directory().bob},
                                                               {"1", Directory().aliceSmime}}));
    // In add mode the results are in the caller's map alone, and closing the dialog empties its
    // own.
    EXPECT_EQ(own->GetCount(), 0);
    Ldapfind().freeSearchDialog(dialog);
    // The caller frees all values in its map, the one it put there itself as well as the copy the
    // dialog added.
    FreeValues(callers);
}

// Closing while a search stalls stops it and waits for the worker; the entries received
// so far were listed before the dialog ended.
TEST_F(SearchDialogTest, CloseDuringAStalledSearch) {
    // With -1 the responder sends its entry but no end, so the search is certainly still running
    // when the dialog is closed.
    ScriptedResponder responder({{"cn=One,o=Test", "userCertificate;binary", Directory().bob}}, -1);
    void* dialog = Ldapfind().withParams("127.0.0.1", "o=Test", responder.Port(), FALSE);
    // There is no wait for the Search button here, as it would never end. The Do step waits for
    // the responder instead, so the close comes after the entry was sent.
    script()
        .On(kSearchDialog)
        .Type(kName, "One")
        .Click(kSearch)
        .Do([&](HWND) { responder.WaitUntilEntriesSent(); })
        .Close();
    EXPECT_EQ(Ldapfind().displayUi(dialog), IDCANCEL);
    // No step can run once the dialog has closed, so its last state is taken from the record of
    // closed dialogs.
    const auto& closed = qvt::ui::ClosedDialogs();
    ASSERT_FALSE(closed.empty());
    // The row shows that the entry was taken over before the end, although the map below is empty
    // because closing counts as Cancel.
    EXPECT_EQ(closed.back().snapshot.Control(kList).items.size(), 1u);
    EXPECT_EQ(Ldapfind().getMapPtr(dialog)->GetCount(), 0);
    Ldapfind().freeSearchDialog(dialog);
}

// Viewing needs exactly one row; without the system's viewer the certificate's description
// shows in the dialog's own view, and no temporary file remains.
TEST_F(SearchDialogTest, ViewShowsOneCertificate) {
    // The expected text comes from asnkit and not from a literal, because the certificate is new
    // in each run. The blob only points at the directory's bytes, and the cast is needed for its
    // non-const pointer.
    AU_BLOB blob{static_cast<uint32_t>(Directory().bob.size()),
                 const_cast<unsigned char*>(Directory().bob.data())};
    char* expected = nullptr;
    ASSERT_EQ(AU_CertDisplayString(&blob, &expected), 0);
    // Copied, so that the library's string can be given back with AU_Free at once.
    const std::string description = expected;
    AU_Free(expected);

    // No desktop viewer: the start fails and the dialog's own view shows.
    const qvt::test::TempDir empty("ldapfind_nopath");
    const qvt::test::ScopedEnv path("PATH", empty.Path().string());
    void* dialog = Dialog();
    std::string shown;
    // The View button is disabled with two rows selected; a double click still views.
    Search("Example").SelectRow(kList, 0).DoubleClickRow(kList, 1);
    script().ExpectMessageBox("Please select only one certificate for viewing", IDOK);
    script().On(kSearchDialog).Click(IDCANCEL);
    EXPECT_EQ(Ldapfind().displayUi(dialog), IDCANCEL);
    Ldapfind().freeSearchDialog(dialog);

    dialog = Dialog();
    // Row 2 is Bob's, the certificate whose description was computed above.
    Search("Example").SelectRow(kList, 2).Click(kView);
    script()
        .On(kViewDialog)
        .Inspect([&](const WindowSnapshot& s) { shown = s.Control(8000).text; })
        .Click(IDOK);
    script().On(kSearchDialog).Click(IDCANCEL);
    EXPECT_EQ(Ldapfind().displayUi(dialog), IDCANCEL);
    Ldapfind().freeSearchDialog(dialog);
    EXPECT_EQ(shown, description);
    char folder[MAX_PATH] = {};
    ASSERT_NE(GetTempPath(sizeof folder, folder), 0u);
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        // rfind with position 0 looks only at the start of the name, so 0 would mean a temporary
        // certificate file was left behind.
        EXPECT_NE(file.path().filename().string().rfind("Zul", 0), 0u) << file.path();
    }
}

// With the desktop's certificate viewer installed, View starts it on a temporary "Zul" file
// holding the certificate, waits for it, and removes the file.
TEST_F(SearchDialogTest, ViewStartsTheDesktopViewer) {
    const qvt::test::TempDir bin("ldapfind_viewer");
    const std::filesystem::path seen = bin.Path() / "seen.cer";
    const std::filesystem::path named = bin.Path() / "named.txt";
    const std::filesystem::path viewer = bin.Path() / "gcr-viewer";
    qvt::test::WriteFile(viewer, "#!/bin/sh\ncp \"$1\" '" + seen.string() +
                                     "'\nprintf '%s' \"$1\" > '" + named.string() + "'\n");
    // Without the execute permission the script could not be started as a program.
    std::filesystem::permissions(viewer, std::filesystem::perms::owner_all);
    const char* oldPath = std::getenv("PATH");
    // The folder comes first, so this viewer is found before an installed one. The old path
    // follows because the script needs cp.
    const qvt::test::ScopedEnv path(
        "PATH", bin.Path().string() + ":" + (oldPath != nullptr ? oldPath : "/usr/bin:/bin"));
    void* dialog = Dialog();
    Search("Example").SelectRow(kList, 2).Click(kView).Click(IDCANCEL);
    EXPECT_EQ(Ldapfind().displayUi(dialog), IDCANCEL);
    Ldapfind().freeSearchDialog(dialog);
    // The copy was made while the viewer ran, so it shows that the certificate was completely
    // written before the start.
    EXPECT_EQ(qvt::test::ReadFile(seen), Directory().bob);
    // The path the viewer was given; the checks below use it to see the name, the extension and
    // that the file is gone.
    const std::filesystem::path file = qvt::test::ReadText(named);
    EXPECT_EQ(file.filename().string().rfind("Zul", 0), 0u) << file;
    EXPECT_EQ(file.extension(), ".cer");
    EXPECT_FALSE(std::filesystem::exists(file));
    // What was asked for is the Windows command, rundll32 with cryptext.dll and the file's path;
    // that the copy exists shows that this request ended up at gcr-viewer.
    const auto& started = qvt::ui::StartedPrograms();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].operation, "open");
    EXPECT_EQ(started[0].file, "rundll32.exe");
    EXPECT_EQ(started[0].parameters, "cryptext.dll,CryptExtOpenCER " + file.string());
}

// What the dialog reports when connecting, binding or searching fails, and for a search
// cut short by a limit (whose entries are still listed).
TEST_F(SearchDialogTest, FailuresAreReported) {
    // The responder sends its one entry before each code. After 4 (size limit) and 32 (no such
    // object) that entry stays listed and counted, after 53 and 1 the list is empty. Only 32
    // passes without any sign of the error, in the status as well as in a message.
    const struct {
        const char* name;
        int serverCode;  // the responder's final code; -1: slapd
        bool wrongPassword;
        bool refused;
        const char* status;
        const char* message;  // null: none
        size_t rows;
    } cases[] = {
        {"SizeLimit", 4, false, false, "1 person matched, 1 certificate found.",
         "Timeout: Please make your search more specific.", 1},
        {"Unwilling", 53, false, false, "The server rejected the search.",
         "The server rejected the search; Please correct your search or make it more specific.", 0},
        {"OtherError", 1, false, false, "Server returned LDAP error : Operations error", nullptr,
         0},
        {"NoSuchObject", 32, false, false, "1 person matched, 1 certificate found.", nullptr, 1},
        {"WrongPassword", -1, true, false, "Authentication failed.", "Authentication failed.", 0},
        {"Refused", -1, false, true, "Could not connect to the server.",
         "Could not connect to the server.", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the branch so that the responder lives until the dialog of this round
        // has been freed.
        std::unique_ptr<ScriptedResponder> responder;
        int port = Directory().server->Port();
        if (c.serverCode >= 0) {
            responder = std::make_unique<ScriptedResponder>(
                std::vector<ScriptedResponder::Entry>{
                    {"cn=One,o=Test", "userCertificate;binary", Directory().bob}},
                c.serverCode);
            port = responder->Port();
        }
        // Port 1 on loopback is taken to have no listener, so the connection is refused at once.
        if (c.refused) port = 1;
        void* dialog = Ldapfind().withParams("127.0.0.1", "o=Test", port, FALSE);
        if (c.wrongPassword) {
            script().On(kSearchDialog).Click(kUserAuth);
            script()
                .On(kAuthDialog)
                .Type(8000, TestDirectory::kReader)
                .Type(8001, "wrong")
                .Click(IDOK);
        }
        std::string status;
        size_t rows = 0;
        // A failed connect or bind shows its message at once; the worker's message shows
        // while the script waits for the search's end.
        const bool fromWorker = c.serverCode >= 0;
        // Only the click is scripted here and not the wait, because for a failed connect or bind
        // the message box comes before the button can be looked at again.
        script().On(kSearchDialog).Type(kName, "One").Click(kSearch);
        if (c.message != nullptr && !fromWorker) script().ExpectMessageBox(c.message, IDOK);
        script().On(kSearchDialog).WaitUntil([](const WindowSnapshot& s) {
            return s.Control(kSearch).enabled;
        });
        if (c.message != nullptr && fromWorker) script().ExpectMessageBox(c.message, IDOK);
        script()
            .On(kSearchDialog)
            .Inspect([&](const WindowSnapshot& s) {
                status = Status(s);
                rows = s.Control(kList).items.size();
            })
            .Click(IDCANCEL);
        EXPECT_EQ(Ldapfind().displayUi(dialog), IDCANCEL);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(rows, c.rows);
        Ldapfind().freeSearchDialog(dialog);
    }
}

// ---- A picture of the dialog (Qt, offscreen) -------------------------------------------------

class SearchDialogPictureTest : public SearchDialogTest {
protected:
    // Same scripts and checks as the base class, but with the Qt backend, which draws the dialog
    // so that there is something to save as a picture.
    SearchDialogPictureTest() : SearchDialogTest(qvt::ui::BackendKind::Qt) {}
};

// The dialog with its results listed, saved beside the test program for people to look at.
TEST_F(SearchDialogPictureTest, ResultsListed) {
    const std::filesystem::path png =
        std::filesystem::path(LDAPFIND_PICTURES) / "ldap_certificate_search.png";
    // Removes the picture of an earlier run, so that the checks below cannot pass on an old file.
    std::filesystem::remove(png);
    void* dialog = Dialog();
    // The size in dialog units. MapDialogRect turns it into pixels below, which depends on the
    // dialog's font and so needs the open window.
    RECT expected{0, 0, 276, 236};
    std::vector<std::string> names;
    RECT list{};
    // The dialog before the search too, to tell the rows from the list's empty face.
    const std::filesystem::path empty =
        std::filesystem::path(::testing::TempDir()) / "ldap_certificate_search_empty.png";
    script()
        .On(kSearchDialog)
        .Do([&](HWND hwnd) { EXPECT_TRUE(qvt::ui::SaveScreenshot(hwnd, empty.string())); })
        .Type(kName, "Example")
        .Click(kSearch)
        .WaitUntil([](const WindowSnapshot& s) { return s.Control(kSearch).enabled; })
        .SelectRow(kList, 1)
        .Inspect([&](const WindowSnapshot& s) {
            for (const auto& item : s.Control(kList).items) names.push_back(item.cells.at(0));
            // The list's rectangle is kept from the snapshot, to look for the rows in the saved
            // pictures after the dialog has closed.
            list = s.Control(kList).rect;
        })
        .Do([&](HWND hwnd) {
            MapDialogRect(hwnd, &expected);
            EXPECT_TRUE(qvt::ui::SaveScreenshot(hwnd, png.string()));
        })
        .Click(IDCANCEL);
    EXPECT_EQ(Ldapfind().displayUi(dialog), IDCANCEL);
    Ldapfind().freeSearchDialog(dialog);
    // One row for each certificate, so Alice appears twice.
    EXPECT_EQ(names, (std::vector<std::string>{"Alice Example", "Alice Example", "Bob Example"}));
    const QImage picture(QString::fromStdString(png.string()));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.width(), expected.right - expected.left);
    EXPECT_EQ(picture.height(), expected.bottom - expected.top);
    // The results are drawn where the list lies: its rows' text adds dark pixels to what the
    // empty list showed there (its frame and column headers).
    const QImage before(QString::fromStdString(empty.string()));
    // The two pictures are compared over the same rectangle, which makes sense only if they have
    // the same size.
    ASSERT_EQ(before.size(), picture.size());
    // The rectangle must not be empty and must end inside the picture, since the loops below read
    // each pixel in it; its top and left are limited to 0 there.
    ASSERT_GT(list.right, list.left);
    ASSERT_LE(list.right, picture.width());
    ASSERT_LE(list.bottom, picture.height());
    // Counts the pixels in the list whose grey value is below 96 on the scale from 0 to 255, which
    // takes in dark text but not a light background.
    const auto dark = [&](const QImage& image) {
        int count = 0;
        for (int y = std::max<int>(list.top, 0); y < list.bottom; ++y) {
            for (int x = std::max<int>(list.left, 0); x < list.right; ++x) {
                if (qGray(image.pixel(x, y)) < 96) ++count;
            }
        }
        return count;
    };
    // The margin of 20 pixels keeps a slight difference in drawing from passing as text.
    EXPECT_GT(dark(picture), dark(before) + 20) << "no rows are drawn where the list lies";
}

// ---- The exports ----------------------------------------------------------------------------

// The presets the creating exports show.
TEST_F(SearchDialogTest, PresetsOfTheCreatingExports) {
    // A port of 0 becomes 389. Without a server, empty or null, the other presets are dropped as
    // well: the base DN stays empty, and 636 with SSL shows as 389 without it.
    const struct {
        const char* server;
        const char* base;
        int port;
        BOOL ssl;
        std::vector<std::string> shown;  // server, base DN, port, SSL check
    } cases[] = {
        {"ldap.example.com", nullptr, 0, FALSE, {"ldap.example.com", "", "389", "0"}},
        {"ldap.example.com", "o=Test", 636, TRUE, {"ldap.example.com", "o=Test", "636", "1"}},
        {"", "o=Test", 636, TRUE, {"", "", "389", "0"}},
        {nullptr, "o=Test", 636, TRUE, {"", "", "389", "0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server != nullptr ? c.server : "(null)");
        void* dialog = Ldapfind().withParams(c.server, c.base, c.port, c.ssl);
        std::vector<std::string> shown;
        script()
            .On(kSearchDialog)
            .Inspect([&](const WindowSnapshot& s) {
                shown = {s.Control(kServer).text, s.Control(kBaseDn).text, s.Control(kPort).text,
                         std::to_string(s.Control(kSsl).check)};
            })
            .Click(IDCANCEL);
        EXPECT_EQ(Ldapfind().displayUi(dialog), IDCANCEL);
        EXPECT_EQ(shown, c.shown);
        Ldapfind().freeSearchDialog(dialog);
    }
    void* plain = Ldapfind().getSearchDialog();
    std::vector<std::string> shown;
    script()
        .On(kSearchDialog)
        .Inspect([&](const WindowSnapshot& s) {
            // The third value here is the state of the Search button and not the SSL check: with
            // no server preset it is disabled.
            shown = {s.Control(kServer).text, s.Control(kPort).text,
                     std::to_string(s.Control(kSearch).enabled)};
        })
        .Click(IDCANCEL);
    EXPECT_EQ(Ldapfind().displayUi(plain), IDCANCEL);
    EXPECT_EQ(shown, (std::vector<std::string>{"", "389", "0"}));
    Ldapfind().freeSearchDialog(plain);
}

// A pointer the library did not make, or has freed, is refused instead of used.
TEST_F(SearchDialogTest, UnknownDialogPointersAreRefused) {
    // Two kinds of wrong pointer: a valid address that was never a dialog, and one that was a
    // dialog until it was freed. No dialog is made after that, so the freed address cannot belong
    // to a live one again.
    int notADialog = 0;
    void* freed = Ldapfind().getSearchDialog();
    Ldapfind().freeSearchDialog(freed);
    for (void* pointer : {static_cast<void*>(&notADialog), freed}) {
        EXPECT_EQ(Ldapfind().displayUi(pointer), -1);
        EXPECT_EQ(Ldapfind().getMapPtr(pointer), nullptr);
        // Freeing an unknown or already freed pointer must do nothing, and the same holds for null
        // below.
        Ldapfind().freeSearchDialog(pointer);
    }
    Ldapfind().freeSearchDialog(nullptr);
}

}  // namespace
}  // namespace ldapfind::test
