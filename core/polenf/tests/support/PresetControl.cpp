/*
 * Plays the calling control for policy-enforcement code and remembers what it was asked. Invoke
 * puts the arguments into first-to-last order, records copies of them in calls_, then runs the
 * handler that On stored for the DISPID and returns its result. The handler answers by writing
 * into the same argument variants, for which the Set functions serve, while a test reads the
 * recorded copies through LastCall and the Of functions. Handlers therefore have to be registered
 * before the call they answer. The object counts its own references and deletes itself at zero.
 */
#include "PresetControl.h"

#include <cstring>

#include "com/bstr.h"

namespace qvt::polenf::testing {

com::ComPtr<PresetControl> PresetControl::Create() {
    // refs_ starts at one, and that first reference goes to the returned pointer.
    return com::ComPtr<PresetControl>::Adopt(new PresetControl());
}

void PresetControl::On(DISPID dispid, Handler handler) { handlers_[dispid] = std::move(handler); }

// Searches from the newest call back. The pointer refers into calls_, so a later Invoke may
// invalidate it when the vector grows.
const PresetControl::Call* PresetControl::LastCall(DISPID dispid) const {
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
        if (it->dispid == dispid) return &*it;
    }
    return nullptr;
}

STDMETHODIMP PresetControl::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) PresetControl::AddRef() { return ++refs_; }

STDMETHODIMP_(ULONG) PresetControl::Release() {
    // The count is kept in a local because the members are gone after the delete.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP PresetControl::GetTypeInfoCount(UINT* pctinfo) {
    if (pctinfo == nullptr) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

STDMETHODIMP PresetControl::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
    if (ppTInfo != nullptr) *ppTInfo = nullptr;
    return DISP_E_BADINDEX;
}

STDMETHODIMP PresetControl::GetIDsOfNames(REFIID, LPOLESTR*, UINT cNames, LCID, DISPID* rgDispId) {
    for (UINT i = 0; rgDispId != nullptr && i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

STDMETHODIMP PresetControl::Invoke(DISPID dispIdMember, REFIID, LCID, WORD, DISPPARAMS* pDispParams,
                                   VARIANT*, EXCEPINFO*, UINT*) {
    const UINT count = pDispParams != nullptr ? pDispParams->cArgs : 0;
    std::vector<VARIANT*> args;
    Call call{dispIdMember, {}};
    // rgvarg holds the last argument first.
    for (UINT i = count; i-- > 0;) {
        // With three arguments i runs 2, 1, 0, so args[0] is rgvarg[2], the first argument.
        VARIANT* arg = &pDispParams->rgvarg[i];
        if (arg->vt == (VT_BYREF | VT_VARIANT) && arg->pvarVal != nullptr) arg = arg->pvarVal;
        args.push_back(arg);
        com::Variant copy;
        // A raw copy is enough here, since an empty variant owns nothing that would later be freed
        // twice.
        if (arg->vt == VT_EMPTY) {
            // An empty variant may still carry a value in its fields (flags sent that way).
            std::memcpy(static_cast<VARIANT*>(&copy), arg, sizeof(VARIANT));
        } else {
            VariantCopy(&copy, arg);
        }
        call.args.push_back(std::move(copy));
    }
    // Recorded before the handler lookup, so calls without a handler are kept too, and the copies
    // show the values from before the handler wrote.
    calls_.push_back(std::move(call));
    const auto handler = handlers_.find(dispIdMember);
    if (handler == handlers_.end()) return DISP_E_MEMBERNOTFOUND;
    return handler->second(Args(args.data(), args.size()));
}

// ---- Out-argument writers and readers ------------------------------------------------------

void SetEmpty(VARIANT* arg) { VariantClear(arg); }

void SetLong(VARIANT* arg, LONG value) {
    VariantClear(arg);
    arg->vt = VT_I4;
    arg->lVal = value;
}

void SetBool(VARIANT* arg, bool value) {
    VariantClear(arg);
    arg->vt = VT_BOOL;
    arg->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void SetText(VARIANT* arg, std::string_view text) {
    VariantClear(arg);
    arg->vt = VT_BSTR;
    arg->bstrVal = com::AllocBstrFromUtf8(text);
}

void SetBytes(VARIANT* arg, std::string_view bytes) {
    VariantClear(arg);
    arg->vt = VT_BSTR;
    arg->bstrVal = com::AllocBstrFromBytes(bytes.data(), bytes.size());
}

namespace {
void SetBstrArray(VARIANT* arg, const std::vector<std::string>& values, bool asBytes) {
    VariantClear(arg);
    com::SafeArray array(VT_BSTR, static_cast<ULONG>(values.size()));
    for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
        const std::string& value = values[static_cast<size_t>(i)];
        com::Bstr element =
            asBytes ? com::Bstr::FromBytes(value.data(), value.size()) : com::Bstr::FromUtf8(value);
        SafeArrayPutElement(array.get(), &i, element.get());  // copies the string
    }
    arg->vt = VT_ARRAY | VT_BSTR;
    // Detach hands the array to the variant, whose next VariantClear destroys it along with its
    // strings.
    arg->parray = array.Detach();
}
}  // namespace

void SetTextArray(VARIANT* arg, const std::vector<std::string>& texts) {
    SetBstrArray(arg, texts, false);
}

void SetBytesArray(VARIANT* arg, const std::vector<std::string>& values) {
    SetBstrArray(arg, values, true);
}

std::string TextOf(const VARIANT& arg) {
    return arg.vt == VT_BSTR ? com::BstrToUtf8(arg.bstrVal) : std::string();
}

std::string BytesOf(const VARIANT& arg) {
    return arg.vt == VT_BSTR ? com::BstrBytes(arg.bstrVal) : std::string();
}

std::vector<std::string> TextsOf(const VARIANT& arg) {
    std::vector<std::string> texts;
    if (arg.vt != (VT_ARRAY | VT_BSTR) || arg.parray == nullptr) return texts;
    LONG lower = 0;
    // An upper bound below the lower one makes the loop run zero times if the bounds cannot be
    // read.
    LONG upper = -1;
    SafeArrayGetLBound(arg.parray, 1, &lower);
    SafeArrayGetUBound(arg.parray, 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
        BSTR element = nullptr;
        if (SUCCEEDED(SafeArrayGetElement(arg.parray, &i, &element))) {
            texts.push_back(com::BstrToUtf8(element));
            // SafeArrayGetElement returns a fresh copy of the string, which the caller must free.
            SysFreeString(element);
        }
    }
    return texts;
}

}  // namespace qvt::polenf::testing
