// Device contexts, GDI objects and drawing, over QImage and QPainter.
//
// Lines of 1-pixel pens and the blits are drawn pixel by pixel with GDI's rules (a line
// leaves out its last point; blits combine the 24 colour bits by the raster operation);
// fills, wide pens, ellipses and text go through QPainter without antialiasing.
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "gdi_internal.h"
#include "ui/bmp.h"

namespace qvt::ui::detail {

uintptr_t NextHandleValue() {
    static std::atomic<uintptr_t> next{0x1000};
    return next.fetch_add(4);
}

namespace {
SurfaceProvider* g_surfaces = nullptr;
}

void SetSurfaceProvider(SurfaceProvider* provider) { g_surfaces = provider; }

HandleTable<GdiObject>& GdiObjects() {
    static HandleTable<GdiObject> table;
    return table;
}

HandleTable<IconObject>& Icons() {
    static HandleTable<IconObject> table;
    return table;
}

QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
COLORREF FromRgb(QRgb rgb) { return RGB(qRed(rgb), qGreen(rgb), qBlue(rgb)); }

HBITMAP NewBitmap(QImage image, int bitCount) {
    auto object = std::make_unique<GdiObject>();
    object->value = BitmapObject{image.convertToFormat(QImage::Format_RGB32), bitCount};
    return ToHandle<HBITMAP>(GdiObjects().Add(std::move(object)));
}

BitmapObject* FindBitmap(HBITMAP bitmap) {
    GdiObject* object = GdiObjects().Find(bitmap);
    return object ? std::get_if<BitmapObject>(&object->value) : nullptr;
}

const LOGFONT* FindFont(HFONT font) {
    GdiObject* object = GdiObjects().Find(font);
    auto* f = object ? std::get_if<FontObject>(&object->value) : nullptr;
    return f ? &f->logFont : nullptr;
}

LOGFONT DialogLogFont() {
    LOGFONT lf{};
    lf.lfHeight = -11;
    lf.lfWeight = FW_NORMAL;
    std::strcpy(lf.lfFaceName, "MS Sans Serif");
    return lf;
}

namespace {

QString MapFace(const LOGFONT& lf) {
    std::string face(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE));
    std::transform(face.begin(), face.end(), face.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto has = [&](const char* part) { return face.find(part) != std::string::npos; };
    if (has("courier") || has("mono") || has("console") || has("fixedsys") || has("terminal"))
        return "Liberation Mono";
    if (has("times") || has("georgia") || has("roman") || (has("serif") && !has("sans")))
        return "Liberation Serif";
    if (has("narrow")) return "Liberation Sans Narrow";
    if (face.empty()) {
        if ((lf.lfPitchAndFamily & 0xF0) == FF_ROMAN) return "Liberation Serif";
        if ((lf.lfPitchAndFamily & 0xF0) == FF_MODERN || (lf.lfPitchAndFamily & 3) == FIXED_PITCH)
            return "Liberation Mono";
    }
    return "Liberation Sans";
}

}  // namespace

QFont MakeQFont(const LOGFONT& lf) {
    EnsureGuiApplication();
    QFont font(MapFace(lf));
    font.setStyleStrategy(lf.lfQuality >= 4 ? QFont::PreferAntialias : QFont::NoAntialias);
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setKerning(false);
    int height = lf.lfHeight == 0 ? -11 : lf.lfHeight;
    if (height < 0) {
        font.setPixelSize(-height);
    } else {
        // A positive height is the cell height (ascent plus descent); find the em size
        // whose cell does not exceed it.
        int em = std::max(1, height * 7 / 8);
        font.setPixelSize(em);
        while (em > 1 && QFontMetrics(font).height() > height) font.setPixelSize(--em);
    }
    font.setBold(lf.lfWeight >= 600);
    font.setItalic(lf.lfItalic != 0);
    font.setUnderline(lf.lfUnderline != 0);
    font.setStrikeOut(lf.lfStrikeOut != 0);
    return font;
}

HICON NewIcon(QImage color, QImage mask) {
    auto icon = std::make_unique<IconObject>();
    icon->color = color.convertToFormat(QImage::Format_RGB32);
    if (mask.isNull() || mask.size() != icon->color.size()) {
        mask = QImage(icon->color.size(), QImage::Format_RGB32);
        mask.fill(Qt::black);
    }
    icon->mask = mask.convertToFormat(QImage::Format_RGB32);
    return ToHandle<HICON>(Icons().Add(std::move(icon)));
}

QImage IconToImage(HICON handle) {
    IconObject* icon = Icons().Find(handle);
    if (!icon) return {};
    QImage out(icon->color.size(), QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const bool transparent = (icon->mask.pixel(x, y) & 0xFFFFFF) != 0;
            out.setPixel(x, y, transparent ? 0u : (icon->color.pixel(x, y) | 0xFF000000u));
        }
    return out;
}

}  // namespace qvt::ui::detail

using namespace qvt::ui;
using namespace qvt::ui::detail;

namespace {

struct DcState {
    HGDIOBJ bitmap = nullptr;
    HGDIOBJ pen = nullptr;
    HGDIOBJ brush = nullptr;
    HGDIOBJ font = nullptr;
    HGDIOBJ palette = nullptr;
    COLORREF text = 0;
    COLORREF bk = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    int stretchMode = BLACKONWHITE;
    POINT pos{0, 0};
    POINT origin{0, 0};
};

struct DeviceContext {
    enum class Kind { Memory, Window, Screen } kind = Kind::Memory;
    HWND window = nullptr;
    QImage screen;  // the scratch surface of a screen context, made when first drawn on
    DcState state;
    std::vector<DcState> saved;
};

HandleTable<DeviceContext>& Contexts() {
    static HandleTable<DeviceContext> table;
    return table;
}

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

// Stock objects are made once, in this order, and never deleted.
struct StockObjects {
    HGDIOBJ objects[20] = {};
    HBITMAP monoBitmap = nullptr;  // the 1x1 bitmap of a new memory context
};

HGDIOBJ AddStock(GdiObject object) {
    object.stock = true;
    return ToHandle<HGDIOBJ>(GdiObjects().Add(std::make_unique<GdiObject>(std::move(object))));
}

const StockObjects& Stock() {
    static const StockObjects stock = [] {
        StockObjects s;
        s.objects[WHITE_BRUSH] = AddStock({BrushObject{BS_SOLID, RGB(255, 255, 255)}});
        s.objects[LTGRAY_BRUSH] = AddStock({BrushObject{BS_SOLID, RGB(192, 192, 192)}});
        s.objects[GRAY_BRUSH] = AddStock({BrushObject{BS_SOLID, RGB(128, 128, 128)}});
        s.objects[DKGRAY_BRUSH] = AddStock({BrushObject{BS_SOLID, RGB(64, 64, 64)}});
        s.objects[BLACK_BRUSH] = AddStock({BrushObject{BS_SOLID, RGB(0, 0, 0)}});
        s.objects[NULL_BRUSH] = AddStock({BrushObject{BS_NULL, 0}});
        s.objects[WHITE_PEN] = AddStock({PenObject{PS_SOLID, 1, RGB(255, 255, 255)}});
        s.objects[BLACK_PEN] = AddStock({PenObject{PS_SOLID, 1, 0}});
        s.objects[NULL_PEN] = AddStock({PenObject{PS_NULL, 1, 0}});
        FontObject dialogFont{DialogLogFont()};
        s.objects[ANSI_VAR_FONT] = AddStock({dialogFont});
        s.objects[SYSTEM_FONT] = AddStock({dialogFont});
        s.objects[DEFAULT_GUI_FONT] = AddStock({dialogFont});
        PaletteObject palette;
        for (const RGBQUAD& q : FixedColorTable())
            palette.entries.push_back(PALETTEENTRY{q.rgbRed, q.rgbGreen, q.rgbBlue, 0});
        s.objects[DEFAULT_PALETTE] = AddStock({palette});
        QImage mono(1, 1, QImage::Format_RGB32);
        mono.fill(Qt::black);
        s.monoBitmap = static_cast<HBITMAP>(AddStock({BitmapObject{mono, 1}}));
        return s;
    }();
    return stock;
}

DeviceContext* FindDc(HDC hdc) { return Contexts().Find(hdc); }

// The image a context draws into, or null when its window or bitmap is gone.
QImage* Target(DeviceContext& dc) {
    switch (dc.kind) {
    case DeviceContext::Kind::Window: return g_surfaces ? g_surfaces->Surface(dc.window) : nullptr;
    case DeviceContext::Kind::Screen:
        if (dc.screen.isNull()) {
            dc.screen = QImage(kScreenWidth, kScreenHeight, QImage::Format_RGB32);
            dc.screen.fill(Qt::white);
        }
        return &dc.screen;
    case DeviceContext::Kind::Memory: {
        BitmapObject* bitmap = FindBitmap(static_cast<HBITMAP>(dc.state.bitmap));
        return bitmap ? &bitmap->image : nullptr;
    }
    }
    return nullptr;
}

int TargetDepth(DeviceContext& dc) {
    if (dc.kind != DeviceContext::Kind::Memory) return 32;
    BitmapObject* bitmap = FindBitmap(static_cast<HBITMAP>(dc.state.bitmap));
    return bitmap ? bitmap->bitCount : 32;
}

// After drawing: a monochrome bitmap keeps only black and white; a window's views learn of
// the change.
void Finish(DeviceContext& dc, QImage& image) {
    if (TargetDepth(dc) == 1) {
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                row[x] = qGray(row[x]) >= 128 ? 0xFFFFFFFFu : 0xFF000000u;
        }
    }
    if (dc.kind == DeviceContext::Kind::Window && g_surfaces) g_surfaces->Changed(dc.window);
}

template <typename T>
T* Selected(HGDIOBJ handle) {
    GdiObject* object = GdiObjects().Find(handle);
    return object ? std::get_if<T>(&object->value) : nullptr;
}

PenObject CurrentPen(DeviceContext& dc) {
    PenObject* pen = Selected<PenObject>(dc.state.pen);
    return pen ? *pen : PenObject{};
}
BrushObject CurrentBrush(DeviceContext& dc) {
    BrushObject* brush = Selected<BrushObject>(dc.state.brush);
    return brush ? *brush : BrushObject{BS_SOLID, RGB(255, 255, 255)};
}
LOGFONT CurrentFont(DeviceContext& dc) {
    FontObject* font = Selected<FontObject>(dc.state.font);
    return font ? font->logFont : DialogLogFont();
}

// On/off lengths of the cosmetic pen styles.
std::vector<int> DashPattern(int style) {
    switch (style) {
    case PS_DASH: return {18, 6};
    case PS_DOT: return {3, 3};
    case PS_DASHDOT: return {9, 6, 3, 6};
    default: return {};
    }
}

void SetPixelClipped(QImage& image, int x, int y, QRgb rgb) {
    if (x >= 0 && y >= 0 && x < image.width() && y < image.height())
        reinterpret_cast<QRgb*>(image.scanLine(y))[x] = rgb;
}

// A line of a 1-pixel pen from (x0, y0) up to, not including, (x1, y1).
void PlotLine(QImage& image, int x0, int y0, int x1, int y1, const PenObject& pen) {
    const QRgb rgb = ToQColor(pen.color).rgb();
    const std::vector<int> pattern = DashPattern(pen.style);
    int patternIndex = 0;
    int patternLeft = pattern.empty() ? 0 : pattern[0];
    const int dx = std::abs(x1 - x0);
    const int dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1;
    const int sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    while (x0 != x1 || y0 != y1) {
        if (pattern.empty() || patternIndex % 2 == 0) SetPixelClipped(image, x0, y0, rgb);
        if (!pattern.empty() && --patternLeft == 0) {
            patternIndex = (patternIndex + 1) % static_cast<int>(pattern.size());
            patternLeft = pattern[patternIndex];
        }
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

QPen MakeQPen(const PenObject& pen) {
    if (pen.style == PS_NULL) return QPen(Qt::NoPen);
    QPen qpen(ToQColor(pen.color));
    qpen.setWidth(std::max(1, pen.width));
    qpen.setCapStyle(Qt::RoundCap);
    qpen.setJoinStyle(Qt::RoundJoin);
    if (pen.style == PS_DASH) qpen.setStyle(Qt::DashLine);
    if (pen.style == PS_DOT) qpen.setStyle(Qt::DotLine);
    if (pen.style == PS_DASHDOT) qpen.setStyle(Qt::DashDotLine);
    return qpen;
}

// Runs a painter on the context's target, translated by the viewport origin.
template <typename F>
BOOL Paint(HDC hdc, F&& draw) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc) return FALSE;
    QImage* image = Target(*dc);
    if (!image || image->isNull()) return FALSE;
    {
        QPainter painter(image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.translate(dc->state.origin.x, dc->state.origin.y);
        draw(*dc, painter);
    }
    Finish(*dc, *image);
    return TRUE;
}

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

QRgb Combine(QRgb d, QRgb s, DWORD rop) {
    uint32_t out;
    switch (rop) {
    case SRCCOPY: out = s; break;
    case SRCAND: out = d & s; break;
    case SRCPAINT: out = d | s; break;
    case SRCINVERT: out = d ^ s; break;
    case NOTSRCCOPY: out = ~s; break;
    default: out = s; break;
    }
    return 0xFF000000u | (out & 0xFFFFFF);
}

bool IsSourceRop(DWORD rop) {
    return rop == SRCCOPY || rop == SRCAND || rop == SRCPAINT || rop == SRCINVERT || rop == NOTSRCCOPY;
}

BOOL PatternBlt(DeviceContext& dc, int x, int y, int w, int h, DWORD rop) {
    QImage* image = Target(dc);
    if (!image) return FALSE;
    if (w < 0) { x += w; w = -w; }
    if (h < 0) { y += h; h = -h; }
    x += dc.state.origin.x;
    y += dc.state.origin.y;
    const BrushObject brush = CurrentBrush(dc);
    const QRgb pattern = ToQColor(brush.color).rgb();
    for (int j = std::max(0, y); j < std::min(image->height(), y + h); ++j) {
        auto* row = reinterpret_cast<QRgb*>(image->scanLine(j));
        for (int i = std::max(0, x); i < std::min(image->width(), x + w); ++i) {
            switch (rop) {
            case BLACKNESS: row[i] = 0xFF000000u; break;
            case WHITENESS: row[i] = 0xFFFFFFFFu; break;
            case DSTINVERT: row[i] = 0xFF000000u | (~row[i] & 0xFFFFFF); break;
            case PATCOPY:
                if (brush.style != BS_NULL) row[i] = pattern;
                break;
            default: return FALSE;
            }
        }
    }
    Finish(dc, *image);
    return TRUE;
}

// The blit of BitBlt and StretchBlt. Source pixels are read by the stretch mode: when the
// image shrinks, COLORONCOLOR (and DELETESCANS) keep one source pixel, BLACKONWHITE ANDs and
// WHITEONBLACK ORs the pixels that fall together, HALFTONE averages them.
BOOL Blit(HDC hdest, int x, int y, int cx, int cy, HDC hsrc, int sx, int sy, int scx, int scy,
          DWORD rop) {
    DeviceContext* dest = FindDc(hdest);
    if (!dest) return FALSE;
    if (!IsSourceRop(rop)) return PatternBlt(*dest, x, y, cx, cy, rop);
    DeviceContext* src = FindDc(hsrc);
    if (!src) return FALSE;
    QImage* destImage = Target(*dest);
    QImage* srcImage = Target(*src);
    if (!destImage || !srcImage) return FALSE;
    if (cx == 0 || cy == 0 || scx == 0 || scy == 0) return TRUE;

    bool flipX = false;
    bool flipY = false;
    if (cx < 0) { x += cx; cx = -cx; flipX = !flipX; }
    if (cy < 0) { y += cy; cy = -cy; flipY = !flipY; }
    if (scx < 0) { sx += scx; scx = -scx; flipX = !flipX; }
    if (scy < 0) { sy += scy; scy = -scy; flipY = !flipY; }
    x += dest->state.origin.x;
    y += dest->state.origin.y;
    sx += src->state.origin.x;
    sy += src->state.origin.y;

    // A copy, so that a blit within one image reads the pixels as they were.
    const QImage source = srcImage->copy();
    const bool monoSource = TargetDepth(*src) == 1 && TargetDepth(*dest) != 1;
    const QRgb monoBlack = ToQColor(dest->state.text).rgb();
    const QRgb monoWhite = ToQColor(dest->state.bk).rgb();
    const int mode = dest->state.stretchMode;

    auto read = [&](int px, int py, QRgb& out) {
        if (px < 0 || py < 0 || px >= source.width() || py >= source.height()) return false;
        out = reinterpret_cast<const QRgb*>(source.constScanLine(py))[px];
        if (monoSource) out = (out & 0xFFFFFF) != 0 ? monoWhite : monoBlack;
        return true;
    };

    for (int j = 0; j < cy; ++j) {
        const int dy = y + j;
        if (dy < 0 || dy >= destImage->height()) continue;
        const int jj = flipY ? cy - 1 - j : j;
        auto* row = reinterpret_cast<QRgb*>(destImage->scanLine(dy));
        // Source rows that map onto this destination row.
        const int64_t r0 = static_cast<int64_t>(jj) * scy / cy;
        const int64_t r1 = std::max<int64_t>(r0 + 1, static_cast<int64_t>(jj + 1) * scy / cy);
        for (int i = 0; i < cx; ++i) {
            const int dx = x + i;
            if (dx < 0 || dx >= destImage->width()) continue;
            const int ii = flipX ? cx - 1 - i : i;
            const int64_t c0 = static_cast<int64_t>(ii) * scx / cx;
            const int64_t c1 = std::max<int64_t>(c0 + 1, static_cast<int64_t>(ii + 1) * scx / cx);
            QRgb pixel = 0;
            const bool combine = (c1 - c0 > 1 || r1 - r0 > 1) &&
                                 (mode == BLACKONWHITE || mode == WHITEONBLACK || mode == HALFTONE);
            if (!combine) {
                if (!read(static_cast<int>(sx + c0), static_cast<int>(sy + r0), pixel)) continue;
            } else {
                uint32_t acc = mode == BLACKONWHITE ? 0xFFFFFFu : 0;
                uint64_t sum[3] = {0, 0, 0};
                int count = 0;
                for (int64_t r = r0; r < r1; ++r)
                    for (int64_t c = c0; c < c1; ++c) {
                        QRgb p;
                        if (!read(static_cast<int>(sx + c), static_cast<int>(sy + r), p)) continue;
                        ++count;
                        if (mode == BLACKONWHITE) acc &= p;
                        else if (mode == WHITEONBLACK) acc |= p;
                        sum[0] += qRed(p);
                        sum[1] += qGreen(p);
                        sum[2] += qBlue(p);
                    }
                if (count == 0) continue;
                pixel = mode == HALFTONE
                            ? qRgb(static_cast<int>(sum[0] / count), static_cast<int>(sum[1] / count),
                                   static_cast<int>(sum[2] / count))
                            : (0xFF000000u | (acc & 0xFFFFFF));
            }
            row[dx] = Combine(row[dx], pixel, rop);
        }
    }
    Finish(*dest, *destImage);
    return TRUE;
}

HDC AddContext(std::unique_ptr<DeviceContext> dc) {
    const StockObjects& stock = Stock();
    dc->state.pen = stock.objects[BLACK_PEN];
    dc->state.brush = stock.objects[WHITE_BRUSH];
    dc->state.font = stock.objects[SYSTEM_FONT];
    dc->state.palette = stock.objects[DEFAULT_PALETTE];
    if (dc->kind == DeviceContext::Kind::Memory) {
        dc->state.bitmap = stock.monoBitmap;
    }
    return ToHandle<HDC>(Contexts().Add(std::move(dc)));
}

void Deselect(HGDIOBJ handle) {
    if (GdiObject* object = GdiObjects().Find(handle)) --object->selected;
}

void Reselect(HGDIOBJ handle) {
    if (GdiObject* object = GdiObjects().Find(handle)) ++object->selected;
}

// Decodes caller-supplied DIB parts (header and colour table in 'info', bits apart). The
// bits' size follows from the header as GDI defines it; a top-down (negative height)
// header is taken too, since it comes from the program itself.
bool DecodeInfoAndBits(const BITMAPINFO* info, const void* bits, DecodedBitmap& out) {
    if (!info || !bits) return false;
    BITMAPINFOHEADER header = info->bmiHeader;
    if (header.biSize < sizeof(BITMAPINFOHEADER)) return false;
    const bool topDown = header.biHeight < 0;
    if (topDown) {
        if (header.biCompression != BI_RGB || header.biHeight == INT32_MIN) return false;
        header.biHeight = -header.biHeight;
    }
    if (header.biWidth <= 0 || header.biHeight <= 0 || header.biWidth > kMaxBitmapSide ||
        header.biHeight > kMaxBitmapSide)
        return false;
    header.biSize = sizeof(BITMAPINFOHEADER);
    const DWORD colors = header.biBitCount <= 8 || header.biClrUsed != 0 ? DibColorCount(header) : 0;
    if (colors > 256) return false;
    size_t bitsSize = header.biCompression == BI_RGB
                          ? static_cast<size_t>(DibStride(header.biWidth, header.biBitCount)) * header.biHeight
                          : header.biSizeImage;
    std::vector<uint8_t> packed(sizeof(BITMAPINFOHEADER) + colors * 4 + bitsSize);
    std::memcpy(packed.data(), &header, sizeof header);
    const auto* table = reinterpret_cast<const uint8_t*>(info) + info->bmiHeader.biSize;
    std::memcpy(packed.data() + sizeof header, table, colors * 4);
    std::memcpy(packed.data() + sizeof header + colors * 4, bits, bitsSize);
    if (DecodePackedDib(packed, out) != BmpStatus::Ok) return false;
    if (topDown) {
        for (int yy = 0; yy < out.height / 2; ++yy)
            std::swap_ranges(out.pixels.begin() + static_cast<ptrdiff_t>(yy) * out.width,
                             out.pixels.begin() + static_cast<ptrdiff_t>(yy + 1) * out.width,
                             out.pixels.begin() + static_cast<ptrdiff_t>(out.height - 1 - yy) * out.width);
    }
    return true;
}

QImage ImageFromDecoded(const DecodedBitmap& bmp) {
    QImage image(bmp.width, bmp.height, QImage::Format_RGB32);
    for (int yy = 0; yy < bmp.height; ++yy)
        std::memcpy(image.scanLine(yy), bmp.pixels.data() + static_cast<size_t>(yy) * bmp.width,
                    static_cast<size_t>(bmp.width) * 4);
    return image;
}

std::vector<uint32_t> PixelsOf(const QImage& image) {
    std::vector<uint32_t> pixels(static_cast<size_t>(image.width()) * image.height());
    for (int yy = 0; yy < image.height(); ++yy)
        std::memcpy(pixels.data() + static_cast<size_t>(yy) * image.width(), image.constScanLine(yy),
                    static_cast<size_t>(image.width()) * 4);
    return pixels;
}

}  // namespace

namespace qvt::ui::detail {

HDC NewWindowDC(HWND window) {
    auto dc = std::make_unique<DeviceContext>();
    dc->kind = window ? DeviceContext::Kind::Window : DeviceContext::Kind::Screen;
    dc->window = window;
    return AddContext(std::move(dc));
}

}  // namespace qvt::ui::detail

// ---- Device contexts ---------------------------------------------------------------------------

HDC CreateCompatibleDC(HDC) {
    auto dc = std::make_unique<DeviceContext>();
    dc->kind = DeviceContext::Kind::Memory;
    HDC hdc = AddContext(std::move(dc));
    Reselect(Stock().monoBitmap);
    return hdc;
}

HDC CreateDC(LPCSTR, LPCSTR, LPCSTR, const void*) { return NewWindowDC(nullptr); }

BOOL DeleteDC(HDC hdc) {
    std::unique_ptr<DeviceContext> dc = Contexts().Remove(hdc);
    if (!dc) return FALSE;
    for (HGDIOBJ h : {dc->state.bitmap, dc->state.pen, dc->state.brush, dc->state.font, dc->state.palette})
        if (h) Deselect(h);
    return TRUE;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ handle) {
    DeviceContext* dc = FindDc(hdc);
    GdiObject* object = GdiObjects().Find(handle);
    if (!dc || !object) return nullptr;
    HGDIOBJ* slot = nullptr;
    if (std::holds_alternative<PenObject>(object->value)) slot = &dc->state.pen;
    if (std::holds_alternative<BrushObject>(object->value)) slot = &dc->state.brush;
    if (std::holds_alternative<FontObject>(object->value)) slot = &dc->state.font;
    if (std::holds_alternative<PaletteObject>(object->value)) slot = &dc->state.palette;
    if (std::holds_alternative<BitmapObject>(object->value)) {
        // A bitmap lives in one memory context at a time.
        if (dc->kind != DeviceContext::Kind::Memory) return nullptr;
        if (object->selected > 0 && dc->state.bitmap != handle && !object->stock) return nullptr;
        slot = &dc->state.bitmap;
    }
    if (!slot) return nullptr;
    HGDIOBJ previous = *slot;
    if (previous == handle) return previous;
    Deselect(previous);
    ++object->selected;
    *slot = handle;
    return previous;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc) return nullptr;
    switch (type) {
    case OBJ_PEN: return dc->state.pen;
    case OBJ_BRUSH: return dc->state.brush;
    case OBJ_FONT: return dc->state.font;
    case OBJ_BITMAP: return dc->state.bitmap;
    case OBJ_PAL: return dc->state.palette;
    default: return nullptr;
    }
}

int GetDeviceCaps(HDC, int index) {
    switch (index) {
    case HORZRES: return kScreenWidth;
    case VERTRES: return kScreenHeight;
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case RASTERCAPS: return 0;  // no palette device
    case SIZEPALETTE: return 0;
    default: return 0;
    }
}

int SaveDC(HDC hdc) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc) return 0;
    dc->saved.push_back(dc->state);
    for (HGDIOBJ h : {dc->state.bitmap, dc->state.pen, dc->state.brush, dc->state.font, dc->state.palette})
        Reselect(h);
    return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int saved) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc || dc->saved.empty()) return FALSE;
    const int count = static_cast<int>(dc->saved.size());
    const int target = saved < 0 ? count + saved + 1 : saved;
    if (target < 1 || target > count) return FALSE;
    while (static_cast<int>(dc->saved.size()) >= target) {
        for (HGDIOBJ h : {dc->state.bitmap, dc->state.pen, dc->state.brush, dc->state.font, dc->state.palette})
            Deselect(h);
        dc->state = dc->saved.back();
        dc->saved.pop_back();
    }
    return TRUE;
}

BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT previous) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc) return FALSE;
    if (previous) *previous = dc->state.origin;
    dc->state.origin = POINT{x, y};
    return TRUE;
}

#define QVT_DC_PROPERTY(Set, Get, Type, field, invalid)   \
    Type Set(HDC hdc, Type value) {                       \
        DeviceContext* dc = FindDc(hdc);                  \
        if (!dc) return invalid;                          \
        Type previous = dc->state.field;                  \
        dc->state.field = value;                          \
        return previous;                                  \
    }                                                     \
    Type Get(HDC hdc) {                                   \
        DeviceContext* dc = FindDc(hdc);                  \
        return dc ? dc->state.field : invalid;            \
    }
QVT_DC_PROPERTY(SetTextColor, GetTextColor, COLORREF, text, CLR_INVALID)
QVT_DC_PROPERTY(SetBkColor, GetBkColor, COLORREF, bk, CLR_INVALID)
QVT_DC_PROPERTY(SetBkMode, GetBkMode, int, bkMode, 0)
QVT_DC_PROPERTY(SetStretchBltMode, GetStretchBltMode, int, stretchMode, 0)
#undef QVT_DC_PROPERTY

// ---- Objects -------------------------------------------------------------------------------------

HPEN CreatePen(int style, int width, COLORREF color) {
    auto object = std::make_unique<GdiObject>();
    object->value = PenObject{style, width, color & 0xFFFFFF};
    return ToHandle<HPEN>(GdiObjects().Add(std::move(object)));
}

HPEN CreatePenIndirect(const LOGPEN* pen) {
    return pen ? CreatePen(static_cast<int>(pen->lopnStyle), pen->lopnWidth.x, pen->lopnColor) : nullptr;
}

HBRUSH CreateSolidBrush(COLORREF color) {
    auto object = std::make_unique<GdiObject>();
    object->value = BrushObject{BS_SOLID, color & 0xFFFFFF};
    return ToHandle<HBRUSH>(GdiObjects().Add(std::move(object)));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) {
    if (!brush) return nullptr;
    auto object = std::make_unique<GdiObject>();
    object->value = BrushObject{brush->lbStyle == BS_NULL ? BS_NULL : BS_SOLID, brush->lbColor & 0xFFFFFF};
    return ToHandle<HBRUSH>(GdiObjects().Add(std::move(object)));
}

COLORREF GetSysColor(int index) {
    switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT:
    case COLOR_BTNTEXT:
    case COLOR_CAPTIONTEXT:
    case COLOR_WINDOWFRAME: return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT: return RGB(10, 36, 106);
    case COLOR_HIGHLIGHTTEXT:
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    case COLOR_GRAYTEXT:
    case COLOR_BTNSHADOW: return RGB(128, 128, 128);
    case COLOR_ACTIVECAPTION: return RGB(10, 36, 106);
    case COLOR_INFOBK: return RGB(255, 255, 225);
    case COLOR_BTNFACE:
    default: return RGB(212, 208, 200);
    }
}

HBRUSH GetSysColorBrush(int index) {
    // One stock brush per system colour, made when first asked for.
    static std::unordered_map<int, HBRUSH> brushes;
    auto it = brushes.find(index);
    if (it != brushes.end()) return it->second;
    HBRUSH brush = static_cast<HBRUSH>(AddStock({BrushObject{BS_SOLID, GetSysColor(index)}}));
    brushes.emplace(index, brush);
    return brush;
}

HFONT CreateFontIndirect(const LOGFONT* font) {
    if (!font) return nullptr;
    auto object = std::make_unique<GdiObject>();
    FontObject f{*font};
    f.logFont.lfFaceName[LF_FACESIZE - 1] = '\0';
    object->value = f;
    return ToHandle<HFONT>(GdiObjects().Add(std::move(object)));
}

HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                 DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                 DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCSTR faceName) {
    LOGFONT lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = static_cast<BYTE>(italic);
    lf.lfUnderline = static_cast<BYTE>(underline);
    lf.lfStrikeOut = static_cast<BYTE>(strikeOut);
    lf.lfCharSet = static_cast<BYTE>(charSet);
    lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    lf.lfQuality = static_cast<BYTE>(quality);
    lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    if (faceName) std::strncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
    return CreateFontIndirect(&lf);
}

HGDIOBJ GetStockObject(int index) {
    if (index < 0 || index >= 20) return nullptr;
    return Stock().objects[index];
}

BOOL DeleteObject(HGDIOBJ handle) {
    GdiObject* object = GdiObjects().Find(handle);
    if (!object) return FALSE;
    if (object->stock) return TRUE;  // stock objects are never deleted
    if (object->selected > 0) return FALSE;
    GdiObjects().Remove(handle);
    return TRUE;
}

int GetObject(HGDIOBJ handle, int size, LPVOID buffer) {
    GdiObject* object = GdiObjects().Find(handle);
    if (!object) return 0;
    if (auto* bitmap = std::get_if<BitmapObject>(&object->value)) {
        if (!buffer) return sizeof(BITMAP);
        if (size < static_cast<int>(sizeof(BITMAP))) return 0;
        BITMAP bm{};
        bm.bmWidth = bitmap->image.width();
        bm.bmHeight = bitmap->image.height();
        bm.bmBitsPixel = static_cast<WORD>(bitmap->bitCount);
        bm.bmPlanes = 1;
        bm.bmWidthBytes = ((bm.bmWidth * bm.bmBitsPixel + 15) / 16) * 2;
        std::memcpy(buffer, &bm, sizeof bm);
        return sizeof(BITMAP);
    }
    if (auto* font = std::get_if<FontObject>(&object->value)) {
        if (!buffer) return sizeof(LOGFONT);
        const int n = std::min(size, static_cast<int>(sizeof(LOGFONT)));
        std::memcpy(buffer, &font->logFont, static_cast<size_t>(n));
        return n;
    }
    if (auto* pen = std::get_if<PenObject>(&object->value)) {
        if (!buffer) return sizeof(LOGPEN);
        if (size < static_cast<int>(sizeof(LOGPEN))) return 0;
        LOGPEN lp{static_cast<UINT>(pen->style), POINT{pen->width, 0}, pen->color};
        std::memcpy(buffer, &lp, sizeof lp);
        return sizeof(LOGPEN);
    }
    if (auto* brush = std::get_if<BrushObject>(&object->value)) {
        if (!buffer) return sizeof(LOGBRUSH);
        if (size < static_cast<int>(sizeof(LOGBRUSH))) return 0;
        LOGBRUSH lb{brush->style, brush->color, 0};
        std::memcpy(buffer, &lb, sizeof lb);
        return sizeof(LOGBRUSH);
    }
    if (auto* palette = std::get_if<PaletteObject>(&object->value)) {
        if (!buffer || size < static_cast<int>(sizeof(WORD))) return 0;
        auto count = static_cast<WORD>(palette->entries.size());
        std::memcpy(buffer, &count, sizeof count);
        return sizeof(WORD);
    }
    return 0;
}

DWORD GetObjectType(HGDIOBJ handle) {
    if (DeviceContext* dc = FindDc(static_cast<HDC>(handle)))
        return dc->kind == DeviceContext::Kind::Memory ? OBJ_MEMDC : OBJ_DC;
    GdiObject* object = GdiObjects().Find(handle);
    if (!object) return 0;
    switch (object->value.index()) {
    case 0: return OBJ_PEN;
    case 1: return OBJ_BRUSH;
    case 2: return OBJ_FONT;
    case 3: return OBJ_BITMAP;
    default: return OBJ_PAL;
    }
}

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN: return kScreenWidth;
    case SM_CYSCREEN: return kScreenHeight;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return 16;
    case SM_CYCAPTION: return 19;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXICON:
    case SM_CYICON: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    default: return 0;
    }
}

HPALETTE CreatePalette(const LOGPALETTE* palette) {
    if (!palette) return nullptr;
    auto object = std::make_unique<GdiObject>();
    PaletteObject p;
    p.entries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
    object->value = std::move(p);
    return ToHandle<HPALETTE>(GdiObjects().Add(std::move(object)));
}

HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL) {
    return static_cast<HPALETTE>(SelectObject(hdc, palette));
}

UINT RealizePalette(HDC) { return 0; }

UINT GetPaletteEntries(HPALETTE handle, UINT start, UINT count, PALETTEENTRY* entries) {
    GdiObject* object = GdiObjects().Find(handle);
    auto* palette = object ? std::get_if<PaletteObject>(&object->value) : nullptr;
    if (!palette) return 0;
    const auto size = static_cast<UINT>(palette->entries.size());
    if (!entries) return size;
    if (start >= size) return 0;
    const UINT n = std::min(count, size - start);
    std::copy_n(palette->entries.begin() + start, n, entries);
    return n;
}

UINT GetSystemPaletteEntries(HDC, UINT start, UINT count, PALETTEENTRY* entries) {
    return GetPaletteEntries(static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), start, count, entries);
}

// ---- Drawing -------------------------------------------------------------------------------------

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT previous) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc) return FALSE;
    if (previous) *previous = dc->state.pos;
    dc->state.pos = POINT{x, y};
    return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc) return FALSE;
    const POINT from = dc->state.pos;
    const PenObject pen = CurrentPen(*dc);
    BOOL ok = TRUE;
    if (pen.style != PS_NULL) {
        if (pen.width <= 1) {
            QImage* image = Target(*dc);
            if (!image) return FALSE;
            PlotLine(*image, from.x + dc->state.origin.x, from.y + dc->state.origin.y,
                     x + dc->state.origin.x, y + dc->state.origin.y, pen);
            Finish(*dc, *image);
        } else {
            ok = Paint(hdc, [&](DeviceContext&, QPainter& painter) {
                painter.setPen(MakeQPen(pen));
                painter.drawLine(QPoint(from.x, from.y), QPoint(x, y));
            });
        }
    }
    dc->state.pos = POINT{x, y};
    return ok;
}

BOOL Polyline(HDC hdc, const POINT* points, int count) {
    if (!points || count < 2) return FALSE;
    DeviceContext* dc = FindDc(hdc);
    if (!dc) return FALSE;
    const POINT saved = dc->state.pos;
    MoveToEx(hdc, points[0].x, points[0].y, nullptr);
    for (int i = 1; i < count; ++i) LineTo(hdc, points[i].x, points[i].y);
    dc->state.pos = saved;
    return TRUE;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
    return Paint(hdc, [&](DeviceContext& dc, QPainter& painter) {
        const BrushObject brush = CurrentBrush(dc);
        const PenObject pen = CurrentPen(dc);
        const QRect inside(left, top, right - left, bottom - top);
        if (brush.style != BS_NULL) painter.fillRect(inside, ToQColor(brush.color));
        if (pen.style != PS_NULL) {
            QPen qpen = MakeQPen(pen);
            qpen.setCapStyle(Qt::SquareCap);
            qpen.setJoinStyle(Qt::MiterJoin);
            painter.setPen(qpen);
            painter.setBrush(Qt::NoBrush);
            const int w = std::max(1, pen.width);
            // The frame stays inside the rectangle.
            painter.drawRect(QRect(left + w / 2, top + w / 2, right - left - w, bottom - top - w));
        }
    });
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
    return Paint(hdc, [&](DeviceContext& dc, QPainter& painter) {
        const BrushObject brush = CurrentBrush(dc);
        painter.setPen(MakeQPen(CurrentPen(dc)));
        painter.setBrush(brush.style == BS_NULL ? QBrush(Qt::NoBrush) : QBrush(ToQColor(brush.color)));
        painter.drawEllipse(QRect(left, top, right - left - 1, bottom - top - 1));
    });
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH handle) {
    if (!rect) return 0;
    BrushObject* brush = Selected<BrushObject>(handle);
    if (!brush) {
        // As GDI: a system colour index plus one stands for that colour's brush.
        const auto value = reinterpret_cast<uintptr_t>(handle);
        if (value == 0 || value > 31) return 0;
        brush = Selected<BrushObject>(GetSysColorBrush(static_cast<int>(value) - 1));
    }
    const BrushObject b = *brush;
    return Paint(hdc, [&](DeviceContext&, QPainter& painter) {
        if (b.style != BS_NULL)
            painter.fillRect(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top),
                             ToQColor(b.color));
    });
}

int FrameRect(HDC hdc, const RECT* rect, HBRUSH handle) {
    BrushObject* brush = Selected<BrushObject>(handle);
    if (!rect || !brush) return 0;
    const QColor color = ToQColor(brush->color);
    return Paint(hdc, [&](DeviceContext&, QPainter& painter) {
        const int w = rect->right - rect->left;
        const int h = rect->bottom - rect->top;
        if (w <= 0 || h <= 0) return;
        painter.fillRect(QRect(rect->left, rect->top, w, 1), color);
        painter.fillRect(QRect(rect->left, rect->bottom - 1, w, 1), color);
        painter.fillRect(QRect(rect->left, rect->top, 1, h), color);
        painter.fillRect(QRect(rect->right - 1, rect->top, 1, h), color);
    });
}

BOOL InvertRect(HDC hdc, const RECT* rect) {
    if (!rect) return FALSE;
    return PatBlt(hdc, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, DSTINVERT);
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    DeviceContext* dc = FindDc(hdc);
    QImage* image = dc ? Target(*dc) : nullptr;
    if (!image) return CLR_INVALID;
    x += dc->state.origin.x;
    y += dc->state.origin.y;
    if (x < 0 || y < 0 || x >= image->width() || y >= image->height()) return CLR_INVALID;
    SetPixelClipped(*image, x, y, ToQColor(color).rgb());
    Finish(*dc, *image);
    return FromRgb(image->pixel(x, y));
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    DeviceContext* dc = FindDc(hdc);
    QImage* image = dc ? Target(*dc) : nullptr;
    if (!image) return CLR_INVALID;
    x += dc->state.origin.x;
    y += dc->state.origin.y;
    if (x < 0 || y < 0 || x >= image->width() || y >= image->height()) return CLR_INVALID;
    return FromRgb(image->pixel(x, y));
}

BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
    DeviceContext* dc = FindDc(hdc);
    return dc ? PatternBlt(*dc, x, y, w, h, rop) : FALSE;
}

BOOL BitBlt(HDC dest, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
    return Blit(dest, x, y, cx, cy, src, x1, y1, cx, cy, rop);
}

BOOL StretchBlt(HDC dest, int x, int y, int cx, int cy, HDC src, int xSrc, int ySrc, int cxSrc,
                int cySrc, DWORD rop) {
    return Blit(dest, x, y, cx, cy, src, xSrc, ySrc, cxSrc, cySrc, rop);
}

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

// ---- Bitmaps -------------------------------------------------------------------------------------

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc || width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide) return nullptr;
    // As GDI: compatible with a memory context means the depth of its bitmap, which for a
    // new context is the 1x1 monochrome one.
    const int depth = TargetDepth(*dc);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    return NewBitmap(std::move(image), depth == 1 ? 1 : 32);
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
    if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide || planes != 1) return nullptr;
    if (bitCount != 1 && bitCount != 8 && bitCount != 24 && bitCount != 32) return nullptr;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    if (bits) {
        const auto* data = static_cast<const uint8_t*>(bits);
        const int stride = ((width * static_cast<int>(bitCount) + 15) / 16) * 2;
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = data + static_cast<size_t>(y) * stride;
            for (int x = 0; x < width; ++x) {
                QRgb rgb = 0;
                switch (bitCount) {
                case 1: rgb = (row[x / 8] >> (7 - x % 8)) & 1 ? 0xFFFFFFFFu : 0xFF000000u; break;
                case 8: {
                    const RGBQUAD& q = FixedColorTable()[row[x]];
                    rgb = qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue);
                    break;
                }
                case 24: rgb = qRgb(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]); break;
                case 32: rgb = qRgb(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]); break;
                }
                image.setPixel(x, y, rgb);
            }
        }
    }
    return NewBitmap(std::move(image), static_cast<int>(bitCount));
}

HBITMAP CreateDIBitmap(HDC, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                       const BITMAPINFO* info, UINT) {
    if (!header) return nullptr;
    const LONG width = header->biWidth;
    const LONG height = header->biHeight < 0 ? -static_cast<int64_t>(header->biHeight) : header->biHeight;
    if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide) return nullptr;
    if (!(init & CBM_INIT)) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::black);
        return NewBitmap(std::move(image), 32);
    }
    DecodedBitmap decoded;
    if (!DecodeInfoAndBits(info, bits, decoded)) return nullptr;
    return NewBitmap(ImageFromDecoded(decoded), 32);
}

int GetDIBits(HDC, HBITMAP handle, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT) {
    BitmapObject* bitmap = FindBitmap(handle);
    if (!bitmap || !info) return 0;
    BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER)) return 0;
    const QImage& image = bitmap->image;
    if (h.biBitCount == 0) {
        // Asked for the bitmap's own format.
        h.biWidth = image.width();
        h.biHeight = image.height();
        h.biPlanes = 1;
        h.biBitCount = static_cast<WORD>(bitmap->bitCount);
        h.biCompression = BI_RGB;
        h.biSizeImage = DibStride(image.width(), bitmap->bitCount) * static_cast<DWORD>(image.height());
        h.biClrUsed = 0;
        return bits ? 0 : image.height();
    }
    const int bitCount = h.biBitCount;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32) return 0;
    if (h.biCompression != BI_RGB && !(h.biCompression == BI_RLE8 && bitCount == 8)) return 0;
    const bool topDown = h.biHeight < 0;
    if (topDown && h.biCompression != BI_RGB) return 0;

    // The whole image at the asked depth, then the asked scan lines out of it.
    const std::vector<uint32_t> pixels = PixelsOf(image);
    const std::vector<uint8_t> dib =
        EncodePackedDib(image.width(), image.height(), pixels.data(), bitCount, h.biCompression);
    if (dib.empty()) return 0;
    const DWORD colors = bitCount <= 8 ? (1u << bitCount) : 0u;
    const size_t tableBytes = colors * 4;
    // A compressed image has no size the caller can know beforehand: its buffer is the size
    // the caller states in biSizeImage (from a first call without bits), and an image that
    // does not fit is refused rather than written past the buffer.
    const DWORD callerBufferSize = h.biSizeImage;
    const uint8_t* encodedBits = dib.data() + 40 + tableBytes;
    const size_t encodedSize = dib.size() - 40 - tableBytes;

    h.biWidth = image.width();
    h.biHeight = topDown ? -image.height() : image.height();
    h.biPlanes = 1;
    h.biSizeImage = static_cast<DWORD>(encodedSize);
    h.biClrUsed = 0;
    if (colors) std::memcpy(info->bmiColors, dib.data() + 40, tableBytes);
    if (!bits) return image.height();

    const auto height = static_cast<UINT>(image.height());
    if (start >= height) return 0;
    lines = std::min(lines, height - start);
    if (h.biCompression == BI_RLE8) {
        if (callerBufferSize < encodedSize) return 0;
        std::memcpy(bits, encodedBits, encodedSize);
        return static_cast<int>(height);
    }
    const uint32_t stride = DibStride(image.width(), bitCount);
    auto* out = static_cast<uint8_t*>(bits);
    for (UINT i = 0; i < lines; ++i) {
        // Scan line numbers count from the bottom in a bottom-up DIB, from the top otherwise;
        // the encoded DIB is bottom-up.
        const UINT scan = start + i;
        const UINT encodedRow = topDown ? height - 1 - scan : scan;
        std::memcpy(out + static_cast<size_t>(i) * stride, encodedBits + static_cast<size_t>(encodedRow) * stride, stride);
    }
    return static_cast<int>(lines);
}

int SetDIBits(HDC, HBITMAP handle, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT) {
    BitmapObject* bitmap = FindBitmap(handle);
    DecodedBitmap decoded;
    if (!bitmap || !DecodeInfoAndBits(info, bits, decoded)) return 0;
    const QImage source = ImageFromDecoded(decoded);
    const int height = decoded.height;
    if (start >= static_cast<UINT>(height)) return 0;
    lines = std::min<UINT>(lines, static_cast<UINT>(height) - start);
    QPainter painter(&bitmap->image);
    // Scan lines [start, start+lines) counted from the bottom.
    const int top = height - static_cast<int>(start + lines);
    painter.drawImage(QPoint(0, top), source, QRect(0, top, decoded.width, static_cast<int>(lines)));
    return static_cast<int>(lines);
}

int StretchDIBits(HDC hdc, int x, int y, int cx, int cy, int xSrc, int ySrc, int cxSrc, int cySrc,
                  const void* bits, const BITMAPINFO* info, UINT, DWORD rop) {
    DecodedBitmap decoded;
    if (!DecodeInfoAndBits(info, bits, decoded)) return 0;
    HBITMAP temp = NewBitmap(ImageFromDecoded(decoded), 32);
    HDC memory = CreateCompatibleDC(hdc);
    HGDIOBJ old = SelectObject(memory, temp);
    // The source rectangle of a DIB counts rows from the bottom.
    const int top = decoded.height - ySrc - cySrc;
    const BOOL ok = StretchBlt(hdc, x, y, cx, cy, memory, xSrc, top, cxSrc, cySrc, rop);
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(temp);
    return ok ? cySrc : 0;
}

// ---- Icons ---------------------------------------------------------------------------------------

HICON CreateIconIndirect(PICONINFO info) {
    if (!info) return nullptr;
    BitmapObject* color = FindBitmap(info->hbmColor);
    BitmapObject* mask = FindBitmap(info->hbmMask);
    if (!mask) return nullptr;
    if (!color) {
        // A monochrome icon: the mask holds the AND half above the XOR half.
        const QImage& m = mask->image;
        const int h = m.height() / 2;
        return NewIcon(m.copy(0, h, m.width(), h), m.copy(0, 0, m.width(), h));
    }
    return NewIcon(color->image, mask->image);
}

BOOL GetIconInfo(HICON handle, PICONINFO info) {
    IconObject* icon = Icons().Find(handle);
    if (!icon || !info) return FALSE;
    info->fIcon = TRUE;
    info->xHotspot = static_cast<DWORD>(icon->color.width() / 2);
    info->yHotspot = static_cast<DWORD>(icon->color.height() / 2);
    info->hbmColor = NewBitmap(icon->color, 32);
    info->hbmMask = NewBitmap(icon->mask, 1);
    return TRUE;
}

BOOL DestroyIcon(HICON icon) { return Icons().Remove(icon) ? TRUE : FALSE; }

HICON CopyIcon(HICON handle) {
    IconObject* icon = Icons().Find(handle);
    return icon ? NewIcon(icon->color, icon->mask) : nullptr;
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON handle, int cx, int cy, UINT, HBRUSH, UINT flags) {
    IconObject* icon = Icons().Find(handle);
    DeviceContext* dc = FindDc(hdc);
    if (!icon || !dc) return FALSE;
    QImage* image = Target(*dc);
    if (!image) return FALSE;
    if (cx <= 0) cx = icon->color.width();
    if (cy <= 0) cy = icon->color.height();
    const QImage color = icon->color.scaled(cx, cy);
    const QImage mask = icon->mask.scaled(cx, cy);
    x += dc->state.origin.x;
    y += dc->state.origin.y;
    // The mask is ANDed, then the colour XORed, as GDI draws icons.
    for (int j = 0; j < cy; ++j) {
        if (y + j < 0 || y + j >= image->height()) continue;
        auto* row = reinterpret_cast<QRgb*>(image->scanLine(y + j));
        for (int i = 0; i < cx; ++i) {
            if (x + i < 0 || x + i >= image->width()) continue;
            QRgb d = row[x + i];
            if (flags & DI_MASK) d &= mask.pixel(i, j);
            if (flags & DI_IMAGE) d ^= (color.pixel(i, j) & 0xFFFFFF);
            row[x + i] = 0xFF000000u | (d & 0xFFFFFF);
        }
    }
    Finish(*dc, *image);
    return TRUE;
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
    return DrawIconEx(hdc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL);
}

// ---- Images from files -------------------------------------------------------------------------------

namespace qvt::ui::detail {

HBITMAP LoadBitmapFile(const char* path, int cx, int cy) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return LoadBitmapBytes(bytes, cx, cy);
}

HBITMAP LoadBitmapBytes(std::span<const uint8_t> bytes, int cx, int cy) {
    DecodedBitmap decoded;
    if (DecodeBmpFile(bytes, decoded) != BmpStatus::Ok) {
        SetLastError(ERROR_BAD_FORMAT);
        return nullptr;
    }
    QImage image = ImageFromDecoded(decoded);
    if (cx > 0 && cy > 0 && (cx != image.width() || cy != image.height()))
        image = image.scaled(cx, cy, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return NewBitmap(std::move(image), decoded.bitCount);
}

}  // namespace qvt::ui::detail

int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    // Rounded to the nearest, halves away from zero.
    const int64_t product = static_cast<int64_t>(number) * numerator;
    int64_t q = product / denominator;
    const int64_t r = product % denominator;
    if (2 * std::abs(r) >= std::abs(static_cast<int64_t>(denominator)))
        q += ((product < 0) != (denominator < 0)) ? -1 : 1;
    if (q > INT32_MAX || q < INT32_MIN) return -1;
    return static_cast<int>(q);
}

// ---- Rectangles ------------------------------------------------------------------------------------

BOOL SetRect(LPRECT r, int left, int top, int right, int bottom) {
    if (!r) return FALSE;
    *r = RECT{left, top, right, bottom};
    return TRUE;
}
BOOL SetRectEmpty(LPRECT r) { return SetRect(r, 0, 0, 0, 0); }
BOOL IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
BOOL InflateRect(LPRECT r, int dx, int dy) {
    if (!r) return FALSE;
    r->left -= dx;
    r->right += dx;
    r->top -= dy;
    r->bottom += dy;
    return TRUE;
}
BOOL OffsetRect(LPRECT r, int dx, int dy) {
    if (!r) return FALSE;
    r->left += dx;
    r->right += dx;
    r->top += dy;
    r->bottom += dy;
    return TRUE;
}
BOOL PtInRect(const RECT* r, POINT p) {
    return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
BOOL IntersectRect(LPRECT dest, const RECT* a, const RECT* b) {
    if (!dest || !a || !b) return FALSE;
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r)) {
        SetRectEmpty(dest);
        return FALSE;
    }
    *dest = r;
    return TRUE;
}
BOOL UnionRect(LPRECT dest, const RECT* a, const RECT* b) {
    if (!dest || !a || !b) return FALSE;
    if (IsRectEmpty(a)) return CopyRect(dest, b) && !IsRectEmpty(b);
    if (IsRectEmpty(b)) return CopyRect(dest, a);
    *dest = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                 std::max(a->bottom, b->bottom)};
    return TRUE;
}
BOOL CopyRect(LPRECT dest, const RECT* src) {
    if (!dest || !src) return FALSE;
    *dest = *src;
    return TRUE;
}
BOOL EqualRect(const RECT* a, const RECT* b) {
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
