// IDispatch: late binding by DISPID, and the dispatch maps that servers implement it with.
//
// A class that answers IDispatch (or a dual interface derived from it) derives from
// DispatchImpl<Class, Interface> and lists its members in a static table:
//
//   static std::span<const qvt::com::DispatchEntry<CCalc>> DispatchMap() {
//       static const qvt::com::DispatchEntry<CCalc> map[] = {
//           qvt::com::DispMethod<&CCalc::Add>(1, "Add"),            // LONG Add(LONG, LONG)
//           qvt::com::DispMethodHr<&CCalc::Concat>(2, "Concat"),    // HRESULT Concat(BSTR, BSTR*)
//           qvt::com::DispProperty<&CCalc::GetName, &CCalc::SetName>(3, "Name"),
//       };
//       return map;
//   }
//
// DispMethod binds a member whose return value is the call's result (void for none), the way
// control methods are written. DispMethodHr binds a member that returns an HRESULT and, when
// the caller passes one argument less, whose last pointer parameter receives the result (an
// [out, retval] parameter). DispProperty / DispPropertyHr bind a getter and a setter.
//
// Parameters are converted from the VARIANT arguments by their C++ type:
//   int (LONG, BOOL) VT_I4, unsigned (ULONG, DWORD) VT_UI4, short VT_I2, unsigned char VT_UI1,
//   bool VT_BOOL, BSTR VT_BSTR (borrowed), LPCSTR a VT_BSTR as UTF-8 text (null BSTR: null),
//   const VARIANT& any value, VARIANT* any argument (by reference when the caller passed one),
//   IDispatch* / IUnknown* interfaces (borrowed), SAFEARRAY* any array (borrowed),
//   BSTR*, LONG*, short*, VARIANT_BOOL*, SAFEARRAY**, IDispatch** by-reference arguments only.
// Results: int VT_I4, unsigned VT_UI4, short VT_I2, bool VT_BOOL, BSTR VT_BSTR (handed over),
// VARIANT / Variant (handed over), IDispatch* VT_DISPATCH, IUnknown* VT_UNKNOWN (the
// reference is handed over), SAFEARRAY* an array of its own element type (handed over).
//
// Names match without regard to ASCII case. Missing or extra arguments give
// DISP_E_BADPARAMCOUNT, unconvertible ones DISP_E_TYPEMISMATCH with *puArgErr set to the
// argument's position in rgvarg.
#pragma once

#include <exception>
#include <new>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "com/variant.h"

struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    HRESULT(STDAPICALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};
using LPEXCEPINFO = EXCEPINFO*;

inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;

inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

// Type information is not provided: GetTypeInfoCount answers 0.
struct ITypeInfo;

struct IDispatch : IUnknown {
    STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) PURE;
    STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) PURE;
    STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                             DISPID* rgDispId) PURE;
    STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                      DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                      UINT* puArgErr) PURE;

protected:
    ~IDispatch() = default;
};
using LPDISPATCH = IDispatch*;

namespace qvt::com {

// Whether an OLECHAR name equals an ASCII name without regard to case.
QVT_COM_API bool NameEqualsNoCase(LPCOLESTR name, const char* ascii);

template <class T>
struct DispatchEntry {
    DISPID dispid;
    const char* name;
    // Runs the member for the flags given; DISP_E_MEMBERNOTFOUND when the entry has no such
    // kind (a put on a read-only property).
    HRESULT (*invoke)(T& object, WORD flags, DISPPARAMS* params, VARIANT* result, UINT* argErr);
};

namespace detail {

template <class F>
struct MemberFunction;
template <class C, class R, class... P>
struct MemberFunction<R (C::*)(P...)> {
    using Class = C;
    using Result = R;
    using Params = std::tuple<P...>;
    static constexpr size_t kArity = sizeof...(P);
};

// The variant an argument comes in, read through a VT_BYREF|VT_VARIANT.
inline VARIANT& Unwrap(VARIANT& arg) {
    if (arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal != nullptr) {
        return *arg.pvarVal;
    }
    return arg;
}

// Binders: Bind converts the argument and keeps what the call needs; Value hands it over.
template <class P, class Enable = void>
struct Arg;

template <VARTYPE Vt>
struct ScalarArg {
    Variant converted;
    HRESULT Bind(VARIANT& arg) { return VariantChangeType(&converted, &Unwrap(arg), 0, Vt); }
};

template <>
struct Arg<int> : ScalarArg<VT_I4> {
    int Value() { return converted.lVal; }
};
template <>
struct Arg<unsigned> : ScalarArg<VT_UI4> {
    unsigned Value() { return converted.ulVal; }
};
template <>
struct Arg<short> : ScalarArg<VT_I2> {
    short Value() { return converted.iVal; }
};
template <>
struct Arg<unsigned char> : ScalarArg<VT_UI1> {
    unsigned char Value() { return converted.bVal; }
};
template <>
struct Arg<bool> : ScalarArg<VT_BOOL> {
    bool Value() { return converted.boolVal != VARIANT_FALSE; }
};
template <>
struct Arg<BSTR> : ScalarArg<VT_BSTR> {
    BSTR Value() { return converted.bstrVal; }
};

template <>
struct Arg<LPCSTR> {
    std::string text;
    bool null = false;
    HRESULT Bind(VARIANT& arg) {
        Variant converted;
        const HRESULT hr = VariantChangeType(&converted, &Unwrap(arg), 0, VT_BSTR);
        if (FAILED(hr)) {
            return hr;
        }
        null = converted.bstrVal == nullptr;
        text = BstrToUtf8(converted.bstrVal);
        return S_OK;
    }
    LPCSTR Value() { return null ? nullptr : text.c_str(); }
};

template <>
struct Arg<const VARIANT&> {
    VARIANT* value = nullptr;
    HRESULT Bind(VARIANT& arg) {
        value = &Unwrap(arg);
        return S_OK;
    }
    const VARIANT& Value() { return *value; }
};

template <>
struct Arg<const VARIANT*> {
    VARIANT* value = nullptr;
    HRESULT Bind(VARIANT& arg) {
        value = &Unwrap(arg);
        return S_OK;
    }
    const VARIANT* Value() { return value; }
};

template <>
struct Arg<VARIANT*> {
    VARIANT* value = nullptr;
    HRESULT Bind(VARIANT& arg) {
        value = &Unwrap(arg);
        return S_OK;
    }
    VARIANT* Value() { return value; }
};

struct InterfaceArg {
    Variant converted;
    HRESULT Bind(VARIANT& arg, VARTYPE vt) {
        return VariantChangeType(&converted, &Unwrap(arg), 0, vt);
    }
};
template <>
struct Arg<IDispatch*> : InterfaceArg {
    HRESULT Bind(VARIANT& arg) { return InterfaceArg::Bind(arg, VT_DISPATCH); }
    IDispatch* Value() { return converted.pdispVal; }
};
template <>
struct Arg<IUnknown*> : InterfaceArg {
    HRESULT Bind(VARIANT& arg) { return InterfaceArg::Bind(arg, VT_UNKNOWN); }
    IUnknown* Value() { return converted.punkVal; }
};

template <>
struct Arg<SAFEARRAY*> {
    SAFEARRAY* value = nullptr;
    HRESULT Bind(VARIANT& arg) {
        VARIANT& v = Unwrap(arg);
        if ((v.vt & VT_ARRAY) == 0) {
            return DISP_E_TYPEMISMATCH;
        }
        value = (v.vt & VT_BYREF) ? (v.pparray ? *v.pparray : nullptr) : v.parray;
        return S_OK;
    }
    SAFEARRAY* Value() { return value; }
};

// By-reference arguments: the caller's storage itself, of one of the types accepted.
template <class T, VARTYPE... Accepted>
struct RefArg {
    T* value = nullptr;
    HRESULT Bind(VARIANT& arg) {
        VARIANT& v = Unwrap(arg);
        if (((v.vt == (VT_BYREF | Accepted)) || ...) && v.byref != nullptr) {
            value = static_cast<T*>(v.byref);
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    }
    T* Value() { return value; }
};
template <>
struct Arg<BSTR*> : RefArg<BSTR, VT_BSTR> {};
template <>
struct Arg<int*> : RefArg<int, VT_I4, VT_INT> {};
template <>
struct Arg<unsigned*> : RefArg<unsigned, VT_UI4, VT_UINT> {};
template <>
struct Arg<short*> : RefArg<short, VT_I2, VT_BOOL> {};
template <>
struct Arg<SAFEARRAY**> {
    SAFEARRAY** value = nullptr;
    HRESULT Bind(VARIANT& arg) {
        VARIANT& v = Unwrap(arg);
        if ((v.vt & (VT_BYREF | VT_ARRAY)) != (VT_BYREF | VT_ARRAY) || v.pparray == nullptr) {
            return DISP_E_TYPEMISMATCH;
        }
        value = v.pparray;
        return S_OK;
    }
    SAFEARRAY** Value() { return value; }
};
template <>
struct Arg<IDispatch**> : RefArg<IDispatch*, VT_DISPATCH> {};

template <class P>
using ArgFor = Arg<std::conditional_t<std::is_reference_v<P>, P, std::remove_cv_t<P>>>;

// Results: hand a value over into *result (which the caller has initialised), or free it
// when the caller wants none.
inline void SetResult(VARIANT* result, int value) {
    if (result) { result->vt = VT_I4; result->lVal = value; }
}
inline void SetResult(VARIANT* result, unsigned value) {
    if (result) { result->vt = VT_UI4; result->ulVal = value; }
}
inline void SetResult(VARIANT* result, short value) {
    if (result) { result->vt = VT_I2; result->iVal = value; }
}
inline void SetResult(VARIANT* result, unsigned char value) {
    if (result) { result->vt = VT_UI1; result->bVal = value; }
}
inline void SetResult(VARIANT* result, bool value) {
    if (result) { result->vt = VT_BOOL; result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE; }
}
inline void SetResult(VARIANT* result, BSTR value) {
    if (result) { result->vt = VT_BSTR; result->bstrVal = value; } else { SysFreeString(value); }
}
inline void SetResult(VARIANT* result, VARIANT value) {
    if (result) { *result = value; } else { VariantClear(&value); }
}
inline void SetResult(VARIANT* result, Variant value) { SetResult(result, value.Detach()); }
inline void SetResult(VARIANT* result, IDispatch* value) {
    if (result) {
        result->vt = VT_DISPATCH;
        result->pdispVal = value;
    } else if (value) {
        value->Release();
    }
}
inline void SetResult(VARIANT* result, IUnknown* value) {
    if (result) { result->vt = VT_UNKNOWN; result->punkVal = value; } else if (value) { value->Release(); }
}
inline void SetResult(VARIANT* result, SAFEARRAY* value) {
    VARTYPE vt = VT_EMPTY;
    if (result && value && SUCCEEDED(SafeArrayGetVartype(value, &vt))) {
        result->vt = static_cast<VARTYPE>(VT_ARRAY | vt);
        result->parray = value;
    } else if (value) {
        SafeArrayDestroy(value);
    }
}

// Binds params [0, N) from the arguments (which come in reverse order).
template <class Tuple, size_t... I>
HRESULT BindAll(Tuple& binders, DISPPARAMS* params, UINT* argErr, std::index_sequence<I...>) {
    HRESULT hr = S_OK;
    [[maybe_unused]] auto bindOne = [&](auto& binder, size_t index) {
        if (FAILED(hr)) {
            return;
        }
        const UINT position = params->cArgs - 1 - static_cast<UINT>(index);
        hr = binder.Bind(params->rgvarg[position]);
        if (FAILED(hr) && argErr) {
            *argErr = position;
        }
    };
    (bindOne(std::get<I>(binders), I), ...);
    return hr;
}

inline HRESULT CheckPlainCall(DISPPARAMS* params, UINT expected) {
    if (params->cNamedArgs != 0) {
        return DISP_E_NONAMEDARGS;
    }
    if (params->cArgs != expected) {
        return DISP_E_BADPARAMCOUNT;
    }
    return S_OK;
}

// Calls a member with all its parameters bound from the arguments.
template <auto Fn, class Traits, size_t... I>
HRESULT CallBound(typename Traits::Class& object, DISPPARAMS* params, VARIANT* result,
                  UINT* argErr, std::index_sequence<I...> seq) {
    std::tuple<ArgFor<std::tuple_element_t<I, typename Traits::Params>>...> binders;
    HRESULT hr = BindAll(binders, params, argErr, seq);
    if (FAILED(hr)) {
        return hr;
    }
    if constexpr (std::is_void_v<typename Traits::Result>) {
        (object.*Fn)(std::get<I>(binders).Value()...);
        return S_OK;
    } else {
        SetResult(result, (object.*Fn)(std::get<I>(binders).Value()...));
        return S_OK;
    }
}

template <auto Fn>
HRESULT InvokePlain(typename MemberFunction<decltype(Fn)>::Class& object, DISPPARAMS* params,
                    VARIANT* result, UINT* argErr) {
    using Traits = MemberFunction<decltype(Fn)>;
    const HRESULT hr = CheckPlainCall(params, Traits::kArity);
    if (FAILED(hr)) {
        return hr;
    }
    return CallBound<Fn, Traits>(object, params, result, argErr,
                                 std::make_index_sequence<Traits::kArity>());
}

// The types an [out, retval] parameter may point at.
template <class T>
inline constexpr bool kIsRetval =
    std::is_same_v<T, LONG> || std::is_same_v<T, ULONG> || std::is_same_v<T, SHORT> ||
    std::is_same_v<T, BYTE> || std::is_same_v<T, BSTR> || std::is_same_v<T, VARIANT> ||
    std::is_same_v<T, IDispatch*> || std::is_same_v<T, IUnknown*> || std::is_same_v<T, SAFEARRAY*>;

template <class Params, size_t N>
constexpr bool LastIsRetval() {
    if constexpr (N == 0) {
        return false;
    } else {
        using Last = std::tuple_element_t<N - 1, Params>;
        return std::is_pointer_v<Last> && kIsRetval<std::remove_pointer_t<Last>>;
    }
}

// HRESULT members: with all arguments given, a plain call whose return is the HRESULT; with
// one less, the last parameter (a pointer to a result type) receives the result.
template <auto Fn, class Traits, size_t... I>
HRESULT CallWithRetval(typename Traits::Class& object, DISPPARAMS* params, VARIANT* result,
                       UINT* argErr, std::index_sequence<I...> seq) {
    using RetPtr = std::tuple_element_t<Traits::kArity - 1, typename Traits::Params>;
    using RetType = std::remove_pointer_t<RetPtr>;
    std::tuple<ArgFor<std::tuple_element_t<I, typename Traits::Params>>...> binders;
    HRESULT hr = BindAll(binders, params, argErr, seq);
    if (FAILED(hr)) {
        return hr;
    }
    RetType value{};
    if constexpr (std::is_same_v<RetType, VARIANT>) {
        VariantInit(&value);
    }
    hr = (object.*Fn)(std::get<I>(binders).Value()..., &value);
    if (SUCCEEDED(hr)) {
        SetResult(result, value);
    }
    return hr;
}

template <auto Fn>
HRESULT InvokeHr(typename MemberFunction<decltype(Fn)>::Class& object, DISPPARAMS* params,
                 VARIANT* result, UINT* argErr) {
    using Traits = MemberFunction<decltype(Fn)>;
    static_assert(std::is_same_v<typename Traits::Result, HRESULT>, "member must return HRESULT");
    if (params->cNamedArgs != 0) {
        return DISP_E_NONAMEDARGS;
    }
    if (params->cArgs == Traits::kArity) {
        return CallBound<Fn, Traits>(object, params, nullptr, argErr,
                                     std::make_index_sequence<Traits::kArity>());
    }
    if constexpr (LastIsRetval<typename Traits::Params, Traits::kArity>()) {
        if (params->cArgs + 1 == Traits::kArity) {
            return CallWithRetval<Fn, Traits>(object, params, result, argErr,
                                              std::make_index_sequence<Traits::kArity - 1>());
        }
    }
    return DISP_E_BADPARAMCOUNT;
}

// A property put carries one argument, named DISPID_PROPERTYPUT (or unnamed).
inline HRESULT CheckPut(DISPPARAMS* params) {
    if (params->cArgs != 1) {
        return DISP_E_BADPARAMCOUNT;
    }
    if (params->cNamedArgs > 1 ||
        (params->cNamedArgs == 1 && params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)) {
        return DISP_E_PARAMNOTFOUND;
    }
    return S_OK;
}

inline DISPPARAMS Unnamed(const DISPPARAMS* params) {
    return DISPPARAMS{params->rgvarg, nullptr, params->cArgs, 0};
}

}  // namespace detail

template <auto Fn>
constexpr DispatchEntry<typename detail::MemberFunction<decltype(Fn)>::Class> DispMethod(
    DISPID dispid, const char* name) {
    using T = typename detail::MemberFunction<decltype(Fn)>::Class;
    return {dispid, name, [](T& object, WORD flags, DISPPARAMS* params, VARIANT* result,
                             UINT* argErr) -> HRESULT {
                if ((flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0) {
                    return DISP_E_MEMBERNOTFOUND;
                }
                return detail::InvokePlain<Fn>(object, params, result, argErr);
            }};
}

template <auto Fn>
constexpr DispatchEntry<typename detail::MemberFunction<decltype(Fn)>::Class> DispMethodHr(
    DISPID dispid, const char* name) {
    using T = typename detail::MemberFunction<decltype(Fn)>::Class;
    return {dispid, name, [](T& object, WORD flags, DISPPARAMS* params, VARIANT* result,
                             UINT* argErr) -> HRESULT {
                if ((flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0) {
                    return DISP_E_MEMBERNOTFOUND;
                }
                return detail::InvokeHr<Fn>(object, params, result, argErr);
            }};
}

// Getter R Get(); setter void Set(V) (nullptr for a read-only property).
template <auto Get, auto Set = nullptr>
constexpr DispatchEntry<typename detail::MemberFunction<decltype(Get)>::Class> DispProperty(
    DISPID dispid, const char* name) {
    using T = typename detail::MemberFunction<decltype(Get)>::Class;
    return {dispid, name, [](T& object, WORD flags, DISPPARAMS* params, VARIANT* result,
                             UINT* argErr) -> HRESULT {
                if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
                    if constexpr (std::is_same_v<decltype(Set), std::nullptr_t>) {
                        return DISP_E_MEMBERNOTFOUND;
                    } else {
                        HRESULT hr = detail::CheckPut(params);
                        if (FAILED(hr)) {
                            return hr;
                        }
                        DISPPARAMS plain = detail::Unnamed(params);
                        return detail::InvokePlain<Set>(object, &plain, nullptr, argErr);
                    }
                }
                return detail::InvokePlain<Get>(object, params, result, argErr);
            }};
}

// Getter HRESULT get_X(R*); setter HRESULT put_X(V) (nullptr for a read-only property).
template <auto Get, auto Put = nullptr>
constexpr DispatchEntry<typename detail::MemberFunction<decltype(Get)>::Class> DispPropertyHr(
    DISPID dispid, const char* name) {
    using T = typename detail::MemberFunction<decltype(Get)>::Class;
    return {dispid, name, [](T& object, WORD flags, DISPPARAMS* params, VARIANT* result,
                             UINT* argErr) -> HRESULT {
                if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
                    if constexpr (std::is_same_v<decltype(Put), std::nullptr_t>) {
                        return DISP_E_MEMBERNOTFOUND;
                    } else {
                        HRESULT hr = detail::CheckPut(params);
                        if (FAILED(hr)) {
                            return hr;
                        }
                        DISPPARAMS plain = detail::Unnamed(params);
                        return detail::InvokeHr<Put>(object, &plain, nullptr, argErr);
                    }
                }
                if (params->cArgs != 0) {
                    return DISP_E_BADPARAMCOUNT;
                }
                return detail::InvokeHr<Get>(object, params, result, argErr);
            }};
}

// IDispatch over T's dispatch map, for the interface I (IDispatch or a dual interface).
template <class T, class I = IDispatch>
class DispatchImpl : public I {
public:
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {
        if (pctinfo == nullptr) {
            return E_POINTER;
        }
        *pctinfo = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
        if (ppTInfo != nullptr) {
            *ppTInfo = nullptr;
        }
        return DISP_E_BADINDEX;
    }
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                               DISPID* rgDispId) override {
        if (riid != IID_NULL) {
            return DISP_E_UNKNOWNINTERFACE;
        }
        if (rgszNames == nullptr || rgDispId == nullptr || cNames == 0) {
            return E_INVALIDARG;
        }
        HRESULT hr = S_OK;
        rgDispId[0] = DISPID_UNKNOWN;
        for (const auto& entry : T::DispatchMap()) {
            if (NameEqualsNoCase(rgszNames[0], entry.name)) {
                rgDispId[0] = entry.dispid;
                break;
            }
        }
        if (rgDispId[0] == DISPID_UNKNOWN) {
            hr = DISP_E_UNKNOWNNAME;
        }
        // Parameter names are not known.
        for (UINT i = 1; i < cNames; ++i) {
            rgDispId[i] = DISPID_UNKNOWN;
            hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                        DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO*,
                        UINT* puArgErr) override {
        if (riid != IID_NULL) {
            return DISP_E_UNKNOWNINTERFACE;
        }
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        if (pDispParams == nullptr) {
            pDispParams = &none;
        }
        if ((pDispParams->cArgs != 0 && pDispParams->rgvarg == nullptr) ||
            (pDispParams->cNamedArgs != 0 && pDispParams->rgdispidNamedArgs == nullptr) ||
            pDispParams->cNamedArgs > pDispParams->cArgs) {
            return E_INVALIDARG;
        }
        for (const auto& entry : T::DispatchMap()) {
            if (entry.dispid != dispIdMember) {
                continue;
            }
            if (pVarResult != nullptr) {
                VariantInit(pVarResult);
            }
            try {
                return entry.invoke(static_cast<T&>(*this), wFlags, pDispParams, pVarResult,
                                    puArgErr);
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            } catch (...) {
                return DISP_E_EXCEPTION;
            }
        }
        return DISP_E_MEMBERNOTFOUND;
    }
};

}  // namespace qvt::com
