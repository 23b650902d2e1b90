// The drawing layer: device contexts that draw into images, pens, brushes, fonts, text,
// lines, rectangles, blits, bitmaps, icons and device-independent bitmaps.
//
// Every device context draws into an image of the process (a memory bitmap selected into
// it, or a window's surface). Bitmaps are 32-bit images in memory whatever depth they are
// created with; a bitmap remembers the depth it was made with, and GetDIBits converts to
// the depth asked for. 8-bit output always uses the one fixed colour table of this layer
// (qvt::ui::FixedColorTable: a 6x6x6 colour cube and 40 greys, with exact black and
// white), so what is written is the same on every machine. Palettes exist as handles but
// change nothing: selecting or realising one is accepted and does nothing.
//
// Fonts: requested faces map to the Liberation families ("MS Sans Serif", "Arial",
// "Tahoma", "MS Shell Dlg" and other sans faces to Liberation Sans; serif faces to
// Liberation Serif; fixed faces to Liberation Mono). Sizes are pixels as GDI means them.
//
// All functions belong to the user-interface thread.
#pragma once

#include "ui/windef.h"

// ---- Structures ----------------------------------------------------------------------------
#pragma pack(push, 2)
struct BITMAPFILEHEADER {
    WORD bfType;
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
using LPBITMAPINFOHEADER = BITMAPINFOHEADER*;
using PBITMAPINFOHEADER = BITMAPINFOHEADER*;

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
using LPBITMAPINFO = BITMAPINFO*;

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};
using LPBITMAP = BITMAP*;

struct PALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
};
struct LOGPALETTE {
    WORD palVersion;
    WORD palNumEntries;
    PALETTEENTRY palPalEntry[1];
};

struct LOGPEN {
    UINT lopnStyle;
    POINT lopnWidth;
    COLORREF lopnColor;
};
struct LOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    ULONG_PTR lbHatch;
};

inline constexpr int LF_FACESIZE = 32;
struct LOGFONT {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
};
using LPLOGFONT = LOGFONT*;

struct TEXTMETRIC {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
};
using LPTEXTMETRIC = TEXTMETRIC*;

struct ICONINFO {
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
    HBITMAP hbmMask;
    HBITMAP hbmColor;
};
using PICONINFO = ICONINFO*;

// ---- Constants -----------------------------------------------------------------------------
inline constexpr DWORD BI_RGB = 0;
inline constexpr DWORD BI_RLE8 = 1;
inline constexpr DWORD BI_RLE4 = 2;
inline constexpr DWORD BI_BITFIELDS = 3;
inline constexpr UINT DIB_RGB_COLORS = 0;
inline constexpr UINT DIB_PAL_COLORS = 1;
inline constexpr DWORD CBM_INIT = 4;

// Raster operations of BitBlt and StretchBlt.
inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr DWORD SRCPAINT = 0x00EE0086;
inline constexpr DWORD SRCAND = 0x008800C6;
inline constexpr DWORD SRCINVERT = 0x00660046;
inline constexpr DWORD NOTSRCCOPY = 0x00330008;
inline constexpr DWORD BLACKNESS = 0x00000042;
inline constexpr DWORD WHITENESS = 0x00FF0062;
inline constexpr DWORD PATCOPY = 0x00F00021;
inline constexpr DWORD DSTINVERT = 0x00550009;

// Stretch modes. COLORONCOLOR and DELETESCANS drop pixels; HALFTONE averages.
inline constexpr int BLACKONWHITE = 1;
inline constexpr int WHITEONBLACK = 2;
inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE = 4;
inline constexpr int STRETCH_ANDSCANS = BLACKONWHITE;
inline constexpr int STRETCH_ORSCANS = WHITEONBLACK;
inline constexpr int STRETCH_DELETESCANS = COLORONCOLOR;
inline constexpr int STRETCH_HALFTONE = HALFTONE;

inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

inline constexpr int PS_SOLID = 0;
inline constexpr int PS_DASH = 1;
inline constexpr int PS_DOT = 2;
inline constexpr int PS_DASHDOT = 3;
inline constexpr int PS_NULL = 5;
inline constexpr int PS_INSIDEFRAME = 6;

inline constexpr UINT BS_SOLID = 0;
inline constexpr UINT BS_NULL = 1;
inline constexpr UINT BS_HOLLOW = BS_NULL;

// Stock objects.
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int DKGRAY_BRUSH = 3;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int HOLLOW_BRUSH = NULL_BRUSH;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
inline constexpr int ANSI_VAR_FONT = 12;
inline constexpr int SYSTEM_FONT = 13;
inline constexpr int DEFAULT_GUI_FONT = 17;
inline constexpr int DEFAULT_PALETTE = 15;

// GetObjectType
inline constexpr DWORD OBJ_PEN = 1;
inline constexpr DWORD OBJ_BRUSH = 2;
inline constexpr DWORD OBJ_DC = 3;
inline constexpr DWORD OBJ_PAL = 5;
inline constexpr DWORD OBJ_FONT = 6;
inline constexpr DWORD OBJ_BITMAP = 7;
inline constexpr DWORD OBJ_MEMDC = 10;

// Font weights, character sets, qualities, pitch and family.
inline constexpr LONG FW_DONTCARE = 0;
inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_BOLD = 700;
inline constexpr BYTE ANSI_CHARSET = 0;
inline constexpr BYTE DEFAULT_CHARSET = 1;
inline constexpr BYTE OUT_DEFAULT_PRECIS = 0;
inline constexpr BYTE OUT_OUTLINE_PRECIS = 8;
inline constexpr BYTE CLIP_DEFAULT_PRECIS = 0;
inline constexpr BYTE DEFAULT_QUALITY = 0;
inline constexpr BYTE DEFAULT_PITCH = 0;
inline constexpr BYTE FIXED_PITCH = 1;
inline constexpr BYTE VARIABLE_PITCH = 2;
inline constexpr BYTE FF_DONTCARE = 0x00;
inline constexpr BYTE FF_ROMAN = 0x10;
inline constexpr BYTE FF_SWISS = 0x20;
inline constexpr BYTE FF_MODERN = 0x30;

// DrawText formats.
inline constexpr UINT DT_TOP = 0x0;
inline constexpr UINT DT_LEFT = 0x0;
inline constexpr UINT DT_CENTER = 0x1;
inline constexpr UINT DT_RIGHT = 0x2;
inline constexpr UINT DT_VCENTER = 0x4;
inline constexpr UINT DT_BOTTOM = 0x8;
inline constexpr UINT DT_WORDBREAK = 0x10;
inline constexpr UINT DT_SINGLELINE = 0x20;
inline constexpr UINT DT_EXPANDTABS = 0x40;
inline constexpr UINT DT_NOCLIP = 0x100;
inline constexpr UINT DT_CALCRECT = 0x400;
inline constexpr UINT DT_NOPREFIX = 0x800;
inline constexpr UINT DT_END_ELLIPSIS = 0x8000;

// GetDeviceCaps
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int BITSPIXEL = 12;
inline constexpr int PLANES = 14;
inline constexpr int NUMCOLORS = 24;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
inline constexpr int RASTERCAPS = 38;
inline constexpr int SIZEPALETTE = 104;
inline constexpr int RC_PALETTE = 0x0100;

// Mapping modes: how logical coordinates become pixels. MM_TEXT is one pixel per unit with
// y down; the metric and English modes count fixed lengths at the screen's 96 pixels per
// inch (LOGPIXELSX/Y), with y up: 0.1 mm (MM_LOMETRIC), 0.01 mm (MM_HIMETRIC), 0.01 inch
// (MM_LOENGLISH), 0.001 inch (MM_HIENGLISH), 1/1440 inch (MM_TWIPS).
inline constexpr int MM_TEXT = 1;
inline constexpr int MM_LOMETRIC = 2;
inline constexpr int MM_HIMETRIC = 3;
inline constexpr int MM_LOENGLISH = 4;
inline constexpr int MM_HIENGLISH = 5;
inline constexpr int MM_TWIPS = 6;

// LoadImage
inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT IMAGE_CURSOR = 2;
inline constexpr UINT LR_DEFAULTCOLOR = 0x0000;
inline constexpr UINT LR_MONOCHROME = 0x0001;
inline constexpr UINT LR_LOADFROMFILE = 0x0010;
inline constexpr UINT LR_CREATEDIBSECTION = 0x2000;
inline constexpr UINT LR_DEFAULTSIZE = 0x0040;
inline constexpr UINT LR_SHARED = 0x8000;

// DrawIconEx
inline constexpr UINT DI_MASK = 0x1;
inline constexpr UINT DI_IMAGE = 0x2;
inline constexpr UINT DI_NORMAL = 0x3;

// ---- Device contexts -------------------------------------------------------------------------
// A screen context (GetDC(nullptr)) draws into a scratch surface of the screen's size.
QVT_UI_API HDC CreateCompatibleDC(HDC hdc);
QVT_UI_API HDC CreateDC(LPCSTR driver, LPCSTR device, LPCSTR output, const void* initData);
QVT_UI_API BOOL DeleteDC(HDC hdc);
QVT_UI_API HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
QVT_UI_API HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
QVT_UI_API int GetDeviceCaps(HDC hdc, int index);
QVT_UI_API int SaveDC(HDC hdc);
QVT_UI_API BOOL RestoreDC(HDC hdc, int saved);

// Coordinates: every drawing function takes logical coordinates, mapped by the context's
// mode and then moved by the viewport origin (in pixels). Pen widths and font heights are
// logical lengths too. SetMapMode answers the previous mode, or 0 for a mode it does not
// know; DPtoLP and LPtoDP convert in place, rounding to the nearest unit.
QVT_UI_API int SetMapMode(HDC hdc, int mode);
QVT_UI_API int GetMapMode(HDC hdc);
QVT_UI_API BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT previous);
QVT_UI_API BOOL DPtoLP(HDC hdc, LPPOINT points, int count);
QVT_UI_API BOOL LPtoDP(HDC hdc, LPPOINT points, int count);

QVT_UI_API COLORREF SetTextColor(HDC hdc, COLORREF color);
QVT_UI_API COLORREF GetTextColor(HDC hdc);
QVT_UI_API COLORREF SetBkColor(HDC hdc, COLORREF color);
QVT_UI_API COLORREF GetBkColor(HDC hdc);
QVT_UI_API int SetBkMode(HDC hdc, int mode);
QVT_UI_API int GetBkMode(HDC hdc);
QVT_UI_API int SetStretchBltMode(HDC hdc, int mode);
QVT_UI_API int GetStretchBltMode(HDC hdc);

// ---- Objects -----------------------------------------------------------------------------------
QVT_UI_API HPEN CreatePen(int style, int width, COLORREF color);
QVT_UI_API HPEN CreatePenIndirect(const LOGPEN* pen);
QVT_UI_API HBRUSH CreateSolidBrush(COLORREF color);
QVT_UI_API HBRUSH CreateBrushIndirect(const LOGBRUSH* brush);
QVT_UI_API HBRUSH GetSysColorBrush(int index);
QVT_UI_API HFONT CreateFontIndirect(const LOGFONT* font);
QVT_UI_API HFONT CreateFont(int height, int width, int escapement, int orientation, int weight,
                            DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet,
                            DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                            DWORD pitchAndFamily, LPCSTR faceName);
QVT_UI_API HGDIOBJ GetStockObject(int index);
// Deleting an object selected into a context is refused (FALSE), as GDI does.
QVT_UI_API BOOL DeleteObject(HGDIOBJ object);
QVT_UI_API int GetObject(HGDIOBJ object, int size, LPVOID buffer);
QVT_UI_API DWORD GetObjectType(HGDIOBJ object);
QVT_UI_API COLORREF GetSysColor(int index);
QVT_UI_API int GetSystemMetrics(int index);

// Palettes: kept as handles; selecting and realising do nothing.
QVT_UI_API HPALETTE CreatePalette(const LOGPALETTE* palette);
QVT_UI_API HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL forceBackground);
QVT_UI_API UINT RealizePalette(HDC hdc);
QVT_UI_API UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries);
QVT_UI_API UINT GetSystemPaletteEntries(HDC hdc, UINT start, UINT count, PALETTEENTRY* entries);

// ---- Drawing ---------------------------------------------------------------------------------
QVT_UI_API BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT previous);
QVT_UI_API BOOL LineTo(HDC hdc, int x, int y);
QVT_UI_API BOOL Polyline(HDC hdc, const POINT* points, int count);
QVT_UI_API BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
QVT_UI_API BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom);
QVT_UI_API int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
QVT_UI_API int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush);
QVT_UI_API BOOL InvertRect(HDC hdc, const RECT* rect);
QVT_UI_API COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
QVT_UI_API COLORREF GetPixel(HDC hdc, int x, int y);
QVT_UI_API BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop);
QVT_UI_API BOOL BitBlt(HDC dest, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop);
QVT_UI_API BOOL StretchBlt(HDC dest, int x, int y, int cx, int cy, HDC src, int xSrc, int ySrc,
                           int cxSrc, int cySrc, DWORD rop);

// ---- Text ------------------------------------------------------------------------------------
QVT_UI_API BOOL TextOut(HDC hdc, int x, int y, LPCSTR text, int length);
// Word breaks at blanks; a word longer than the box is broken inside. DT_CALCRECT only
// measures: the rectangle's bottom and right are set to what the text needs (the right to
// its widest line, wrapped or not).
QVT_UI_API int DrawText(HDC hdc, LPCSTR text, int length, LPRECT rect, UINT format);
QVT_UI_API BOOL GetTextExtentPoint32(HDC hdc, LPCSTR text, int length, LPSIZE size);
QVT_UI_API BOOL GetTextMetrics(HDC hdc, LPTEXTMETRIC metrics);

// ---- Bitmaps ---------------------------------------------------------------------------------
QVT_UI_API HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
// bits: rows of the given depth, each padded to 16 bits, top row first (as GDI's
// CreateBitmap takes them); 1-bit rows map 0 to black and 1 to white.
QVT_UI_API HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount,
                                const void* bits);
QVT_UI_API HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init,
                                  const void* bits, const BITMAPINFO* info, UINT usage);
QVT_UI_API HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits,
                                    HANDLE section, DWORD offset);
// As GDI: with bits null, fills the header (size and, for 8 bits or fewer, the colour table);
// otherwise converts scan lines [start, start+lines) into bits at the header's depth. Only
// BI_RGB and BI_RLE8 (8 bits) are produced. Returns the number of lines copied, 0 on failure.
QVT_UI_API int GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits,
                         LPBITMAPINFO info, UINT usage);
QVT_UI_API int SetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, const void* bits,
                         const BITMAPINFO* info, UINT usage);
QVT_UI_API int StretchDIBits(HDC hdc, int x, int y, int cx, int cy, int xSrc, int ySrc, int cxSrc,
                             int cySrc, const void* bits, const BITMAPINFO* info, UINT usage,
                             DWORD rop);
QVT_UI_API int SetDIBitsToDevice(HDC hdc, int x, int y, DWORD cx, DWORD cy, int xSrc, int ySrc,
                                 UINT startScan, UINT lines, const void* bits,
                                 const BITMAPINFO* info, UINT usage);

// ---- Icons -----------------------------------------------------------------------------------
// An icon is a colour bitmap and a mask (mask 1 = transparent, as GDI's AND mask).
QVT_UI_API HICON CreateIconIndirect(PICONINFO info);
QVT_UI_API BOOL GetIconInfo(HICON icon, PICONINFO info);
QVT_UI_API BOOL DestroyIcon(HICON icon);
QVT_UI_API HICON CopyIcon(HICON icon);
QVT_UI_API BOOL DrawIcon(HDC hdc, int x, int y, HICON icon);
QVT_UI_API BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT step,
                           HBRUSH flickerFree, UINT flags);

// Bitmaps and icons from a module's resources (by MAKEINTRESOURCE id or "#id"), or with
// LR_LOADFROMFILE from a BMP or ICO file. Icons are sized cx by cy (0: the size of
// SM_CXICON, or with LR_DEFAULTSIZE too); bitmaps keep their size unless both are given.
QVT_UI_API HANDLE LoadImage(HINSTANCE module, LPCSTR name, UINT type, int cx, int cy, UINT flags);
QVT_UI_API HBITMAP LoadBitmap(HINSTANCE module, LPCSTR name);
QVT_UI_API HICON LoadIcon(HINSTANCE module, LPCSTR name);

QVT_UI_API int MulDiv(int number, int numerator, int denominator);

// ---- Rectangles --------------------------------------------------------------------------------
QVT_UI_API BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom);
QVT_UI_API BOOL SetRectEmpty(LPRECT rect);
QVT_UI_API BOOL IsRectEmpty(const RECT* rect);
QVT_UI_API BOOL InflateRect(LPRECT rect, int dx, int dy);
QVT_UI_API BOOL OffsetRect(LPRECT rect, int dx, int dy);
QVT_UI_API BOOL PtInRect(const RECT* rect, POINT point);
QVT_UI_API BOOL IntersectRect(LPRECT dest, const RECT* a, const RECT* b);
QVT_UI_API BOOL UnionRect(LPRECT dest, const RECT* a, const RECT* b);
QVT_UI_API BOOL CopyRect(LPRECT dest, const RECT* src);
QVT_UI_API BOOL EqualRect(const RECT* a, const RECT* b);
