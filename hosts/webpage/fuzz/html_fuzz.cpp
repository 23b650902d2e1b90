// The page reader over any bytes. Besides never faulting, what it reports must hold: lines
// lie within the page, a form index names a form, a select's value is one of its options'.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "HtmlReader.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qvt::webpage::HtmlPage page = qvt::webpage::ReadHtml(text);
    int lines = 1;
    for (const char c : text) lines += c == '\n' ? 1 : 0;
    for (const auto& object : page.objects) {
        Require(object.line >= 1 && object.line <= lines);
        Require(object.width >= 0 && object.height >= 0);
    }
    for (const auto& script : page.scripts) {
        Require(script.line >= 1 && script.line <= lines);
        Require(script.text.size() <= size);
    }
    for (const auto& field : page.fields) {
        Require(field.form >= -1 && field.form < static_cast<int>(page.forms.size()));
        if (field.tag == "select" && !field.options.empty()) {
            bool found = false;
            for (const auto& option : field.options) found = found || option.value == field.value;
            Require(found);
        }
    }
    return 0;
}
