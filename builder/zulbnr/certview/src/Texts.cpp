/*
 * Fills a string-table format in one pass: inserted arguments are not scanned again, so a "%s"
 * inside one stays literal, and surplus arguments are ignored.
 */
#include "Texts.h"

namespace qvt::certview {

std::string FillText(UINT id, std::initializer_list<std::string_view> arguments) {
    const std::string format = LoadText(id);
    std::string text;
    auto next = arguments.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
            if (next != arguments.end()) text += *next++;
            ++i;
        } else {
            text += format[i];
        }
    }
    return text;
}

}  // namespace qvt::certview
