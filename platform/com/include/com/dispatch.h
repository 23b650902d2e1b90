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
// A class with many members stays a thin front: an entry may bind to a member function of
// a part of the object (a data member holding it, or a smart pointer to it), or to a free
// function that takes the object or the part first:
//
//           qvt::com::DispMethod<&SignerSettings::SetProvType, &CCtrl::signer_>(1, "setProvType"),
//           qvt::com::DispMethod<&VerifyAll>(40, "verifyAll"),     // LONG VerifyAll(CCtrl&, BSTR)
//           qvt::com::DispMethod<&CCtrl::IsSilent>(9, "isSilent", VT_BOOL),   // BOOL IsSilent()
//
// DispMethod binds a member whose return value is the call's result (void for none), the way
// control methods are written. DispMethodHr binds a member that returns an HRESULT and, when
// the caller passes one argument less, whose last pointer parameter receives the result (an
// [out, retval] parameter). DispProperty / DispPropertyHr bind a getter and a setter.
//
// Parameters are converted from the VARIANT arguments by their C++ type:
//   int (LONG, BOOL) VT_I4, unsigned (ULONG, DWORD) VT_UI4, short VT_I2, unsigned char VT_UI1,
//   float VT_R4 (from a real or an integer),
//   bool VT_BOOL, BSTR VT_BSTR (borrowed), LPCSTR a VT_BSTR as UTF-8 text (null BSTR: null),
//   const VARIANT& any value, VARIANT* any argument (by reference when the caller passed one),
//   IDispatch* / IUnknown* interfaces (borrowed), SAFEARRAY* any array (borrowed),
//   BSTR*, LONG*, short*, VARIANT_BOOL*, SAFEARRAY**, IDispatch** by-reference arguments only.
// Results: int VT_I4, unsigned VT_UI4, short VT_I2, bool VT_BOOL, BSTR VT_BSTR (handed over),
// VARIANT / Variant (handed over), IDispatch* VT_DISPATCH, IUnknown* VT_UNKNOWN (the
// reference is handed over), SAFEARRAY* an array of its own element type (handed over).
//
// A result declared with a VARTYPE (the last argument of an entry) is converted to it: a
// BOOL declared VT_BOOL comes back as VT_BOOL. A VT_BOOL argument for an int parameter
// arrives as TRUE (1) or FALSE (0).
//
// A class that has `BOOL IsInvokeAllowed(DISPID)` (controls) is asked before every call;
// FALSE refuses the call with E_UNEXPECTED.
//
// Names match without regard to ASCII case. Missing or extra arguments give
// DISP_E_BADPARAMCOUNT, unconvertible ones DISP_E_TYPEMISMATCH with *puArgErr set to the
// argument's position in rgvarg.
#pragma once

#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "com/variant.h"
#include "win/guard.h"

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

// Type information (com/typeinfo.h): a class whose object has
// `HRESULT GetDispatchTypeInfo(ITypeInfo**)` answers GetTypeInfoCount 1 and GetTypeInfo(0)
// from it; others answer 0 and DISP_E_BADINDEX.
struct ITypeInfo;

struct IDispatch : IUnknown {
    STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) PURE;
    STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) PURE;
    STDMETHOD(GetIDsOfNames)
    (REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) PURE;
    STDMETHOD(Invoke)
    (DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
     VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) PURE;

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
    VARTYPE resultType;  // the declared automation type of the result; VT_EMPTY: as given
    // Runs the member for the flags given; DISP_E_MEMBERNOTFOUND when the entry has no such
    // kind (a put on a read-only property).
    using Invoker = HRESULT (*)(T& object, WORD flags, DISPPARAMS* params, VARIANT* result,
                                UINT* argErr, VARTYPE resultType);
    Invoker invoke;
};

namespace detail {

// The signature of what an entry calls: a member function R (C::*)(P...), or a free
// function R (*)(C&, P...) that takes the object it works on first.
template <class F>
struct Signature;
template <class C, class R, class... P>
struct Signature<R (C::*)(P...)> {
    using Owner = C;
    using Result = R;
    using Params = std::tuple<P...>;
    static constexpr size_t kArity = sizeof...(P);
};
template <class C, class R, class... P>
struct Signature<R (*)(C&, P...)> {
    using Owner = C;
    using Result = R;
    using Params = std::tuple<P...>;
    static constexpr size_t kArity = sizeof...(P);
};

template <class C>
struct OwnClass {
    using Class = C;
};
template <class M>
struct DataMember;
template <class C, class V>
struct DataMember<V C::*> {
    using Class = C;
};

// How an entry reaches its code from the object that answers IDispatch (Class): Fn on the
// object itself (Part is nullptr), or Fn on the part the data member Part holds (an object
// or a smart pointer to one).
template <auto Fn, auto Part>
struct Target {
    using Sig = Signature<decltype(Fn)>;
    using Class = typename std::conditional_t<std::is_same_v<decltype(Part), std::nullptr_t>,
                                              OwnClass<typename Sig::Owner>,
                                              DataMember<decltype(Part)>>::Class;
    using Result = typename Sig::Result;
    using Params = typename Sig::Params;
    static constexpr size_t kArity = Sig::kArity;

    static typename Sig::Owner& OwnerOf(Class& object) {
        if constexpr (std::is_same_v<decltype(Part), std::nullptr_t>) {
            return object;
        } else if constexpr (std::is_same_v<std::remove_cvref_t<decltype(object.*Part)>,
                                            typename Sig::Owner>) {
            return object.*Part;
        } else {
            return *(object.*Part);
        }
    }
    template <class... A>
    static Result Call(Class& object, A&&... args) {
        if constexpr (std::is_member_function_pointer_v<decltype(Fn)>) {
            return (OwnerOf(object).*Fn)(std::forward<A>(args)...);
        } else {
            return Fn(OwnerOf(object), std::forward<A>(args)...);
        }
    }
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

// A VT_BOOL argument for an int (BOOL) parameter arrives as TRUE (1) or FALSE.
template <>
struct Arg<int> : ScalarArg<VT_I4> {
    bool fromBool = false;
    HRESULT Bind(VARIANT& arg) {
        fromBool = Unwrap(arg).vt == VT_BOOL;
        return ScalarArg<VT_I4>::Bind(arg);
    }
    int Value() { return fromBool ? (converted.lVal != 0 ? 1 : 0) : converted.lVal; }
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
struct Arg<float> : ScalarArg<VT_R4> {
    float Value() { return converted.fltVal; }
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
    if (result) {
        result->vt = VT_I4;
        result->lVal = value;
    }
}
inline void SetResult(VARIANT* result, unsigned value) {
    if (result) {
        result->vt = VT_UI4;
        result->ulVal = value;
    }
}
inline void SetResult(VARIANT* result, short value) {
    if (result) {
        result->vt = VT_I2;
        result->iVal = value;
    }
}
inline void SetResult(VARIANT* result, unsigned char value) {
    if (result) {
        result->vt = VT_UI1;
        result->bVal = value;
    }
}
inline void SetResult(VARIANT* result, bool value) {
    if (result) {
        result->vt = VT_BOOL;
        result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    }
}
inline void SetResult(VARIANT* result, BSTR value) {
    if (result) {
        result->vt = VT_BSTR;
        result->bstrVal = value;
    } else {
        SysFreeString(value);
    }
}
inline void SetResult(VARIANT* result, VARIANT value) {
    if (result) {
        *result = value;
    } else {
        VariantClear(&value);
    }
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
    if (result) {
        result->vt = VT_UNKNOWN;
        result->punkVal = value;
    } else if (value) {
        value->Release();
    }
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

// A result declared with another automation type than its C++ type gives (a BOOL, which is
// an int, declared VT_BOOL) is converted to it; VT_EMPTY declares none.
inline HRESULT DeclareResult(VARIANT* result, VARTYPE declared) {
    if (result == nullptr || declared == VT_EMPTY || result->vt == declared) {
        return S_OK;
    }
    return VariantChangeType(result, result, 0, declared);
}

// Calls the target with all its parameters bound from the arguments.
template <class Target, size_t... I>
HRESULT CallBound(typename Target::Class& object, DISPPARAMS* params, VARIANT* result, UINT* argErr,
                  std::index_sequence<I...> seq) {
    std::tuple<ArgFor<std::tuple_element_t<I, typename Target::Params>>...> binders;
    HRESULT hr = BindAll(binders, params, argErr, seq);
    if (FAILED(hr)) {
        return hr;
    }
    if constexpr (std::is_void_v<typename Target::Result>) {
        Target::Call(object, std::get<I>(binders).Value()...);
        return S_OK;
    } else {
        SetResult(result, Target::Call(object, std::get<I>(binders).Value()...));
        return S_OK;
    }
}

template <class Target>
HRESULT InvokePlain(typename Target::Class& object, DISPPARAMS* params, VARIANT* result,
                    UINT* argErr, VARTYPE declared = VT_EMPTY) {
    HRESULT hr = CheckPlainCall(params, Target::kArity);
    if (FAILED(hr)) {
        return hr;
    }
    hr = CallBound<Target>(object, params, result, argErr,
                           std::make_index_sequence<Target::kArity>());
    return SUCCEEDED(hr) ? DeclareResult(result, declared) : hr;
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

// An HRESULT member called with all its arguments: its HRESULT is the call's outcome.
template <class Target, size_t... I>
HRESULT CallBoundHr(typename Target::Class& object, DISPPARAMS* params, UINT* argErr,
                    std::index_sequence<I...> seq) {
    std::tuple<ArgFor<std::tuple_element_t<I, typename Target::Params>>...> binders;
    const HRESULT hr = BindAll(binders, params, argErr, seq);
    if (FAILED(hr)) {
        return hr;
    }
    return Target::Call(object, std::get<I>(binders).Value()...);
}

// HRESULT members: with all arguments given, a plain call whose return is the HRESULT; with
// one less, the last parameter (a pointer to a result type) receives the result.
template <class Target, size_t... I>
HRESULT CallWithRetval(typename Target::Class& object, DISPPARAMS* params, VARIANT* result,
                       UINT* argErr, std::index_sequence<I...> seq) {
    using RetPtr = std::tuple_element_t<Target::kArity - 1, typename Target::Params>;
    using RetType = std::remove_pointer_t<RetPtr>;
    std::tuple<ArgFor<std::tuple_element_t<I, typename Target::Params>>...> binders;
    HRESULT hr = BindAll(binders, params, argErr, seq);
    if (FAILED(hr)) {
        return hr;
    }
    RetType value{};
    if constexpr (std::is_same_v<RetType, VARIANT>) {
        VariantInit(&value);
    }
    hr = Target::Call(object, std::get<I>(binders).Value()..., &value);
    if (SUCCEEDED(hr)) {
        SetResult(result, value);
    }
    return hr;
}

template <class Target>
HRESULT InvokeHr(typename Target::Class& object, DISPPARAMS* params, VARIANT* result, UINT* argErr,
                 VARTYPE declared = VT_EMPTY) {
    static_assert(std::is_same_v<typename Target::Result, HRESULT>, "member must return HRESULT");
    if (params->cNamedArgs != 0) {
        return DISP_E_NONAMEDARGS;
    }
    if (params->cArgs == Target::kArity) {
        return CallBoundHr<Target>(object, params, argErr,
                                   std::make_index_sequence<Target::kArity>());
    }
    if constexpr (LastIsRetval<typename Target::Params, Target::kArity>()) {
        if (params->cArgs + 1 == Target::kArity) {
            const HRESULT hr = CallWithRetval<Target>(
                object, params, result, argErr, std::make_index_sequence<Target::kArity - 1>());
            return SUCCEEDED(hr) ? DeclareResult(result, declared) : hr;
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

namespace detail {

// Calls a target as a plain member (its return value is the result) or as an HRESULT member
// (an [out, retval] last parameter receives the result).
template <class Target, bool Hr>
HRESULT InvokeTarget(typename Target::Class& object, DISPPARAMS* params, VARIANT* result,
                     UINT* argErr, VARTYPE declared = VT_EMPTY) {
    if constexpr (Hr) {
        return InvokeHr<Target>(object, params, result, argErr, declared);
    } else {
        return InvokePlain<Target>(object, params, result, argErr, declared);
    }
}

// What a method entry runs: Fn for a call or a property get.
template <auto Fn, auto Part, bool Hr>
HRESULT InvokeMethodEntry(typename Target<Fn, Part>::Class& object, WORD flags, DISPPARAMS* params,
                          VARIANT* result, UINT* argErr, VARTYPE declared) {
    if ((flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0) {
        return DISP_E_MEMBERNOTFOUND;
    }
    return InvokeTarget<Target<Fn, Part>, Hr>(object, params, result, argErr, declared);
}

// What a property entry runs: Set for a put (none: DISP_E_MEMBERNOTFOUND), Get otherwise.
// An HRESULT getter takes no argument besides its [out, retval].
template <auto Get, auto Set, auto Part, bool Hr>
HRESULT InvokePropertyEntry(typename Target<Get, Part>::Class& object, WORD flags,
                            DISPPARAMS* params, VARIANT* result, UINT* argErr, VARTYPE declared) {
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        if constexpr (std::is_same_v<decltype(Set), std::nullptr_t>) {
            return DISP_E_MEMBERNOTFOUND;
        } else {
            const HRESULT hr = CheckPut(params);
            if (FAILED(hr)) {
                return hr;
            }
            DISPPARAMS plain = Unnamed(params);
            return InvokeTarget<Target<Set, Part>, Hr>(object, &plain, nullptr, argErr);
        }
    }
    if (Hr && params->cArgs != 0) {
        return DISP_E_BADPARAMCOUNT;
    }
    return InvokeTarget<Target<Get, Part>, Hr>(object, params, result, argErr, declared);
}

}  // namespace detail

// Each entry binds a DISPID to a member function of the object, to a member function of a
// part of it (Part: a data member holding that part, or a smart pointer to it), or to a free
// function that takes the object (or the part) first. `declared` names the automation type
// of the result when it differs from what the C++ type gives (VT_BOOL for a BOOL).
template <auto Fn, auto Part = nullptr>
constexpr DispatchEntry<typename detail::Target<Fn, Part>::Class> DispMethod(
    DISPID dispid, const char* name, VARTYPE declared = VT_EMPTY) {
    return {dispid, name, declared, &detail::InvokeMethodEntry<Fn, Part, false>};
}

template <auto Fn, auto Part = nullptr>
constexpr DispatchEntry<typename detail::Target<Fn, Part>::Class> DispMethodHr(
    DISPID dispid, const char* name, VARTYPE declared = VT_EMPTY) {
    return {dispid, name, declared, &detail::InvokeMethodEntry<Fn, Part, true>};
}

// Getter R Get(); setter void Set(V) (nullptr for a read-only property).
template <auto Get, auto Set = nullptr, auto Part = nullptr>
constexpr DispatchEntry<typename detail::Target<Get, Part>::Class> DispProperty(
    DISPID dispid, const char* name, VARTYPE declared = VT_EMPTY) {
    return {dispid, name, declared, &detail::InvokePropertyEntry<Get, Set, Part, false>};
}

// Getter HRESULT get_X(R*); setter HRESULT put_X(V) (nullptr for a read-only property).
template <auto Get, auto Put = nullptr, auto Part = nullptr>
constexpr DispatchEntry<typename detail::Target<Get, Part>::Class> DispPropertyHr(
    DISPID dispid, const char* name, VARTYPE declared = VT_EMPTY) {
    return {dispid, name, declared, &detail::InvokePropertyEntry<Get, Put, Part, true>};
}

// IDispatch over T's dispatch map, for the interface I (IDispatch or a dual interface).
template <class T, class I = IDispatch>
class DispatchImpl : public I {
    // Asked inside member functions only, where T is complete.
    template <class U = T>
    static constexpr bool HasTypeInfo() {
        return requires(U & u, ITypeInfo * *info) { u.GetDispatchTypeInfo(info); };
    }

public:
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {
        if (pctinfo == nullptr) {
            return E_POINTER;
        }
        *pctinfo = HasTypeInfo() ? 1 : 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override {
        if (ppTInfo == nullptr) {
            return E_POINTER;
        }
        *ppTInfo = nullptr;
        if constexpr (HasTypeInfo()) {
            if (iTInfo == 0) {
                return static_cast<T&>(*this).GetDispatchTypeInfo(ppTInfo);
            }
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
    // Runs inside the boundary guard with the class's reporter (qvt::win::ReporterOf): an
    // exception that escapes a member answers E_OUTOFMEMORY for std::bad_alloc, and
    // otherwise DISP_E_EXCEPTION with the caller's EXCEPINFO (when given) saying E_FAIL. The
    // exception's text goes to the reporter only, never to the caller.
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                        DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                        UINT* puArgErr) override {
        bool answered = false;  // the body returned rather than threw
        const HRESULT hr = qvt::win::Guard(
            qvt::win::HResultGuard(qvt::win::ReporterOf<T>(), DISP_E_EXCEPTION), [&] {
                const HRESULT result =
                    InvokeMember(dispIdMember, riid, wFlags, pDispParams, pVarResult, puArgErr);
                answered = true;
                return result;
            });
        if (!answered && hr == DISP_E_EXCEPTION && pExcepInfo != nullptr) {
            *pExcepInfo = EXCEPINFO{};
            pExcepInfo->scode = E_FAIL;
        }
        return hr;
    }

private:
    HRESULT InvokeMember(DISPID dispIdMember, REFIID riid, WORD wFlags, DISPPARAMS* pDispParams,
                         VARIANT* pVarResult, UINT* puArgErr) {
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
        if constexpr (requires(T & t) { t.IsInvokeAllowed(dispIdMember); }) {
            if (!static_cast<T&>(*this).IsInvokeAllowed(dispIdMember)) {
                return E_UNEXPECTED;
            }
        }
        for (const auto& entry : T::DispatchMap()) {
            if (entry.dispid != dispIdMember) {
                continue;
            }
            if (pVarResult != nullptr) {
                VariantInit(pVarResult);
            }
            return entry.invoke(static_cast<T&>(*this), wFlags, pDispParams, pVarResult, puArgErr,
                                entry.resultType);
        }
        return DISP_E_MEMBERNOTFOUND;
    }
};

}  // namespace qvt::com
