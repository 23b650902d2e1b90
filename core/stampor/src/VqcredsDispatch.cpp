// The credential file control's dispatch driver and the common-name reader of credentials.
#include "VqcredsDispatch.h"

#include <openssl/crypto.h>

#include "StamporApp.h"
#include "asnkit/asnkit.h"
#include "com/variant.h"
#include "log/QvtLog.h"
#include "vqcreds/Vqcreds.h"

namespace qvt::stampor {
namespace {

namespace dispid = vqcreds::dispid;

// A BSTR copy of a password (null when none is given), wiped before it is freed.
class PasswordBstr {
public:
    // A null pointer gives a null BSTR, while an empty password gives an allocated BSTR of length
    // 0, so the control can tell "no password" from "empty password".
    explicit PasswordBstr(const win::SecretString* password)
        : bstr_(password != nullptr ? com::AllocBstrFromUtf8(password->view()) : nullptr) {}
    // The wipe has to come before SysFreeString, because afterwards the memory may belong to
    // someone else. OPENSSL_cleanse is used since a plain memset just before a free can be
    // optimised away. SysStringByteLen counts bytes, not characters: a password of 8 UTF-16 units
    // clears 16 bytes.
    ~PasswordBstr() {
        if (bstr_ != nullptr) {
            OPENSSL_cleanse(bstr_, SysStringByteLen(bstr_));
            SysFreeString(bstr_);
        }
    }
    // A copy would hold the same bstr_, and the second destructor would wipe and free it again.
    PasswordBstr(const PasswordBstr&) = delete;
    PasswordBstr& operator=(const PasswordBstr&) = delete;
    BSTR get() const { return bstr_; }

private:
    BSTR bstr_;
};

// An image argument: a byte string when given, an empty value otherwise.
com::Variant ImageArgument(const std::optional<std::string>& bytes) {
    com::Variant value;
    // The test is on presence, not on length: an image given as an empty string still goes as a
    // VT_BSTR of length 0, and only an absent one leaves the variant empty. The bytes go in
    // unconverted, so zeros inside a picture survive.
    if (bytes) {
        value.vt = VT_BSTR;
        value.bstrVal = com::AllocBstrFromBytes(bytes->data(), bytes->size());
    }
    return value;
}

// Turns the outcome of a call into one number. `failure` stands both for a failed call and for a
// result of an unexpected type, so each caller picks a value that its own callers read as failure.
// VARIANT_TRUE is -1, so a Boolean answer is brought to 1 or 0.
LONG LongResult(HRESULT hr, const VARIANT& result, LONG failure) {
    if (FAILED(hr)) return failure;
    if (result.vt == VT_I4) return result.lVal;
    if (result.vt == VT_BOOL) return result.boolVal != VARIANT_FALSE ? 1 : 0;
    return failure;
}

// An empty text covers a failed call, a result that is no string and an empty string alike;
// callers test with empty().
std::string TextResult(HRESULT hr, const VARIANT& result) {
    return SUCCEEDED(hr) && result.vt == VT_BSTR ? com::BstrToUtf8(result.bstrVal) : std::string();
}

}  // namespace

// The failure value is 0, so a control that can't be called counts as a credential that does not
// verify. `result` goes to LongResult by reference and is read only after InvokeMethod has filled
// it, which makes it fine to name it in the same expression.
LONG CVqcredsDispatch::VerifyCredential(const std::string& file,
                                        const win::SecretString* password) {
    const PasswordBstr secret(password);
    com::Variant result;
    return LongResult(InvokeMethod(dispid::VerifyCredential, &result, file, secret.get()), result,
                      0);
}

LONG CVqcredsDispatch::GetElement(LONG elementId, const std::string& file,
                                  const win::SecretString* password, std::string* data) {
    const PasswordBstr secret(password);
    com::Variant result;
    BSTR bytes = nullptr;
    int size = 0;
    // The control gives the bytes back through `bytes`, a BSTR this method then owns, and its own
    // code through `result`.
    const HRESULT hr = InvokeMethod(dispid::GetElement, &result, static_cast<int>(elementId), file,
                                    secret.get(), &bytes, &size);
    const LONG code = LongResult(hr, result, vqcreds::result::kInvalidInput);
    // *data changes only on code 0; with another code the caller's string keeps what it had.
    if (code == 0) data->assign(com::BstrBytes(bytes));
    // Runs on success and on failure, because the control may have set the BSTR in either case;
    // SysFreeString accepts null.
    SysFreeString(bytes);
    return code;
}

LONG CVqcredsDispatch::GetCredentialType(const std::string& file) {
    com::Variant result;
    return LongResult(InvokeMethod(dispid::GetCredentialType, &result, file), result,
                      vqcreds::CREDENTIAL_UNREADABLE);
}

LONG CVqcredsDispatch::ImportCredential(const std::string& file, const win::SecretString* password,
                                        const std::string& destination) {
    const PasswordBstr secret(password);
    com::Variant result;
    return LongResult(
        InvokeMethod(dispid::ImportCredential, &result, file, secret.get(), destination), result,
        vqcreds::result::kInvalidInput);
}

std::string CVqcredsDispatch::CreatePublicCredential(const std::string& file,
                                                     const win::SecretString* password) {
    const PasswordBstr secret(password);
    com::Variant result;
    return TextResult(InvokeMethod(dispid::CreatePublicCredential, &result, file, secret.get()),
                      result);
}

LONG CVqcredsDispatch::CounterSign(const std::string& credential, const std::string& counterSigner,
                                   const win::SecretString* password) {
    const PasswordBstr secret(password);
    com::Variant result;
    return LongResult(
        InvokeMethod(dispid::CounterSign, &result, credential, counterSigner, secret.get()), result,
        vqcreds::result::kInvalidInput);
}

std::string CVqcredsDispatch::CreateCredential(const std::string& subjectDn,
                                               const std::string& uniqueId,
                                               const win::SecretString* password,
                                               const std::optional<std::string>& handwritten,
                                               const std::optional<std::string>& preview,
                                               LONG base64) {
    const PasswordBstr secret(password);
    // Both variants are locals, so the image strings stay alive until the late-bound call has
    // returned.
    const com::Variant signature = ImageArgument(handwritten);
    const com::Variant bitmap = ImageArgument(preview);
    com::Variant result;
    return TextResult(InvokeMethod(dispid::CreateCredential, &result, subjectDn, uniqueId,
                                   secret.get(), static_cast<const VARIANT&>(signature),
                                   static_cast<const VARIANT&>(bitmap), static_cast<int>(base64)),
                      result);
}

int ExtractCredentialName(CVqcredsDispatch& control, const std::string& file, std::string* name,
                          LONG elementId) {
    std::string certificate;
    // The certificate is asked for with no password, so a name can be shown before the user has
    // typed one.
    const LONG code = control.GetElement(elementId, file, nullptr, &certificate);
    if (code != 0) {
        QVT_LOG_ERROR(kLogTag,
                      "ExtractCredentialName: ERROR in retriving certificate from Eid file. return "
                      "code : %ld",
                      static_cast<long>(code));
        return static_cast<int>(code);
    }
    // The blob only points into `certificate`, which must stay alive and unchanged until the AU
    // call below is done.
    AU_BLOB blob{static_cast<uint32_t>(certificate.size()),
                 reinterpret_cast<unsigned char*>(certificate.data())};
    char* text = nullptr;
    const int result = AU_GetSignerCertInfoFromCertificate(&blob, AUCV_SUBJECT_NAME, &text);
    if (result != 0) {
        QVT_LOG_ERROR(kLogTag,
                      "ExtractCredentialName: AU_GetSignerCertInfoFromCertificate failed: %d",
                      result);
        return result;
    }
    // The null test matters because assigning a null pointer to a std::string is undefined. The
    // text is copied first, then given back to the library that allocated it with AU_Free.
    name->assign(text != nullptr ? text : "");
    AU_Free(text);
    return 0;
}

}  // namespace qvt::stampor
