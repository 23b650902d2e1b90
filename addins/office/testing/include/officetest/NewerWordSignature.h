// Marks a Word document as carrying a signature of the newer Word form: a user-defined
// document property named "quenda-70" (the add-ins match the name in any case).
#pragma once

#include <string>

#include "com/com_ptr.h"
#include "storage/storage.h"
#include "win/strings.h"

namespace officetest {

inline HRESULT MarkNewerWordSignature(const std::string& document) {
    qvt::com::ComPtr<IStorage> root;
    HRESULT hr = StgOpenStorage(qvt::win::Utf8ToUtf16(document).c_str(), nullptr,
                                STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root);
    if (FAILED(hr)) return hr;
    qvt::com::ComPtr<IPropertySetStorage> sets;
    if (hr = root->QueryInterface(IID_IPropertySetStorage, sets.OutVoid()); FAILED(hr)) return hr;
    qvt::com::ComPtr<IPropertyStorage> user;
    hr = sets->Open(FMTID_UserDefinedProperties, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &user);
    if (FAILED(hr)) {
        hr = sets->Create(FMTID_UserDefinedProperties, nullptr, 0,
                          STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &user);
    }
    if (FAILED(hr)) return hr;
    PROPSPEC spec{};
    spec.ulKind = PRSPEC_LPWSTR;
    spec.lpwstr = const_cast<LPOLESTR>(u"quenda-70");
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_I4;
    value.lVal = 1;
    if (hr = user->WriteMultiple(1, &spec, &value, PID_FIRST_USABLE); FAILED(hr)) return hr;
    if (hr = user->Commit(STGC_DEFAULT); FAILED(hr)) return hr;
    user.Reset();
    sets.Reset();
    return root->Commit(STGC_DEFAULT);
}

}  // namespace officetest
