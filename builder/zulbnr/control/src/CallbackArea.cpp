/*
 * Keeps the host's certificate-validation settings in the shared ControlState and exchanges them
 * with policy enforcement through ValCertClbk. The setters fill state_.valCert; the callback then
 * merges in what the policy passed and writes the result back into the same VARIANTs. A number of
 * -1, a disengaged provider or a null mechanism string counts as not set and leaves its argument
 * alone. Values taken from the policy stay in the state for later calls, apart from a trusted
 * certificate.
 */
#include "CallbackArea.h"

#include <vector>

#include "ZulbnrApp.h"
#include "com/string_list.h"
#include "log/QvtLog.h"

namespace qvt::zulbnr {
namespace {

// A byte copy of a BSTR byte string (an empty one for null).
com::Bstr ByteCopy(BSTR bytes) { return com::Bstr::FromBytes(bytes, SysStringByteLen(bytes)); }

// The mask keeps the low 16 bits: -1 becomes 0xFFFF, which as a VARIANT_BOOL is VARIANT_TRUE,
// while 1 stays 1 and 0 stays 0.
void AnswerBool(VARIANT* out, LONG value) {
    out->vt = VT_BOOL;
    out->boolVal = static_cast<VARIANT_BOOL>(value & 0xFFFF);
}

// Hands the BSTR over without copying it, so pass one that nobody else will free, such as a fresh
// one or the result of Detach().
void AnswerText(VARIANT* out, BSTR text) {
    out->vt = VT_BSTR;
    out->bstrVal = text;
}

}  // namespace

// ---- Validation settings ---------------------------------------------------------------

LONG CCallbackArea::setValCertDoOnline(LONG bDoOnline) {
    QVT_LOG_TRACE(kLogTag, "%s val = (%d)", "setValCertDoOnline", bDoOnline);
    state_.valCert.doOnline = bDoOnline;
    return S_OK;
}

LONG CCallbackArea::setValCertStoreResponse(BOOL bStoreResponse) {
    QVT_LOG_TRACE(kLogTag, "%s val = (%d)", "setValCertStoreResponse", bStoreResponse);
    state_.valCert.storeResponse = bStoreResponse;
    return S_OK;
}

// A null name stores an empty one.
LONG CCallbackArea::setValCertValProvider(LPCSTR bstrValProvider) {
    // Even a null name engages the optional, so ValCertClbk then answers the provider argument,
    // which it leaves alone while no provider is stored.
    state_.valCert.provider = bstrValProvider != nullptr ? bstrValProvider : "";
    return S_OK;
}

// VT_EMPTY and VT_NULL store an empty list, VT_BSTR a byte copy; other types change nothing.
LONG CCallbackArea::setValCertMechanism(VARIANT* varListValMech) {
    if (varListValMech != nullptr) {
        switch (varListValMech->vt) {
            case VT_EMPTY:
            case VT_NULL:
                state_.valCert.mechanisms = com::Bstr::FromBytes(nullptr, 0);
                break;
            case VT_BSTR:
                state_.valCert.mechanisms = ByteCopy(varListValMech->bstrVal);
                break;
            default:
                break;
        }
    }
    QVT_LOG_TRACE(kLogTag, "leaving setValCertMechanism()  with error code : %x", 0u);
    return S_OK;
}

LONG CCallbackArea::setValCertTrustedCerts(VARIANT* varTrustedCerts, LONG lCntTrustedCerts) {
    std::vector<com::Bstr> certificates;
    // The stored list is not touched before Assign below, so an argument that cannot be read
    // leaves it as it was.
    if (FAILED(com::StringListArgument(varTrustedCerts, lCntTrustedCerts, &certificates))) {
        return E_INVALIDARG;
    }
    std::vector<BSTR> plain;
    plain.reserve(certificates.size());
    for (const com::Bstr& certificate : certificates) plain.push_back(certificate.get());
    const HRESULT hr =
        state_.valCert.trustedCerts.Assign(plain.data(), static_cast<LONG>(plain.size()));
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "failed setValCertTrustedCerts()  in copying in param : %s",
                      "no memory");
        return 1;
    }
    return S_OK;
}

// Answers the setting itself and not a status, so the result may be the -1 that stands for not
// set.
LONG CCallbackArea::getValCertDoOnline() { return state_.valCert.doOnline; }

// "Not set" (-1) reads as TRUE.
BOOL CCallbackArea::getValCertStoreResponse() {
    return state_.valCert.storeResponse != 0 ? TRUE : FALSE;
}

BSTR CCallbackArea::getValCertValProvider() { return nullptr; }

LONG CCallbackArea::getValCertMechanism(VARIANT*) { return 1; }

LONG CCallbackArea::getValCertTrustedCerts(VARIANT*) { return 1; }

LONG CCallbackArea::setValidationWarning(BOOL bShowWarning, LPCSTR bstrWarningText) {
    const char* text = bstrWarningText != nullptr ? bstrWarningText : "";
    QVT_LOG_TRACE(kLogTag, "entered setVaidationWarning Show Warn = %d, Warn = %s", bShowWarning,
                  text);
    // Keeping the low byte reserves -1 as the mark for not set: a host that passes -1 stores 255,
    // which ValCertClbk still takes as a warning to show.
    state_.valCert.showWarning = bShowWarning & 0xFF;
    state_.valCert.warningText = text;
    return S_OK;
}

LONG CCallbackArea::ValCertClbk(VARIANT* varDoOnline, VARIANT* varStoreResponse,
                                VARIANT* varProvider, VARIANT* varMechanism,
                                VARIANT* varTrustedCerts, VARIANT* varShowWarning,
                                VARIANT* varWarningText) {
    QVT_LOG_TRACE(kLogTag, "<ValCertClbk> Entered.");
    CValCertSettings& settings = state_.valCert;
    // The host's warning goes out only when the policy leaves it open.
    if (varShowWarning->vt == VT_EMPTY && settings.showWarning != -1 && settings.showWarning != 0) {
        AnswerBool(varShowWarning, settings.showWarning);
        AnswerText(varWarningText, com::AllocBstrFromUtf8(settings.warningText.value_or("")));
    }
    // The policy's values win over the host's.
    if (varDoOnline->vt == VT_I4) settings.doOnline = varDoOnline->lVal;
    // VARIANT_TRUE is -1, the same number as not set; the answer below is then skipped and the
    // argument keeps the TRUE the policy passed.
    if (varStoreResponse->vt == VT_BOOL) settings.storeResponse = varStoreResponse->boolVal;
    if (varProvider->vt == VT_BSTR) settings.provider = com::BstrToUtf8(varProvider->bstrVal);
    // Copied by byte length, so zero bytes inside the list survive.
    if (varMechanism->vt == VT_BSTR) settings.mechanisms = ByteCopy(varMechanism->bstrVal);
    // A trusted certificate the policy names holds for this validation only: it stays in the
    // answer, and the host's own list is neither replaced nor handed out with it.
    const bool policyAnchor = varTrustedCerts->vt == VT_BSTR;
    // The answers come after the policy's values are stored: with 1 from the host and a VT_I4 of 0
    // from the policy, doOnline is 0 by now and 0 goes back.
    if (settings.doOnline != -1) {
        varDoOnline->vt = VT_I4;
        varDoOnline->lVal = settings.doOnline;
    }
    if (settings.storeResponse != -1) AnswerBool(varStoreResponse, settings.storeResponse);
    if (settings.provider) AnswerText(varProvider, com::AllocBstrFromUtf8(*settings.provider));
    if (settings.mechanisms.get() != nullptr) {
        AnswerText(varMechanism, ByteCopy(settings.mechanisms.get()).Detach());
    }
    if (!policyAnchor && !settings.trustedCerts.Empty()) {
        // Of the host's list only the first certificate goes out, as one byte string; Detach
        // passes its ownership to the receiver.
        AnswerText(varTrustedCerts, ByteCopy(settings.trustedCerts.At(0)).Detach());
    }
    QVT_LOG_TRACE(kLogTag, "leaving ValCertClbk()  with error code : %x", 0u);
    return S_OK;
}

// ---- Rows kept for their DISPIDs -------------------------------------------------------

LONG CCallbackArea::SignCallback(VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*,
                                 VARIANT*, VARIANT*, VARIANT*, VARIANT*) {
    QVT_LOG_TRACE(kLogTag, "<<< %s err = %x", "SignCallback", static_cast<unsigned>(E_NOTIMPL));
    return E_NOTIMPL;
}

LONG CCallbackArea::VerfCallback(VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*) {
    QVT_LOG_TRACE(kLogTag, "<<< %s err = %x", "VerfCallback", static_cast<unsigned>(E_NOTIMPL));
    return E_NOTIMPL;
}

LONG CCallbackArea::getSignerInfoEx(VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*,
                                    VARIANT*, VARIANT*) {
    return S_OK;
}

LONG CCallbackArea::setEIDFile(LPCSTR, LPCSTR) { return S_OK; }

}  // namespace qvt::zulbnr
