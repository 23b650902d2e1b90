/*
 * Exposes the credential operations to a scripting host and keeps C++ exceptions from reaching it.
 * A call arrives through the dispatch map, has its password argument converted, and is handed to
 * files_ for work on existing credentials or to maker_ for new credentials and counter-signatures.
 * Run wraps these calls and turns a caught exception into the method's failure value. Methods that
 * return a string answer a failure with an empty one, so the host learns the reason by calling
 * GetStatus afterwards, before another operation replaces the text.
 */
#include "VqcredsCtrl.h"

#include <exception>
#include <new>

#include "com/bstr.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "ui/afxwin.h"

namespace qvt::vqcreds {

// With the "Apartment" threading model COM calls an instance on the thread of its own apartment;
// nothing in these methods takes a lock around the status text. OLEMISC_INVISIBLEATRUNTIME means
// the control shows itself only while the host is in design mode.
const com::ControlClassInfo kVqcredsClass = {CLSID_Vqcreds,
                                             kVqcredsProgId,
                                             IDS_VQCREDS,
                                             IDB_VQCREDS,
                                             OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE |
                                                 OLEMISC_INSIDEOUT | OLEMISC_INVISIBLEATRUNTIME |
                                                 OLEMISC_SETCLIENTSITEFIRST,
                                             false,
                                             "Apartment",
                                             LIBID_VQCREDSLib,
                                             1,
                                             0};

CVqcredsCtrl::CVqcredsCtrl() : COleControlImpl(kVqcredsClass) {}

std::span<const CLSID> CVqcredsCtrl::GetPropPageIDs() {
    // Static because the returned span only points at the array, which must outlive the call.
    static const CLSID pages[] = {CLSID_VqcredsPropPage};
    return pages;
}

std::span<const com::DispatchEntry<CVqcredsCtrl>> CVqcredsCtrl::DispatchMap() {
    using com::DispMethod;
    using C = CVqcredsCtrl;
    // Static for the same reason as the page list. BOOL is a plain integer type, so
    // VerifyCredential names VT_BOOL itself to reach the host as a boolean and not as a number.
    static const com::DispatchEntry<CVqcredsCtrl> map[] = {
        DispMethod<&C::CreateCredentials>(dispid::CreateCredentials, "CreateCredentials"),
        DispMethod<&C::CreatePartialCredentials>(dispid::CreatePartialCredentials,
                                                 "CreatePartialCredentials"),
        DispMethod<&C::IsAdminCredential>(dispid::IsAdminCredential, "IsAdminCredential"),
        DispMethod<&C::AttestPartialCredential>(dispid::AttestPartialCredential,
                                                "AttestPartialCredential"),
        DispMethod<&C::VerifyCredential>(dispid::VerifyCredential, "VerifyCredential", VT_BOOL),
        DispMethod<&C::GetElement>(dispid::GetElement, "GetElement"),
        DispMethod<&C::GetCredentialType>(dispid::GetCredentialType, "GetCredentialType"),
        DispMethod<&C::ImportCredential>(dispid::ImportCredential, "ImportCredential"),
        DispMethod<&C::GetStatus>(dispid::GetStatus, "GetStatus"),
        DispMethod<&C::CreatePublicCredential>(dispid::CreatePublicCredential,
                                               "CreatePublicCredential"),
        DispMethod<&C::CounterSign>(dispid::CounterSign, "CounterSign"),
        DispMethod<&C::AddSignature>(dispid::AddSignature, "AddSignature"),
        DispMethod<&C::CreateCredential>(dispid::CreateCredential, "CreateCredential"),
        DispMethod<&C::AboutBox>(dispid::AboutBox, "AboutBox"),
    };
    return map;
}

// Calls `body` and returns its result, or `failure` when a standard exception is caught. Result is
// deduced from `failure`, so that argument must have exactly the method's return type; the body's
// result is then converted to it. The bad_alloc handler has to stand first, because bad_alloc
// derives from std::exception and would otherwise end in the general handler, which logs but
// leaves the status text as it was.
template <class Result, class Body>
Result CVqcredsCtrl::Run(const char* member, Result failure, Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        QVT_LOG_ERROR(kLogTag, "%s: out of memory", member);
        SetStatus(IDS_OUT_OF_MEMORY);
    } catch (const std::exception& e) {
        QVT_LOG_ERROR(kLogTag, "%s: %s", member, e.what());
    }
    return failure;
}

// The shared answer of the five methods that do no work: it logs the member's name, sets the
// status and returns the code. Those that return a LONG pass the code on.
LONG CVqcredsCtrl::NotSupported(const char* member) {
    QVT_LOG_ERROR(kLogTag, "%s: Function not supported", member);
    SetStatus(IDS_NOT_SUPPORTED);
    return result::kNotSupported;
}

BSTR CVqcredsCtrl::CreateCredentials(const VARIANT&, const VARIANT&, const VARIANT&, const VARIANT&,
                                     const VARIANT&, const VARIANT&, const VARIANT&, const VARIANT&,
                                     const VARIANT&, const VARIANT&) {
    // The code is dropped because this method returns a string; the host sees an empty string and
    // finds the reason in the status.
    NotSupported(__func__);
    return com::AllocBstrFromUtf8("");
}

BSTR CVqcredsCtrl::CreatePartialCredentials(const VARIANT&, const VARIANT&, const VARIANT&,
                                            const VARIANT&, const VARIANT&, const VARIANT&,
                                            const VARIANT&) {
    NotSupported(__func__);
    return com::AllocBstrFromUtf8("");
}

LONG CVqcredsCtrl::IsAdminCredential(const VARIANT&, const VARIANT&) {
    return NotSupported(__func__);
}

LONG CVqcredsCtrl::AttestPartialCredential(const VARIANT&, const VARIANT&, const VARIANT&) {
    return NotSupported(__func__);
}

LONG CVqcredsCtrl::AddSignature(const VARIANT&, const VARIANT&, const VARIANT&) {
    return NotSupported(__func__);
}

BOOL CVqcredsCtrl::VerifyCredential(LPCSTR lpszFilename, const VARIANT& lpszPassword) {
    // Null names are logged as "", since a null pointer for %s is undefined. The password is left
    // out of the trace.
    QVT_LOG_TRACE(kLogTag, "VerifyCredential of %s", lpszFilename != nullptr ? lpszFilename : "");
    // PasswordOf runs inside the body, so an exception from the conversion is caught by Run as
    // well.
    return Run(__func__, FALSE,
               [&] { return files_.VerifyCredential(lpszFilename, PasswordOf(lpszPassword)); });
}

LONG CVqcredsCtrl::GetElement(LONG nElementID, LPCSTR lpszFilename, const VARIANT& lpszPassword,
                              BSTR* bstrData, LONG* size) {
    QVT_LOG_TRACE(kLogTag, "GetElement %ld of %s", static_cast<long>(nElementID),
                  lpszFilename != nullptr ? lpszFilename : "");
    // The host gets kOutOfMemory for every exception Run catches here; the log line tells which
    // one it was.
    return Run(__func__, result::kOutOfMemory, [&] {
        return files_.GetElement(nElementID, lpszFilename, PasswordOf(lpszPassword), bstrData,
                                 size);
    });
}

LONG CVqcredsCtrl::GetCredentialType(LPCSTR strFilename) {
    // The cast makes Result deduce as LONG instead of the constant's own type.
    return Run(__func__, static_cast<LONG>(CREDENTIAL_UNREADABLE),
               [&] { return files_.GetCredentialType(strFilename); });
}

LONG CVqcredsCtrl::ImportCredential(LPCSTR lpszFilename, const VARIANT& lpszPassword,
                                    LPCSTR lpszDestFilename) {
    QVT_LOG_TRACE(kLogTag, "ImportCredential of %s to %s",
                  lpszFilename != nullptr ? lpszFilename : "",
                  lpszDestFilename != nullptr ? lpszDestFilename : "");
    return Run(__func__, result::kOutOfMemory, [&] {
        return files_.ImportCredential(lpszFilename, PasswordOf(lpszPassword), lpszDestFilename);
    });
}

// Reading the status does not clear it, so repeated calls give the same text until an operation
// sets another.
BSTR CVqcredsCtrl::GetStatus() {
    QVT_LOG_TRACE(kLogTag, "Inside function GetStatus. Status : %s", status_.Text().c_str());
    return com::AllocBstrFromUtf8(status_.Text());
}

BSTR CVqcredsCtrl::CreatePublicCredential(LPCSTR lpszCredentialName, const VARIANT& lpszPassword) {
    QVT_LOG_TRACE(kLogTag, "CreatePublicCredential of %s",
                  lpszCredentialName != nullptr ? lpszCredentialName : "");
    // The name stays a std::string inside Run and becomes a BSTR after it, so success and failure
    // leave by the same path: a caught exception gives an empty name and thus an empty BSTR.
    const std::string name = Run(__func__, std::string(), [&] {
        return files_.CreatePublicCredential(lpszCredentialName, PasswordOf(lpszPassword));
    });
    return com::AllocBstrFromUtf8(name);
}

LONG CVqcredsCtrl::CounterSign(LPCSTR lpszUserCredName, LPCSTR lpszAdminCredName,
                               const VARIANT& lpszAdminPassword) {
    QVT_LOG_TRACE(kLogTag, "CounterSign of %s with %s",
                  lpszUserCredName != nullptr ? lpszUserCredName : "",
                  lpszAdminCredName != nullptr ? lpszAdminCredName : "");
    return Run(__func__, result::kOutOfMemory, [&] {
        return maker_.CounterSign(lpszUserCredName, lpszAdminCredName,
                                  PasswordOf(lpszAdminPassword));
    });
}

BSTR CVqcredsCtrl::CreateCredential(LPCSTR lpszSubjectDN, LPCSTR lpszUniqueID,
                                    const VARIANT& lpszPassword, const VARIANT& bstrHandWrittenSig,
                                    const VARIANT& bstrPreviewSig, LONG bBase64Encoded) {
    QVT_LOG_TRACE(kLogTag, "CreateCredential for %s",
                  lpszSubjectDN != nullptr ? lpszSubjectDN : "");
    // The two image arguments are passed on as the host gave them; only the password is converted
    // here.
    const std::string name = Run(__func__, std::string(), [&] {
        return maker_.CreateCredential(lpszSubjectDN, lpszUniqueID, PasswordOf(lpszPassword),
                                       bstrHandWrittenSig, bstrPreviewSig, bBase64Encoded);
    });
    // The BSTR is allocated before the last error is set, because the allocation could itself
    // change that value. When no write error was recorded, the thread's last error is left alone.
    BSTR made = com::AllocBstrFromUtf8(name);
    // A file that could not be written leaves why as the thread's last error, for a caller
    // that says it (the status says only that no file was made).
    if (name.empty() && maker_.WriteError() != ERROR_SUCCESS) SetLastError(maker_.WriteError());
    return made;
}

void CVqcredsCtrl::AboutBox() {
    // Must come before the dialog is built: it makes this module's state current until the
    // function returns, so that the dialog template is looked up in this module's resources and
    // not in the host's.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CDialog about(IDD_ABOUTBOX_VQCREDS);
    about.DoModal();
}

}  // namespace qvt::vqcreds
