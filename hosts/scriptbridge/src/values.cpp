// Script values and VARIANTs, both ways (see bridge.h for the rules).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "bridge_internal.h"
#include "scriptbridge/bridge.h"

namespace qvt::scriptbridge {
namespace {

// Arrays nest at most this deep (a script array may hold itself).
constexpr int kMaxDepth = 32;

// Reads element `at` of the array on top of the stack inside a protected call: an accessor
// that throws stops only this read.
duk_ret_t GetElement(duk_context* context, void* at) {
    duk_get_prop_index(context, -1, *static_cast<duk_uarridx_t*>(at));
    // One result is handed back: duk_safe_call puts the element where the array copy was, so the
    // caller has a single value to pop.
    return 1;
}

HRESULT ToVariantAt(duk_context* context, duk_idx_t index, VARIANT* out, int depth);

// Builds a VT_ARRAY | VT_VARIANT from a script array, converting each element through ToVariantAt,
// which comes back here for nested arrays. `index` must be absolute, because the loop pushes
// values. `out` is written at the very end, so a failure leaves it the VT_EMPTY that ToVariantAt
// set.
HRESULT ArrayToVariant(duk_context* context, duk_idx_t index, VARIANT* out, int depth) {
    // The outermost array has depth 0, so 32 levels convert and a 33rd fails the whole conversion.
    // This is what ends the recursion for an array that holds itself.
    if (depth >= kMaxDepth) {
        return DISP_E_TYPEMISMATCH;
    }
    const duk_size_t length = duk_get_length(context, index);
    // SafeArrayPutElement takes its position as a LONG, so a length of 2147483648 is refused
    // before anything is allocated.
    if (length > std::numeric_limits<LONG>::max()) {
        return DISP_E_OVERFLOW;
    }
    com::SafeArray array(VT_VARIANT, static_cast<ULONG>(length));
    if (array.get() == nullptr) {
        return E_OUTOFMEMORY;
    }
    for (duk_uarridx_t at = 0; at < length; ++at) {
        // GetElement reads from the top of the stack and duk_safe_call consumes its argument, so a
        // copy is offered and the array stays at `index` for the next round.
        duk_dup(context, index);
        if (duk_safe_call(context, GetElement, &at, 1, 1) != DUK_EXEC_SUCCESS) {
            // After a throw the error value lies in the result's place; it has to go too, to leave
            // the stack as it was.
            duk_pop(context);
            return DISP_E_TYPEMISMATCH;
        }
        com::Variant element;
        // A hole reads as undefined and becomes VT_EMPTY, so [1, , "a"] gives VT_I4, VT_EMPTY,
        // VT_BSTR and positions are kept.
        const HRESULT hr = ToVariantAt(context, -1, &element, depth + 1);
        duk_pop(context);
        if (FAILED(hr)) {
            return hr;
        }
        LONG position = static_cast<LONG>(at);
        // SafeArrayPutElement stores a copy, so `element` still owns its own value afterwards.
        const HRESULT put = SafeArrayPutElement(array.get(), &position, &element);
        if (FAILED(put)) {
            return put;
        }
    }
    VariantInit(out);
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = array.Detach();
    return S_OK;
}

// Converts one script value by its Duktape type. `out` is initialised without being cleared, so it
// must not own anything on entry. `vt` is set after the payload is ready, so a failed conversion
// leaves VT_EMPTY, which is harmless to clear.
HRESULT ToVariantAt(duk_context* context, duk_idx_t index, VARIANT* out, int depth) {
    VariantInit(out);
    // A relative index such as -1 would name another value as soon as ArrayToVariant pushes
    // something.
    index = duk_normalize_index(context, index);
    switch (duk_get_type(context, index)) {
        case DUK_TYPE_UNDEFINED:
        case DUK_TYPE_NONE:
            return S_OK;
        case DUK_TYPE_NULL:
            out->vt = VT_NULL;
            return S_OK;
        case DUK_TYPE_BOOLEAN:
            out->vt = VT_BOOL;
            out->boolVal = duk_get_boolean(context, index) ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        case DUK_TYPE_NUMBER: {
            const double number = duk_get_number(context, index);
            // Whole numbers that fit a LONG become VT_I4, the rest VT_R8: 3 gives VT_I4, while
            // 2147483648, 0.5 and NaN give VT_R8. Negative zero stays a double because a LONG
            // cannot hold its sign. The range is tested before the cast, which is undefined for a
            // double out of range.
            if (std::isfinite(number) && number == std::floor(number) &&
                number >= std::numeric_limits<LONG>::min() &&
                number <= std::numeric_limits<LONG>::max() &&
                !(number == 0 && std::signbit(number))) {
                out->vt = VT_I4;
                out->lVal = static_cast<LONG>(number);
            } else {
                out->vt = VT_R8;
                out->dblVal = number;
            }
            return S_OK;
        }
        case DUK_TYPE_STRING: {
            // Duktape reports symbols as strings, so they have to be told apart before the text is
            // read.
            if (duk_is_symbol(context, index)) {
                return DISP_E_TYPEMISMATCH;
            }
            const std::u16string units = ScriptUnits(context, index);
            // The length is passed explicitly, so zero units inside the string are kept.
            out->bstrVal = SysAllocStringLen(units.data(), static_cast<UINT>(units.size()));
            if (out->bstrVal == nullptr) {
                return E_OUTOFMEMORY;
            }
            out->vt = VT_BSTR;
            return S_OK;
        }
        case DUK_TYPE_BUFFER:
        case DUK_TYPE_OBJECT: {
            // Covers plain buffers and buffer objects alike; the latter are objects too, so this
            // test comes before the object cases.
            if (duk_is_buffer_data(context, index)) {
                duk_size_t size = 0;
                const void* data = duk_get_buffer_data(context, index, &size);
                if (size > std::numeric_limits<UINT>::max() / 2) {
                    return DISP_E_OVERFLOW;
                }
                out->bstrVal = com::AllocBstrFromBytes(data, size);
                if (out->bstrVal == nullptr) {
                    return E_OUTOFMEMORY;
                }
                out->vt = VT_BSTR;
                return S_OK;
            }
            // Tested ahead of WrappedDispatch, so a function is refused whatever it may carry.
            if (duk_is_function(context, index)) {
                return DISP_E_TYPEMISMATCH;
            }
            if (IDispatch* dispatch = WrappedDispatch(context, index)) {
                // The VARIANT owns a reference of its own, which VariantClear releases.
                dispatch->AddRef();
                out->vt = VT_DISPATCH;
                out->pdispVal = dispatch;
                return S_OK;
            }
            if (duk_is_array(context, index)) {
                // Depth is passed on unchanged; it grows when ArrayToVariant goes into an element.
                return ArrayToVariant(context, index, out, depth);
            }
            return DISP_E_TYPEMISMATCH;
        }
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// Pushes a copy of the bytes as a Uint8Array. The view keeps the plain buffer beneath it alive, so
// that buffer can be taken off the stack, leaving one value.
void PushBytes(duk_context* context, const void* data, size_t size) {
    void* buffer = duk_push_fixed_buffer(context, size);
    if (size != 0) {
        std::memcpy(buffer, data, size);
    }
    duk_push_buffer_object(context, -1, 0, size, DUK_BUFOBJ_UINT8ARRAY);
    duk_remove(context, -2);
}

bool PushVariantAt(duk_context* context, const VARIANT& value, int depth);

// One element of an array as a VARIANT of its own.
HRESULT Element(SAFEARRAY* array, VARTYPE type, LONG at, com::Variant& element) {
    // The elements are whole VARIANTs here, so the copy carries its own type.
    if (type == VT_VARIANT) {
        return SafeArrayGetElement(array, &at, &element);
    }
    VARIANT raw;
    VariantInit(&raw);
    // For other types the array yields a bare value. The union's members share one address, so
    // writing at `llVal` also fills `lVal` or `bstrVal`; writing at `raw` itself would overwrite
    // `vt`. The type is added once the copy has succeeded.
    const HRESULT hr = SafeArrayGetElement(array, &at, &raw.llVal);
    if (SUCCEEDED(hr)) {
        raw.vt = type;
        element = com::Variant::Attach(raw);
    }
    return hr;
}

// Pushes a one-dimensional SAFEARRAY as a script array, or returns false. A null array becomes an
// empty script array.
bool PushArray(duk_context* context, const VARIANT& value, int depth) {
    SAFEARRAY* array = (value.vt & VT_BYREF) ? *value.pparray : value.parray;
    if (array == nullptr) {
        duk_push_array(context);
        return true;
    }
    VARTYPE type = VT_EMPTY;
    LONG lower = 0, upper = -1;
    if (depth >= kMaxDepth || SafeArrayGetDim(array) != 1 ||
        FAILED(SafeArrayGetVartype(array, &type)) || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(array, 1, &upper))) {
        return false;
    }
    duk_push_array(context);
    // Script indices start at 0 whatever the lower bound: bounds 1 to 3 fill 0 to 2. An empty
    // array has its upper bound one below the lower, so the loop does not run.
    for (LONG at = lower; at <= upper; ++at) {
        com::Variant element;
        if (FAILED(Element(array, type, at, element)) ||
            !PushVariantAt(context, element, depth + 1)) {
            // Drops the half-filled array. This relies on a failed PushVariantAt having left
            // nothing on the stack above it.
            duk_pop(context);
            return false;
        }
        duk_put_prop_index(context, -2, static_cast<duk_uarridx_t>(at - lower));
    }
    return true;
}

bool PushVariantAt(duk_context* context, const VARIANT& value, int depth) {
    // Must come before the VT_BYREF test: PushArray follows the extra pointer of a by-reference
    // array itself.
    if (value.vt & VT_ARRAY) {
        return PushArray(context, value, depth);
    }
    if (value.vt & VT_BYREF) {
        if (value.byref == nullptr) {
            return false;
        }
        com::Variant target;
        // VariantCopyInd replaces the reference by a copy of what it points to, so VT_BYREF |
        // VT_I4 goes on as VT_I4. A result that is still a reference is refused rather than
        // followed again.
        if (FAILED(VariantCopyInd(&target, &value)) || (target.vt & VT_BYREF)) {
            return false;
        }
        return PushVariantAt(context, target, depth + 1);
    }
    switch (value.vt) {
        case VT_EMPTY:
            duk_push_undefined(context);
            return true;
        case VT_NULL:
            duk_push_null(context);
            return true;
        case VT_BOOL:
            duk_push_boolean(context, value.boolVal != VARIANT_FALSE);
            return true;
        case VT_I1:
            duk_push_int(context, value.cVal);
            return true;
        case VT_UI1:
            duk_push_uint(context, value.bVal);
            return true;
        case VT_I2:
            duk_push_int(context, value.iVal);
            return true;
        case VT_UI2:
            duk_push_uint(context, value.uiVal);
            return true;
        case VT_I4:
        // Error codes reach the script as signed numbers: 0x80020004 arrives as -2147352572.
        case VT_ERROR:
        case VT_HRESULT:
            duk_push_int(context, value.lVal);
            return true;
        case VT_INT:
            duk_push_int(context, value.intVal);
            return true;
        case VT_UI4:
            duk_push_uint(context, value.ulVal);
            return true;
        case VT_UINT:
            duk_push_uint(context, value.uintVal);
            return true;
        case VT_I8:
            // A double is exact for integers up to 2^53; beyond that the value is rounded, so
            // 9007199254740993 arrives as 9007199254740992.
            duk_push_number(context, static_cast<double>(value.llVal));
            return true;
        case VT_UI8:
            duk_push_number(context, static_cast<double>(value.ullVal));
            return true;
        case VT_R4:
            duk_push_number(context, value.fltVal);
            return true;
        case VT_R8:
        // A date stays the number of days it is stored as; no script Date is made.
        case VT_DATE:
            duk_push_number(context, value.dblVal);
            return true;
        case VT_BSTR: {
            // The length is taken in bytes because a BSTR may hold an odd number of them, which a
            // count of units would hide. A null BSTR counts 0 and ends as an empty string below.
            const UINT bytes = SysStringByteLen(value.bstrVal);
            if (bytes % 2 != 0 && PageRules(context)) {
                // The odd byte and the terminator's first zero byte make the last unit.
                PushUnits(context, {value.bstrVal, bytes / 2 + 1});
            } else if (bytes % 2 != 0) {
                // Without the page rules an odd length is taken as binary data, and the script
                // gets the exact bytes.
                PushBytes(context, value.bstrVal, bytes);
            } else {
                PushUnits(context, {value.bstrVal != nullptr ? value.bstrVal : u"", bytes / 2});
            }
            return true;
        }
        case VT_DISPATCH:
            if (value.pdispVal == nullptr) {
                duk_push_null(context);
                return true;
            }
            return PushDispatch(context, value.pdispVal);
        case VT_UNKNOWN: {
            if (value.punkVal == nullptr) {
                duk_push_null(context);
                return true;
            }
            com::ComPtr<IDispatch> dispatch;
            // A script can use the object through IDispatch alone, so one that lacks it is
            // refused.
            if (FAILED(value.punkVal->QueryInterface(IID_IDispatch, dispatch.OutVoid()))) {
                return false;
            }
            return PushDispatch(context, dispatch.get());
        }
        default:
            return false;
    }
}

}  // namespace

HRESULT ToVariant(duk_context* context, duk_idx_t index, VARIANT* out) {
    return ToVariantAt(context, index, out, 0);
}

bool PushVariant(duk_context* context, const VARIANT& value) {
    return PushVariantAt(context, value, 0);
}

// A null pointer returns false here, whereas a null VT_DISPATCH given to PushVariant becomes a
// script null.
bool PushObject(duk_context* context, IDispatch* dispatch) {
    return dispatch != nullptr && PushDispatch(context, dispatch);
}

// Decodes Duktape's string bytes into UTF-16 units. Nothing is coerced: a value that is not a
// string gives an empty result.
std::u16string ScriptUnits(duk_context* context, duk_idx_t index) {
    duk_size_t size = 0;
    const char* text = duk_get_lstring(context, index, &size);
    std::u16string units;
    if (text == nullptr) {
        return units;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    // Enough for any input, since no sequence yields more units than it has bytes.
    units.reserve(size);
    size_t at = 0;
    // A continuation byte at `i` (10xxxxxx).
    auto continuation = [&](size_t i) { return i < size && (bytes[i] & 0xC0) == 0x80; };
    while (at < size) {
        const unsigned char lead = bytes[at];
        if (lead < 0x80) {
            units.push_back(lead);
            ++at;
        } else if (lead >= 0xC0 && lead < 0xE0 && continuation(at + 1)) {
            // For example C3 A9 gives 0xE9.
            units.push_back(static_cast<char16_t>(((lead & 0x1F) << 6) | (bytes[at + 1] & 0x3F)));
            at += 2;
        } else if (lead >= 0xE0 && lead < 0xF0 && continuation(at + 1) && continuation(at + 2)) {
            // E2 82 AC gives 0x20AC. A surrogate stored alone passes unchanged, ED A0 80 giving
            // 0xD800, so a pair stored as two such sequences comes out as a proper pair.
            units.push_back(static_cast<char16_t>(
                ((lead & 0x0F) << 12) | ((bytes[at + 1] & 0x3F) << 6) | (bytes[at + 2] & 0x3F)));
            at += 3;
        } else if (lead >= 0xF0 && lead < 0xF8 && continuation(at + 1) && continuation(at + 2) &&
                   continuation(at + 3)) {
            const uint32_t point = ((lead & 0x07u) << 18) | ((bytes[at + 1] & 0x3Fu) << 12) |
                                   ((bytes[at + 2] & 0x3Fu) << 6) | (bytes[at + 3] & 0x3Fu);
            if (point >= 0x10000 && point <= 0x10FFFF) {
                // RFC 2781 §2.1: a code point above the BMP as a surrogate pair.
                units.push_back(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
                // For example F0 9F 98 80 is U+1F600: 0xF600 splits into 0x3D and 0x200, giving
                // D83D DE00.
                units.push_back(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
            } else {
                // A four-byte form of a smaller code point keeps its value as one unit; one above
                // 0x10FFFF becomes the replacement character.
                units.push_back(static_cast<char16_t>(point <= 0xFFFF ? point : 0xFFFD));
            }
            at += 4;
        } else {
            // A byte outside any sequence (a string made from raw bytes) stands for itself.
            units.push_back(lead);
            // One byte is consumed, so whatever follows a broken sequence is still decoded: E9 61
            // gives 0x00E9, then 0x0061.
            ++at;
        }
    }
    return units;
}

void PushUnits(duk_context* context, std::u16string_view units) {
    // Each code unit alone, as Duktape keeps strings made by scripts (CESU-8): a surrogate
    // stays one character, so lone ones survive.
    std::string text;
    // A 16-bit unit takes at most three bytes. The pair D83D DE00 becomes the six bytes ED A0 BD
    // ED B8 80, which ScriptUnits turns back into the same two units.
    text.reserve(units.size() * 3);
    for (const char16_t unit : units) {
        if (unit < 0x80) {
            text.push_back(static_cast<char>(unit));
        } else if (unit < 0x800) {
            text.push_back(static_cast<char>(0xC0 | (unit >> 6)));
            text.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        } else {
            text.push_back(static_cast<char>(0xE0 | (unit >> 12)));
            text.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        }
    }
    duk_push_lstring(context, text.data(), text.size());
}

// Gives a buffer's bytes as they are, and a string's as UTF-16 with the low byte first: 0x20AC
// becomes AC 20. A value that is neither gives no bytes.
std::string ScriptBytes(duk_context* context, duk_idx_t index) {
    if (duk_is_buffer_data(context, index)) {
        duk_size_t size = 0;
        const char* data = static_cast<const char*>(duk_get_buffer_data(context, index, &size));
        return std::string(data != nullptr ? data : "", size);
    }
    const std::u16string units = ScriptUnits(context, index);
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (const char16_t unit : units) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

}  // namespace qvt::scriptbridge
