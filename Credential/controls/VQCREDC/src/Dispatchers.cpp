/*
 * Wraps the late-bound calls so that a failed call or a result of the wrong type comes back as an
 * empty string or 0, and callers need no HRESULT.
 */
#include "Dispatchers.h"

#include "com/bstr.h"
#include "com/variant.h"

namespace qvt::vqcredc {

namespace {
constexpr DISPID kDownloadURLToFileEx = 17;
constexpr DISPID kGetStatus = 4;
constexpr DISPID kGetCredentialType = 7;

std::string TextOf(HRESULT hr, const com::Variant& result) {
    if (FAILED(hr) || result.vt != VT_BSTR) return {};
    return com::BstrToUtf8(result.bstrVal);
}
}  // namespace

std::string CVQWFQDNDispatch::DownloadURLToFileEx(const win::SecretString& url, LONG method,
                                                  const std::string& data) {
    // A plain VARIANT keeps the string in this method's hands, so it can be overwritten before
    // VariantClear frees it. The wipe needs the length in bytes, two for each UTF-16 unit.
    VARIANT address{};
    address.vt = VT_BSTR;
    address.bstrVal = com::AllocBstrFromUtf8(url.view());
    com::Variant result;
    const HRESULT hr = InvokeMethod(kDownloadURLToFileEx, &result, address.bstrVal,
                                    static_cast<int>(method), data);
    if (address.bstrVal != nullptr) {
        win::CleanseMemory(address.bstrVal, SysStringByteLen(address.bstrVal));
    }
    VariantClear(&address);
    return TextOf(hr, result);
}

std::string CVQWFQDNDispatch::GetStatus() {
    com::Variant result;
    return TextOf(InvokeMethod(kGetStatus, &result), result);
}

LONG CVqcredsDispatch::GetCredentialType(const std::string& fileName) {
    com::Variant result;
    const HRESULT hr = InvokeMethod(kGetCredentialType, &result, fileName);
    // A failure gives the same 0 as a file that is no credential, so DownloadAndImportEIDFile
    // discards the file either way.
    if (FAILED(hr) || VariantChangeType(&result, &result, 0, VT_I4) != S_OK) return 0;
    return result.lVal;
}

}  // namespace qvt::vqcredc
