/*
 * Does the byte-level work beneath the control's operations: it turns passwords from BSTR to UTF-8
 * and on to UTF-16, moves elements in and out of an open credential, and checks a
 * counter-signature. ReadElement is the shared way out of a container; HasElement and
 * CounterSignatureVerifies go through it and so get its wiping of the library's buffer. The
 * credential handle is only borrowed: whoever opened it frees it. No state is kept between calls.
 */
#include "Credentials.h"

#include <cstring>

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "log/QvtLog.h"
#include "vqcreds/Vqcreds.h"
#include "win/files.h"
#include "win/paths.h"
#include "win/strings.h"
#include "workbench/IVqVerify.h"

namespace qvt::vqcreds {
namespace {

// The element record's two strings: a buffer of two bytes and a zeroed buffer of 128.
struct ElementTexts {
    char first[2] = {};
    char label[128] = {};

    // Both arrays start zeroed and at most size minus one bytes are copied, so the texts stay
    // terminated: "0" fills `first` as '0' and a zero, and a longer text keeps only its first
    // character. Null counts as empty.
    ElementTexts(const char* firstString, const char* name) {
        std::strncpy(first, firstString != nullptr ? firstString : "", sizeof first - 1);
        std::strncpy(label, name != nullptr ? name : "", sizeof label - 1);
    }
};

// The system folder's temporary folder, where the user has no temporary folder of its own.
constexpr char kSystemTempFolder[] = "C:\\WINDOWS\\system32\\temp\\";

}  // namespace

// Only a plain VT_BSTR is read in place. Anything else, a VT_BYREF string included, is converted
// into `converted`, which has to live as long as `text` points to it.
win::SecretString PasswordOf(const VARIANT& value) {
    const VARIANT* text = &value;
    com::Variant converted;
    if (value.vt != VT_BSTR) {
        if (FAILED(VariantChangeType(&converted, &value, 0, VT_BSTR))) return {};
        text = &converted;
    }
    const BSTR bstr = text->bstrVal;
    // SysStringLen gives 0 for a null BSTR, and the u"" fallback keeps the view's pointer valid.
    // The length is the BSTR's own, not the distance to the first zero.
    std::string utf8 =
        win::Utf16ToUtf8(std::u16string_view(bstr != nullptr ? bstr : u"", SysStringLen(bstr)));
    win::SecretString password(utf8);
    // std::string does not clear its memory on release, so this copy is wiped by hand, after
    // `password` has been built from it.
    win::CleanseMemory(utf8.data(), utf8.size());
    return password;
}

WidePassword::WidePassword(const win::SecretString& password) {
    // text_ stays empty here, which is what makes get() return null instead of a pointer to an
    // empty string.
    if (password.empty()) return;
    std::u16string wide = win::Utf8ToUtf16(password.view());
    text_.assign(wide.begin(), wide.end());
    win::CleanseMemory(wide.data(), wide.size() * sizeof(char16_t));
    // get() hands out a bare pointer without a length, so the terminator has to be stored: a
    // password of three units takes four.
    text_.push_back(u'\0');
}

const char* LabelOf(uint32_t id) {
    switch (id) {
        case PREVIEW_BITMAP:
            return kPreviewLabel;
        case COUNTER_SIGNATURE:
            return kCounterSignatureLabel;
        default:
            return kElementLabel;
    }
}

EID_RESULT ReadElement(H_EID_OBJECT credential, uint32_t id, const char* firstString,
                       SecretBytes* bytes) {
    ElementTexts texts(firstString, LabelOf(id));
    // The record points into `texts`, which must therefore outlive the library call.
    ElementDetails details{id, texts.first, texts.label, 0, nullptr};
    const EID_RESULT result = VQEID_GetElementData(credential, &details);
    if (result != EID_S_OK) return result;
    if (details.pData != nullptr) {
        if (details.pData->pbData != nullptr) {
            // The order matters: copy into the caller's wiping buffer, clear the library's copy,
            // and only then free it, since after the free it may no longer be touched.
            bytes->assign(details.pData->pbData, details.pData->pbData + details.pData->cbData);
            win::CleanseMemory(details.pData->pbData, details.pData->cbData);
        }
        VQEID_FreeElementData(credential, details.pData);
    }
    return EID_S_OK;
}

bool HasElement(H_EID_OBJECT credential, uint32_t id) {
    // VQEID_CheckElementPresence answers as VQEID_GetElementData does (0 when the element is
    // there, with its data handed out): reading the element tells the same and frees it.
    SecretBytes bytes;
    // Any result other than EID_S_OK counts as absent, a failed read included.
    return ReadElement(credential, id, "0", &bytes) == EID_S_OK;
}

bool AddElement(H_EID_OBJECT credential, uint32_t id, const char* firstString, const char* label,
                bool isPrivate, std::span<const BYTE> data) {
    ElementTexts texts(firstString, label);
    eid_data_blob blob{static_cast<uint32_t>(data.size()), const_cast<BYTE*>(data.data())};
    const ElementDetails details{id, texts.first, texts.label, isPrivate ? 1 : 0, &blob};
    const EID_RESULT result = VQEID_AddElement(credential, details);
    if (result != EID_S_OK) {
        QVT_LOG_ERROR(kLogTag, "AddElement Failed. lResult : %ld", static_cast<long>(result));
        return false;
    }
    return true;
}

bool WriteCredential(H_EID_OBJECT credential) {
    const EID_RESULT written = VQEID_GetEIDObject(credential, nullptr);
    if (written != EID_S_OK) {
        QVT_LOG_ERROR(kLogTag, "VQEID_GetEIDObject failed. lResult : %ld",
                      static_cast<long>(written));
        return false;
    }
    return true;
}

bool CounterSignatureVerifies(H_EID_OBJECT credential) {
    SecretBytes signature;
    SecretBytes certificate;
    SecretBytes preview;
    // A missing or empty element 9 returns false without a log line; a signature without a
    // certificate is logged.
    if (ReadElement(credential, COUNTER_SIGNATURE, "0", &signature) != EID_S_OK ||
        signature.empty()) {
        return false;
    }
    if (ReadElement(credential, USER_CERTIFICATE, "0", &certificate) != EID_S_OK) {
        QVT_LOG_ERROR(kLogTag, "counter-signed credential without a certificate");
        return false;
    }
    ReadElement(credential, PREVIEW_BITMAP, "0", &preview);  // none: the certificate alone
    // The certificate must come first, as the signature covers the two joined in this order: 900
    // bytes of certificate and 300 of preview give 1200 bytes. An empty preview adds nothing.
    Bytes content(certificate.begin(), certificate.end());
    content.insert(content.end(), preview.begin(), preview.end());

    // Declared before `verifier` so that it is destroyed after it: the interface has to be
    // released while the apartment still exists.
    com::Apartment apartment;
    com::ComPtr<IVqVerify> verifier;
    HRESULT hr = CoCreateInstance(CLSID_KQVerify, nullptr, CLSCTX_INPROC_SERVER, IID_IVqVerify,
                                  verifier.OutVoid());
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "CoCreateInstance of KQVerf failed. hr = %x",
                      static_cast<unsigned>(hr));
        return false;
    }
    // Both blobs only point at `content` and `signature`, so neither vector may change or go
    // before Verify returns.
    ZUL_DATA_BLOB data{static_cast<DWORD>(content.size()), content.data()};
    ZUL_DATA_BLOB signed_{static_cast<DWORD>(signature.size()), signature.data()};
    VERF_OPN_PARAMS params{nullptr, &data,   nullptr, &signed_, nullptr,
                           FALSE,   nullptr, nullptr, nullptr};
    hr = verifier->Verify(&params);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "The counter-signature does not verify. hr = %x",
                      static_cast<unsigned>(hr));
        return false;
    }
    return true;
}

std::string GetCredentialStorePath() {
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetTempPath(MAX_PATH, path);
    std::string store;
    // GetTempPath returns 0 on failure and the size it needs when the buffer is too small, so a
    // value above MAX_PATH means `path` was not filled.
    if (length == 0 || length > MAX_PATH) {
        QVT_LOG_ERROR(kLogTag, "GetTempPath failed. GetLastError(): %d",
                      static_cast<int>(GetLastError()));
        store = win::MapPath(kSystemTempFolder);
        if (!store.empty() && store.back() != '/') store.push_back('/');
        // Mode 0700 opens the folder to its owner alone.
        if (store.empty() || win::MakeFolders(store, 0700) != ERROR_SUCCESS) return {};
    } else {
        store = path;
    }
    if (store.size() > MAX_PATH) return {};
    QVT_LOG_TRACE(kLogTag, "Credential store path : %s", store.c_str());
    return store;
}

com::ComPtr<IVqWBUtil> CreateTokenUtility() {
    com::ComPtr<IVqWBUtil> util;
    const HRESULT hr = CoCreateInstance(CLSID_KQWBUtil, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IVqWBUtil, util.OutVoid());
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "CoCreateInstance of KQWBUtil failed. hr = %x",
                      static_cast<unsigned>(hr));
        util.Reset();
    }
    return util;
}

}  // namespace qvt::vqcreds
