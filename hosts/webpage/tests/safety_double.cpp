// Two controls for the page host's trust rules. "QvtTest.SafeDouble.1" lets a host enable
// both untrusted options through IObjectSafety and reports what is enabled as its property
// EnabledSafety, and tells the types its Numbers method received; "QvtTest.RefusingDouble.1"
// refuses every option, as a control not marked safe for scripting does.
#include <cstdio>
#include <string>

#include "com/bstr.h"
#include "com/com.h"
#include "com/ole.h"
#include "com/typeinfo.h"

namespace {

using namespace qvt;

constexpr CLSID CLSID_SafeDouble = com::MakeGuid("{7C41E2A1-5D3B-4F60-9A27-1B8E6C0D4F31}");
constexpr CLSID CLSID_RefusingDouble = com::MakeGuid("{7C41E2A2-5D3B-4F60-9A27-1B8E6C0D4F31}");
constexpr IID DIID_SafetyDouble = com::MakeGuid("{7C41E2A3-5D3B-4F60-9A27-1B8E6C0D4F31}");

template <DWORD Supported>
class CSafetyDouble : public com::DispatchImpl<CSafetyDouble<Supported>>, public IObjectSafety {
public:
    using Interfaces = com::InterfaceMap<com::InterfaceEntry<IID_IDispatch, IDispatch>,
                                         com::InterfaceEntry<DIID_SafetyDouble, IDispatch>,
                                         com::InterfaceEntry<IID_IObjectSafety, IObjectSafety>>;

    static std::span<const com::DispatchEntry<CSafetyDouble>> DispatchMap() {
        static const com::DispatchEntry<CSafetyDouble> map[] = {
            com::DispProperty<&CSafetyDouble::EnabledSafety>(1, "EnabledSafety"),
            com::DispMethod<&CSafetyDouble::Numbers>(2, "Numbers"),
        };
        return map;
    }

    HRESULT GetDispatchTypeInfo(ITypeInfo** info) {
        return com::LoadModuleTypeInfo(com::ThisModule(), 1, DIID_SafetyDouble, info);
    }

    STDMETHODIMP GetInterfaceSafetyOptions(REFIID, DWORD* supported, DWORD* enabled) override {
        if (supported == nullptr || enabled == nullptr) return E_POINTER;
        *supported = Supported;
        *enabled = enabled_;
        return S_OK;
    }
    STDMETHODIMP SetInterfaceSafetyOptions(REFIID, DWORD mask, DWORD enabled) override {
        if ((mask & enabled & ~Supported) != 0) return E_FAIL;
        enabled_ = (enabled_ & ~mask) | (enabled & mask);
        return S_OK;
    }

    LONG EnabledSafety() { return static_cast<LONG>(enabled_); }

    // The type and value of each number as it arrived, "<vt>:<value>": the type library
    // declares a float and a double, which the caller converts to.
    BSTR Numbers(const VARIANT& first, const VARIANT& second) {
        std::string text;
        for (const VARIANT* number : {&first, &second}) {
            char part[64];
            const double value = number->vt == VT_R4   ? number->fltVal
                                 : number->vt == VT_R8 ? number->dblVal
                                                       : -99;
            std::snprintf(part, sizeof part, "%s%d:%g", text.empty() ? "" : " ",
                          static_cast<int>(number->vt), value);
            text += part;
        }
        return com::AllocBstrFromUtf8(text);
    }

private:
    DWORD enabled_ = 0;
};

const com::ObjectEntry kObjectMap[] = {
    com::ObjectMapEntry<
        CSafetyDouble<INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA>>(
        CLSID_SafeDouble, 102),
    com::ObjectMapEntry<CSafetyDouble<0>>(CLSID_RefusingDouble, 103),
};
const com::ServerModule g_module(kObjectMap, 1);

}  // namespace

QVT_SERVER_EXPORTS(g_module)
