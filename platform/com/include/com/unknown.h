// The base interfaces of the component runtime: IUnknown, IClassFactory, ISupportErrorInfo,
// their identifiers, the result codes of the runtime and the declaration macros that
// interfaces and servers are written with.
//
// Interfaces are abstract classes whose virtual functions are the interface's slots in
// order; an object's identity is the IUnknown pointer that QueryInterface answers.
#pragma once

#include <cstdint>

#include "com/guid.h"

// Declaration macros.
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define PURE = 0
// A plain C export of a module, reachable by GetProcAddress.
#define STDAPI extern "C" __attribute__((visibility("default"))) HRESULT STDAPICALLTYPE
#define STDAPI_(type) extern "C" __attribute__((visibility("default"))) type STDAPICALLTYPE

using SCODE = LONG;
using LCID = DWORD;
using DISPID = LONG;
using MEMBERID = DISPID;

// ---- Result codes ----------------------------------------------------------------------------
inline constexpr HRESULT NOERROR = 0;
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
inline constexpr HRESULT REGDB_E_READREGDB = static_cast<HRESULT>(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = static_cast<HRESULT>(0x80040151);
inline constexpr HRESULT REGDB_E_KEYMISSING = static_cast<HRESULT>(0x80040152);
inline constexpr HRESULT REGDB_E_INVALIDVALUE = static_cast<HRESULT>(0x80040153);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT REGDB_E_IIDNOTREG = static_cast<HRESULT>(0x80040155);
inline constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3);
inline constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);
inline constexpr HRESULT TYPE_E_REGISTRYACCESS = static_cast<HRESULT>(0x8002801C);
inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = static_cast<HRESULT>(0x8002801D);
inline constexpr HRESULT TYPE_E_CANTLOADLIBRARY = static_cast<HRESULT>(0x80029C4A);

// Whether a failure says that a component could not be had at all (its class is not
// registered, its module is missing or does not load): the work it was to do was not done,
// which is an error of the caller's own making and never a judgement of that work's input.
constexpr bool IsComponentUnavailable(HRESULT hr) {
    switch (static_cast<uint32_t>(hr)) {
        case 0x80040111:  // CLASS_E_CLASSNOTAVAILABLE
        case 0x80040154:  // REGDB_E_CLASSNOTREG
        case 0x800401F3:  // CO_E_CLASSSTRING
        case 0x800401F8:  // CO_E_DLLNOTFOUND
        case 0x800401F9:  // CO_E_ERRORINDLL
        case 0x8007007E:  // the module was not found
        case 0x800700C1:  // not a valid module
            return true;
        default:
            return false;
    }
}

// ---- Identifiers -----------------------------------------------------------------------------
inline constexpr IID IID_IUnknown = qvt::com::MakeGuid("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory =
    qvt::com::MakeGuid("{00000001-0000-0000-C000-000000000046}");
inline constexpr IID IID_IDispatch = qvt::com::MakeGuid("{00020400-0000-0000-C000-000000000046}");
inline constexpr IID IID_ISupportErrorInfo =
    qvt::com::MakeGuid("{DF0B3D60-548F-101B-8E65-08002B2BD119}");

// ---- Interfaces ------------------------------------------------------------------------------
struct IUnknown {
    STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)() PURE;
    STDMETHOD_(ULONG, Release)() PURE;

protected:
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) PURE;
    STDMETHOD(LockServer)(BOOL fLock) PURE;

protected:
    ~IClassFactory() = default;
};
using LPCLASSFACTORY = IClassFactory*;

struct ISupportErrorInfo : IUnknown {
    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) PURE;

protected:
    ~ISupportErrorInfo() = default;
};

// ---- Task memory -----------------------------------------------------------------------------
// The allocator through which components hand memory to each other (texts from
// ProgIDFromCLSID, StringFromCLSID and the like). Freeing a null pointer does nothing.
QVT_COM_API LPVOID CoTaskMemAlloc(SIZE_T cb);
QVT_COM_API LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
QVT_COM_API void CoTaskMemFree(LPVOID pv);
