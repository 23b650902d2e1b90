#include "com/string_list.h"

#include <algorithm>

namespace qvt::com {
namespace {

// The array a VARIANT holds when it is a one-dimensional array of BSTRs, else null.
SAFEARRAY* BstrVector(const VARIANT& value) {
    SAFEARRAY* array = nullptr;
    if (value.vt == (VT_ARRAY | VT_BSTR)) {
        array = value.parray;
    } else if (value.vt == (VT_BYREF | VT_ARRAY | VT_BSTR) && value.pparray != nullptr) {
        array = *value.pparray;
    }
    VARTYPE element = VT_EMPTY;
    if (array == nullptr || SafeArrayGetDim(array) != 1 ||
        FAILED(SafeArrayGetVartype(array, &element)) || element != VT_BSTR) {
        return nullptr;
    }
    return array;
}

// A copy of a byte string, embedded zero bytes and all.
Bstr CopyOf(BSTR bstr) {
    return Bstr::FromBytes(bstr, bstr != nullptr ? SysStringByteLen(bstr) : 0);
}

}  // namespace

HRESULT StringListArgument(const VARIANT* argument, LONG count, std::vector<Bstr>* strings) {
    strings->clear();
    if (argument == nullptr) return E_INVALIDARG;
    if (count <= 0) return S_OK;
    // One string by reference (or by value) is one string, whatever the count says: the
    // memory behind it is not the caller's to describe.
    if (argument->vt == (VT_BYREF | VT_BSTR)) {
        if (argument->pbstrVal == nullptr) return E_INVALIDARG;
        strings->push_back(CopyOf(*argument->pbstrVal));
        return S_OK;
    }
    if (argument->vt == VT_BSTR) {
        strings->push_back(CopyOf(argument->bstrVal));
        return S_OK;
    }
    SAFEARRAY* array = BstrVector(*argument);
    if (array == nullptr) return E_INVALIDARG;
    LONG lower = 0, upper = -1;
    if (HRESULT hr = SafeArrayGetLBound(array, 1, &lower); FAILED(hr)) return hr;
    if (HRESULT hr = SafeArrayGetUBound(array, 1, &upper); FAILED(hr)) return hr;
    const long long size = std::min<long long>(static_cast<long long>(upper) - lower + 1, count);
    for (long long i = 0; i < size; ++i) {
        LONG index = static_cast<LONG>(lower + i);
        BSTR element = nullptr;
        if (HRESULT hr = SafeArrayGetElement(array, &index, &element); FAILED(hr)) return hr;
        strings->push_back(Bstr::Attach(element));
    }
    return S_OK;
}

}  // namespace qvt::com
