// DispatchDriver: calls members of any IDispatch by DISPID, the way a component drives a
// control late-bound. It holds one IDispatch, made by ProgID or class identifier or attached
// to an existing pointer, and releases it when asked or when it goes (unless attached with
// autoRelease false).
//
// Arguments are C++ values converted to VARIANTs for the call (first argument first):
//   int VT_I4, unsigned VT_UI4, short VT_I2, bool VT_BOOL, BSTR VT_BSTR (the caller's string),
//   const char* / std::string_view / std::string a new VT_BSTR for the call, const VARIANT&
//   the value itself, IDispatch* VT_DISPATCH, SAFEARRAY* VT_ARRAY of its element type,
//   and by reference: BSTR* VT_BSTR, int* VT_I4, short* VT_I2 (VARIANT_BOOL* too: VT_BOOL
//   is not told apart), VARIANT* VT_VARIANT, SAFEARRAY** the array.
// The result, when the caller asks for one, arrives in a VARIANT that the caller owns.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "com/dispatch.h"
#include "com/runtime.h"

namespace qvt::com {

// A control method's 32-bit answer through a driver: the failure of the call itself, else its
// result converted to a number (E_FAIL when it is none).
//   com::Variant code;
//   const HRESULT hr = com::MethodAnswer(driver.InvokeMethod(id, &code, ...), code);
inline HRESULT MethodAnswer(HRESULT invoked, VARIANT& result) {
    if (FAILED(invoked)) return invoked;
    if (FAILED(VariantChangeType(&result, &result, 0, VT_I4))) return E_FAIL;
    return static_cast<HRESULT>(result.lVal);
}

class QVT_COM_API DispatchDriver {
public:
    DispatchDriver() = default;
    explicit DispatchDriver(IDispatch* dispatch, bool autoRelease = true)
        : dispatch_(dispatch), autoRelease_(autoRelease) {}
    DispatchDriver(const DispatchDriver&) = delete;
    DispatchDriver& operator=(const DispatchDriver&) = delete;
    ~DispatchDriver() { ReleaseDispatch(); }

    HRESULT CreateDispatch(REFCLSID clsid);
    HRESULT CreateDispatch(std::string_view progId);
    // Takes the pointer as it is (no AddRef); released at the end when autoRelease is true.
    void AttachDispatch(IDispatch* dispatch, bool autoRelease = true);
    IDispatch* DetachDispatch();
    void ReleaseDispatch();
    IDispatch* get() const { return dispatch_; }

    HRESULT GetIDOfName(std::string_view name, DISPID* dispid) const;

    // The raw call: arguments already in reverse order, as IDispatch::Invoke takes them.
    HRESULT InvokeArgs(DISPID dispid, WORD flags, VARIANT* result, VARIANT* args, UINT count,
                       UINT* argErr = nullptr) const;

    template <class... A>
    HRESULT InvokeMethod(DISPID dispid, VARIANT* result, A&&... args) const {
        return InvokeWith(dispid, DISPATCH_METHOD, result, std::forward<A>(args)...);
    }
    HRESULT GetProperty(DISPID dispid, VARIANT* result) const {
        return InvokeArgs(dispid, DISPATCH_PROPERTYGET, result, nullptr, 0);
    }
    template <class A>
    HRESULT SetProperty(DISPID dispid, A&& value) const {
        return InvokeWith(dispid, DISPATCH_PROPERTYPUT, nullptr, std::forward<A>(value));
    }

private:
    // Owned temporaries of one call.
    struct Temporaries {
        std::vector<Bstr> strings;
    };

    template <class... A>
    HRESULT InvokeWith(DISPID dispid, WORD flags, VARIANT* result, A&&... args) const {
        Temporaries temporaries;
        VARIANT list[sizeof...(A) + 1];
        size_t at = sizeof...(A);
        // The last argument goes first in the list.
        ((MakeArg(list[--at], temporaries, std::forward<A>(args))), ...);
        return InvokeArgs(dispid, flags, result, list, static_cast<UINT>(sizeof...(A)));
    }

    static void MakeArg(VARIANT& v, Temporaries&, int value) { Set(v, VT_I4).lVal = value; }
    static void MakeArg(VARIANT& v, Temporaries&, unsigned value) { Set(v, VT_UI4).ulVal = value; }
    static void MakeArg(VARIANT& v, Temporaries&, short value) { Set(v, VT_I2).iVal = value; }
    static void MakeArg(VARIANT& v, Temporaries&, bool value) {
        Set(v, VT_BOOL).boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    }
    static void MakeArg(VARIANT& v, Temporaries&, BSTR value) { Set(v, VT_BSTR).bstrVal = value; }
    static void MakeArg(VARIANT& v, Temporaries& t, std::string_view text) {
        t.strings.push_back(Bstr::FromUtf8(text));
        Set(v, VT_BSTR).bstrVal = t.strings.back().get();
    }
    static void MakeArg(VARIANT& v, Temporaries& t, const char* text) {
        if (text == nullptr) {
            Set(v, VT_BSTR).bstrVal = nullptr;
        } else {
            MakeArg(v, t, std::string_view(text));
        }
    }
    static void MakeArg(VARIANT& v, Temporaries& t, const std::string& text) {
        MakeArg(v, t, std::string_view(text));
    }
    static void MakeArg(VARIANT& v, Temporaries&, const VARIANT& value) { v = value; }
    static void MakeArg(VARIANT& v, Temporaries&, IDispatch* value) {
        Set(v, VT_DISPATCH).pdispVal = value;
    }
    static void MakeArg(VARIANT& v, Temporaries&, SAFEARRAY* value) {
        VARTYPE vt = VT_EMPTY;
        SafeArrayGetVartype(value, &vt);
        Set(v, static_cast<VARTYPE>(VT_ARRAY | vt)).parray = value;
    }
    static void MakeArg(VARIANT& v, Temporaries&, BSTR* value) {
        Set(v, VT_BYREF | VT_BSTR).pbstrVal = value;
    }
    static void MakeArg(VARIANT& v, Temporaries&, int* value) {
        Set(v, VT_BYREF | VT_I4).plVal = value;
    }
    static void MakeArg(VARIANT& v, Temporaries&, short* value) {
        Set(v, VT_BYREF | VT_I2).piVal = value;
    }
    static void MakeArg(VARIANT& v, Temporaries&, VARIANT* value) {
        Set(v, VT_BYREF | VT_VARIANT).pvarVal = value;
    }
    static void MakeArg(VARIANT& v, Temporaries&, SAFEARRAY** value) {
        VARTYPE vt = VT_EMPTY;
        if (value != nullptr && *value != nullptr) {
            SafeArrayGetVartype(*value, &vt);
        }
        Set(v, static_cast<VARTYPE>(VT_BYREF | VT_ARRAY | vt)).pparray = value;
    }
    static VARIANT& Set(VARIANT& v, int vt) {
        VariantInit(&v);
        v.vt = static_cast<VARTYPE>(vt);
        return v;
    }

    IDispatch* dispatch_ = nullptr;
    bool autoRelease_ = true;
};

}  // namespace qvt::com
