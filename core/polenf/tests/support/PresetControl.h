// PresetControl: a stand-in for the caller's control in tests of policy enforcement. It is
// a real IDispatch whose members are handlers registered by DISPID; a test sets the few
// callbacks it needs and lets each fill the out-arguments the way the control would.
//
//   auto control = PresetControl::Create();
//   control->On(67, [](PresetControl::Args args) {
//       SetLong(args[0], 1);                    // the first argument of the call
//       SetText(args[1], "Enhanced Provider");
//       return S_OK;
//   });
//   request.piCaller = control.get();
//
// Handlers see the arguments first argument first; an argument passed by reference to a
// VARIANT (VT_BYREF | VT_VARIANT) is seen as the VARIANT it points to, so writing to it
// writes into the caller's variable. A DISPID without a handler answers
// DISP_E_MEMBERNOTFOUND. Every call is recorded (DISPID and what each argument held when it
// came in) so that a test can check what the caller sent.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "com/com_ptr.h"
#include "com/dispatch.h"
#include "com/variant.h"

namespace qvt::polenf::testing {

class PresetControl final : public IDispatch {
public:
    using Args = std::span<VARIANT* const>;
    using Handler = std::function<HRESULT(Args args)>;

    // One call as it arrived: the member and copies of its arguments, first argument first.
    struct Call {
        DISPID dispid;
        std::vector<com::Variant> args;
    };

    static com::ComPtr<PresetControl> Create();

    // Registers (or replaces) the handler of a member.
    void On(DISPID dispid, Handler handler);
    // The calls received so far, in order.
    const std::vector<Call>& Calls() const { return calls_; }
    // The last call of the member, or null.
    const Call* LastCall(DISPID dispid) const;

    // IUnknown.
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;
    // IDispatch.
    STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
    STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    STDMETHOD(GetIDsOfNames)
    (REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
    STDMETHOD(Invoke)
    (DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
     VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

private:
    PresetControl() = default;
    ~PresetControl() = default;

    std::atomic<ULONG> refs_{1};
    std::map<DISPID, Handler> handlers_;
    std::vector<Call> calls_;
};

// Out-argument writers: each clears what the variant held and stores the new value.
void SetEmpty(VARIANT* arg);
void SetLong(VARIANT* arg, LONG value);
void SetBool(VARIANT* arg, bool value);
// A BSTR of the UTF-8 text.
void SetText(VARIANT* arg, std::string_view text);
// A BSTR byte string holding exactly the bytes.
void SetBytes(VARIANT* arg, std::string_view bytes);
// VT_ARRAY | VT_BSTR of the UTF-8 texts.
void SetTextArray(VARIANT* arg, const std::vector<std::string>& texts);
// VT_ARRAY | VT_BSTR of byte strings.
void SetBytesArray(VARIANT* arg, const std::vector<std::string>& values);

// Readers of what an argument held: the BSTR as UTF-8 text or as bytes ("" for anything
// else), and the texts of a VT_ARRAY | VT_BSTR.
std::string TextOf(const VARIANT& arg);
std::string BytesOf(const VARIANT& arg);
std::vector<std::string> TextsOf(const VARIANT& arg);

}  // namespace qvt::polenf::testing
