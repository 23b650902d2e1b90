// Late-bound calls through IDispatch.
#include "com/dispatch_driver.h"

#include "win/strings.h"

namespace qvt::com {

HRESULT DispatchDriver::CreateDispatch(REFCLSID clsid) {
    ReleaseDispatch();
    IDispatch* dispatch = nullptr;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch,
                                        reinterpret_cast<void**>(&dispatch));
    if (SUCCEEDED(hr)) {
        AttachDispatch(dispatch, true);
    }
    return hr;
}

HRESULT DispatchDriver::CreateDispatch(std::string_view progId) {
    CLSID clsid{};
    const HRESULT hr = ClsidFromProgId(progId, &clsid);
    if (FAILED(hr)) {
        ReleaseDispatch();
        return hr;
    }
    return CreateDispatch(clsid);
}

void DispatchDriver::AttachDispatch(IDispatch* dispatch, bool autoRelease) {
    ReleaseDispatch();
    dispatch_ = dispatch;
    autoRelease_ = autoRelease;
}

IDispatch* DispatchDriver::DetachDispatch() {
    IDispatch* dispatch = dispatch_;
    dispatch_ = nullptr;
    return dispatch;
}

void DispatchDriver::ReleaseDispatch() {
    if (dispatch_ != nullptr && autoRelease_) {
        dispatch_->Release();
    }
    dispatch_ = nullptr;
}

HRESULT DispatchDriver::GetIDOfName(std::string_view name, DISPID* dispid) const {
    if (dispatch_ == nullptr) {
        return E_POINTER;
    }
    std::u16string wide = qvt::win::Utf8ToUtf16(name);
    LPOLESTR names[] = {wide.data()};
    return dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, dispid);
}

HRESULT DispatchDriver::InvokeArgs(DISPID dispid, WORD flags, VARIANT* result, VARIANT* args,
                                   UINT count, UINT* argErr) const {
    if (dispatch_ == nullptr) {
        return E_POINTER;
    }
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{args, nullptr, count, 0};
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    // The result is an out parameter: what it held before is released first.
    if (result != nullptr) {
        VariantClear(result);
    }
    EXCEPINFO exception{};
    UINT position = 0;
    const HRESULT hr = dispatch_->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                                         result, &exception, &position);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    if (argErr != nullptr) {
        *argErr = position;
    }
    if (hr == DISP_E_EXCEPTION && exception.scode != 0) {
        return exception.scode;
    }
    return hr;
}

}  // namespace qvt::com
