/*
 * Drives two COM components: a late-bound control that makes a credential file, and the token's
 * certificate utility that imports it or lists certificates. CreateCredentialFile returns the path
 * of the file, which ImportOntoToken can then take with the same password. The import and the
 * listing each create their own utility through CreateTokenUtility, and return what it allocated
 * with VqWBUtilFree after copying. Each public function turns a failure into text for the caller,
 * mostly through ErrorText. COM must already be initialised on the calling thread, since nothing
 * here does it.
 */
#include "TokenCredentials.h"

#include <string_view>

#include "com/bstr.h"
#include "com/com.h"
#include "com/com_ptr.h"
#include "com/dispatch_driver.h"
#include "com/uuid.h"
#include "com/variant.h"
#include "log/QvtLog.h"
#include "win/strings.h"
#include "workbench/IVqWBUtil.h"

namespace qvt::credential {
namespace {

constexpr const char* kLogTag = QVT_LOG_TAG;

// The credential file control and the members of its dispatch interface that are used here.
constexpr char kCredentialControl[] = "VQCREDS.VqcredsCtrl.1";
// The control is called by these numbers, so the compiler cannot notice one that does not match
// its interface.
constexpr DISPID kGetStatus = 9;
constexpr DISPID kCreateCredential = 13;

// The user's own credential, as the token's certificate utility names the kind.
constexpr LONG kOwnCredential = static_cast<LONG>(0x80000001);

// A password as a BSTR argument; its characters are wiped before the string is freed.
class SecretBstr {
public:
    // The UTF-16 conversion is a second plain copy of the password, so it is wiped as soon as the
    // BSTR has been allocated.
    explicit SecretBstr(const win::SecretString& text) {
        std::u16string wide = win::Utf8ToUtf16(text.view());
        bstr_ = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        win::CleanseMemory(wide.data(), wide.size() * sizeof(char16_t));
    }
    ~SecretBstr() {
        if (bstr_ == nullptr) return;
        // The byte length is read from the BSTR itself, so the wipe has to come before
        // SysFreeString.
        win::CleanseMemory(bstr_, SysStringByteLen(bstr_));
        SysFreeString(bstr_);
    }
    // A copy would hold the same pointer, and the string would be wiped and freed twice.
    SecretBstr(const SecretBstr&) = delete;
    SecretBstr& operator=(const SecretBstr&) = delete;
    BSTR get() const { return bstr_; }

private:
    BSTR bstr_ = nullptr;
};

// The certificate utility's text for a code, or the code in hexadecimal.
std::string ErrorText(IVqWBUtil* util, HRESULT code) {
    std::string text;
    LPSTR message = nullptr;
    // `util` is null when the utility itself could not be created; the result is then the bare
    // code, such as "0x80070005". With a message the code follows it in parentheses.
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

HRESULT CreateTokenUtility(com::ComPtr<IVqWBUtil>& util, std::string* error) {
    const HRESULT hr = CoCreateInstance(CLSID_KQWBUtil, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IVqWBUtil, util.OutVoid());
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "CoCreateInstance of KQWBUtil failed. hr = %x",
                      static_cast<unsigned>(hr));
        *error =
            "the software token's certificate utility cannot be created: " + ErrorText(nullptr, hr);
        return hr;
    }
    // The password is given: the utility must not ask for one.
    util->SetSilentMode(1);
    return S_OK;
}

std::string UniqueId() {
    UUID id{};
    UuidCreate(&id);
    return com::GuidToString(id);
}

}  // namespace

std::string CreateCredentialFile(const std::string& subject, const win::SecretString& password,
                                 std::string* status, DWORD* writeError) {
    *writeError = ERROR_SUCCESS;
    com::DispatchDriver control;
    const HRESULT created = control.CreateDispatch(kCredentialControl);
    if (FAILED(created)) {
        QVT_LOG_ERROR(kLogTag, "%s not created. hr = %x", kCredentialControl,
                      static_cast<unsigned>(created));
        *status = std::string("the credential file control ") + kCredentialControl +
                  " cannot be created: " + ErrorText(nullptr, created);
        return {};
    }
    const SecretBstr secret(password);
    const com::Variant noImage;
    com::Variant name;
    // Cleared first, so that an error left on this thread by earlier work is not taken for the
    // control's.
    SetLastError(ERROR_SUCCESS);
    const HRESULT hr = control.InvokeMethod(kCreateCredential, &name, subject, UniqueId(),
                                            secret.get(), noImage, noImage, 0);
    // The credential file's write, when it failed, left why.
    const DWORD lastError = GetLastError();
    std::string file;
    // An empty name counts as failure even when the call itself succeeded, so `file` and not `hr`
    // decides below.
    if (SUCCEEDED(hr) && name.vt == VT_BSTR) file = com::BstrToUtf8(name.bstrVal);
    if (file.empty()) {
        com::Variant text;
        if (SUCCEEDED(control.InvokeMethod(kGetStatus, &text)) && text.vt == VT_BSTR) {
            *status = com::BstrToUtf8(text.bstrVal);
        }
        if (status->empty()) *status = "CreateCredential failed: " + ErrorText(nullptr, hr);
        // Only these four errors are reported as a failed write. With any other last error
        // *writeError stays ERROR_SUCCESS and the caller has just the status text.
        for (const DWORD error :
             {ERROR_FILE_TOO_LARGE, ERROR_DISK_FULL, ERROR_ACCESS_DENIED, ERROR_WRITE_FAULT}) {
            if (lastError == error) *writeError = error;
        }
    }
    return file;
}

HRESULT ImportOntoToken(const std::string& path, const win::SecretString& password,
                        Bytes* certificate, std::string* error) {
    com::ComPtr<IVqWBUtil> util;
    if (const HRESULT hr = CreateTokenUtility(util, error); FAILED(hr)) return hr;
    // The utility takes 8-bit texts in its wide-typed arguments.
    ZUL_DATA_BLOB imported{0, nullptr};
    const HRESULT hr = util->ImportCredential(reinterpret_cast<LPCWSTR>(path.c_str()),
                                              reinterpret_cast<LPCWSTR>(password.c_str()), 0,
                                              kOwnCredential, &imported);
    // Done before `hr` is checked, so a blob handed out by a failed call is released as well.
    // Without a blob *certificate keeps what it held.
    if (imported.pbData != nullptr) {
        certificate->assign(imported.pbData, imported.pbData + imported.cbData);
        util->VqWBUtilFree(eZULDataBlob, reinterpret_cast<LPSTR>(&imported));
    }
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "ImportCredential of %s failed. hr = %x", path.c_str(),
                      static_cast<unsigned>(hr));
        *error = ErrorText(util.get(), hr);
    }
    return hr;
}

HRESULT ListSigningCertificates(std::vector<Bytes>* certificates, std::string* error) {
    com::ComPtr<IVqWBUtil> util;
    if (const HRESULT hr = CreateTokenUtility(util, error); FAILED(hr)) return hr;
    st_VQ_DATA_BLOB_LIST list{0, nullptr};
    const HRESULT hr = util->EnumAllSigningCerts(&list);
    // Certificates are appended, so what the vector already held stays. Entries returned along
    // with a failure are added too; the HRESULT tells whether the list can be relied on.
    for (DWORD i = 0; i < list.dwSizeOfList && list.pListOfBlob != nullptr; ++i) {
        const ZUL_DATA_BLOB& blob = list.pListOfBlob[i];
        certificates->emplace_back(blob.pbData, blob.pbData + blob.cbData);
    }
    if (list.pListOfBlob != nullptr) {
        // The list is freed in one call by its address, after the loop, because `blob` refers into
        // its memory.
        util->VqWBUtilFree(eVQ_DATA_BLOB_LIST, reinterpret_cast<LPSTR>(&list));
    }
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "EnumAllSigningCerts failed. hr = %x", static_cast<unsigned>(hr));
        *error = ErrorText(util.get(), hr);
    }
    return hr;
}

}  // namespace qvt::credential
