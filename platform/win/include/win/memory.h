// Global memory blocks, as interfaces that pass memory by handle take them (the clipboard's
// CF_DIB): a handle, a number of the process's handle space, to a block of bytes whose
// address GlobalLock answers. Blocks never move and always start zeroed, so the GMEM_ flags
// are accepted and change nothing. Any thread may use them.
#pragma once

#include "win/types.h"

using HGLOBAL = HANDLE;

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// A block of `bytes` bytes (at least one); null with ERROR_NOT_ENOUGH_MEMORY when none can be had.
QVT_WIN_API HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
// The block's address; null with ERROR_INVALID_HANDLE for a handle that is not a block.
QVT_WIN_API LPVOID GlobalLock(HGLOBAL hMem);
// FALSE: the block is unlocked (no lock count is kept), with the last error ERROR_SUCCESS, or
// ERROR_INVALID_HANDLE for a handle that is not a block.
QVT_WIN_API BOOL GlobalUnlock(HGLOBAL hMem);
// The block's size as allocated; 0 for a handle that is not a block.
QVT_WIN_API SIZE_T GlobalSize(HGLOBAL hMem);
// Frees the block: null on success, the handle back when it is not a block.
QVT_WIN_API HGLOBAL GlobalFree(HGLOBAL hMem);

// The C run-time's heap consistency check, as modules that log it call it. The heap of this
// platform checks itself (and the sanitizer builds check every access), so the answer is
// always _HEAPOK.
inline constexpr int _HEAPOK = -2;
inline int _heapchk() { return _HEAPOK; }
