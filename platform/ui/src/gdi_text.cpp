// Text: TextOut, DrawText (line breaking, alignment, prefixes) and text measures.
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cstring>

#include "gdi_dc.h"
#include "ui/bmp.h"

namespace qvt::ui::detail {
namespace {

// DrawText's '&' rule: "&&" is one '&', a single '&' is dropped.
std::string StripPrefix(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
            out.push_back(text[i]);
        } else if (text[i] != '&') {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Breaks text into lines: at line breaks, and with wordBreak at blanks so that each line
// fits 'width' where it can (a single word wider than the box keeps its line).
std::vector<QString> BreakLines(const QString& text, const QFontMetrics& metrics, int width,
                                bool wordBreak, bool singleLine) {
    std::vector<QString> lines;
    QString normalized = text;
    normalized.replace("\r\n", "\n");
    if (singleLine) {
        normalized.replace('\n', ' ');
        normalized.replace('\r', ' ');
        lines.push_back(normalized);
        return lines;
    }
    for (const QString& paragraph : normalized.split('\n')) {
        if (!wordBreak) {
            lines.push_back(paragraph);
            continue;
        }
        QString line;
        int i = 0;
        const int n = static_cast<int>(paragraph.size());
        bool any = false;
        while (i < n) {
            int start = i;
            while (i < n && paragraph[i] != ' ') ++i;
            int end = i;
            while (i < n && paragraph[i] == ' ') ++i;
            const QString word = paragraph.mid(start, end - start);
            const QString spaces = paragraph.mid(end, i - end);
            const QString candidate = line + word;
            if (!line.isEmpty() && metrics.horizontalAdvance(candidate) > width) {
                while (line.endsWith(' ')) line.chop(1);
                lines.push_back(line);
                line = word + spaces;
            } else {
                line = candidate + spaces;
            }
            any = true;
        }
        if (!any || !line.isEmpty()) {
            while (line.endsWith(' ')) line.chop(1);
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace
}  // namespace qvt::ui::detail

using namespace qvt::ui;
using namespace qvt::ui::detail;

// ---- Text ----------------------------------------------------------------------------------------

BOOL TextOut(HDC hdc, int x, int y, LPCSTR text, int length) {
    if (!text || length < 0) return FALSE;
    const QString string = QString::fromUtf8(text, length);
    return Paint(hdc, [&](DeviceContext& dc, QPainter& painter) {
        const QFont font = MakeQFont(CurrentFont(dc));
        const QFontMetrics metrics(font);
        if (dc.state.bkMode == OPAQUE)
            painter.fillRect(QRect(x, y, metrics.horizontalAdvance(string), metrics.height()),
                             ToQColor(dc.state.bk));
        painter.setFont(font);
        painter.setPen(ToQColor(dc.state.text));
        painter.drawText(QPoint(x, y + metrics.ascent()), string);
    });
}

int DrawText(HDC hdc, LPCSTR text, int length, LPRECT rect, UINT format) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc || !text || !rect) return 0;
    std::string raw = length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length));
    if (!(format & DT_NOPREFIX)) raw = StripPrefix(raw);
    const QFont font = MakeQFont(CurrentFont(*dc));
    const QFontMetrics metrics(font);
    const int width = rect->right - rect->left;
    const bool single = (format & DT_SINGLELINE) != 0;
    const std::vector<QString> lines =
        BreakLines(QString::fromUtf8(raw.data(), static_cast<int>(raw.size())), metrics, width,
                   (format & DT_WORDBREAK) != 0, single);
    const int lineHeight = metrics.height();
    const int total = lineHeight * static_cast<int>(lines.size());
    int widest = 0;
    for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));

    if (format & DT_CALCRECT) {
        rect->bottom = rect->top + total;
        if (single || !(format & DT_WORDBREAK) || widest > width) rect->right = rect->left + widest;
        return total;
    }

    int top = rect->top;
    if (single && (format & DT_VCENTER)) top = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
    if (single && (format & DT_BOTTOM)) top = rect->bottom - lineHeight;
    Paint(hdc, [&](DeviceContext& d, QPainter& painter) {
        if (!(format & DT_NOCLIP))
            painter.setClipRect(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top));
        painter.setFont(font);
        painter.setPen(ToQColor(d.state.text));
        int y = top;
        for (const QString& line : lines) {
            const int w = metrics.horizontalAdvance(line);
            int x = rect->left;
            if (format & DT_CENTER) x = rect->left + (width - w) / 2;
            else if (format & DT_RIGHT) x = rect->right - w;
            if (d.state.bkMode == OPAQUE) painter.fillRect(QRect(x, y, w, lineHeight), ToQColor(d.state.bk));
            painter.drawText(QPoint(x, y + metrics.ascent()), line);
            y += lineHeight;
        }
    });
    return total;
}

BOOL GetTextExtentPoint32(HDC hdc, LPCSTR text, int length, LPSIZE size) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc || !text || !size || length < 0) return FALSE;
    const QFontMetrics metrics(MakeQFont(CurrentFont(*dc)));
    size->cx = metrics.horizontalAdvance(QString::fromUtf8(text, length));
    size->cy = metrics.height();
    return TRUE;
}

BOOL GetTextMetrics(HDC hdc, LPTEXTMETRIC tm) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc || !tm) return FALSE;
    const LOGFONT lf = CurrentFont(*dc);
    const QFont font = MakeQFont(lf);
    const QFontMetrics metrics(font);
    *tm = TEXTMETRIC{};
    tm->tmHeight = metrics.height();
    tm->tmAscent = metrics.ascent();
    tm->tmDescent = metrics.descent();
    tm->tmInternalLeading = std::max(0, metrics.height() - font.pixelSize());
    tm->tmExternalLeading = std::max(0, metrics.leading());
    tm->tmAveCharWidth = metrics.averageCharWidth();
    tm->tmMaxCharWidth = metrics.maxWidth();
    tm->tmWeight = lf.lfWeight == 0 ? FW_NORMAL : lf.lfWeight;
    return TRUE;
}
