// UTF-8 and UTF-16 converters used by the library's name handling, with the Windows-style
// sizing protocol: a size in bytes that the caller passes in and gets back.
#pragma once

#include "win/types.h"

namespace asnkit {

// Zero-terminated UTF-8 text to UTF-16 in `out` (or, without `out`, only the size needed).
// `size` holds the output size in bytes on entry and the bytes written (or needed), the
// terminator included, on return. 0; ERROR_INVALID_PARAMETER (87) without `text` or
// `size`, or for text that is not well-formed UTF-8 (stray or missing continuation bytes,
// overlong forms, surrogates, code points above U+10FFFF); ERROR_INSUFFICIENT_BUFFER (122)
// when `out` is absent or too small.
DWORD Utf8ToUtf16(const char* text, WCHAR* out, DWORD* size);

// Zero-terminated UTF-16 text to UTF-8, with the same protocol. A surrogate that is not
// part of a pair becomes U+FFFD, so the output is always well-formed UTF-8.
DWORD Utf16ToUtf8(const WCHAR* text, char* out, DWORD* size);

}  // namespace asnkit
