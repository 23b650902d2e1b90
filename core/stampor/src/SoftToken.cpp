#include "SoftToken.h"

#include <cstdio>

#include "com/com.h"
#include "com/com_ptr.h"
#include "log/QvtLog.h"
#include "workbench/IVqWBUtil.h"

namespace qvt::stampor {
namespace {

constexpr const char* kLogTag = QVT_LOG_TAG;

// The user's own credential, as the token's certificate utility names the kind; kept for
// good, not for the process alone.
constexpr LONG kOwnCredential = static_cast<LONG>(0x80000001);
constexpr LONG kKeptForGood = 0;
// The certificate utility's answer when the token keeps no such credential.
constexpr HRESULT kNoSuchCredential = static_cast<HRESULT>(0x83ff042b);

// The utility's words for a code, and the code in hexadecimal.
std::string Words(IVqWBUtil* util, HRESULT code) {
    std::string text;
    LPSTR message = nullptr;
    if (util != nullptr &&
        SUCCEEDED(util->FormatErrorMessage(static_cast<DWORD>(code), &message)) &&
        message != nullptr) {
        text = message;
        util->VqWBUtilFree(eByteArr, message);
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    return text.empty() ? std::string(hex) : text + " (" + hex + ")";
}

}  // namespace

HRESULT KeepOnSoftToken(const std::string& file, const win::SecretString* password,
                        std::string* why) {
    com::ComPtr<IVqWBUtil> util;
    HRESULT hr = CoCreateInstance(CLSID_KQWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                                  util.OutVoid());
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "CoCreateInstance of KQWBUtil failed. hr = %x",
                      static_cast<unsigned>(hr));
        *why = Words(nullptr, hr);
        return hr;
    }
    // The password was given: the token must not ask for one.
    util->SetSilentMode(1);
    const char* secret = password != nullptr ? password->c_str() : "";
    // The utility takes 8-bit texts in its wide-typed arguments.
    ZUL_DATA_BLOB certificate{0, nullptr};
    hr = util->ImportCredential(reinterpret_cast<LPCWSTR>(file.c_str()),
                                reinterpret_cast<LPCWSTR>(secret), kKeptForGood, kOwnCredential,
                                &certificate);
    if (certificate.pbData != nullptr) {
        util->VqWBUtilFree(eZULDataBlob, reinterpret_cast<LPSTR>(&certificate));
    }
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "ImportCredential of %s failed. hr = %x", file.c_str(),
                      static_cast<unsigned>(hr));
        *why = Words(util.get(), hr);
    }
    return hr;
}

HRESULT ForgetOnSoftToken(const std::string& file) {
    com::ComPtr<IVqWBUtil> util;
    HRESULT hr = CoCreateInstance(CLSID_KQWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                                  util.OutVoid());
    if (SUCCEEDED(hr)) {
        util->SetSilentMode(1);
        hr = util->DeleteCredential(reinterpret_cast<LPCWSTR>(file.c_str()), nullptr, nullptr, 0,
                                    kOwnCredential);
    }
    if (hr == kNoSuchCredential) return S_OK;
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "The token's credential of %s was not removed. hr = %x",
                      file.c_str(), static_cast<unsigned>(hr));
    }
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace qvt::stampor
