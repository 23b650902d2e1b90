// Texts between the model (UTF-8, '&' marking mnemonics) and Qt widgets.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace qvt::ui::detail {

inline QString Text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string Utf8(const QString& s) { return s.toUtf8().toStdString(); }

// Windows marks mnemonics with '&'; labels show the text without the marks.
QString LabelText(std::string_view text, bool noPrefix);

}  // namespace qvt::ui::detail
