// VARIANT and SAFEARRAY: the typed values of dispatch calls.
//
// A VARIANT owns what it holds (a BSTR, an interface reference, an array) unless VT_BYREF
// is set, in which case it only points at the caller's storage. VariantClear releases what
// it owns; VariantCopy copies deeply (BSTRs keep their exact byte length).
//
// SAFEARRAYs have 1 to 32 dimensions, of VT_UI1, VT_I1, VT_I2, VT_UI2, VT_I4, VT_UI4,
// VT_BOOL, VT_BSTR, VT_VARIANT, VT_UNKNOWN or VT_DISPATCH elements. SafeArrayCreate takes
// the bounds first dimension first; dimension n of SafeArrayGetLBound/UBound counts from 1;
// index vectors of SafeArrayGet/PutElement give the last dimension first (rgIndices[0]),
// and the first dimension varies fastest in the data. An array owns its elements:
// SafeArrayPutElement stores a copy, SafeArrayGetElement hands out a copy, and
// SafeArrayDestroy releases them all (refused while the data is accessed).
//
// Variant owns one VARIANT and clears it when it goes.
#pragma once

#include <string_view>
#include <utility>

#include "com/bstr.h"
#include "com/unknown.h"

struct IDispatch;

using VARTYPE = unsigned short;
using VARIANT_BOOL = short;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_PTR = 26,
    VT_USERDEFINED = 29,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = static_cast<HRESULT>(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000B);
inline constexpr HRESULT DISP_E_UNKNOWNLCID = static_cast<HRESULT>(0x8002000C);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000D);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000E);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = static_cast<HRESULT>(0x8002000F);

// Flags of VariantChangeType.
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
inline constexpr USHORT VARIANT_ALPHABOOL = 0x02;

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};
using LPSAFEARRAYBOUND = SAFEARRAYBOUND*;

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    PVOID pvData;
    SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;

inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
inline constexpr USHORT FADF_BSTR = 0x0100;
inline constexpr USHORT FADF_UNKNOWN = 0x0200;
inline constexpr USHORT FADF_DISPATCH = 0x0400;
inline constexpr USHORT FADF_VARIANT = 0x0800;

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        PVOID byref;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        INT* pintVal;
        UINT* puintVal;
    };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;
using LPVARIANTARG = VARIANT*;

#define V_VT(X) ((X)->vt)
#define V_ISBYREF(X) (V_VT(X) & VT_BYREF)
#define V_ISARRAY(X) (V_VT(X) & VT_ARRAY)
#define V_I2(X) ((X)->iVal)
#define V_I4(X) ((X)->lVal)
#define V_UI4(X) ((X)->ulVal)
#define V_BOOL(X) ((X)->boolVal)
#define V_BSTR(X) ((X)->bstrVal)
#define V_UNKNOWN(X) ((X)->punkVal)
#define V_DISPATCH(X) ((X)->pdispVal)
#define V_ARRAY(X) ((X)->parray)
#define V_VARIANTREF(X) ((X)->pvarVal)

QVT_COM_API void VariantInit(VARIANTARG* pvarg);
QVT_COM_API HRESULT VariantClear(VARIANTARG* pvarg);
QVT_COM_API HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
// Copies what a VT_BYREF variant points at (a plain variant is copied as VariantCopy does).
QVT_COM_API HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc);
// Converts between VT_EMPTY, VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT,
// VT_BOOL, VT_BSTR, VT_UNKNOWN and VT_DISPATCH (the last two by QueryInterface); a by-
// reference source is read through. Out-of-range numbers give DISP_E_OVERFLOW, texts that
// are not numbers DISP_E_TYPEMISMATCH. pvargDest may be pvarSrc.
QVT_COM_API HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc,
                                      USHORT wFlags, VARTYPE vt);
QVT_COM_API HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid,
                                        USHORT wFlags, VARTYPE vt);

QVT_COM_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
QVT_COM_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
QVT_COM_API HRESULT SafeArrayDestroy(SAFEARRAY* psa);
QVT_COM_API UINT SafeArrayGetDim(SAFEARRAY* psa);
QVT_COM_API UINT SafeArrayGetElemsize(SAFEARRAY* psa);
QVT_COM_API HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
QVT_COM_API HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
QVT_COM_API HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
QVT_COM_API HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
QVT_COM_API HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
QVT_COM_API HRESULT SafeArrayLock(SAFEARRAY* psa);
QVT_COM_API HRESULT SafeArrayUnlock(SAFEARRAY* psa);
QVT_COM_API HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
QVT_COM_API HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
QVT_COM_API HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);

namespace qvt::com {

class Variant : public VARIANT {
public:
    Variant() : VARIANT{} { VariantInit(this); }
    Variant(int value) : Variant() {
        vt = VT_I4;
        lVal = value;
    }
    Variant(bool value) : Variant() {
        vt = VT_BOOL;
        boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    }
    explicit Variant(std::string_view utf8) : Variant() {
        vt = VT_BSTR;
        bstrVal = AllocBstrFromUtf8(utf8);
    }
    Variant(const Variant& other) : Variant() { VariantCopy(this, &other); }
    Variant(const VARIANT& other) : Variant() { VariantCopy(this, &other); }
    Variant(Variant&& other) noexcept : VARIANT(other) { VariantInit(&other); }
    Variant& operator=(const Variant& other) {
        if (this != &other) {
            VariantCopy(this, &other);
        }
        return *this;
    }
    Variant& operator=(Variant&& other) noexcept {
        if (this != &other) {
            VariantClear(this);
            static_cast<VARIANT&>(*this) = other;
            VariantInit(&other);
        }
        return *this;
    }
    ~Variant() { VariantClear(this); }

    // Takes ownership of what v holds; v is left empty.
    static Variant Attach(VARIANT& v) {
        Variant result;
        static_cast<VARIANT&>(result) = v;
        VariantInit(&v);
        return result;
    }
    // Owns the BSTR / array / reference given.
    static Variant OwnBstr(BSTR value) {
        Variant result;
        result.vt = VT_BSTR;
        result.bstrVal = value;
        return result;
    }
    static Variant OwnArray(SAFEARRAY* array, VARTYPE elementType) {
        Variant result;
        result.vt = static_cast<VARTYPE>(VT_ARRAY | elementType);
        result.parray = array;
        return result;
    }
    void Clear() { VariantClear(this); }
    HRESULT ChangeType(VARTYPE type) { return VariantChangeType(this, this, 0, type); }
    VARIANT Detach() {
        VARIANT v = *this;
        VariantInit(this);
        return v;
    }
};

// Owns one SAFEARRAY.
class SafeArray {
public:
    SafeArray() = default;
    explicit SafeArray(SAFEARRAY* owned) : array_(owned) {}
    SafeArray(VARTYPE vt, ULONG count, LONG lowerBound = 0)
        : array_(SafeArrayCreateVector(vt, lowerBound, count)) {}
    SafeArray(const SafeArray&) = delete;
    SafeArray& operator=(const SafeArray&) = delete;
    SafeArray(SafeArray&& other) noexcept : array_(std::exchange(other.array_, nullptr)) {}
    SafeArray& operator=(SafeArray&& other) noexcept {
        std::swap(array_, other.array_);
        return *this;
    }
    ~SafeArray() {
        if (array_ != nullptr) {
            SafeArrayDestroy(array_);
        }
    }
    SAFEARRAY* get() const { return array_; }
    SAFEARRAY* Detach() { return std::exchange(array_, nullptr); }
    // The elements of a one-dimensional array (of the last dimension of others).
    ULONG Count() const { return array_ ? array_->rgsabound[0].cElements : 0; }

private:
    SAFEARRAY* array_ = nullptr;
};

}  // namespace qvt::com
