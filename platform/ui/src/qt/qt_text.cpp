/*
 * Turns a model text into a label's text, dropping each '&' mark but keeping the character after
 * it, so "A&&B" gives "A&B".
 */
#include "qt_text.h"

namespace qvt::ui::detail {

QString LabelText(std::string_view text, bool noPrefix) {
    if (noPrefix) return Text(text);
    QString out;
    const QString in = Text(text);
    for (int i = 0; i < in.size(); ++i) {
        if (in[i] == '&' && i + 1 < in.size()) {
            out += in[++i];
        } else if (in[i] != '&') {
            out += in[i];
        }
    }
    return out;
}

}  // namespace qvt::ui::detail
