// The page reader of the web-page host: a small HTML reader, not a browser. It finds what a
// page's scripts and its controls need, in document order: the object elements (the
// controls to create), the script elements, and the forms with their input, textarea and
// select elements. Everything else is skipped. The text is outside input: any bytes are
// read without fault, in time and memory linear in their length.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qvt::webpage {

struct HtmlObject {
    std::string id;
    std::string classId;  // the classid attribute as written ("clsid:{...}")
    int width = 0;
    int height = 0;
    int line = 0;  // where the element starts (1 is the first line)
};

struct HtmlScript {
    std::string src;   // empty: the script is inline
    std::string text;  // the inline source
    int line = 0;      // the line its inline source starts on
    bool javaScript = true;
};

struct HtmlOption {
    std::string value;
    std::string text;
    bool selected = false;
};

// An input, textarea or select element.
struct HtmlField {
    std::string tag;  // "input", "textarea" or "select", in lower case
    std::string type;
    std::string name;
    std::string id;
    std::string value;  // a select's: its selected option's (the first when none is)
    std::vector<HtmlOption> options;
    int form = -1;  // the index of the form it belongs to, -1 for none
};

struct HtmlForm {
    std::string name;
    std::string id;
    std::string action;
    std::string method;
};

struct HtmlPage {
    std::string background;  // the body's bgcolor attribute, as written
    std::vector<HtmlObject> objects;
    std::vector<HtmlScript> scripts;
    std::vector<HtmlForm> forms;
    std::vector<HtmlField> fields;
};

HtmlPage ReadHtml(std::string_view text);

// A colour attribute "#rrggbb" (HTML 4.01 §6.5) as 0xRRGGBB; -1 for anything else.
long ParseColor(std::string_view text);

// Whether a script element's type or language attribute names JavaScript (HTML 4.01
// §18.2.1; an absent one does).
bool IsJavaScriptType(std::string_view type, std::string_view language);

}  // namespace qvt::webpage
