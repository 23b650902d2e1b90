/*
 * Stands in for a COM control: Invoke turns each call into one line of text, keeps it in calls and
 * hands back a preset long. Invoke puts the arguments back into call order and leaves strings to
 * Render, which also stores the contents of a file that a string names. A test fills answers and
 * sequences before the calls and reads calls, files and fileNames afterwards. Lookup by name is
 * refused, so callers have to use numeric member ids. Just the reference count is atomic; the
 * recording itself takes no lock.
 */
#include "RecordingControl.h"

#include <filesystem>

#include "com/bstr.h"
#include "com/variant.h"
#include "testing/Files.h"

namespace psuitest {

qvt::com::ComPtr<RecordingControl> RecordingControl::Create() {
    return qvt::com::ComPtr<RecordingControl>::Adopt(new RecordingControl());
}

STDMETHODIMP RecordingControl::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) RecordingControl::AddRef() { return ++refs_; }

STDMETHODIMP_(ULONG) RecordingControl::Release() {
    const ULONG left = --refs_;
    // The count is kept in a local because refs_ is gone once the object has deleted itself.
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP RecordingControl::GetTypeInfoCount(UINT* pctinfo) {
    if (pctinfo == nullptr) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

STDMETHODIMP RecordingControl::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
    if (ppTInfo != nullptr) *ppTInfo = nullptr;
    return DISP_E_BADINDEX;
}

STDMETHODIMP RecordingControl::GetIDsOfNames(REFIID, LPOLESTR*, UINT cNames, LCID,
                                             DISPID* rgDispId) {
    for (UINT i = 0; rgDispId != nullptr && i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

std::string RecordingControl::Render(BSTR text) {
    if (text == nullptr) return "null";
    const std::string bytes = qvt::com::BstrBytes(text);
    const std::string utf8 = qvt::com::BstrToUtf8(text);
    // An empty conversion of a non-empty string means the bytes are no text, so they show as
    // der<N>; a truly empty BSTR still shows as ''.
    bool printable = !utf8.empty() || bytes.empty();
    for (const char c : utf8) printable = printable && c >= 0x20 && c < 0x7F;
    if (!printable) return "der" + std::to_string(bytes.size());
    std::error_code error;
    // The file is read during the call because the caller may delete it straight afterwards. The
    // error_code overload turns a failed lookup into false instead of an exception.
    if (!utf8.empty() && utf8[0] == '/' && std::filesystem::is_regular_file(utf8, error)) {
        files.push_back(qvt::test::ReadFile(utf8));
        fileNames.push_back(utf8);
        return "file";
    }
    return "'" + utf8 + "'";
}

STDMETHODIMP RecordingControl::Invoke(DISPID dispIdMember, REFIID, LCID, WORD,
                                      DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO*,
                                      UINT*) {
    const UINT count = pDispParams != nullptr ? pDispParams->cArgs : 0;
    std::vector<VARIANT*> args;
    // DISPPARAMS stores arguments last to first, so three arguments are visited as 2, 1, 0.
    for (UINT i = count; i-- > 0;) args.push_back(&pDispParams->rgvarg[i]);  // first first
    std::string call = std::to_string(dispIdMember) + "(";
    for (size_t i = 0; i < args.size(); ++i) {
        VARIANT* arg = args[i];
        if (arg->vt == (VT_BYREF | VT_VARIANT) && arg->pvarVal != nullptr) arg = arg->pvarVal;
        std::string shown;
        if (arg->vt == VT_I4) {
            shown = std::to_string(arg->lVal);
        } else if (arg->vt == VT_BSTR) {
            shown = Render(arg->bstrVal);
        } else if (arg->vt == VT_EMPTY) {
            shown = "-";
        } else if (arg->vt == (VT_BYREF | VT_BSTR)) {
            // A bare BSTR pointer carries no length. For members 73 and 75 the count is the next
            // argument, which must be a plain VT_I4; for other members exactly one string is read.
            const bool list = i + 1 < args.size() && args[i + 1]->vt == VT_I4 &&
                              (dispIdMember == 73 || dispIdMember == 75);
            const LONG n = list ? args[i + 1]->lVal : 1;
            shown = "[";
            for (LONG k = 0; k < n; ++k) {
                if (k != 0) shown.append(",");
                shown.append(Render(arg->pbstrVal[k]));
            }
            shown += "]";
        } else if (arg->vt == (VT_ARRAY | VT_BSTR) && arg->parray != nullptr) {
            // These bounds describe an empty array, so the loop does not run if the bound queries
            // fail.
            LONG lower = 0, upper = -1;
            SafeArrayGetLBound(arg->parray, 1, &lower);
            SafeArrayGetUBound(arg->parray, 1, &upper);
            shown = "[";
            for (LONG k = lower; k <= upper; ++k) {
                BSTR element = nullptr;
                SafeArrayGetElement(arg->parray, &k, &element);
                if (k != lower) shown.append(",");
                shown.append(Render(element));
                // SafeArrayGetElement returns a copy of the string, which the caller has to free.
                SysFreeString(element);
            }
            shown += "]";
        } else {
            shown = "vt" + std::to_string(arg->vt);
        }
        if (i != 0) call.append(",");
        call.append(shown);
    }
    calls.push_back(call + ")");
    if (pVarResult != nullptr) {
        VariantInit(pVarResult);
        pVarResult->vt = VT_I4;
        const auto answer = answers.find(dispIdMember);
        pVarResult->lVal = answer == answers.end() ? 0 : answer->second;
        // A queued answer overrides the fixed one and is used up: a queue of 4, 6 with a fixed
        // answer of 1 yields 4, 6, 1, 1.
        if (auto queued = sequences.find(dispIdMember);
            queued != sequences.end() && !queued->second.empty()) {
            pVarResult->lVal = queued->second.front();
            queued->second.erase(queued->second.begin());
        }
    }
    // The dispatch call itself succeeds even when a test wants a failure; that travels in the
    // returned long.
    return S_OK;
}

}  // namespace psuitest
