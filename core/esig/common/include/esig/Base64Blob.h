// Base64 of the handwritten-signature controls: text and byte blobs, with the buffer sizes
// the controls allocate, over the one re-entrant codec (mscapi/Base64.h: RFC 4648 §4, lines
// of 72 characters each ended by CR LF, a "-" starting a line ends the text).
#pragma once

#include <string>
#include <vector>

#include "mscapi/Base64.h"
#include "win/types.h"

namespace qvt::esig {

// The bytes of a base64 text as a new malloc'ed buffer (allocated with the text's size, an
// upper bound), `out->cbData` their count. 1 on success; 0, with *out cleared, for an empty
// or damaged text. The caller frees out->pbData.
int Base64StrToBin(const ZUL_DATA_BLOB* text, ZUL_DATA_BLOB* out);
// The base64 text of bytes as a new malloc'ed, zero-filled buffer of
// (ceil(size * 8 / 6) rounded up to 4) + 2 * ceil(that / 72) + 1 bytes, `out->cbData` the
// characters written. 1 on success (an empty input gives an empty text); 0 otherwise.
int Base64BinToStr(const ZUL_DATA_BLOB* bytes, ZUL_DATA_BLOB* out);

// The rendering control's text-level helpers: bytes to text (empty on failure), text to
// bytes (empty on failure).
std::string Base64BytesToText(const std::vector<BYTE>& bytes);
std::vector<BYTE> Base64TextToBytes(const std::string& text);

}  // namespace qvt::esig
