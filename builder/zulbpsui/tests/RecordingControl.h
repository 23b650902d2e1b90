// A dispatch object that records every call it receives, rendered as text, and answers each
// member with the long a test set (0 unless told otherwise). Renderings: a long as its
// number, a BSTR as 'text' when it is printable and as der<N> (its byte count) otherwise, an
// empty VARIANT as -, a VARIANT by reference as what it holds. A SAFEARRAY of BSTRs, or a
// BSTR array passed by reference with its count (setSigningReasons, setValCertTrustedCerts),
// shows every element.
// A text naming an existing file is recorded as file, and the file's bytes are kept.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "com/dispatch.h"
#include "testing/Bytes.h"

namespace psuitest {

class RecordingControl final : public IDispatch {
public:
    static qvt::com::ComPtr<RecordingControl> Create();

    std::vector<std::string> calls;
    std::map<DISPID, LONG> answers;
    // Answers given one per call, in order, before `answers` takes over.
    std::map<DISPID, std::vector<LONG>> sequences;
    // The contents of files named in calls, in call order.
    std::vector<qvt::test::Bytes> files;
    std::vector<std::string> fileNames;

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;
    STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
    STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    STDMETHOD(GetIDsOfNames)
    (REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
    STDMETHOD(Invoke)
    (DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
     VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

private:
    RecordingControl() = default;
    ~RecordingControl() = default;
    std::string Render(BSTR text);

    std::atomic<ULONG> refs_{1};
};

}  // namespace psuitest
