// The page reader and the addresses of a page: what a page's elements give the host, how a
// script's address is resolved against the page's, and a page's origin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HtmlReader.h"
#include "PageSource.h"
#include "testing/LoopbackHttp.h"
#include "testing/SystemRoot.h"

namespace {

using namespace qvt::webpage;

// One line per element the reader found, in the order of its lists.
std::string Summary(const HtmlPage& page) {
    std::string out;
    if (!page.background.empty()) out += "background " + page.background + "\n";
    for (const HtmlObject& o : page.objects) {
        out += "object " + o.id + " " + o.classId + " " + std::to_string(o.width) + "x" +
               std::to_string(o.height) + " @" + std::to_string(o.line) + "\n";
    }
    for (const HtmlScript& s : page.scripts) {
        out += std::string("script ") + (s.javaScript ? "js" : "other") + " @" +
               std::to_string(s.line) + (s.src.empty() ? " [" + s.text + "]" : " src=" + s.src) +
               "\n";
    }
    for (const HtmlForm& f : page.forms) {
        out += "form " + f.name + " " + f.method + " " + f.action + "\n";
    }
    for (const HtmlField& f : page.fields) {
        out += f.tag + " " + f.name + "=[" + f.value + "] form " + std::to_string(f.form) + "\n";
    }
    return out;
}

struct ReaderCase {
    const char* name;
    const char* html;
    const char* summary;
};

TEST(HtmlReader, FindsTheElementsAPageScriptUses) {
    const ReaderCase cases[] = {
        {"an object with its class, size and line",
         "<html>\n<body>\n<OBJECT ID=signer CLASSID='clsid:{1D290E46-4B60-11D3-B0E7-004005273027}'"
         " Width=\"120px\" height=40></OBJECT>",
         "object signer clsid:{1D290E46-4B60-11D3-B0E7-004005273027} 120x40 @3\n"},
        {"a script's text is raw up to its own end tag",
         "<script>\nif (a < b && c > d) s = '</scrip' + 't>'; // <b>\n</SCRIPT >",
         "script js @1 [\nif (a < b && c > d) s = '</scrip' + 't>'; // <b>\n]\n"},
        {"scripts of other languages are marked, src kept as written",
         "<script language=VBScript>MsgBox 1</script>\n<script type='text/javascript'"
         " src=' js/a.js '></script><script type=text/plain>x</script>",
         "script other @1 [MsgBox 1]\nscript js @2 src=js/a.js\nscript other @2 [x]\n"},
        {"a comment hides what it holds",
         "<!-- <script>no()</script> <input name=gone> -->\n<script>yes()</script>",
         "script js @2 [yes()]\n"},
        {"character references in values; an unknown one stays",
         "<form name=f method=post action='/post?a=1&amp;b=2'><input name=a"
         " value=\"&lt;&#65;&#x42;&quot;&bogus;&amp\"></form>",
         "form f post /post?a=1&b=2\ninput a=[<AB\"&bogus;&amp] form 0\n"},
        {"a textarea's first line break is not its value",
         "<form><textarea name=t>\n first\nsecond &amp; last</textarea></form>",
         "form   \ntextarea t=[ first\nsecond & last] form 0\n"},
        {"a select's value is its selected option's, else its first",
         "<form name=f><select name=s><option value=1>one<option selected>two</select>"
         "<select name=u><option>first<option value=x>second</select></form>",
         "form f  \nselect s=[two] form 0\nselect u=[first] form 0\n"},
        {"fields belong to the form they stand in",
         "<input name=before><form name=a><input name=in></form><input name=after>"
         "<form name=b><input name=second></form>",
         "form a  \nform b  \ninput before=[] form -1\ninput in=[] form 0\n"
         "input after=[] form -1\ninput second=[] form 1\n"},
        {"an unclosed script runs to the end of the page", "<p><script>var x = 1;<p>",
         "script js @1 [var x = 1;<p>]\n"},
        {"the first body's colour", "<BODY BGCOLOR=#FFcc00><body bgcolor=red>",
         "background #FFcc00\n"},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Summary(ReadHtml(c.html)), c.summary);
    }
}

TEST(HtmlReader, ColoursAreSixHexadecimalDigits) {
    EXPECT_EQ(ParseColor("#FFcc00"), 0xFFCC00);
    EXPECT_EQ(ParseColor(" #000080 "), 0x000080);
    for (const char* wrong : {"", "red", "#FFF", "FFCC00", "#FFCC0G", "#FFCC001"}) {
        EXPECT_EQ(ParseColor(wrong), -1) << wrong;
    }
}

struct AddressCase {
    const char* reference;
    const char* resolved;
};

// RFC 3986 §5.4.1 and §5.4.2, and a page read from a file.
TEST(PageAddresses, RelativeScriptAddressesResolveAgainstThePage) {
    const AddressCase rfc[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {"g;x=1/../y", "http://a/b/c/y"},
    };
    for (const AddressCase& c : rfc) {
        EXPECT_EQ(ResolveAddress("http://a/b/c/d;p?q", c.reference), c.resolved) << c.reference;
    }
    EXPECT_EQ(ResolveAddress("file:///srv/pages/sign.html", "js/a.js"),
              "file:///srv/pages/js/a.js");
    EXPECT_EQ(ResolveAddress("http://127.0.0.1:8080/forms/sign.html", "../lib/a.js"),
              "http://127.0.0.1:8080/lib/a.js");
}

TEST(PageAddresses, AnOriginIsSchemeHostAndPort) {
    const AddressCase cases[] = {
        {"HTTPS://Forms.Example.COM:443/sign.html", "https://forms.example.com"},
        {"http://127.0.0.1:8080/p?q#f", "http://127.0.0.1:8080"},
        {"http://host:80", "http://host"},
        {"https://host:80/", "https://host:80"},
        {"http://user:secret@host/", "http://host"},
        {"file:///srv/page.html", ""},
        {"http://host:65536/", ""},
        {"http://:8080/", ""},
    };
    for (const AddressCase& c : cases) {
        EXPECT_EQ(OriginOf(c.reference), c.resolved) << c.reference;
    }
}

// A server that drips its page is never idle for long: the fetch's deadline ends it.
TEST(PageSourceTest, AFetchEndsAtItsDeadline) {
    qvt::test::SystemRoot root;
    qvt::test::HttpReply dripping;
    dripping.body.assign(1000, 'x');
    dripping.pace = std::chrono::milliseconds(50);  // 50 s for the whole page
    qvt::test::LoopbackHttpServer server([&](const qvt::test::HttpRequest&) { return dripping; });
    const Fetched fetched = Fetch(server.Url("/page.htm"), std::chrono::milliseconds(500));
    EXPECT_FALSE(fetched.ok);
    EXPECT_EQ(fetched.error, "not fetched within 500 ms");
    EXPECT_TRUE(fetched.body.empty());
}

}  // namespace
