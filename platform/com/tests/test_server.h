// The test server's identifiers and interfaces, shared by the server and the tests.
#pragma once

#include "com/com.h"

inline constexpr CLSID CLSID_TestCalc =
    qvt::com::MakeGuid("{5B0D2E51-7C1A-4F3B-9E64-2A8D0C1F3E71}");
inline constexpr CLSID CLSID_TestPlain =
    qvt::com::MakeGuid("{5B0D2E52-7C1A-4F3B-9E64-2A8D0C1F3E71}");
inline constexpr IID IID_ITestCalc = qvt::com::MakeGuid("{5B0D2E61-7C1A-4F3B-9E64-2A8D0C1F3E71}");
inline constexpr IID IID_ITestPlain = qvt::com::MakeGuid("{5B0D2E62-7C1A-4F3B-9E64-2A8D0C1F3E71}");
inline constexpr GUID LIBID_QvtTestLib =
    qvt::com::MakeGuid("{5B0D2E41-7C1A-4F3B-9E64-2A8D0C1F3E71}");

#include "test_server_ids.h"

// A dual interface: every method also reachable through IDispatch by the DISPID noted.
struct ITestCalc : IDispatch {
    STDMETHOD(Add)(LONG a, LONG b, LONG* sum) PURE;         // 1
    STDMETHOD(Concat)(BSTR a, BSTR b, BSTR* joined) PURE;   // 2
    STDMETHOD(Reverse)(BSTR bytes, BSTR* reversed) PURE;    // 3: byte strings
    STDMETHOD(Sum)(VARIANT values, LONG* sum) PURE;         // 4: an array of numbers
    STDMETHOD(MakeBytes)(LONG count, VARIANT* bytes) PURE;  // 5: VT_ARRAY | VT_UI1
    STDMETHOD(get_Name)(BSTR* name) PURE;                   // 6
    STDMETHOD(put_Name)(BSTR name) PURE;                    // 6
    STDMETHOD(Swap)(BSTR* value) PURE;                      // 7: in and out
    STDMETHOD(Split)(BSTR text, VARIANT* words) PURE;       // 8: VT_ARRAY | VT_BSTR
};

// A custom interface, not reachable through IDispatch.
struct ITestPlain : IUnknown {
    STDMETHOD(Twice)(LONG value, LONG* result) PURE;
};
