// VARIANT lifetime, copies and the conversions that dispatch calls need.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <string>

#include "com/dispatch.h"
#include "com/variant.h"
#include "win/strings.h"

namespace {

bool IsKnownScalar(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_DATE:
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_ERROR:
        case VT_BOOL:
        case VT_UNKNOWN:
        case VT_I1:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
        case VT_INT:
        case VT_UINT:
            return true;
        default:
            return false;
    }
}

// A non-owning VARIANT with the value that a VT_BYREF variant points at.
HRESULT Dereference(const VARIANT& source, VARIANT& value) {
    VariantInit(&value);
    const VARTYPE base = static_cast<VARTYPE>(source.vt & ~VT_BYREF);
    if (source.byref == nullptr) {
        return E_INVALIDARG;
    }
    value.vt = base;
    if (base & VT_ARRAY) {
        value.parray = *source.pparray;
        return S_OK;
    }
    switch (base) {
        case VT_I1:
        case VT_UI1:
            value.bVal = *source.pbVal;
            break;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            value.iVal = *source.piVal;
            break;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_ERROR:
            value.lVal = *source.plVal;
            break;
        case VT_R4:
            value.fltVal = *static_cast<float*>(source.byref);
            break;
        case VT_R8:
        case VT_DATE:
            value.dblVal = *static_cast<double*>(source.byref);
            break;
        case VT_I8:
        case VT_UI8:
        case VT_CY:
            value.llVal = *static_cast<LONGLONG*>(source.byref);
            break;
        case VT_BSTR:
            value.bstrVal = *source.pbstrVal;
            break;
        case VT_UNKNOWN:
            value.punkVal = *source.ppunkVal;
            break;
        case VT_DISPATCH:
            value.pdispVal = *source.ppdispVal;
            break;
        case VT_VARIANT:
            if (source.pvarVal->vt & VT_BYREF) {
                return E_INVALIDARG;
            }
            value = *source.pvarVal;
            break;
        default:
            return DISP_E_BADVARTYPE;
    }
    return S_OK;
}

// The integer value of a numeric, boolean, empty or text variant.
HRESULT ToInteger(const VARIANT& v, bool forBool, long long& out) {
    switch (v.vt) {
        case VT_EMPTY:
            out = 0;
            return S_OK;
        case VT_I1:
            out = static_cast<signed char>(v.cVal);
            return S_OK;
        case VT_UI1:
            out = v.bVal;
            return S_OK;
        case VT_I2:
            out = v.iVal;
            return S_OK;
        case VT_UI2:
            out = v.uiVal;
            return S_OK;
        case VT_BOOL:
            out = v.boolVal;
            return S_OK;
        case VT_I4:
        case VT_INT:
            out = v.lVal;
            return S_OK;
        case VT_UI4:
        case VT_UINT:
            out = v.ulVal;
            return S_OK;
        case VT_R4:
        case VT_R8: {
            // Rounded half to even, as the conversion rounds.
            const double real = v.vt == VT_R4 ? static_cast<double>(v.fltVal) : v.dblVal;
            if (!std::isfinite(real) || real < -9.2e18 || real > 9.2e18) return DISP_E_OVERFLOW;
            out = static_cast<long long>(std::nearbyint(real));
            return S_OK;
        }
        case VT_BSTR: {
            std::string text = qvt::com::BstrToUtf8(v.bstrVal);
            const size_t first = text.find_first_not_of(" \t");
            const size_t last = text.find_last_not_of(" \t");
            text =
                first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
            if (forBool) {
                if (qvt::win::EqualsNoCase(text, "true")) {
                    out = -1;
                    return S_OK;
                }
                if (qvt::win::EqualsNoCase(text, "false")) {
                    out = 0;
                    return S_OK;
                }
            }
            if (text.empty()) {
                return DISP_E_TYPEMISMATCH;
            }
            errno = 0;
            char* end = nullptr;
            const long long value = std::strtoll(text.c_str(), &end, 10);
            if (end != text.c_str() + text.size()) {
                return DISP_E_TYPEMISMATCH;
            }
            if (errno == ERANGE) {
                return DISP_E_OVERFLOW;
            }
            out = value;
            return S_OK;
        }
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

HRESULT ToNumber(const VARIANT& source, VARTYPE vt, VARIANT& out) {
    long long value = 0;
    HRESULT hr = ToInteger(source, vt == VT_BOOL, value);
    if (FAILED(hr)) {
        return hr;
    }
    auto inRange = [value](long long low, long long high) { return value >= low && value <= high; };
    out.vt = vt;
    switch (vt) {
        case VT_BOOL:
            out.boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        case VT_I1:
            if (!inRange(-128, 127)) return DISP_E_OVERFLOW;
            out.cVal = static_cast<CHAR>(value);
            return S_OK;
        case VT_UI1:
            if (!inRange(0, 255)) return DISP_E_OVERFLOW;
            out.bVal = static_cast<BYTE>(value);
            return S_OK;
        case VT_I2:
            if (!inRange(-32768, 32767)) return DISP_E_OVERFLOW;
            out.iVal = static_cast<SHORT>(value);
            return S_OK;
        case VT_UI2:
            if (!inRange(0, 65535)) return DISP_E_OVERFLOW;
            out.uiVal = static_cast<USHORT>(value);
            return S_OK;
        case VT_I4:
        case VT_INT:
            if (!inRange(std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max())) {
                return DISP_E_OVERFLOW;
            }
            out.lVal = static_cast<LONG>(value);
            return S_OK;
        case VT_UI4:
        case VT_UINT:
            if (!inRange(0, std::numeric_limits<ULONG>::max())) return DISP_E_OVERFLOW;
            out.ulVal = static_cast<ULONG>(value);
            return S_OK;
        default:
            return DISP_E_BADVARTYPE;
    }
}

// The real value of a numeric, boolean, empty or text variant, as a float or a double.
HRESULT ToReal(const VARIANT& source, VARTYPE vt, VARIANT& out) {
    double value = 0;
    if (source.vt == VT_R4) {
        value = source.fltVal;
    } else if (source.vt == VT_R8 || source.vt == VT_DATE) {
        value = source.dblVal;
    } else if (source.vt == VT_BSTR) {
        const std::string text = qvt::com::BstrToUtf8(source.bstrVal);
        // The whole text is the number, in the C locale's form.
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        in >> std::ws >> value;
        if (in.fail() || !(in >> std::ws).eof()) return DISP_E_TYPEMISMATCH;
    } else {
        long long integer = 0;
        const HRESULT hr = ToInteger(source, false, integer);
        if (FAILED(hr)) return hr;
        value = static_cast<double>(integer);
    }
    out.vt = vt;
    if (vt == VT_R4) {
        if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
            return DISP_E_OVERFLOW;
        }
        out.fltVal = static_cast<float>(value);
    } else {
        out.dblVal = value;
    }
    return S_OK;
}

HRESULT ToText(const VARIANT& source, USHORT flags, VARIANT& out) {
    std::string text;
    if (source.vt == VT_BOOL) {
        if (flags & VARIANT_ALPHABOOL) {
            text = source.boolVal != VARIANT_FALSE ? "True" : "False";
        } else {
            text = source.boolVal != VARIANT_FALSE ? "-1" : "0";
        }
    } else if (source.vt == VT_R4 || source.vt == VT_R8) {
        char number[32];
        std::snprintf(number, sizeof number, source.vt == VT_R4 ? "%.7g" : "%.15g",
                      source.vt == VT_R4 ? static_cast<double>(source.fltVal) : source.dblVal);
        text = number;
    } else if (source.vt != VT_EMPTY) {
        long long value = 0;
        const HRESULT hr = ToInteger(source, false, value);
        if (FAILED(hr)) {
            return hr;
        }
        text = std::to_string(value);
    }
    out.vt = VT_BSTR;
    out.bstrVal = qvt::com::AllocBstrFromUtf8(text);
    return out.bstrVal != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT ToInterface(const VARIANT& source, VARTYPE vt, VARIANT& out) {
    if (source.vt != VT_UNKNOWN && source.vt != VT_DISPATCH) {
        return DISP_E_TYPEMISMATCH;
    }
    out.vt = vt;
    out.punkVal = nullptr;
    if (source.punkVal == nullptr) {
        return S_OK;
    }
    void* pointer = nullptr;
    const HRESULT hr =
        source.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &pointer);
    if (FAILED(hr)) {
        out.vt = VT_EMPTY;
        return hr;
    }
    out.punkVal = static_cast<IUnknown*>(pointer);
    return S_OK;
}

}  // namespace

void VariantInit(VARIANTARG* pvarg) {
    if (pvarg != nullptr) {
        std::memset(pvarg, 0, sizeof *pvarg);
        pvarg->vt = VT_EMPTY;
    }
}

HRESULT VariantClear(VARIANTARG* pvarg) {
    if (pvarg == nullptr) {
        return E_INVALIDARG;
    }
    const VARTYPE vt = pvarg->vt;
    if (vt & VT_BYREF) {
        // Points at storage it does not own.
    } else if (vt & VT_ARRAY) {
        if (pvarg->parray != nullptr) {
            const HRESULT hr = SafeArrayDestroy(pvarg->parray);
            if (FAILED(hr)) {
                return hr;
            }
        }
    } else if (vt == VT_BSTR) {
        SysFreeString(pvarg->bstrVal);
    } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        if (pvarg->punkVal != nullptr) {
            pvarg->punkVal->Release();
        }
    } else if (!IsKnownScalar(vt)) {
        return DISP_E_BADVARTYPE;
    }
    VariantInit(pvarg);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (pvargDest == nullptr || pvargSrc == nullptr) {
        return E_INVALIDARG;
    }
    if (pvargDest == pvargSrc) {
        return S_OK;
    }
    VARIANT copy = *pvargSrc;
    const VARTYPE vt = pvargSrc->vt;
    if (vt & VT_BYREF) {
        // A reference is copied as a reference.
    } else if (vt & VT_ARRAY) {
        if (pvargSrc->parray != nullptr) {
            const HRESULT hr = SafeArrayCopy(pvargSrc->parray, &copy.parray);
            if (FAILED(hr)) {
                return hr;
            }
        }
    } else if (vt == VT_BSTR) {
        if (pvargSrc->bstrVal != nullptr) {
            copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(pvargSrc->bstrVal),
                                                 SysStringByteLen(pvargSrc->bstrVal));
            if (copy.bstrVal == nullptr) {
                return E_OUTOFMEMORY;
            }
        }
    } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        if (copy.punkVal != nullptr) {
            copy.punkVal->AddRef();
        }
    } else if (!IsKnownScalar(vt)) {
        return DISP_E_BADVARTYPE;
    }
    const HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *pvargDest = copy;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
    if (pvarDest == nullptr || pvargSrc == nullptr) {
        return E_INVALIDARG;
    }
    if ((pvargSrc->vt & VT_BYREF) == 0) {
        return VariantCopy(pvarDest, pvargSrc);
    }
    VARIANT value;
    const HRESULT hr = Dereference(*pvargSrc, value);
    if (FAILED(hr)) {
        return hr;
    }
    return VariantCopy(pvarDest, &value);
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                          VARTYPE vt) {
    if (pvargDest == nullptr || pvarSrc == nullptr) {
        return E_INVALIDARG;
    }
    VARIANT source = *pvarSrc;  // not owned: read only
    if (pvarSrc->vt & VT_BYREF) {
        const HRESULT hr = Dereference(*pvarSrc, source);
        if (FAILED(hr)) {
            return hr;
        }
    }
    VARIANT out;
    VariantInit(&out);
    HRESULT hr = S_OK;
    if (vt == source.vt) {
        hr = VariantCopy(&out, &source);
    } else if (vt & (VT_BYREF | VT_ARRAY)) {
        hr = DISP_E_TYPEMISMATCH;
    } else if (source.vt & VT_ARRAY) {
        hr = DISP_E_TYPEMISMATCH;
    } else {
        switch (vt) {
            case VT_EMPTY:
                break;
            case VT_NULL:
                if (source.vt == VT_EMPTY) {
                    out.vt = VT_NULL;
                } else {
                    hr = DISP_E_TYPEMISMATCH;
                }
                break;
            case VT_BOOL:
            case VT_I1:
            case VT_UI1:
            case VT_I2:
            case VT_UI2:
            case VT_I4:
            case VT_UI4:
            case VT_INT:
            case VT_UINT:
                hr = ToNumber(source, vt, out);
                break;
            case VT_R4:
            case VT_R8:
                hr = ToReal(source, vt, out);
                break;
            case VT_BSTR:
                hr = ToText(source, wFlags, out);
                break;
            case VT_UNKNOWN:
            case VT_DISPATCH:
                hr = ToInterface(source, vt, out);
                break;
            default:
                hr = IsKnownScalar(vt) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
                break;
        }
    }
    if (FAILED(hr)) {
        VariantClear(&out);
        return hr;
    }
    hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VariantClear(&out);
        return hr;
    }
    *pvargDest = out;
    return S_OK;
}

HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID, USHORT wFlags,
                            VARTYPE vt) {
    return VariantChangeType(pvargDest, pvarSrc, wFlags, vt);
}

namespace qvt::com {

bool NameEqualsNoCase(LPCOLESTR name, const char* ascii) {
    if (name == nullptr || ascii == nullptr) {
        return false;
    }
    auto lower = [](unsigned c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    size_t i = 0;
    for (; name[i] != 0 && ascii[i] != 0; ++i) {
        if (lower(name[i]) != lower(static_cast<unsigned char>(ascii[i]))) {
            return false;
        }
    }
    return name[i] == 0 && ascii[i] == 0;
}

}  // namespace qvt::com
