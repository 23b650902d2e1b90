// The credential methods of KQWBUtil: reading an element of a credential file through
// vqeid, and creating and destroying credential objects on the software token.
// Passwords stay in SecretString (and a cleansing wide copy for vqeid) and are never logged.
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "Codes.h"
#include "KQWBUtil.h"
#include "log/QvtLog.h"
#include "softtoken/cryptoki.h"
#include "token/ScopedSession.h"
#include "vqeid/vqeid.h"
#include "win/guard.h"
#include "win/scope_exit.h"
#include "win/strings.h"
#include "workbench/WBUtilCommon.h"

namespace kqwbutil {
namespace {

using qvt::token::CTokenCredential;
using qvt::win::SecretString;

// The 8-bit text callers pass in a wide-typed argument.
const char* Narrow(LPCWSTR text) { return reinterpret_cast<const char*>(text); }

// A credential kind passed as a 32-bit LONG (0x80000001 is negative there): its 32 bits.
CK_CERTIFICATE_TYPE KindOf(LONG kind) {
    // The step through uint32_t prevents sign extension. Where CK_CERTIFICATE_TYPE has 64 bits, a
    // direct cast would turn 0x80000001 into 0xFFFFFFFF80000001, which matches no credential kind.
    return static_cast<CK_CERTIFICATE_TYPE>(static_cast<uint32_t>(kind));
}

bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

// A null blob or null data gives an empty span, whatever cbData says.
std::span<const BYTE> BytesOf(const ZUL_DATA_BLOB* blob) {
    if (blob == nullptr || blob->pbData == nullptr) return {};
    return {blob->pbData, blob->cbData};
}

// A password as vqeid takes it: UTF-16, zero-terminated, in cleansing memory.
using WidePassword = std::vector<char16_t, qvt::win::CleansingAllocator<char16_t>>;
// The conversion yields an ordinary string, which would leave the password in freed memory. Its
// characters are copied to cleansing memory and then overwritten.
WidePassword Widen(const SecretString& password) {
    const std::u16string wide = qvt::win::Utf8ToUtf16(password.view());
    WidePassword out(wide.begin(), wide.end());
    qvt::win::CleanseMemory(const_cast<char16_t*>(wide.data()), wide.size() * sizeof(char16_t));
    // The receiver gets a bare pointer and finds the end by the zero. An empty password still
    // gives one element.
    out.push_back(u'\0');
    return out;
}

// The element's name and encryption flag as the credential controls write them.
const char* FriendlyNameOf(LONG element) {
    // Returns only the name, with one default for all elements but two; the flag is set by
    // GetCredentialInformation.
    switch (element) {
        case EID_PREVIEW_BITMAP:
            return "Preview Signature Bitmap";
        case EID_COUNTER_SIGNATURE:
            return "Counter Signers signature";
        default:
            return "Quenda";
    }
}

}  // namespace

// Loads the driver on first use and keeps it in helper_ for later calls. `lenient` counts only for
// that first load: a driver accepted leniently by one method afterwards serves the strict ones
// too.
CK_RV CKQWBUtil::OpenToken(bool lenient) {
    if (helper_.GetDriver() != nullptr) return CKR_OK;
    std::unique_ptr<qvt::token::CPKCS11Driver> driver;
    const CK_RV rv =
        list_.GetPKCS11DriverFromSlotName(kSoftTokenProviderName, kSoftTokenSlot, driver);
    const bool accepted = rv == CKR_OK || (lenient && rv == CKR_CRYPTOKI_ALREADY_INITIALIZED);
    if (!accepted || driver == nullptr) {
        QVT_LOG_ERROR(kLogTag, "Unable to load %s , 0x%lx", kSoftTokenProviderName, rv);
        // Callers dereference the driver right after CKR_OK, so a success that brought no driver
        // must be reported as an error.
        return rv != CKR_OK ? rv : CKR_GENERAL_ERROR;
    }
    helper_.SetDriver(std::move(driver));
    return CKR_OK;
}

CK_RV CKQWBUtil::AskPassword(SecretString& password) {
    // The prompt shows the token's name only for this one question; it is taken back afterwards,
    // whether or not a password was given.
    helper_.SetPromptName(kSoftTokenProviderName);
    const CK_RV rv = helper_.GetUserPassword(password);
    helper_.SetPromptName(nullptr);
    return rv;
}

STDMETHODIMP CKQWBUtil::GetCredentialInformation(LONG nElementID, ZUL_DATA_BLOB* encCert,
                                                 LONG certType, LPCWSTR lpszPassword,
                                                 ZUL_DATA_BLOB* data) {
    // Works in two halves: the token yields the credential's file name and, where needed, its
    // password; vqeid then reads the element from that file.
    return Run(__func__, [&]() -> HRESULT {
        QVT_LOG_TRACE(kLogTag, "GetCredentialInformation of element %d",
                      static_cast<int>(nElementID));
        if (data == nullptr) return KQWB_E_INVALID_PARAMETER;
        if (OpenToken(true) != CKR_OK) return KQWB_E_TOKEN_OPEN;
        qvt::token::CPKCS11Driver& driver = *helper_.GetDriver();
        // Null and an empty text both mean that no password was given.
        SecretString password(lpszPassword != nullptr ? Narrow(lpszPassword) : "");
        std::string name;
        {
            // The enclosing block ends the session before vqeid opens the credential file. Only
            // the name and the password leave it.
            qvt::token::ScopedSession session(driver, kSoftTokenSlot);
            if (session.Opened() != CKR_OK) return KQWB_E_OPEN_SESSION;
            CK_OBJECT_HANDLE credential = CK_INVALID_HANDLE;
            CK_RV rv = CTokenCredential::FindCredentialObjFromCertBlob(
                BytesOf(encCert), KindOf(certType), driver, session.Get(), credential);
            if (rv == CKR_OK)
                rv = CTokenCredential::GetCredentialName(credential, driver, session.Get(), name);
            if (rv != CKR_OK) {
                QVT_LOG_ERROR(kLogTag, "credential lookup failed, 0x%lx", rv);
                return KQWB_E_DRIVER_FUNCTION;
            }
            QVT_LOG_TRACE(kLogTag, " Credential file name : %s", name.c_str());
            // The signature image and the private key need the credential's password: the
            // one the token remembers, else the one given or typed, checked by the token.
            if (nElementID == EID_SIGNATURE_IMAGE || nElementID == EID_SHROUDED_KEY) {
                // Kept apart from `password`, so that a failed query leaves the caller's password
                // intact. When the token does remember one, it replaces the one given.
                SecretString remembered;
                if (CTokenCredential::GetCredentialPassword(credential, driver, session.Get(),
                                                            remembered) == CKR_OK) {
                    password = std::move(remembered);
                } else {
                    // Asks only when no password was given and silent mode is off. Only a
                    // cancelled prompt ends the method here; after other prompt results the token
                    // judges whatever `password` holds.
                    if (password.empty() && silent_ == 0 &&
                        AskPassword(password) == qvt::token::kUserCancelled) {
                        return KQWB_E_CANCELLED;
                    }
                    // Hands the password to the token, which both checks it and answers a wrong
                    // one with a code of its own.
                    rv = CTokenCredential::SetCredentialPassword(credential, password, driver,
                                                                 session.Get());
                    if (rv == CKR_QVT_WRONG_PASSWORD) return KQWB_E_WRONG_PASSWORD;
                    if (rv != CKR_OK) return KQWB_E_DRIVER_FUNCTION;
                }
            }
        }
        // Elements 0 to 11 pass, 12 or -1 do not. The test comes after the lookup, so a bad
        // element on an unknown credential is reported as a failed lookup.
        if (nElementID < 0 || nElementID > 11 || name.empty()) {
            QVT_LOG_ERROR(kLogTag, "Invalid parameters");
            return KQWB_E_INVALID_PARAMETER;
        }
        const WidePassword wide = Widen(password);
        H_EID_OBJECT object = 0;
        // An empty password is passed as null, not as an empty text. `wide` has to stay alive
        // during the call.
        EID_RESULT result = VQEID_RetrieveEIDObject(
            nullptr, name.c_str(), password.empty() ? nullptr : wide.data(), &object);
        // Set before the result is tested, so the object is given back on each way out; it is
        // still the initial 0 if the call stored nothing.
        const auto release = qvt::win::ScopeExit([&] { VQEID_FreeEIDObject(object); });
        if (result != EID_S_OK) {
            QVT_LOG_ERROR(kLogTag, "VQEID_RetrieveEIDObject failed, 0x%x",
                          static_cast<unsigned>(result));
            return KQWB_E_ELEMENT;
        }
        // The record takes pointers to writable text, so both texts are local strings that have to
        // outlive the call below.
        std::string localKeyId = "0";
        std::string friendlyName = FriendlyNameOf(nElementID);
        ElementDetails details{static_cast<uint32_t>(nElementID), localKeyId.data(),
                               friendlyName.data(), nElementID == EID_SIGNATURE_IMAGE ? 1 : 0,
                               nullptr};
        result = VQEID_GetElementData(object, &details);
        if (result != EID_S_OK) {
            QVT_LOG_ERROR(kLogTag, "VQEID_GetElementData failed, 0x%x",
                          static_cast<unsigned>(result));
            return KQWB_E_ELEMENT;
        }
        // The element's data belongs to vqeid, so it is copied first, then wiped, since it may be
        // a private key, and then given back while its object still exists. The outcome of the
        // copy is kept until the end, so the wiping and the release happen even when memory ran
        // out.
        const bool copied = qvt::workbench::CopyBlob(
            std::span<const BYTE>(details.pData->pbData, details.pData->cbData), *data);
        qvt::win::CleanseMemory(details.pData->pbData, details.pData->cbData);
        VQEID_FreeElementData(object, details.pData);
        return copied ? S_OK : KQWB_E_NO_MEMORY;
    });
}

STDMETHODIMP CKQWBUtil::ImportCredential(LPCWSTR lpszCredentialName, LPCWSTR lpszCredentialPassword,
                                         LONG bTemporary, LONG nCredentialType,
                                         ZUL_DATA_BLOB* encCert) {
    return Run(__func__, [&]() -> HRESULT {
        const char* name = Narrow(lpszCredentialName);
        QVT_LOG_TRACE(kLogTag, "ImportCredential of %s", Empty(name) ? "(none)" : name);
        // The certificate is part of the result, so an import without a place to put it is refused
        // before anything is created.
        if (Empty(name) || encCert == nullptr) return KQWB_E_INVALID_PARAMETER;
        if (OpenToken(true) != CKR_OK) return KQWB_E_TOKEN_OPEN;
        qvt::token::CPKCS11Driver& driver = *helper_.GetDriver();
        SecretString password(lpszCredentialPassword != nullptr ? Narrow(lpszCredentialPassword)
                                                                : "");
        // In silent mode nobody is asked, and the import goes on with an empty password for the
        // token to accept or refuse.
        if (password.empty() && silent_ == 0 &&
            AskPassword(password) == qvt::token::kUserCancelled) {
            return KQWB_E_CANCELLED;
        }
        qvt::token::ScopedSession session(driver, kSoftTokenSlot);
        if (session.Opened() != CKR_OK) return KQWB_E_OPEN_SESSION;
        CK_OBJECT_CLASS credentialClass = CKO_QVT_CREDENTIAL;
        std::string path = name;
        CK_CERTIFICATE_TYPE kind = KindOf(nCredentialType);
        // Only the low byte is kept: 1 stays 1, -1 becomes 0xFF and 0x100 becomes 0.
        CK_BYTE temporary = static_cast<CK_BYTE>(bTemporary & 0xff);
        // The attributes point at the locals above, which must live until C_CreateObject returns.
        // Text lengths include the terminating zero, so a path of 8 characters gives 9, but an
        // empty password has length 0 instead of 1.
        CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &credentialClass, sizeof credentialClass},
                                     {CKA_QVT_NAME, path.data(), path.size() + 1},
                                     {CKA_QVT_PASSWORD, const_cast<char*>(password.c_str()),
                                      password.empty() ? 0 : password.size() + 1},
                                     {CKA_CERTIFICATE_TYPE, &kind, sizeof kind},
                                     {CKA_QVT_TEMPORARY, &temporary, 1}};
        CK_OBJECT_HANDLE credential = CK_INVALID_HANDLE;
        // The 5 is the number of attributes above and has to change with them.
        const CK_RV rv = driver.C_CreateObject(session.Get(), attributes, 5, &credential);
        if (rv == CKR_QVT_WRONG_PASSWORD) return KQWB_E_WRONG_PASSWORD;
        if (rv != CKR_OK) {
            QVT_LOG_ERROR(kLogTag, "C_CreateObject failed. %lx", rv);
            return KQWB_E_IMPORT;
        }
        // A credential whose certificate cannot be read back is not left on the token.
        const CK_RV read =
            CTokenCredential::GetCredentialCertificate(credential, driver, session.Get(), encCert);
        if (read != CKR_OK) {
            QVT_LOG_ERROR(kLogTag, "GetCredentialCertificate failed. %lx", read);
            // The result of the removal is not looked at, as the import is reported as failed
            // either way.
            driver.C_DestroyObject(session.Get(), credential);
            return KQWB_E_IMPORT;
        }
        return S_OK;
    });
}

STDMETHODIMP CKQWBUtil::DeleteCredential(LPCWSTR lpszCredentialName, ZUL_DATA_BLOB* pCertBlob,
                                         LPCWSTR, LONG, LONG nCredentialType) {
    // The third and fourth arguments are not used: neither takes part in finding or destroying the
    // credential.
    return Run(__func__, [&]() -> HRESULT {
        if (OpenToken(true) != CKR_OK) return KQWB_E_TOKEN_OPEN;
        qvt::token::CPKCS11Driver& driver = *helper_.GetDriver();
        qvt::token::ScopedSession session(driver, kSoftTokenSlot);
        if (session.Opened() != CKR_OK) return KQWB_E_OPEN_SESSION;
        const CK_CERTIFICATE_TYPE kind = KindOf(nCredentialType);
        CK_OBJECT_HANDLE credential = CK_INVALID_HANDLE;
        const char* name = Narrow(lpszCredentialName);
        // A certificate, when given, decides alone: even an empty blob is looked up as such and
        // the name is ignored. Only a null pCertBlob leads to the search by name, where a missing
        // name is passed as an empty one.
        const CK_RV found =
            pCertBlob != nullptr
                ? CTokenCredential::FindCredentialObjFromCertBlob(BytesOf(pCertBlob), kind, driver,
                                                                  session.Get(), credential)
                : CTokenCredential::FindCredentialObjFromName(Empty(name) ? "" : name, kind, driver,
                                                              session.Get(), credential);
        if (found != CKR_OK) return KQWB_E_NO_CREDENTIAL;
        // The credential stays on the token when it cannot be destroyed: that is a failure.
        if (const CK_RV rv = driver.C_DestroyObject(session.Get(), credential); rv != CKR_OK) {
            QVT_LOG_ERROR(kLogTag, "C_DestroyObject failed. %lx", rv);
            return KQWB_E_DRIVER_FUNCTION;
        }
        return S_OK;
    });
}

STDMETHODIMP CKQWBUtil::SetSilentMode(LONG bSilent) {
    // The flag is kept twice: silent_ stops the credential methods from asking for a password, and
    // the helper gets its own copy. It affects only later calls and needs no open token.
    silent_ = bSilent;
    helper_.SetSilentFlag(bSilent);
    return S_OK;
}

}  // namespace kqwbutil
