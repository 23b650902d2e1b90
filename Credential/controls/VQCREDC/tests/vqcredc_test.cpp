// The credential download control from its module, created by its ProgID as hosts create it,
// against a loopback credential server over TLS: the URL check, what the request carries,
// what each answer of the server leaves, the dialog and its rules, the deletion of credential
// files and what the log holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "ServerUrl.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/dispatch_driver.h"
#include "com/ole.h"
#include "com/variant.h"
#include "net/wininet.h"
#include "resource.h"
#include "testing/Files.h"
#include "testing/LoopbackHttp.h"
#include "testing/Registry.h"
#include "testing/Servers.h"
#include "ui/testing/scripted_test.h"
#include "vqcredc/Vqcredc.h"
#include "win/paths.h"
#include "win/profile.h"
#include "win/reg_key.h"
#include "win/sync.h"

namespace qvt::vqcredc {
namespace {

namespace fs = std::filesystem;
using qvt::test::HttpReply;
using qvt::test::HttpRequest;

// Both server kinds below build their URL with this path, and the first download test expects the
// request target to start with it.
constexpr char kPage[] = "/StampelServer/retrieve.asp";
// Compared as a whole with the status and with a message box text, so the line break and the
// punctuation count too.
constexpr char kInvalidUrl[] =
    "Invalid URL. The Stampel Server URL needs to be in the following format:\r\nhttps://"
    "<machine name>/StampelServer/retrieve.asp, where <machine name> is the Stampel Server "
    "hostname.";
constexpr char kNotACredential[] = "Invalid URL for Stampel server.";
constexpr char kCaption[] = "Error retrieving credential";

// The body is copied by its iterators, not as a C string, so a credential with zero bytes in it
// arrives at full length.
HttpReply Reply(int status, std::string_view body, std::vector<std::string> headers = {}) {
    HttpReply reply;
    reply.status = status;
    reply.body.assign(body.begin(), body.end());
    reply.headers = std::move(headers);
    return reply;
}

// Undoes percent encoding only: "%C3%BC" becomes the two bytes C3 BC, while '+' stays '+'. A
// request that sent a space as '+' would therefore not compare equal to the original text. A '%'
// with fewer than two characters after it is copied as it stands; two characters that do not begin
// a hex number make std::stoi throw.
std::string Decoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(
                static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            // Steps over the two digits; the loop's own increment then passes the last of the
            // three characters.
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The query value of `key` in a request target, decoded.
std::string QueryValue(const std::string& target, const std::string& key) {
    const size_t query = target.find('?');
    if (query == std::string::npos) return {};
    std::string_view rest = std::string_view(target).substr(query + 1);
    while (!rest.empty()) {
        // The pairs are split before anything is decoded, so an '&' inside a value, sent as %26,
        // does not end the pair.
        const size_t end = rest.find('&');
        const std::string_view pair = rest.substr(0, end);
        // The last pair has no '&' after it, and end is npos. npos + 1 wraps to 0, so without the
        // test substr would give the same rest again and the loop would not end.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // The '=' belongs to the comparison, so a longer key that merely starts with `key` does
        // not match. The first matching pair wins; a missing key and an empty value both give an
        // empty string.
        if (pair.substr(0, key.size() + 1) == key + "=")
            return Decoded(pair.substr(key.size() + 1));
    }
    return {};
}

// The passing rows fix what is tolerated: upper case, backslashes for slashes, a port, folders
// before the server's own and one closing slash. A second closing slash fails, as does
// "retrieve.aspx", so a match on the beginning of the page name is not enough.
TEST(ServerUrl, OnlyTheServersPageOverHttpsPasses) {
    const struct {
        const char* url;
        bool valid;
    } cases[] = {
        {"https://host/StampelServer/retrieve.asp", true},
        {"HTTPS:\\\\HOST\\STAMPELSERVER\\RETRIEVE.ASP\\", true},
        {"https://host:8443/app/StampelServer/retrieve.asp/", true},
        {"https://host/StampelServer/retrieve.asp//", false},
        {"http://host/StampelServer/retrieve.asp", false},
        {"ftp://host/StampelServer/retrieve.asp", false},
        {"https://host/StampelServer/", false},
        {"https://host/StampelServer/retrieve.aspx", false},
        {"host/StampelServer/retrieve.asp", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ValidateServerURL(c.url), c.valid) << c.url;
}

// The credential server: answers each request with the reply its handler chooses and keeps
// the details each request carried.
class CredentialServer {
public:
    using Answer = std::function<HttpReply(const HttpRequest&)>;
    // The handler is copied into the server's own, so a temporary lambda may be passed. What that
    // lambda captured by reference, such as a table row or a counter, has to outlive this object,
    // and so does the certificate authority behind the pointer.
    CredentialServer(const qvt::test::LoopbackCa* ca, Answer answer)
        : server_(std::make_unique<qvt::test::LoopbackHttpServer>(
              [answer](const HttpRequest& request) { return answer(request); },
              qvt::test::LoopbackHttpOptions{ca})) {}
    std::string Url() const { return server_->Url(kPage); }
    std::vector<HttpRequest> Requests() const { return server_->Requests(); }

private:
    std::unique_ptr<qvt::test::LoopbackHttpServer> server_;
};

// The modules read their log settings once, when they are loaded, in whichever test that is:
// every test logs everything, into one file of the program's own that outlives the tests.
const qvt::test::TempDir gLogFolder("vqcredc-log");

// SetUp writes this path into the registry for the modules, and the log test reads the same file
// back.
fs::path ControlLog() { return gLogFolder.Path() / "vqcredc.log"; }

// Fixture with a system root, a certificate authority and environment of its own. The control is
// made on first use and then kept, because the status that a test reads after a call is held by
// that one object.
class VqcredcTest : public ui::testing::ScriptedTest {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        {
            // These values have to be in the registry before RegisterServer below and before the
            // control is created: a module that is already loaded does not read them again. The
            // inner scope ends the key object before the modules come in.
            win::RegKey settings;
            ASSERT_EQ(settings.Create(HKEY_LOCAL_MACHINE,
                                      "SOFTWARE\\Quenda Technologies\\Quenda QVT", KEY_ALL_ACCESS),
                      ERROR_SUCCESS);
            ASSERT_EQ(settings.WriteDword("LogLevel", 14), ERROR_SUCCESS);
            ASSERT_EQ(settings.WriteString("LogFile", ControlLog().string()), ERROR_SUCCESS);
        }
        // Proxy settings of the machine could lead the loopback requests away from the test's
        // server, and its certificate folder could bring in other authorities. The objects are
        // kept in environment_, so the changes last as long as the fixture.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY", "SSL_CERT_DIR"}) {
            environment_.push_back(std::make_unique<qvt::test::ScopedEnv>(name, std::nullopt));
        }
        // The loopback server's certificate comes from an authority that no machine knows. Its PEM
        // file is written first and then named in SSL_CERT_FILE, so that the https requests can
        // verify the server.
        const fs::path authority = root_.Path() / "authority.pem";
        qvt::test::WriteFile(authority, ca_.CaPem());
        environment_.push_back(
            std::make_unique<qvt::test::ScopedEnv>("SSL_CERT_FILE", authority.string()));
        // The control does its work through the web-form client control and the credential file
        // control, so all three modules are registered. A failed assertion here ends SetUp, and
        // the test body is then not run.
        for (const char* module : {VQCREDC_MODULE, VQWFQDN_MODULE, VQCREDS_MODULE}) {
            ASSERT_EQ(qvt::test::RegisterServer(module), S_OK) << module;
        }
        credential_ = qvt::test::ReadFile(qvt::test::DataPath("credential.eid"));
    }
    // The control goes before the base class takes its part down. Left to the member's destructor,
    // it would still be alive after ScriptedTest::TearDown.
    void TearDown() override {
        control_.ReleaseDispatch();
        ScriptedTest::TearDown();
    }

    // Creates the control on the first call and returns the same one afterwards; after
    // ReleaseDispatch the next call makes a new control. The check is an EXPECT because an ASSERT
    // can stand only in a function that returns void.
    com::DispatchDriver& Control() {
        if (control_.get() == nullptr) {
            EXPECT_EQ(control_.CreateDispatch(kVqcredcProgId), S_OK);
        }
        return control_;
    }
    // Keeps "missing" apart from "empty": std::nullopt goes out as a null string, or for the
    // password as a variant left as constructed, while "" is sent as an empty string.
    std::string Import(std::optional<std::string> url, std::optional<std::string> name,
                       std::optional<std::string> password, int mandate) {
        // The argument is taken by reference because the pointer returned leads into the caller's
        // optional. With a copy it would dangle before InvokeMethod reads it; url and name live
        // until Import returns.
        const auto text = [](const std::optional<std::string>& value) {
            return value ? value->c_str() : static_cast<const char*>(nullptr);
        };
        com::Variant secret;
        if (password) {
            secret.vt = VT_BSTR;
            secret.bstrVal = com::AllocBstrFromUtf8(*password);
        }
        com::Variant result;
        EXPECT_EQ(Control().InvokeMethod(dispid::ImportEIDFile, &result, text(url), text(name),
                                         static_cast<const VARIANT&>(secret), mandate),
                  S_OK);
        // The type is checked before bstrVal is read, as that member of the union means something
        // only for VT_BSTR.
        EXPECT_EQ(result.vt, VT_BSTR);
        return com::BstrToUtf8(result.bstrVal);
    }
    // Gives the control's result number: in the table of the deletion test 0 is a deleted file, 1
    // a refusal or failure and 2 an empty or null name.
    LONG Delete(const std::optional<std::string>& path) {
        com::Variant result;
        EXPECT_EQ(
            Control().InvokeMethod(dispid::DeleteEIDFile, &result, path ? path->c_str() : nullptr),
            S_OK);
        return result.lVal;
    }
    std::string Status() {
        com::Variant result;
        EXPECT_EQ(Control().InvokeMethod(dispid::GetStatus, &result), S_OK);
        return com::BstrToUtf8(result.bstrVal);
    }
    // The kind of a credential file, as the credential file control tells it.
    static LONG CredentialType(const std::string& file) {
        com::DispatchDriver credentials;
        EXPECT_EQ(credentials.CreateDispatch("VQCREDS.VqcredsCtrl.1"), S_OK);
        com::Variant kind;
        // The method is called by its bare dispatch id, so a change of numbering in that control
        // breaks this helper without a compile error.
        EXPECT_EQ(credentials.InvokeMethod(7, &kind, file), S_OK);
        return kind.lVal;
    }
    // A server that answers the credential to every request.
    std::unique_ptr<CredentialServer> ServeCredential() {
        // The handler holds its own copy of the bytes and does not refer back to the fixture;
        // building the string from a range keeps zero bytes.
        const auto body = credential_;
        return std::make_unique<CredentialServer>(&ca_, [body](const HttpRequest&) {
            return Reply(200, std::string(body.begin(), body.end()));
        });
    }
    // The files of the private temporary folder (its folders hold the named objects).
    static std::vector<std::string> TemporaryFiles() {
        // Directory order is unspecified. The callers expect no file or exactly one, so the names
        // are not sorted; a comparison with several names would need that.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(win::TempFolder())) {
            if (!entry.is_regular_file()) continue;
            const std::string name = entry.path().filename().string();
            if (!name.starts_with("zul-owner-")) names.push_back(name);
        }
        return names;
    }
    // Asks for the profile folder of the user whose token the process runs under, then maps the
    // Windows path to the place in the file system where the tests can create files.
    static fs::path CredentialFolder() {
        HANDLE token = nullptr;
        EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
        char profile[MAX_PATH] = {};
        // Goes in as the capacity of the buffer, which GetUserProfileDirectory needs in order to
        // know how much it may write.
        DWORD size = sizeof profile;
        EXPECT_TRUE(GetUserProfileDirectory(token, profile, &size));
        CloseHandle(token);
        return win::MapPath(std::string(profile) + "\\QVT Credentials");
    }

    // Members are destroyed in reverse order, so the folder that holds authority.pem outlasts the
    // environment entries that name it.
    qvt::test::ComSystemRoot root_;
    qvt::test::LoopbackCa ca_;
    std::vector<std::unique_ptr<qvt::test::ScopedEnv>> environment_;
    com::DispatchDriver control_;
    std::vector<unsigned char> credential_;
};

TEST_F(VqcredcTest, TheDetailsReachTheServerUnchangedAndTheCredentialComesBack) {
    const auto server = ServeCredential();
    // Each special character would damage a query that is not encoded: '&' would end the value
    // after "Ann ", '#' would start a fragment and '+' can be read as a space. The last word adds
    // a letter of two UTF-8 bytes.
    const std::string name = "Ann & Lee #1+ J\xC3\xBCrgen";
    const std::string password = "p&ss#w+rd \xC3\xA4\xC3\xB6";
    const std::string file = Import(server->Url(), name, password, 0);
    ASSERT_FALSE(file.empty()) << Status();
    EXPECT_EQ(Status(), "");
    // TempFolder ends with a slash, which parent_path drops, so it is put back for the comparison.
    EXPECT_EQ(fs::path(file).parent_path().string() + "/", win::TempFolder());
    EXPECT_EQ(qvt::test::ReadFile(file), credential_);
    EXPECT_NE(CredentialType(file), 0);
    const auto requests = server->Requests();
    // An ASSERT, because the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_TRUE(requests[0].target.starts_with(std::string(kPage) + "?Userid="))
        << requests[0].target;
    EXPECT_EQ(QueryValue(requests[0].target, "Userid"), name);
    EXPECT_EQ(QueryValue(requests[0].target, "AccessPass"), password);
}

TEST_F(VqcredcTest, EachAnswerOfTheServerLeavesItsStatusAndNoFile) {
    enum class Dialog { None, Cancel };
    struct Case {
        const char* name;
        HttpReply reply;
        Dialog dialog;
        const char* status;
    };
    // The handler in the loop refers to the row's reply, so the table has to outlive each server.
    // The second row answers 200 like the first; its "Status: Error" header is what makes the body
    // become the status text.
    const Case cases[] = {
        {"an HTML error page", Reply(200, "<html>No such user</html>"), Dialog::None,
         kNotACredential},
        {"the server's error", Reply(200, "Wrong access password", {"Status: Error"}), Dialog::None,
         "Wrong access password"},
        {"401: the web-form control's password dialog", Reply(401, "who?"), Dialog::Cancel,
         "Username-Password not entered. Cannot view folder or page. "},
        {"404", Reply(404, "gone"), Dialog::None, "Error downloading file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CredentialServer server(&ca_, [&](const HttpRequest&) { return c.reply; });
        // Queued before Import, since the dialog opens inside that call and the call does not
        // return until it is answered.
        if (c.dialog == Dialog::Cancel) script().On(IDD_INTERNET_AUTH).Click(IDCANCEL);
        EXPECT_EQ(Import(server.Url(), "ann", "pw", 0), "");
        EXPECT_EQ(Status(), c.status);
        // The server is new for each row, so the count covers this import alone. For 401 it shows
        // that a cancelled password dialog sends no second request.
        EXPECT_EQ(server.Requests().size(), 1u);
        EXPECT_TRUE(script().Pending().empty());
        EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
    }
}

TEST_F(VqcredcTest, APlainHttpServerIsNeverAsked) {
    qvt::test::LoopbackHttpServer plain([](const HttpRequest&) { return Reply(200, "x"); });
    EXPECT_EQ(Import(plain.Url(kPage), "ann", "pw", 0), "");
    EXPECT_EQ(Status(), kInvalidUrl);
    // Connections are counted, not requests, so even a TLS handshake that never became a request
    // would show.
    EXPECT_EQ(plain.Connections(), 0);
}

TEST_F(VqcredcTest, TheMandateFlagDecidesWhetherAMissingUrlIsAskedFor) {
    struct Case {
        const char* name;
        std::optional<std::string> url;
        std::optional<std::string> password;
        int mandate;
        bool dialog;
        bool urlEnabled;
        int focus;
    };
    const std::string url = "https://host/StampelServer/retrieve.asp";
    // With the mandate flag set, a missing URL fails at once without a dialog. If the URL is there
    // but the password is not, the dialog opens with the URL field locked. Without the flag the
    // URL can be edited, and the focus goes to the field that is missing.
    const Case cases[] = {
        {"mandated, no URL", std::nullopt, "pw", 1, false, false, 0},
        {"mandated, empty URL", "", "pw", 1, false, false, 0},
        {"not mandated, empty URL", "", "pw", 0, true, true, IDC_SERVER_URL},
        {"mandated URL, no password", url, std::nullopt, 1, true, false, IDC_ACCESS_PASSWORD},
        {"URL and password, no name", url, "pw", 0, true, true, IDC_CREDENTIAL_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The credential name is left empty when the row's label contains "no name", so rewording
        // a label can change what the row tests.
        const bool noName = std::string(c.name).find("no name") != std::string::npos;
        if (c.dialog) {
            script()
                .On(IDD_CREDENTIAL_DOWNLOAD)
                .Inspect([&](const ui::WindowSnapshot& dialog) {
                    EXPECT_EQ(dialog.text, "Credential Details");
                    EXPECT_EQ(dialog.Control(IDC_INFORMATION).text, "Enter credential details.");
                    EXPECT_EQ(dialog.Control(IDC_SERVER_URL).text, c.url.value_or(""));
                    EXPECT_EQ(dialog.Control(IDC_SERVER_URL).enabled, c.urlEnabled);
                    EXPECT_TRUE(dialog.Control(c.focus).focused);
                })
                .Click(IDCANCEL);
        }
        EXPECT_EQ(Import(c.url, noName ? "" : "ann", c.password, c.mandate), "");
        EXPECT_EQ(Status(), c.dialog ? "Operation canceled by user." : kInvalidUrl);
        EXPECT_TRUE(script().Pending().empty());
    }
}

TEST_F(VqcredcTest, TheDialogTellsWhatIsMissingAndTriesAgainAfterAFailure) {
    int answered = 0;
    const auto body = credential_;
    // The counter is captured by reference and raised after the comparison: the first request sees
    // 0 and gets the HTML page, later ones get the credential. Only those later requests have
    // their details checked.
    CredentialServer server(&ca_, [&answered, body](const HttpRequest& request) {
        // The first try is refused as the server refuses an unknown user: an HTML page.
        if (answered++ == 0) return Reply(200, "<html>unknown user</html>");
        EXPECT_EQ(QueryValue(request.target, "Userid"), "ann");
        EXPECT_EQ(QueryValue(request.target, "AccessPass"), " pw ");
        return Reply(200, std::string(body.begin(), body.end()));
    });
    const std::string url = server.Url();
    auto steps = script().On(IDD_CREDENTIAL_DOWNLOAD);
    steps
        .Inspect([](const ui::WindowSnapshot& dialog) {
            EXPECT_TRUE(dialog.Control(IDC_SERVER_URL).focused);
        })
        .Click(IDOK);
    script().ExpectMessageBox("Please enter Credential Server URL.", IDOK);
    script()
        .On(IDD_CREDENTIAL_DOWNLOAD)
        .Inspect([](const ui::WindowSnapshot& dialog) {
            EXPECT_TRUE(dialog.Control(IDC_SERVER_URL).focused);
        })
        .Type(IDC_SERVER_URL, "ftp://host/StampelServer/retrieve.asp")
        .Click(IDOK);
    script().ExpectMessageBox(kInvalidUrl, IDOK);
    // Spaces around the URL are accepted, and a name of spaces alone counts as missing, so the
    // next message asks for the name.
    script()
        .On(IDD_CREDENTIAL_DOWNLOAD)
        .Type(IDC_SERVER_URL, "  " + url + " ")
        .Type(IDC_CREDENTIAL_NAME, "   ")
        .Click(IDOK);
    script().ExpectMessageBox("Please enter credential name.", IDOK);
    script()
        .On(IDD_CREDENTIAL_DOWNLOAD)
        .Inspect([](const ui::WindowSnapshot& dialog) {
            EXPECT_TRUE(dialog.Control(IDC_CREDENTIAL_NAME).focused);
        })
        .Type(IDC_CREDENTIAL_NAME, " ann ")
        .Click(IDOK);
    script().ExpectMessageBox("Please enter access password", IDOK);
    script()
        .On(IDD_CREDENTIAL_DOWNLOAD)
        .Inspect([](const ui::WindowSnapshot& dialog) {
            EXPECT_TRUE(dialog.Control(IDC_ACCESS_PASSWORD).focused);
        })
        .Type(IDC_ACCESS_PASSWORD, "wrong")
        .Click(IDOK);
    script().ExpectMessageBox(kNotACredential, IDOK);
    script()
        .On(IDD_CREDENTIAL_DOWNLOAD)
        .Inspect([](const ui::WindowSnapshot& dialog) {
            // After a refusal by the server the name and password are cleared but the URL stays:
            // the last step types only the other two, and its request still reaches the same
            // server. The password " pw " has to arrive with its spaces.
            EXPECT_EQ(dialog.Control(IDC_CREDENTIAL_NAME).text, "");
            EXPECT_EQ(dialog.Control(IDC_ACCESS_PASSWORD).text, "");
            EXPECT_TRUE(dialog.Control(IDC_CREDENTIAL_NAME).focused);
        })
        .Type(IDC_CREDENTIAL_NAME, "ann")
        .Type(IDC_ACCESS_PASSWORD, " pw ")
        .Click(IDOK);

    // The whole script is queued by now, because this one call runs through all the dialogs and
    // messages. Success by way of the dialog leaves "Success", whereas a download with full
    // details leaves an empty status.
    const std::string file = Import("", "", std::nullopt, 0);
    EXPECT_FALSE(file.empty());
    EXPECT_EQ(Status(), "Success");
    EXPECT_TRUE(script().Pending().empty());
    // Two requests for six presses of OK: the four tries with a missing or wrong detail were
    // stopped before anything was sent.
    EXPECT_EQ(server.Requests().size(), 2u);
    for (const auto& shown : ui::ShownMessageBoxes()) {
        EXPECT_EQ(shown.caption, kCaption) << shown.text;
    }
    // The refused answer left nothing behind; the credential is the only file.
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{fs::path(file).filename().string()});
}

TEST_F(VqcredcTest, OnlyCredentialFilesOfTheCredentialFoldersAreDeleted) {
    const fs::path credentials = CredentialFolder();
    fs::create_directories(credentials / "Others");
    const fs::path temp = win::TempFolder();
    const fs::path elsewhere = root_.Path() / "elsewhere";
    fs::create_directories(elsewhere);
    // Returns the path it wrote, so a table row can create its file in place. All the files thus
    // exist before the first row is run.
    const auto make = [](const fs::path& file) {
        qvt::test::WriteFile(file, "credential");
        return file;
    };
    const fs::path outside = make(elsewhere / "other.eid");
    const fs::path linked = credentials / "link.eid";
    // The link has a fitting name in a folder where deletion is allowed, but its target lies
    // outside. The control must refuse it and leave both the link and the target.
    ASSERT_EQ(symlink(outside.c_str(), linked.c_str()), 0);
    const fs::path linkedFolder = root_.Path() / "linked-folder";
    fs::create_directory_symlink(elsewhere, linkedFolder);
    struct Case {
        const char* name;
        std::optional<std::string> path;
        LONG result;
        const char* status;
        std::optional<fs::path> gone;  // the file that must be gone
        std::optional<fs::path> kept;  // the file that must stay
    };
    // The ending is matched without regard to case, as "bob.EID" shows. An empty or null path
    // gives 2, while a well-formed path that is missing or not permitted gives 1 with one common
    // text, so the status does not tell those cases apart.
    const Case cases[] = {
        {"own credential", make(credentials / "ann.eid").string(), 0,
         "Credential file successfully deleted.", credentials / "ann.eid", std::nullopt},
        {"another's credential", make(credentials / "Others" / "bob.EID").string(), 0,
         "Credential file successfully deleted.", credentials / "Others" / "bob.EID", std::nullopt},
        {"a download", make(temp / "Zul1.eid").string(), 0, "Credential file successfully deleted.",
         temp / "Zul1.eid", std::nullopt},
        {"empty", std::string(), 2, "Invalid file name.", std::nullopt, std::nullopt},
        {"null", std::nullopt, 2, "Invalid file name.", std::nullopt, std::nullopt},
        {"missing", (credentials / "none.eid").string(), 1, "Unable to delete Credential file.",
         std::nullopt, std::nullopt},
        {"outside the folders", outside.string(), 1, "Unable to delete Credential file.",
         std::nullopt, outside},
        {"not a credential", make(credentials / "notes.txt").string(), 1,
         "Unable to delete Credential file.", std::nullopt, credentials / "notes.txt"},
        {"a link in the folder", linked.string(), 1, "Unable to delete Credential file.",
         std::nullopt, outside},
        {"up and out of the folder",
         (credentials / ".." / ".." / "elsewhere" / "other.eid").string(), 1,
         "Unable to delete Credential file.", std::nullopt, outside},
        {"through a linked folder", (linkedFolder / "other.eid").string(), 1,
         "Unable to delete Credential file.", std::nullopt, outside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Delete(c.path), c.result);
        EXPECT_EQ(Status(), c.status);
        if (c.gone) {
            EXPECT_FALSE(fs::exists(*c.gone));
        }
        if (c.kept) {
            EXPECT_TRUE(fs::exists(*c.kept));
        }
    }
    // fs::exists follows a link and so spoke only for the target above; is_symlink looks at the
    // link itself.
    EXPECT_TRUE(fs::is_symlink(linked));
}

TEST_F(VqcredcTest, APageThatIsNotTrustedGetsNothingDownloadedOrDeleted) {
    const auto server = ServeCredential();
    // The file lies where the deletion test removes "Zul1.eid" successfully, and the server would
    // answer with a credential, so the refusals below come from the caller's standing alone.
    const fs::path file = win::TempFolder() + "Zul2.eid";
    qvt::test::WriteFile(file, "credential");
    com::ComPtr<IObjectSafety> safety;
    ASSERT_EQ(Control().get()->QueryInterface(IID_IObjectSafety, safety.OutVoid()), S_OK);
    // The first value is the mask of options to change, the second their new setting. It is set on
    // the control that Control() keeps, so it applies to the calls that follow.
    ASSERT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                                INTERFACESAFE_FOR_UNTRUSTED_CALLER),
              S_OK);
    constexpr char kRefused[] =
        "This page is not allowed to use the Stampel credential download control.";
    EXPECT_EQ(Import(server->Url(), "ann", "pw", 0), "");
    EXPECT_EQ(Status(), kRefused);
    EXPECT_EQ(Delete(file.string()), 1);
    EXPECT_EQ(Status(), kRefused);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(server->Requests().empty());
}

TEST_F(VqcredcTest, TheLogsHoldNeitherThePasswordNorTheQuery) {
    const fs::path log = ControlLog();
    const auto server = ServeCredential();
    // Letters, digits and hyphens are left unchanged by percent encoding, so the password would be
    // found in a logged URL just as it would in plain text.
    const std::string password = "Very-Secret-77";
    EXPECT_FALSE(Import(server->Url(), "ann", password, 0).empty());
    // A refused answer is added because a failure may log other lines than a success.
    CredentialServer refusing(&ca_, [](const HttpRequest&) { return Reply(200, "<html>"); });
    EXPECT_EQ(Import(refusing.Url(), "ann", password, 0), "");
    // The control is released before its log is read, so lines written during the release are
    // searched too.
    control_.ReleaseDispatch();
    // The control's own log and the web-form control's.
    const std::string text = qvt::test::ReadText(log);
    // Together with the check for "gDownLoadResource" this shows that both logs have content;
    // otherwise the searches below would pass on empty text.
    EXPECT_NE(text.find("VQCREDC"), std::string::npos);
    const fs::path webLog = win::MapPath("C:\\qvtlog.txt");
    const std::string webText = fs::exists(webLog) ? qvt::test::ReadText(webLog) : "";
    EXPECT_NE(webText.find("gDownLoadResource"), std::string::npos);
    for (const std::string& logged : {text, webText}) {
        EXPECT_EQ(logged.find(password), std::string::npos);
        // The parameter names are searched for as well, which catches a logged query even where
        // the values are left out.
        EXPECT_EQ(logged.find("AccessPass"), std::string::npos);
        EXPECT_EQ(logged.find("Userid"), std::string::npos);
    }
}

TEST_F(VqcredcTest, TheModuleRegistersItsClassPageAndTypeLibrary) {
    const std::string control = "CLSID\\{6C8EA486-4E99-11D5-B361-0080ADAE0438}";
    EXPECT_EQ(qvt::test::ClassesText(control + "\\ProgID", ""), "VQCREDC.VQCREDCCtrl.1");
    EXPECT_EQ(qvt::test::ClassesText(control + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(qvt::test::ClassesText(control + "\\TypeLib", ""),
              "{6C8EA483-4E99-11D5-B361-0080ADAE0438}");
    EXPECT_EQ(qvt::test::ClassesText("VQCREDC.VQCREDCPropPage.1\\CLSID", ""),
              "{6C8EA487-4E99-11D5-B361-0080ADAE0438}");
    EXPECT_EQ(qvt::test::ClassesText("Interface\\{6C8EA484-4E99-11D5-B361-0080ADAE0438}", ""),
              "_DVQCREDC");
    EXPECT_EQ(qvt::test::ClassesText("Interface\\{6C8EA485-4E99-11D5-B361-0080ADAE0438}", ""),
              "_DVQCREDCEvents");
    // Programs may bind to these members by number, so the ids are part of the interface and must
    // not change. The value -552 is the standard id of AboutBox.
    const std::pair<const char*, DISPID> members[] = {
        {"DeleteEIDFile", 1}, {"ImportEIDFile", 2}, {"GetStatus", 3}, {"AboutBox", -552}};
    for (const auto& [name, expected] : members) {
        // Starts as DISPID_UNKNOWN, which none of the expected ids equals, so a lookup that leaves
        // it untouched cannot pass.
        DISPID id = DISPID_UNKNOWN;
        EXPECT_EQ(Control().GetIDOfName(name, &id), S_OK) << name;
        EXPECT_EQ(id, expected) << name;
    }
    script()
        .On(IDD_ABOUTBOX_VQCREDC)
        .Inspect(
            [](const ui::WindowSnapshot& about) { EXPECT_EQ(about.text, "About VQCREDC Control"); })
        .Click(IDOK);
    EXPECT_EQ(Control().InvokeMethod(dispid::AboutBox, nullptr), S_OK);
    EXPECT_TRUE(script().Pending().empty());
}

}  // namespace
}  // namespace qvt::vqcredc
