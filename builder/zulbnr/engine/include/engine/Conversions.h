// Conversions between the forms the signing control's dispatch methods use (file names, BSTR
// byte strings, VARIANT arrays, wide texts) and the byte buffers and 8-bit texts the engine
// and the providers work on, and the reading and writing of whole files.
//
// The boolean routines report a failure as false and leave the reason in the thread's last
// error already in HRESULT form (0x80070002 file not found, 0x80070008 out of memory,
// 0x8007000D invalid data, 0x80070050 file exists, 0x80070057 invalid argument), so that a
// dispatch method can return GetLastError() unchanged. Byte buffers and texts they hand out
// come from the C heap (released with free); BSTRs follow the COM rules.
#pragma once

#include "com/bstr.h"
#include "com/variant.h"
#include "win/types.h"
#include "workbench/ProviderRecords.h"

namespace qvt::engine {

// Stores the HRESULT form of a Win32 code as the thread's last error (a positive code c
// becomes 0x80070000 | (c & 0xFFFF); zero and negative values stay as they are). Answers
// false, so that a failing routine can end with `return SetLastErrorAsHresult(code);`.
bool SetLastErrorAsHresult(DWORD code);

// Whether ReadBlobFromFile could open the file: a regular file that can be opened for
// reading; false with the thread's last error as ReadBlobFromFile sets it.
bool IsReadableFile(const char* fileName);

// The whole file in a new buffer. An empty file gives true with a null buffer and length 0;
// on failure nothing is handed out.
bool ReadBlobFromFile(const char* fileName, BYTE** buffer, DWORD* length);

// Writes length bytes as the whole file. With overwrite 0 an existing file is refused
// (0x80070050). The file is replaced atomically: the bytes go to a temporary file in the same
// folder, which is flushed and renamed over the old one, so a failure at any point leaves the
// old file whole (a signed container is never left half-written). A new file gets the mode
// of a user's document.
bool WriteBlobToFile(const char* fileName, const BYTE* buffer, DWORD length, BOOL overwrite);

// The bytes of a BSTR byte string (its byte length, whatever its character count) in a new
// buffer; an empty string gives a null buffer and length 0.
bool BSTRToBlob(BSTR bstr, BYTE** buffer, DWORD* length);

// Replaces the BSTR held in *bstr by a new byte string of the given bytes. False with
// 0x80070008 (and *bstr unchanged) when the string cannot be allocated.
bool BytesToBSTR(BSTR* bstr, const BYTE* bytes, DWORD length);

// A new BSTR of an 8-bit text (the ANSI code page); null for a null text.
BSTR AnsiToBSTR(const char* text);

// A new heap text of a BSTR's text in the ANSI code page; null for a null BSTR.
char* BSTRToAnsi(BSTR bstr);

// A new BSTR byte string with the same bytes; null when it cannot be allocated.
BSTR DupByteBSTR(BSTR bstr);

// A new BSTR byte string holding the blob's bytes (its byte length the blob's count); null
// when the blob or its bytes are null, or when the string cannot be allocated.
BSTR DataBlobToBSTR(const ZUL_DATA_BLOB* blob);

// The BSTR's byte length as the blob's count, and its bytes: borrowed from the BSTR (`copy`
// false: valid while the BSTR lives) or a new C-heap copy (`copy` true, released with free; an
// allocation that fails leaves count 0 and no bytes). A null BSTR gives an empty blob; a null
// blob is left alone.
void BSTRToDataBlob(BSTR bstr, ZUL_DATA_BLOB* blob, bool copy);

// Sets *out to VT_ARRAY | VT_BSTR holding copies of the count strings (lower bound 0). The
// VARIANT's former contents are not released: the caller passes an empty one. 0x80070008 and
// *out unchanged when the array cannot be made; else the code of the first failing copy, or 0.
HRESULT BstrListToSafeArray(const BSTR* list, LONG count, VARIANT* out);

}  // namespace qvt::engine
