// qvt-webpage run as its users run it: pages served by a loopback HTTP(S) server (or read from
// a file) drive the signing control, the encryption control, the policy selection server and
// the trust doubles registered in the test's system root.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/Files.h"
#include "testing/LoopbackHttp.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "win/reg_key.h"

namespace {

using qvt::test::HttpReply;
using qvt::test::HttpRequest;
using qvt::test::LoopbackHttpServer;
using qvt::test::RunTool;
using qvt::test::ToolResult;
namespace fs = std::filesystem;

// The files a test's servers serve, by path.
class Site {
public:
    void Put(const std::string& path, const std::string& body) {
        HttpReply reply;
        reply.body.assign(body.begin(), body.end());
        Put(path, std::move(reply));
    }
    // The whole answer: its status, headers and how its body is sent.
    void Put(const std::string& path, HttpReply reply) {
        const std::lock_guard lock(mutex_);
        files_[path] = std::move(reply);
    }
    HttpReply Answer(const HttpRequest& request) {
        const std::lock_guard lock(mutex_);
        const auto found = files_.find(request.target);
        if (found == files_.end()) {
            HttpReply reply;
            reply.status = 404;
            return reply;
        }
        return found->second;
    }

private:
    std::mutex mutex_;
    std::map<std::string, HttpReply> files_;
};

HttpReply Reply(int status, const std::string& body, std::vector<std::string> headers = {}) {
    HttpReply reply;
    reply.status = status;
    reply.body.assign(body.begin(), body.end());
    reply.headers = std::move(headers);
    return reply;
}

// A page's markup around its body.
std::string Page(const std::string& body) {
    return "<html>\n<head><title>Sign</title></head>\n<body>\n" + body + "</body>\n</html>\n";
}

constexpr const char* kSigner =
    "<object id=\"signer\" classid=\"clsid:{1D290E46-4B60-11D3-B0E7-004005273027}\""
    " width=\"0\" height=\"0\"></object>\n";

class WebPageTest : public ::testing::Test {
protected:
    // One system root for the program, with the servers registered once; each test writes the
    // trusted sites it needs.
    static void SetUpTestSuite() {
        root_ = std::make_unique<qvt::test::ComSystemRoot>();
        for (const char* module : {ZULBNR_MODULE, ZULBPSUI_MODULE, ZEDIVAZ_MODULE, DOUBLE_MODULE}) {
            ASSERT_EQ(qvt::test::RegisterServer(module), S_OK) << module;
        }
    }
    static void TearDownTestSuite() { root_.reset(); }

    // Trusts the origins (";"-separated) for the current user.
    void Trust(const std::string& origins) {
        qvt::win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\Quenda WFQ",
                             KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(key.WriteString("TrustedSites", origins), ERROR_SUCCESS);
    }
    std::string Origin(const LoopbackHttpServer& server) const {
        const std::string url = server.Url("/");
        return url.substr(0, url.size() - 1);
    }

    ToolResult Run(const std::string& address, std::vector<std::string> options = {}) {
        std::vector<std::string> argv{QVT_WEBPAGE};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(address);
        return RunTool(argv);
    }
    // Serves the page at /sign.html from the trusted server and runs it.
    ToolResult RunTrusted(const std::string& page, std::vector<std::string> options = {}) {
        Trust(Origin(server_));
        site_.Put("/sign.html", page);
        return Run(server_.Url("/sign.html"), std::move(options));
    }

    static std::unique_ptr<qvt::test::ComSystemRoot> root_;
    Site site_;
    LoopbackHttpServer server_{[this](const HttpRequest& r) { return site_.Answer(r); }};
};

// Members of each parameter type, on a control made by an object element and on a server made
// by ActiveXObject, with the values the page's script sees.
TEST_F(WebPageTest, APageDrivesTheSigningControlAndThePolicyServer) {
    const ToolResult run = RunTrusted(Page(std::string(kSigner) + R"(<script>
function units(s) {
  var out = [];
  for (var i = 0; i < s.length; i++) out.push(s.charCodeAt(i).toString(16));
  return typeof s + ' ' + s.length + ': ' + out.join(' ');
}
var c = document.getElementById('signer');
console.log(c === signer, c.setProvName('Quenda Base Provider'), c.getProvName());
console.log(c.setTimePref(1), c.getTimePref(), c.setTimePref(0), c.getTimePref());
console.log(c.setKeyCert('\u8230\u0001'), units(c.getKeyCert()));
console.log(c.setKeyCert(new Uint8Array([0x30, 0x82, 0x01])), units(c.getKeyCert()));
console.log(c.setKeyCert(null), units(c.getKeyCert()));
var z = new ActiveXObject('ZEDIVAZ.ZedivazCtrl.1');
var d = {value: null};
console.log(z.setEncrAlgorithm('', 'blowfish', d), typeof d.value, d.value.length > 0);
var p = new ActiveXObject('commonapi.COMMON.1');
console.log(p.DecodeProfile('', c, 8, d));
</script>
)"));
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.output,
              "true 0 Quenda Base Provider\n"
              "0 true 0 false\n"
              "0 string 2: 8230 1\n"
              "0 string 2: 8230 1\n"
              "-2147024809 string 2: 8230 1\n"
              "-2147024809 string true\n"
              "0\n");
}

std::unique_ptr<qvt::test::ComSystemRoot> WebPageTest::root_;

struct OutputCase {
    const char* name;
    std::map<std::string, std::string> files;  // besides the page
    const char* page;
    const char* output;
};

// What a page's scripts see of the document, the window and the controls' errors.
TEST_F(WebPageTest, ScriptsSeeTheDocumentTheWindowAndTheirErrors) {
    const OutputCase cases[] = {
        {"a failing call is caught with its code in the message",
         {},
         "<script>\nvar p = new ActiveXObject('CommonAPI.Common.1');\n"
         "try { p.DecodeProfile('not a profile', null, 0, {value: ''}); console.log('no'); }\n"
         "catch (e) { console.log(e instanceof Error, e.number < 0,\n"
         "  e.message.indexOf('DecodeProfile: ') === 0,\n"
         "  e.message.indexOf('0x' + (e.number >>> 0).toString(16).toUpperCase()) > 0); }\n"
         "</script>\n",
         "true true true true\n"},
        {"relative scripts run in document order with the inline ones",
         {{"/forms/js/one.js", "console.log('one', typeof two);"},
          {"/shared.js", "var two = 2; console.log('shared');"}},
         "<script src=\"js/one.js\"></script>\n<script>console.log('inline');</script>\n"
         "<script language=\"VBScript\">MsgBox 1</script>\n"
         "<script src=\"../shared.js\"></script>\n<script>console.log('last', two);</script>\n",
         "one undefined\ninline\nshared\nlast 2\n"},
        {"form elements are read and written",
         {},
         "<form name=\"order\" action=\"/post\" method=\"post\">\n"
         "<input type=\"text\" name=\"who\" id=\"who\" value=\"Ann &amp; Bob\">\n"
         "<textarea name=\"note\">first</textarea>\n"
         "<select name=\"size\"><option value=\"s\">small<option value=\"l\" selected>large"
         "</select>\n</form>\n"
         "<script>\nvar f = document.forms['order'];\n"
         "console.log(document.forms.length, f === document.forms[0], f.method, f.action);\n"
         "console.log(f.elements.length, f.elements['who'].value, f.elements[1].value,"
         " f.elements.size.value);\n"
         "document.getElementById('who').value = 'Carol';\n"
         "console.log(f.elements[0].value, f.elements.note.form === f,"
         " document.getElementById('none'));\n"
         "console.log(window.location.href === document.URL, window === this);\n"
         "</script>\n",
         "1 true post /post\n3 Ann & Bob first l\nCarol true null\ntrue true\n"},
        {"timers run by due time, then in the order set, until window.close",
         {},
         "<script>\n"
         "setTimeout(function (a, b) { console.log('first', a, b); }, 10, 'x', 'y');\n"
         "setTimeout(\"console.log('text')\", 10);\n"
         "var n = 0;\nvar i = setInterval(function () { if (++n === 3) { clearInterval(i);"
         " console.log('ticks', n);\n"
         "  setTimeout(function () { console.log('late'); window.close(); }, 20); } }, 5);\n"
         "var gone = setTimeout(function () { console.log('cleared'); }, 20);\n"
         "clearTimeout(gone);\n"
         "setTimeout(function () { console.log('never'); }, 2000);\n"
         "console.log('script done');\n</script>\n",
         "script done\nfirst x y\ntext\nticks 3\nlate\n"},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [path, body] : c.files) site_.Put(path, body);
        Trust(Origin(server_));
        site_.Put("/forms/sign.html", Page(c.page));
        const ToolResult run = Run(server_.Url("/forms/sign.html"));
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(run.output, c.output) << run.errors;
    }
}

struct ExitCase {
    const char* name;
    const char* page;
    const char* answers;  // null: no answers file
    const char* timeout;  // null: the default
    int exitCode;
    const char* output;
    const char* error;  // in standard error, after the page's address where it names it
};

// How a run ends: script errors with the page's line, alerts answered by a rule (and written
// to the transcript) or not answered, rules left over.
TEST_F(WebPageTest, ARunEndsWithTheStatusOfWhatHappened) {
    const ExitCase cases[] = {
        {"an uncaught error names the page's line",
         "<script>\nvar a = 1;\n\nnoSuch(a);\n</script>\n", nullptr, nullptr, 1, "",
         ":7: ReferenceError: identifier 'noSuch' undefined"},
        {"a syntax error names its line", "<p>\n<script>\nvar = ;\n</script>\n", nullptr, nullptr,
         1, "", ":6: SyntaxError"},
        {"an uncaught failing call has its code",
         "<script>\nvar p = new ActiveXObject('CommonAPI.Common.1');\n"
         "p.DecodeProfile('not a profile', null, 0, {value: ''});\n</script>\n",
         nullptr, nullptr, 1, "", ":6: Error: DecodeProfile: "},
        {"the run stops at the first error",
         "<script>throw new Error('stop');</script>\n<script>console.log('after');</script>\n",
         nullptr, nullptr, 1, "", ":4: Error: stop"},
        {"an error in a timer", "<script>setTimeout(function () {\n  null.x; }, 1);</script>\n",
         nullptr, nullptr, 1, "", ":5: TypeError"},
        {"an alert answered by a rule, in the transcript",
         "<script>alert('Signed by the page'); console.log('after');</script>\n",
         "msgbox \"Signed\" = 1\n", nullptr, 0, "Message from webpage: Signed by the page\nafter\n",
         ""},
        {"an alert no rule answers", "<script>alert('Signed by the page');</script>\n",
         "msgbox \"Other\" = 1\n", nullptr, 3, "Message from webpage: Signed by the page\n",
         "Signed by the page"},
        // An answers file holds rules for every dialog a run may show: one this run had no
        // use for fails nothing.
        {"a rule left over", "<script>console.log('quiet');</script>\n", "msgbox \"Signed\" = 1\n",
         nullptr, 0, "quiet\n", ""},
        {"the time-out ends a page whose timers go on",
         "<script>setInterval(function () { console.log('tick'); }, 5000);</script>\n", nullptr,
         "1", 0, "", "the time-out ended the page with 1 timer left"},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options{"--ui", "scripted"};
        if (c.timeout != nullptr) options.insert(options.end(), {"--timeout", c.timeout});
        if (c.answers != nullptr) {
            const fs::path rules = root_->Path() / "answers.txt";
            qvt::test::WriteFile(rules, std::string(c.answers));
            options.insert(options.end(), {"--answers", rules.string()});
        }
        const ToolResult run = RunTrusted(Page(c.page), options);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
        EXPECT_EQ(run.output, c.output) << run.errors;
        const std::string error =
            run.exitCode == 1 ? server_.Url("/sign.html") + c.error : std::string(c.error);
        EXPECT_NE(run.errors.find(error), std::string::npos) << run.errors;
    }
}

// The time-out bounds the page's scripts as well as its timers: a script that never ends (in
// the page, in a timer, in a timer given code as text, one that catches the error that stops
// it) is stopped once the time-out passes, and the run ends as a page that cannot be read does,
// saying so. A run that went on for ever is stopped by `timeout` here (status 124).
TEST_F(WebPageTest, AScriptThatNeverEndsIsStoppedAtTheTimeOut) {
    const struct {
        const char* name;
        const char* page;
    } kCases[] = {
        {"a loop in the page", "<script>while (true) {}</script>\n"},
        {"a loop that catches what stops it",
         "<script>for (;;) { try { while (true) {} } catch (e) {} }</script>\n"},
        {"a loop in a timer", "<script>setTimeout(function () { while (true) {} }, 1);</script>\n"},
        {"a timer given code as text", "<script>setTimeout('for (;;) {}', 1);</script>\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Trust(Origin(server_));
        site_.Put("/sign.html", Page(c.page));
        const ToolResult run = RunTool({"timeout", "120", QVT_WEBPAGE, "--ui", "scripted",
                                        "--timeout", "1", server_.Url("/sign.html")});
        EXPECT_EQ(run.exitCode, 2) << run.errors;
        EXPECT_NE(run.errors.find(server_.Url("/sign.html") +
                                  ": the page's scripts ran past the time-out (1 s)"),
                  std::string::npos)
            << run.errors;
    }
}

struct TrustCase {
    const char* name;
    int server;  // 0 the trusted server, 1 the other port, 2 a local file
    const char* output;
};

// The same page from a trusted origin, from another port of the same host and from a file.
TEST_F(WebPageTest, UntrustedPagesGetSafeControlsOnly) {
    LoopbackHttpServer other([this](const HttpRequest& r) { return site_.Answer(r); });
    Trust("https://forms.example.com; " + Origin(server_) + "/");
    const std::string page = Page(std::string(kSigner) + R"(<script>
var c = document.getElementById('signer');
c.setKeyCert('\u4241');
try { console.log('certificate', c.getKeyCert()); }
catch (e) { console.log('refused', e.number); }
console.log('safety', new ActiveXObject('QvtTest.SafeDouble.1').EnabledSafety);
try { new ActiveXObject('QvtTest.RefusingDouble.1'); console.log('refusing double made'); }
catch (e) { console.log('refusing double not made'); }
</script>
<object id="refusing" classid="clsid:7C41E2A2-5D3B-4F60-9A27-1B8E6C0D4F31"></object>
<script>console.log('element', document.getElementById('refusing') !== null);</script>
)");
    site_.Put("/sign.html", page);
    const fs::path file = root_->Path() / "sign.html";
    qvt::test::WriteFile(file, page);
    const TrustCase cases[] = {
        {"trusted", 0, "certificate \u4241\nsafety 0\nrefusing double made\nelement true\n"},
        {"another port", 1,
         "refused -2147024891\nsafety 3\nrefusing double not made\nelement false\n"},
        {"a local file", 2,
         "refused -2147024891\nsafety 3\nrefusing double not made\nelement false\n"},
    };
    for (const TrustCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string address = c.server == 0   ? server_.Url("/sign.html")
                                    : c.server == 1 ? other.Url("/sign.html")
                                                    : file.string();
        const ToolResult run = Run(address);
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(run.output, c.output) << run.errors;
    }
}

// A page is trusted by the address it came from after every redirection: a trusted site that
// redirects to another origin hands it no trust, and the page sees its real location; a
// redirection within the trusted origin keeps the trust.
TEST_F(WebPageTest, ARedirectionOutOfATrustedSiteCarriesNoTrust) {
    Site elsewhere;
    LoopbackHttpServer other([&](const HttpRequest& r) { return elsewhere.Answer(r); });
    LoopbackHttpServer trusted([&](const HttpRequest& r) {
        HttpReply reply;
        if (r.target == "/go" || r.target == "/inside") {
            reply.status = 302;
            reply.headers.push_back("Location: " + (r.target == "/go" ? other.Url("/evil.html")
                                                                      : std::string("page.html")));
            return reply;
        }
        return site_.Answer(r);
    });
    Trust(Origin(trusted));
    const std::string page = Page(std::string(kSigner) + R"(<script>
console.log(window.location.href);
var c = document.getElementById('signer');
c.setKeyCert('\u4241');
try { console.log('certificate', c.getKeyCert()); }
catch (e) { console.log('refused', e.number); }
</script>
)");
    site_.Put("/page.html", page);
    elsewhere.Put("/evil.html", page);
    const struct {
        const char* name;
        std::string address;
        std::string output;
    } cases[] = {
        {"out of the trusted site", trusted.Url("/go"),
         other.Url("/evil.html") + "\nrefused -2147024891\n"},
        {"the other site itself", other.Url("/evil.html"),
         other.Url("/evil.html") + "\nrefused -2147024891\n"},
        {"within the trusted site", trusted.Url("/inside"),
         trusted.Url("/page.html") + "\ncertificate \u4241\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult run = Run(c.address);
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(run.output, c.output) << run.errors;
    }
}

// https pages through the system's trust store: the test's authority trusted, or not.
TEST_F(WebPageTest, HttpsPagesNeedATrustedAuthority) {
    const qvt::test::LoopbackCa authority;
    const qvt::test::LoopbackCa stranger;
    qvt::test::LoopbackHttpOptions tls;
    tls.tls = &authority;
    LoopbackHttpServer secure([this](const HttpRequest& r) { return site_.Answer(r); }, tls);
    site_.Put("/sign.html", Page("<script>console.log(window.location.href);</script>\n"));
    Trust(Origin(secure));
    for (const auto* ca : {&authority, &stranger}) {
        const fs::path caFile = root_->Path() / "ca.pem";
        qvt::test::WriteFile(caFile, ca->CaPem());
        const qvt::test::ScopedEnv store("SSL_CERT_FILE", caFile.string());
        const ToolResult run = Run(secure.Url("/sign.html"));
        if (ca == &authority) {
            EXPECT_EQ(run.exitCode, 0) << run.errors;
            EXPECT_EQ(run.output, secure.Url("/sign.html") + "\n");
        } else {
            EXPECT_EQ(run.exitCode, 2) << run.errors;
            EXPECT_NE(run.errors.find("not issued by a trusted authority"), std::string::npos)
                << run.errors;
        }
    }
}

// The object elements drawn by their controls, one below the other.
TEST_F(WebPageTest, AScreenshotHoldsTheObjectsAtTheirSize) {
    const fs::path png = root_->Path() / "page.png";
    const ToolResult run = RunTrusted(
        "<html><body bgcolor=\"#000080\">\n"
        "<object id=\"z\" classid=\"clsid:{06587410-89A4-4220-9FB9-31CD3AF92553}\""
        " width=\"150\" height=\"60\"></object>\n"
        "<object id=\"y\" classid=\"clsid:{06587410-89A4-4220-9FB9-31CD3AF92553}\""
        " width=\"90\" height=\"20\"></object>\n</body></html>\n",
        {"--screenshot", png.string()});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    // PNG (RFC 2083 §4.1.1): the IHDR chunk's width and height, big-endian, at 16 and 20.
    const qvt::test::Bytes picture = qvt::test::ReadFile(png);
    ASSERT_GT(picture.size(), 24u);
    auto at = [&](size_t i) {
        return (picture[i] << 24) | (picture[i + 1] << 16) | (picture[i + 2] << 8) | picture[i + 3];
    };
    ASSERT_EQ(at(16), 150);
    ASSERT_EQ(at(20), 80);
    // The image data (RFC 2083 §4.1.3), inflated: rows of RGB, each after its filter byte.
    std::vector<unsigned char> packed;
    for (size_t chunk = 8; chunk + 12 <= picture.size();) {
        const size_t length = static_cast<size_t>(at(chunk));
        const auto start = picture.begin() + static_cast<std::ptrdiff_t>(chunk);
        if (std::string(start + 4, start + 8) == "IDAT") {
            packed.insert(packed.end(), start + 8, start + 8 + static_cast<std::ptrdiff_t>(length));
        }
        chunk += 12 + length;
    }
    const size_t stride = 1 + size_t{150} * 3;
    std::vector<unsigned char> rows(stride * 80);
    uLongf size = rows.size();
    ASSERT_EQ(uncompress(rows.data(), &size, packed.data(), packed.size()), Z_OK);
    ASSERT_EQ(size, rows.size());
    auto pixel = [&](int x, int y) {
        EXPECT_EQ(rows[stride * y], 0) << "row " << y << " is not filtered";
        const unsigned char* p = &rows[stride * y + 1 + size_t{3} * x];
        return (p[0] << 16) | (p[1] << 8) | p[2];
    };
    // Each control painted its rectangle in its window colour (white); right of the narrower
    // second one the page's background shows.
    EXPECT_EQ(pixel(140, 50), 0xFFFFFF);
    EXPECT_EQ(pixel(80, 70), 0xFFFFFF);
    EXPECT_EQ(pixel(120, 70), 0x000080);
}

// Numbers reach a member as the types its type information declares: a float and a double.
TEST_F(WebPageTest, NumbersArriveAsTheDeclaredFloatAndDouble) {
    const ToolResult run = RunTrusted(Page(R"(<script>
var d = new ActiveXObject('QvtTest.SafeDouble.1');
console.log(d.Numbers(1.5, 2.25));
console.log(d.Numbers(3, '4.5'));
console.log(d.Numbers(-0.5, 1));
console.log(d.Numbers(2, null));
</script>
)"));
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.output, "4:1.5 5:2.25\n4:3 5:4.5\n4:-0.5 5:1\n4:2 5:0\n");
}

// Under the Qt backend the objects are seen in a window of the page's size until it closes.
TEST_F(WebPageTest, TheQtBackendShowsTheObjectsInAWindow) {
    const fs::path rules = root_->Path() / "window.rules";
    qvt::test::WriteFile(rules, "100 = click 2\n");
    const qvt::test::ScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
    const ToolResult run = RunTrusted(
        "<html><body>\n"
        "<object id=\"z\" classid=\"clsid:{06587410-89A4-4220-9FB9-31CD3AF92553}\""
        " width=\"150\" height=\"60\"></object>\n</body></html>\n",
        {"--ui", "qt", "--answers", rules.string()});
    // The window's rule closes it, and the run ends.
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    // Without objects there is no window; the rule left unused fails nothing.
    const ToolResult empty = RunTrusted("<html><body><p>nothing</p></body></html>\n",
                                        {"--ui", "qt", "--answers", rules.string()});
    EXPECT_EQ(empty.exitCode, 0) << empty.errors;
}

// What cannot be read, or is no page, ends the run with 2 and says why in words.
TEST_F(WebPageTest, PagesThatCannotBeReadEndWithStatusTwo) {
    const std::string markup = Page("<script>console.log('ran');</script>\n");
    site_.Put("/picture.png", Reply(200, markup, {"Content-Type: image/png"}));
    site_.Put("/page.html", Reply(200, markup, {"Content-Type: TEXT/HTML; charset=utf-8"}));
    site_.Put("/loop", Reply(302, "", {"Location: /loop"}));
    HttpReply cut = Reply(200, markup);
    cut.announced = markup.size() + 100;
    site_.Put("/cut.html", cut);
    const fs::path text = root_->Path() / "page.txt";
    qvt::test::WriteFile(text, markup);
    const fs::path upper = root_->Path() / "PAGE.HTM";
    qvt::test::WriteFile(upper, markup);
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* says;  // in standard error
    } cases[] = {
        {{}, 2, "usage"},
        {{"--ui", "gtk", "page.html"}, 2, "usage"},
        {{"--timeout", "soon", "page.html"}, 2, "usage"},
        {{(root_->Path() / "none.html").string()}, 2, "No such file"},
        {{server_.Url("/missing.html")}, 2, "status 404"},
        // A page is rendered by its type: HTML only.
        {{server_.Url("/picture.png")}, 2, "is image/png, not an HTML page"},
        {{server_.Url("/page.html")}, 0, ""},
        {{text.string()}, 2, "not an HTML page (.htm or .html)"},
        {{"file://" + text.string()}, 2, "not an HTML page (.htm or .html)"},
        {{upper.string()}, 0, ""},
        // Schemes it does not serve are refused, not read as a file of that name.
        {{"ftp://127.0.0.1/page.html"}, 2, "ftp addresses are not served"},
        {{"FTP://127.0.0.1/page.html"}, 2, "ftp addresses are not served"},
        {{"gopher:page.html"}, 2, "gopher addresses are not served"},
        // Internet failures in words.
        {{server_.Url("/loop")}, 2, "too many redirections"},
        {{server_.Url("/cut.html")}, 2, "the connection ended before the whole page came"},
        // A picture that cannot be written, in words.
        {{"--screenshot", (root_->Path() / "nodir" / "x.png").string(), server_.Url("/page.html")},
         2,
         "nodir/x.png was not written: "},
    };
    Trust(Origin(server_));
    for (const auto& c : cases) {
        std::vector<std::string> argv{QVT_WEBPAGE, "--ui", "scripted"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        if (c.arguments.empty()) argv.resize(1);
        const ToolResult run = RunTool(argv);
        EXPECT_EQ(run.exitCode, c.status) << qvt::test::Describe(argv, run);
        EXPECT_NE(run.errors.find(c.says), std::string::npos) << qvt::test::Describe(argv, run);
        if (c.status == 0) {
            EXPECT_EQ(run.output, "ran\n") << qvt::test::Describe(argv, run);
        }
    }
}

}  // namespace
