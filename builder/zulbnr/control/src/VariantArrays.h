// Conversions between the one-dimensional SAFEARRAYs that travel in VARIANTs through the
// control's dispatch interface and the plain arrays the control's code works with. The
// functions keep no state and run on the caller's thread.
//
// Arrays built here have one dimension, lower bound 0 and the input count as element count;
// the VARIANT's type is the element type with VT_ARRAY.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/variant.h"
#include "workbench/ProviderRecords.h"

namespace qvt::zulbnr {

// "Safe array creation failed".
inline constexpr HRESULT kSafeArrayCreationFailed = static_cast<HRESULT>(0x80046818);

// The byte strings of an array of BSTRs as a heap array of count blobs, each blob's bytes a
// heap block of its length + 1 bytes ending in 0. The VARIANT must hold (directly or by
// reference) a one-dimensional array of BSTRs; any other type, element type or shape gives
// E_INVALIDARG and hands out nothing. The array's own bounds decide the elements (a lower
// bound other than 0 is taken as it is). On a failure part-way (0x80070008 without memory)
// what was converted is handed out too: the caller releases it with FreeBlobArray in every
// case.
HRESULT VariantToBlobArray(VARIANT value, ZUL_DATA_BLOB** blobs, DWORD* count);
// Frees every blob's bytes, then the array; answers 0.
HRESULT FreeBlobArray(ZUL_DATA_BLOB* blobs, DWORD count);

// VT_ARRAY | VT_I4 of count integers.
HRESULT IntArrayToVariant(const LONG* values, DWORD count, VARIANT* out);
// VT_ARRAY | VT_BSTR holding copies of count strings (the caller keeps its own).
HRESULT StringsToSafeArray(const BSTR* strings, DWORD count, VARIANT* out);
// VT_ARRAY | VT_BOOL of count bytes: VARIANT_TRUE for a byte that is not 0.
HRESULT BoolArrayToVariant(const BYTE* values, DWORD count, VARIANT* out);

// Whether a host's result-description argument can take a text (empty, null or a BSTR).
bool IsTextResult(const VARIANT* v);
// A file-name argument that names a file: present and not empty.
inline bool IsFileName(LPCSTR name) { return name != nullptr && *name != '\0'; }
// The bytes of a byte string copied out of a BSTR argument.
inline std::span<const BYTE> BytesOf(const std::string& bytes) {
    return {reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()};
}
// Replaces what the argument held by the text as a new BSTR.
void SetResultDescription(VARIANT* out, const std::string& text);
// Makes `out` a VT_BSTR byte string of `bytes` in place of what it held: a signed container
// handed back in the caller's VARIANT. 0x80070008, and `out` unchanged, when the string
// cannot be made.
HRESULT ReplaceByteString(VARIANT* out, std::span<const BYTE> bytes);

}  // namespace qvt::zulbnr
