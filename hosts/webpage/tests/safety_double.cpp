// Two controls for the page host's trust rules. "QvtTest.SafeDouble.1" lets a host enable
// both untrusted options through IObjectSafety and reports what is enabled as its property
// EnabledSafety; "QvtTest.RefusingDouble.1" refuses every option, as a control not marked
// safe for scripting does.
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
