// Base64 of the providers and the handwritten-signature controls: one re-entrant codec that
// keeps no state between calls, so several apartments may encode and decode at once. A library
// of its own, so that modules needing only the codec do not link the CryptoAPI routines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

// The system's byte-string record; the provider and policy headers declare it under the same
// guard, so any of them may come first.
#ifndef QVT_ZUL_DATA_BLOB_DEFINED
#define QVT_ZUL_DATA_BLOB_DEFINED
struct ZUL_DATA_BLOB {
    DWORD cbData;
    BYTE* pbData;
};
#endif

namespace qvt::mscapi {

// RFC 4648 §4 alphabet, 3 bytes to 4 characters with "=" padding, a CR LF after every 72
// characters and one final CR LF when the last line is not empty. Every function answers
// 1 for success and 0 for failure unless it says otherwise.
//
// Decoding skips white space, reads groups of four characters and refuses any other
// character outside the alphabet. A "-" as the very first character or right after a LF
// (a PEM armour line) ends the text: what was decoded before it is the result. Input that
// ends inside a group fails, and so does a group with "=" in its first or second place (no
// byte can be complete there). After a padded group no more bytes are produced, though the
// rest must still be well formed.

// Encodes into `output` (zeroed first): 1 when all the input was encoded and fitted.
// An empty input encodes to nothing and succeeds.
int Base64EncodeBuffer(const BYTE* input, DWORD inputLength, char* output, DWORD outputSize);
// Decodes into `output`; `*decodedLength` is written on success only. 0 for a missing
// argument, a zero output size, a character outside the alphabet, an incomplete final group
// or a full output buffer.
int Base64DecodeBuffer(const char* input, DWORD inputLength, BYTE* output, DWORD outputSize,
                       DWORD* decodedLength);
// The text of `in` as a new malloc'ed, zero-terminated text; `out->cbData` counts its
// characters (not the terminator). 0, with `out` cleared, for a missing argument or when
// memory runs out.
int Base64EncodeBlob(const ZUL_DATA_BLOB* in, ZUL_DATA_BLOB* out);
// The bytes of the text `in` as a new malloc'ed buffer; `out->cbData` is their count. 0,
// with `out` cleared, for a missing argument, bad text or when memory runs out.
int Base64DecodeBlob(const ZUL_DATA_BLOB* in, ZUL_DATA_BLOB* out);
// The bytes of a text into `out`: their number, 0 on failure (and for a text that holds
// none).
DWORD Base64DecodeToBuffer(std::string_view text, std::vector<BYTE>& out);
// The text of the bytes; empty when encoding fails.
std::string Base64EncodeToString(const BYTE* input, DWORD inputLength);

}  // namespace qvt::mscapi
