// QvtComRes: the shared resource library of the product family, outside the signing suite.
// It holds the pictures the suite's dialogs share (the header banner 183, the emblems 130
// and 135, the caption icon 131) and draws them; callers bind its exports by ordinal
// (the numbers below, published in its ordinal table) or link them by name.
//
// Palettes: the dialog layer draws in true colour, so there is no palette to realise or
// release. The palette calls answer "nothing changed" and keep nothing; the first argument
// of every call (the caller's context) is accepted and not used.
#pragma once

#include "ui/windef.h"
#include "win/types.h"

#define QVTCOMRES_API extern "C" __attribute__((visibility("default")))

// The pictures.
inline constexpr UINT IDB_QVT_EMBLEM = 130;
inline constexpr UINT IDI_QVT_CAPTION = 131;
inline constexpr UINT IDB_QVT_EMBLEM_LIGHT = 135;
inline constexpr UINT IDB_QVT_HEADER = 183;

// 1: the bitmap at its own size, centred in the rectangle.
QVTCOMRES_API BOOL ComResDrawBitmap(HINSTANCE context, HDC dc, const RECT* rect, UINT bitmapId,
                                    UINT flags);
// 2: the bitmap stretched over the rectangle.
QVTCOMRES_API BOOL ComResStretchBitmap(HINSTANCE context, HDC dc, const RECT* rect, UINT bitmapId,
                                       UINT flags);
// 3: releases what the library keeps for the caller (nothing).
QVTCOMRES_API void ComResFreePalettes(HINSTANCE context);
// 4: the library's module handle, from which its pictures are loaded.
QVTCOMRES_API HMODULE ComResGetModuleHandle();
// 5: realises a bitmap's palette; changed receives two counters of changed entries (0, 0).
QVTCOMRES_API BOOL ComResRealizePalette(HINSTANCE context, HDC dc, UINT bitmapId, UINT flags,
                                        BOOL background, UINT* changed);
// 6: as 5, with one "changed" flag (FALSE).
QVTCOMRES_API BOOL ComResRealizeBitmapPalette(HINSTANCE context, HDC dc, UINT bitmapId, UINT flags,
                                              BOOL background, BOOL* changed);
// 7: releases a bitmap's palette (nothing to release).
QVTCOMRES_API void ComResReleasePalette(HINSTANCE context, HDC dc, UINT bitmapId, UINT index);
// 8: the product's about box with a title and a text.
QVTCOMRES_API void ComResAboutBox(LPCSTR title, LPCSTR text);
