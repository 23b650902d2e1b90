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

// ---- Text
// ----------------------------------------------------------------------------------------

BOOL TextOut(HDC hdc, int x, int y, LPCSTR text, int length) {
    if (!text || length < 0) return FALSE;
    const QString string = QString::fromUtf8(text, length);
    return Paint(hdc, [&](DeviceContext& dc, QPainter& painter) {
        const QFont font = MakeQFont(DeviceFont(dc));
        const QFontMetrics metrics(font);
        const POINT at = ToDevice(dc.state.mapping, x, y);
        if (dc.state.bkMode == OPAQUE)
            painter.fillRect(QRect(at.x, at.y, metrics.horizontalAdvance(string), metrics.height()),
                             ToQColor(dc.state.bk));
        painter.setFont(font);
        painter.setPen(ToQColor(dc.state.text));
        painter.drawText(QPoint(at.x, at.y + metrics.ascent()), string);
    });
}

int DrawText(HDC hdc, LPCSTR text, int length, LPRECT rect, UINT format) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc || !text || !rect) return 0;
    std::string raw =
        length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length));
    if (!(format & DT_NOPREFIX)) raw = StripPrefix(raw);
    // Laid out in pixels; a measured rectangle goes back to logical units.
    const Mapping& mapping = dc->state.mapping;
    const QRect box = DeviceRect(mapping, rect->left, rect->top, rect->right, rect->bottom);
    const QFont font = MakeQFont(DeviceFont(*dc));
    const QFontMetrics metrics(font);
    const int width = box.width();
    const bool single = (format & DT_SINGLELINE) != 0;
    const std::vector<QString> lines =
        BreakLines(QString::fromUtf8(raw.data(), static_cast<int>(raw.size())), metrics, width,
                   (format & DT_WORDBREAK) != 0, single);
    const int lineHeight = metrics.height();
    const int total = lineHeight * static_cast<int>(lines.size());
    int widest = 0;
    for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));

    if (format & DT_CALCRECT) {
        // The widest line, wrapped or not: a measured block of text is only as wide as it is.
        const int right = box.left() + widest;
        const POINT topLeft = ToLogical(mapping, box.left(), box.top());
        const POINT bottomRight = ToLogical(mapping, right, box.top() + total);
        *rect = RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
        return LogicalHeight(mapping, total);
    }

    int top = box.top();
    if (single && (format & DT_VCENTER)) top = box.top() + (box.height() - lineHeight) / 2;
    if (single && (format & DT_BOTTOM)) top = box.top() + box.height() - lineHeight;
    Paint(hdc, [&](DeviceContext& d, QPainter& painter) {
        if (!(format & DT_NOCLIP)) painter.setClipRect(box);
        painter.setFont(font);
        painter.setPen(ToQColor(d.state.text));
        int y = top;
        for (const QString& line : lines) {
            const int w = metrics.horizontalAdvance(line);
            int x = box.left();
            if (format & DT_CENTER)
                x = box.left() + (width - w) / 2;
            else if (format & DT_RIGHT)
                x = box.left() + box.width() - w;
            if (d.state.bkMode == OPAQUE)
                painter.fillRect(QRect(x, y, w, lineHeight), ToQColor(d.state.bk));
            painter.drawText(QPoint(x, y + metrics.ascent()), line);
            y += lineHeight;
        }
    });
    return LogicalHeight(mapping, total);
}

BOOL GetTextExtentPoint32(HDC hdc, LPCSTR text, int length, LPSIZE size) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc || !text || !size || length < 0) return FALSE;
    const QFontMetrics metrics(MakeQFont(DeviceFont(*dc)));
    size->cx =
        LogicalWidth(dc->state.mapping, metrics.horizontalAdvance(QString::fromUtf8(text, length)));
    size->cy = LogicalHeight(dc->state.mapping, metrics.height());
    return TRUE;
}

BOOL GetTextMetrics(HDC hdc, LPTEXTMETRIC tm) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc || !tm) return FALSE;
    const LOGFONT lf = DeviceFont(*dc);
    const QFont font = MakeQFont(lf);
    const QFontMetrics metrics(font);
    const Mapping& m = dc->state.mapping;
    *tm = TEXTMETRIC{};
    tm->tmHeight = LogicalHeight(m, metrics.height());
    tm->tmAscent = LogicalHeight(m, metrics.ascent());
    tm->tmDescent = LogicalHeight(m, metrics.descent());
    tm->tmInternalLeading = LogicalHeight(m, std::max(0, metrics.height() - font.pixelSize()));
    tm->tmExternalLeading = LogicalHeight(m, std::max(0, metrics.leading()));
    tm->tmAveCharWidth = LogicalWidth(m, metrics.averageCharWidth());
    tm->tmMaxCharWidth = LogicalWidth(m, metrics.maxWidth());
    tm->tmWeight = lf.lfWeight == 0 ? FW_NORMAL : lf.lfWeight;
    return TRUE;
}
