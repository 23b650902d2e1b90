/*
 * Converts between VARIANT-held arrays and plain C arrays, and writes string results into a
 * caller's VARIANT. Reading goes through BstrVector, which accepts or refuses the array, and then
 * copies each element into heap blobs that FreeBlobArray releases. The three array builders share
 * FillVector and differ only in the element type and the lambda that stores one element.
 * FillVector overwrites its target without clearing it, so callers must release earlier contents
 * first; the two string setters clear the target themselves.
 */
#include "VariantArrays.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "com/bstr.h"

namespace qvt::zulbnr {
namespace {

constexpr HRESULT kNoMemory = HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);

// The array a VARIANT holds when it is a one-dimensional array of BSTRs, else null.
SAFEARRAY* BstrVector(const VARIANT& value) {
    SAFEARRAY* array = nullptr;
    if (value.vt == (VT_ARRAY | VT_BSTR)) {
        array = value.parray;
    } else if (value.vt == (VT_BYREF | VT_ARRAY | VT_BSTR) && value.pparray != nullptr) {
        array = *value.pparray;
    }
    VARTYPE element = VT_EMPTY;
    // The VARIANT's tag is only the caller's claim, so the array's own element type is checked
    // too: elements are later read as BSTR pointers.
    if (array == nullptr || SafeArrayGetDim(array) != 1 ||
        FAILED(SafeArrayGetVartype(array, &element)) || element != VT_BSTR) {
        return nullptr;
    }
    return array;
}

// Creates the vector of count elements of type vt in *out and stores element i with put(i).
template <class Put>
HRESULT FillVector(VARTYPE vt, DWORD count, VARIANT* out, Put put) {
    // Elements are indexed with a LONG, so a larger count could not be addressed.
    if (out == nullptr || count > static_cast<DWORD>(std::numeric_limits<LONG>::max())) {
        return E_INVALIDARG;
    }
    out->vt = static_cast<VARTYPE>(VT_ARRAY | vt);
    out->parray = SafeArrayCreateVector(vt, 0, count);
    if (out->parray == nullptr) {
        // The type was set before the creation, so it is reset here; otherwise the VARIANT would
        // announce an array it does not have.
        VariantInit(out);
        return kSafeArrayCreationFailed;
    }
    for (LONG i = 0; i < static_cast<LONG>(count); ++i) {
        if (const HRESULT hr = put(out->parray, i); FAILED(hr)) {
            // Destroys the array together with the elements already stored, leaving VT_EMPTY.
            VariantClear(out);
            return hr;
        }
    }
    return S_OK;
}

}  // namespace

HRESULT VariantToBlobArray(VARIANT value, ZUL_DATA_BLOB** blobs, DWORD* count) {
    if (blobs == nullptr || count == nullptr) return E_INVALIDARG;
    *blobs = nullptr;
    *count = 0;
    SAFEARRAY* array = BstrVector(value);
    if (array == nullptr) return E_INVALIDARG;
    LONG lower = 0, upper = -1;
    if (HRESULT hr = SafeArrayGetLBound(array, 1, &lower); FAILED(hr)) return hr;
    if (HRESULT hr = SafeArrayGetUBound(array, 1, &upper); FAILED(hr)) return hr;
    // Computed in 64 bits because extreme bounds overflow a LONG. Bounds 5 to 7 give 3 elements,
    // read at indexes 5, 6 and 7 into blobs 0 to 2; an empty array has upper = lower - 1 and gives
    // 0.
    const long long size = static_cast<long long>(upper) - lower + 1;
    if (size < 0 || size > std::numeric_limits<LONG>::max()) return E_INVALIDARG;
    if (size == 0) return S_OK;
    // Zeroed, so that after a failure part-way the blobs not reached hold null pointers, which
    // FreeBlobArray can pass to free.
    auto* list =
        static_cast<ZUL_DATA_BLOB*>(std::calloc(static_cast<size_t>(size), sizeof(ZUL_DATA_BLOB)));
    if (list == nullptr) return kNoMemory;
    *blobs = list;
    *count = static_cast<DWORD>(size);
    for (long long i = 0; i < size; ++i) {
        LONG index = static_cast<LONG>(lower + i);
        BSTR element = nullptr;
        // The element comes back as a copy owned by this loop, hence the SysFreeString on both
        // ways out.
        if (HRESULT hr = SafeArrayGetElement(array, &index, &element); FAILED(hr)) return hr;
        // A null BSTR counts as length 0 and becomes an empty blob with a one-byte block.
        const UINT length = SysStringByteLen(element);
        list[i].pbData = static_cast<BYTE*>(std::calloc(length + size_t{1}, 1));
        if (list[i].pbData == nullptr) {
            SysFreeString(element);
            return kNoMemory;
        }
        if (length != 0) std::memcpy(list[i].pbData, element, length);
        list[i].cbData = length;
        SysFreeString(element);
    }
    return S_OK;
}

HRESULT FreeBlobArray(ZUL_DATA_BLOB* blobs, DWORD count) {
    if (blobs == nullptr) return S_OK;
    for (DWORD i = 0; i < count; ++i) std::free(blobs[i].pbData);
    std::free(blobs);
    return S_OK;
}

HRESULT IntArrayToVariant(const LONG* values, DWORD count, VARIANT* out) {
    if (values == nullptr && count != 0) return E_INVALIDARG;
    return FillVector(VT_I4, count, out, [&](SAFEARRAY* array, LONG i) {
        LONG value = values[i];
        return SafeArrayPutElement(array, &i, &value);
    });
}

HRESULT StringsToSafeArray(const BSTR* strings, DWORD count, VARIANT* out) {
    if (strings == nullptr && count != 0) return E_INVALIDARG;
    return FillVector(VT_BSTR, count, out, [&](SAFEARRAY* array, LONG i) {
        // For BSTRs SafeArrayPutElement takes the string pointer itself, not its address as for
        // the integers and booleans.
        return SafeArrayPutElement(array, &i, strings[i]);
    });
}

HRESULT BoolArrayToVariant(const BYTE* values, DWORD count, VARIANT* out) {
    if (values == nullptr && count != 0) return E_INVALIDARG;
    return FillVector(VT_BOOL, count, out, [&](SAFEARRAY* array, LONG i) {
        // VARIANT_TRUE is -1, so a byte of 1 has to be translated, not widened.
        VARIANT_BOOL value = values[i] != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        return SafeArrayPutElement(array, &i, &value);
    });
}

bool IsTextResult(const VARIANT* v) {
    return v->vt == VT_EMPTY || v->vt == VT_NULL || v->vt == VT_BSTR;
}

void SetResultDescription(VARIANT* out, const std::string& text) {
    VariantClear(out);
    out->vt = VT_BSTR;
    out->bstrVal = com::AllocBstrFromUtf8(text);
}

HRESULT ReplaceByteString(VARIANT* out, std::span<const BYTE> bytes) {
    const BSTR replaced = com::AllocBstrFromBytes(bytes.data(), bytes.size());
    if (replaced == nullptr) return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
    VariantClear(out);
    out->vt = VT_BSTR;
    out->bstrVal = replaced;
    return S_OK;
}

}  // namespace qvt::zulbnr
