// The certificate validation step: the signer certificate of an operation list, the caller's
// validation preferences (the signing control's ValCertClbk), the validation itself through
// the certificate validation object (responses stored in the container first, online when
// they do not decide, the stored ones again when the online check cannot tell), the storing
// of new responses in the container, and the filling of the caller's status record.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ContainerHandles.h"
#include "QVTPEImpl.h"
#include "SignatureSelection.h"
#include "asnkit/asnkit.h"
#include "asnkit_schema/QVTValDetails.h"
#include "certval/RecordMemory.h"
#include "log/QvtLog.h"
#include "polenf/QVTOpDet.h"
#include "win/strings.h"

namespace qvt::polenf {

namespace {

constexpr HRESULT QVTPE_E_VALCERT_ARGUMENTS = static_cast<HRESULT>(0x80049aa0);
constexpr HRESULT QVTPE_E_VALCERT_PARAMETERS = static_cast<HRESULT>(0x80049acd);
constexpr HRESULT QVTPE_E_VALCERT_ENCODING = static_cast<HRESULT>(0x80049ad0);
constexpr HRESULT QVTPE_E_VALCERT_DECODING = static_cast<HRESULT>(0x80049ad1);
constexpr HRESULT QVTPE_E_VALCERT_MEMORY = static_cast<HRESULT>(0x80049ae1);
constexpr HRESULT QVTPE_E_NO_CONTROL = static_cast<HRESULT>(0x80049819);
constexpr HRESULT QVTPE_E_NOT_SUPPORTED = static_cast<HRESULT>(0x8004980a);
// The certificate utility's "no certificate found for this signature".
constexpr HRESULT kSignerCertificateNotFound = static_cast<HRESULT>(0x83ff0402);
constexpr DISPID kValCertClbk = 74;
constexpr char kSigningControl[] = "DIDOV.didovCtrl.1";

using asnkit::schema::QVTValDetails::ValMechanisms;

// A mechanism for certificate validation (C heap records), released with it.
class Mechanism {
public:
    Mechanism() = default;
    ~Mechanism() { Reset(); }
    Mechanism(const Mechanism&) = delete;
    Mechanism& operator=(const Mechanism&) = delete;

    // The first mechanism of a policy's list; an empty list gives none.
    HRESULT From(void* list) {
        Reset();
        // Reset has already emptied the object, so Get() then answers null and the caller decides
        // what that means: EvaluateStoredResponses falls back to OCSP, PerformValidateCert passes
        // the null on.
        if (list == nullptr) return S_OK;
        return CQVTOpDet::GetValMechanismsFromPolicy(&array_, &count_,
                                                     static_cast<const ValMechanisms*>(list));
    }
    // A mechanism of the type without servers, in place of any other.
    void Use(VAL_MECHANISM type) {
        // Reset clears havePlain_, so it has to run before the flag is set. It also frees a list
        // taken by From, so the two sources never exist side by side.
        Reset();
        plain_ = st_VQ_VAL_MECHANISM{type, nullptr};
        havePlain_ = true;
    }
    // The result points into this object or into the array it owns; the next From or Use makes it
    // stale.
    st_VQ_VAL_MECHANISM* Get() {
        if (havePlain_) return &plain_;
        return count_ > 0 ? array_ : nullptr;
    }

private:
    void Reset() {
        if (array_ != nullptr) CQVTOpDet::FreeValMechanisms(array_, count_);
        array_ = nullptr;
        count_ = 0;
        havePlain_ = false;
    }

    st_VQ_VAL_MECHANISM* array_ = nullptr;
    LONG count_ = 0;
    st_VQ_VAL_MECHANISM plain_{};
    bool havePlain_ = false;
};

// Whether stored responses decide a status word: it says something, and neither that the
// covering response went stale nor that the revocation status is unknown.
bool StoredResponsesDecide(DWORD status) {
    // With these rules GOOD alone decides, while GOOD together with RESPONSE_EXPIRED does not.
    // Neither does 0, the value left when nothing could be evaluated.
    return status != 0 && (status & (VAL_STATUS_RESPONSE_EXPIRED | VAL_STATUS_UNKNOWN)) == 0;
}

// Good and revoked both count as known, since either one answers the revocation question.
bool RevocationKnown(DWORD status) {
    return (status & (VAL_STATUS_REVOKED | VAL_STATUS_GOOD)) != 0;
}

// The container's kind of a stored response of the mechanism (0: none is stored).
DWORD StoredKind(VAL_MECHANISM mechanism) {
    switch (mechanism) {
        // CAM responses share the OCSP kind, so reading, comparing and storing treat the two
        // alike.
        case VQ_CAM:
        case VQ_OCSP:
            return QVTCERT_STATUS_OCSP;
        case VQ_CRL:
            return QVTCERT_STATUS_CRL;
        default:
            // For 0, EvaluateStoredResponses returns without a result and StoreResponses refuses
            // the mechanism.
            return 0;
    }
}

// The certificate a validation is about: the caller's, else the one a signature named.
ZUL_DATA_BLOB* CertificateOf(QVT_OP_VALCERT& details) {
    // The result is borrowed from `details`. A certificate taken from a signature is valid only
    // until ReleaseSignerCertificate runs, which PerformValidateCert does on its way out.
    if (details.pCert != nullptr) return details.pCert;
    return details.pSignerCert.empty() ? nullptr : &details.pSignerCert.front();
}

// The response records certificate validation hands out, given back to it.
struct ValidationResults {
    explicit ValidationResults(ICertValidation* validation) : validation_(validation) {}
    // A response is freed only when it is not the record that was passed in.
    // EvaluateStoredResponses passes a record on its own stack and names it in `input`; the online
    // check leaves `input` null, so whatever it gets back is freed here.
    ~ValidationResults() {
        if (response != nullptr && response != input) {
            validation_->eWardenFree(VQ_TRUST_VAL_RESPONSE, response);
        }
        if (chain != nullptr) validation_->eWardenFree(VQ_TRUST_ENCODED_CERT_STATUS_CHAIN, chain);
    }
    ValidationResults(const ValidationResults&) = delete;
    ValidationResults& operator=(const ValidationResults&) = delete;

    // SetValCertResult may move the chain into the caller's status record and leave null here, and
    // then the destructor has nothing to free.
    st_VQ_ENCODED_CERT_STATUS_CHAIN* chain = nullptr;
    st_VQ_VAL_RESPONSE* response = nullptr;
    st_VQ_VAL_RESPONSE* input = nullptr;  // the caller's record passed in, never freed here
    DWORD status = 0;

private:
    ICertValidation* validation_;
};

}  // namespace

// ---- The signer certificate -------------------------------------------------------------------

HRESULT CQVTPEImpl::ReadSignatureProper(QVT_HANDLE list, Buffer& signature) {
    IQVTFileMgmt* files = pFileMgmt_.get();
    bool isRecord = false;
    HRESULT hr = ReadListSignature(files, list, signature, &isRecord);
    // S_FALSE would pass a FAILED test, so a list without a signature is turned into a failure
    // code that callers can tell apart from other errors.
    if (hr == S_FALSE) return QVT_E_VALUE_NOT_SET;
    if (FAILED(hr) || !isRecord) return hr;
    // A signature record: its signature proper is one of its values.
    Handle object(files);
    hr = files->DecodeQVTObject(QVTOBJ_SIGNATURE, nullptr, signature.data, signature.size,
                                object.Out());
    if (FAILED(hr)) return hr;
    // The same buffer is refilled: the encoded record it held gives way to the signature value
    // read from the decoded object.
    return signature.Read(object.Get(), QVTSIGNATURE_DIGSIG);
}

// Finds the signer's certificate from the list's signature, with the certificates kept in the file
// as candidates when a file is given. Without a file, or with none stored in it, the utility gets
// null and a count of 0. On success the bytes in `certificate` belong to the caller, who gives
// them back with VqWBUtilFree.
HRESULT CQVTPEImpl::SignerCertificateOf(QVT_HANDLE list, QVT_HANDLE hQVTFile,
                                        ZUL_DATA_BLOB* certificate) {
    IQVTFileMgmt* files = pFileMgmt_.get();
    Buffer signature(files);
    HRESULT hr = ReadSignatureProper(list, signature);
    if (FAILED(hr)) return hr;
    Buffer certificates(files);
    DWORD count = 0;
    if (hQVTFile != 0) {
        hr = certificates.ReadBlobs(hQVTFile, QVTFILE_CERTS);
        if (FAILED(hr) && hr != QVT_E_VALUE_NOT_SET) return hr;
        // After ReadBlobs `size` counts blobs, not bytes. A file that holds no certificates is not
        // an error and gives 0.
        count = SUCCEEDED(hr) ? certificates.size : 0;
    }
    ZUL_DATA_BLOB signatureBlob{signature.size, signature.data};
    return pWbUtil_->GetSignerCertFromSignature(
        &signatureBlob, count != 0 ? reinterpret_cast<ZUL_DATA_BLOB*>(certificates.data) : nullptr,
        count, certificate);
}

// Gives the record the certificate of its list's signer. A record without a list is left as it is.
// Without a file the result is always a failure: QVT_E_VALUE_NOT_SET when the list has no
// signature, QVTPE_E_VALCERT_ARGUMENTS when its signature can be read.
HRESULT CQVTPEImpl::SetValueForValCert(QVT_HANDLE hQVTFile, QVT_OP_VALCERT& details) {
    if (details.hQVTOpList == 0) return S_OK;
    if (hQVTFile == 0) {
        // The list's signature must be readable before the missing file counts.
        Buffer signature(pFileMgmt_.get());
        const HRESULT hr = ReadSignatureProper(details.hQVTOpList, signature);
        return FAILED(hr) ? hr : QVTPE_E_VALCERT_ARGUMENTS;
    }
    ZUL_DATA_BLOB certificate{};
    const HRESULT hr = SignerCertificateOf(details.hQVTOpList, hQVTFile, &certificate);
    if (FAILED(hr)) {
        // A list without a signature goes back to the caller as it is, without an entry in the
        // error log.
        if (hr == QVT_E_VALUE_NOT_SET) return hr;
        QVT_LOG_ERROR(kLogTag,
                      "GetSignerCertFromSignature failed. Error code = 0x%x, Heap check = %d",
                      static_cast<unsigned>(hr), 0);
        // A signer that cannot be found does not stop the step; the record simply stays without a
        // signer certificate.
        return hr == kSignerCertificateNotFound ? S_OK : hr;
    }
    // The order of these two calls matters: the first reads the utility's buffer and the second
    // frees it.
    details.OwnSignerCertificate(certificate.pbData, certificate.cbData);
    pWbUtil_->VqWBUtilFree(eByteArr, reinterpret_cast<LPSTR>(certificate.pbData));
    return S_OK;
}

HRESULT CQVTPEImpl::FillCertFromContainer(QVT_OP_INFO& record, QVT_HANDLE hQVTFile) {
    // A certificate the caller or the policy gave is validated as it is.
    QVT_OP_VALCERT& details = record.ValCert();
    return details.pCert != nullptr ? S_OK : SetValueForValCert(hQVTFile, details);
}

// ---- The caller's preferences ----------------------------------------------------------------

HRESULT CQVTPEImpl::GetValCertPreferences(CQVTPERequest& request, QVT_OP_INFO& record,
                                          BYTE bUseCaller) {
    // Packs what the record already holds into variants, lets the control's callback fill or
    // change them, and writes back only what the record lacked. Values that are absent go out as
    // empty variants. All answer types are checked before the first write, so a wrong type leaves
    // the record untouched; a mechanism list that cannot be decoded fails later, when earlier
    // fields may already be set.
    QVT_OP_VALCERT& details = record.ValCert();
    com::Variant doOnline, storeResponse, provider, mechanism, trustedCerts, showWarning,
        warningText;
    if (details.pnOnLine) doOnline = com::Variant(static_cast<int>(*details.pnOnLine));
    if (details.pbStoreResponse) storeResponse = com::Variant(*details.pbStoreResponse != 0);
    if (details.bstrValProvider.get() != nullptr) {
        // Byte values travel in a BSTR that holds raw bytes by their byte length, not wide text.
        // The answers are unpacked the same way, with SysStringByteLen and BstrBytes.
        provider = com::Variant::OwnBstr(com::AllocBstrFromBytes(
            details.bstrValProvider.get(), details.bstrValProvider.ByteLength()));
    }
    if (details.pValMechanisms) {
        uint32_t length = 0;
        unsigned char* bytes = nullptr;
        if (AU_EncodeObject(AUT_VAL_ValMechanisms, details.pValMechanisms.get(), &length, &bytes,
                            nullptr) != AU_SUCCESS) {
            return QVTPE_E_VALCERT_ENCODING;
        }
        // The BSTR gets a copy of the encoding, so the library's buffer can go back right after
        // it.
        mechanism = com::Variant::OwnBstr(com::AllocBstrFromBytes(bytes, length));
        AU_Free(bytes);
    }
    if (!details.pTrustedCerts.empty()) {
        // The control sees only the first trusted certificate. The others are not lost, because a
        // list that is not empty is not overwritten below.
        const Bytes& first = details.pTrustedCerts.front();
        trustedCerts = com::Variant::OwnBstr(com::AllocBstrFromBytes(first.data(), first.size()));
    }
    // The warning text goes out only together with the flag; a text without a flag is not shown to
    // the control.
    if (details.pbShowWarning) {
        showWarning = com::Variant(*details.pbShowWarning != 0);
        warningText = com::Variant(std::string_view(details.szWarningText));
    }

    com::DispatchDriver* control = nullptr;
    // The caller's own control answers when it is asked for or when the operation is a signature.
    // Otherwise the signing control is created on first need. Both drivers are members, so a later
    // call finds them already connected.
    if (bUseCaller || request.eOperation == QVTOp_Signature) {
        // A caller that gave no control leaves the preferences as the record holds them.
        if (valCertCallerDriver_.get() == nullptr && request.piCaller == nullptr) return S_OK;
        if (valCertCallerDriver_.get() == nullptr && request.piCaller != nullptr) {
            // The driver gets a reference of its own, because the request goes on holding
            // piCaller.
            request.piCaller->AddRef();
            valCertCallerDriver_.AttachDispatch(request.piCaller);
        }
        control = &valCertCallerDriver_;
    } else {
        if (valCertControlDriver_.get() == nullptr &&
            FAILED(valCertControlDriver_.CreateDispatch(kSigningControl))) {
            return QVTPE_E_NO_CONTROL;
        }
        control = &valCertControlDriver_;
    }
    if (control->get() == nullptr) return QVTPE_E_NO_CONTROL;
    com::Variant result;
    // The variants go by pointer because the callback answers in the same seven variables, which
    // are read again below. `result` is not looked at.
    HRESULT hr = control->InvokeMethod(
        kValCertClbk, &result, static_cast<VARIANT*>(&doOnline),
        static_cast<VARIANT*>(&storeResponse), static_cast<VARIANT*>(&provider),
        static_cast<VARIANT*>(&mechanism), static_cast<VARIANT*>(&trustedCerts),
        static_cast<VARIANT*>(&showWarning), static_cast<VARIANT*>(&warningText));
    if (FAILED(hr)) return hr;

    // Each answer is of its type or empty.
    const auto answered = [](const VARIANT& v, VARTYPE type) { return v.vt == type; };
    const auto fits = [&](const VARIANT& v, VARTYPE type) {
        return v.vt == VT_EMPTY || answered(v, type);
    };
    if (!fits(doOnline, VT_I4) || !fits(storeResponse, VT_BOOL) || !fits(provider, VT_BSTR) ||
        !fits(mechanism, VT_BSTR) || !fits(trustedCerts, VT_BSTR) || !fits(showWarning, VT_BOOL) ||
        !fits(warningText, VT_BSTR)) {
        return QVTPE_E_VALCERT_PARAMETERS;
    }
    // Values the policy or the caller fixed stay; the control fills the others.
    if (!details.pnOnLine && answered(doOnline, VT_I4)) details.pnOnLine = doOnline.lVal;
    if (!details.pbStoreResponse && answered(storeResponse, VT_BOOL)) {
        // VARIANT_TRUE is -1, and a plain cast to BYTE would give 255; the comparison makes it 1.
        details.pbStoreResponse = static_cast<BYTE>(storeResponse.boolVal != 0 ? 1 : 0);
    }
    if (details.bstrValProvider.get() == nullptr && answered(provider, VT_BSTR)) {
        details.bstrValProvider =
            com::Bstr::FromBytes(provider.bstrVal, SysStringByteLen(provider.bstrVal));
    }
    if (!details.pValMechanisms && answered(mechanism, VT_BSTR)) {
        const std::string bytes = com::BstrBytes(mechanism.bstrVal);
        void* decoded = nullptr;
        if (AU_DecodeObject(AUT_VAL_ValMechanisms, static_cast<uint32_t>(bytes.size()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), nullptr,
                            &decoded) != AU_SUCCESS) {
            return QVTPE_E_VALCERT_DECODING;
        }
        details.pValMechanisms.reset(decoded);
    }
    if (details.pTrustedCerts.empty() && answered(trustedCerts, VT_BSTR)) {
        const std::string bytes = com::BstrBytes(trustedCerts.bstrVal);
        details.pTrustedCerts.emplace_back(bytes.begin(), bytes.end());
    }
    // The answered text counts only when the flag is taken from the control as well, and only if
    // the record has no text of its own.
    if (!details.pbShowWarning && answered(showWarning, VT_BOOL)) {
        details.pbShowWarning = static_cast<BYTE>(showWarning.boolVal != 0 ? 1 : 0);
        if (details.szWarningText.empty() && answered(warningText, VT_BSTR)) {
            details.szWarningText = com::BstrToUtf8(warningText.bstrVal);
        }
    }
    return S_OK;
}

// ---- The validation --------------------------------------------------------------------------

HRESULT CQVTPEImpl::SetValCertResult(QVT_OP_VALCERT& details, const st_VQ_VAL_RESPONSE* response,
                                     st_VQ_ENCODED_CERT_STATUS_CHAIN** chain, DWORD status,
                                     BYTE bUsedFF) {
    // Fills the caller's status record, if there is one. One validation can come here twice, first
    // with the outcome of the stored responses (bUsedFF 1) and then with the online one (0), so
    // each part written has to replace what an earlier call left.
    if (details.pStatus == nullptr) return S_OK;
    _QVT_POLENF_VAL_STATUS& out = *details.pStatus;
    out.dwStatus = status;
    // An untrusted signer that the container's policy would have had trusted, had its signer
    // been an authority of the user's: the words say why.
    if (details.bPolicyTrustNotUsed != 0 && (status & VAL_STATUS_UNTRUSTED) != 0) {
        out.dwStatus |= VAL_STATUS_POLICY_TRUST_NOT_USED;
    }
    out.bUsedFF = bUsedFF;
    // The details are copied because the response itself stays with the ValidationResults of the
    // calling method and is freed when that method returns.
    if (details.Strategy.bRetRespDetails && response != nullptr) {
        // A later result replaces an earlier one of the same validation. The copy names CRL
        // copies of its own, which go when the status record is freed.
        certval::ReleaseValResponseFields(out.RespDetails);
        try {
            certval::CopyValResponseFields(*response, out.RespDetails);
        } catch (const std::bad_alloc&) {
            return QVTPE_E_VALCERT_MEMORY;
        }
    }
    if (details.Strategy.bRetChainResp && chain != nullptr && *chain != nullptr) {
        // The caller releases the chain (FreeObject); it replaces one handed out before.
        _QVT_POLENF_VAL_STATUS earlier{};
        // A scratch record that carries only the old chain lets FreeValStatus free that chain
        // without touching the other fields of `out`.
        earlier.pStatusChain = out.pStatusChain;
        FreeValStatus(earlier);
        // Taking the chain leaves null with the calling method, so its ValidationResults does not
        // free what the status record now holds.
        out.pStatusChain = std::exchange(*chain, nullptr);
    }
    return S_OK;
}

// Collects the certificates from which a chain can be built: those of the file, then the one found
// through the list's signature, then the record's own signer certificates. The list holds copies,
// so it outlasts the buffers read here. Duplicates are not removed.
HRESULT CQVTPEImpl::PrepareListForInterCerts(QVT_HANDLE hQVTFile, QVT_OP_VALCERT& details,
                                             std::vector<Bytes>* list) {
    list->clear();
    IQVTFileMgmt* files = pFileMgmt_.get();
    Buffer certificates(files);
    if (hQVTFile != 0) {
        const HRESULT hr = certificates.ReadBlobs(hQVTFile, QVTFILE_CERTS);
        if (FAILED(hr) && hr != QVT_E_VALUE_NOT_SET) return hr;
        // The file has no certificates; a size of 0 keeps the copying loop below from running.
        if (FAILED(hr)) certificates.size = 0;
    }
    ZUL_DATA_BLOB signer{};
    if (details.nSignerCerts == 0 && details.hQVTOpList != 0) {
        // Asked only when the record counts no signer certificates. File 0 is passed because the
        // file's certificates are already in hand, so the signature alone is searched. A failure
        // is logged unless it only means that nothing was found, and in either case the list is
        // built without this certificate.
        const HRESULT hr = SignerCertificateOf(details.hQVTOpList, 0, &signer);
        if (FAILED(hr) && hr != QVT_E_VALUE_NOT_SET && hr != kSignerCertificateNotFound) {
            QVT_LOG_ERROR(kLogTag, "GetSignerCertFromSignature failed. Error code = 0x%x",
                          static_cast<unsigned>(hr));
        }
        if (FAILED(hr)) signer = {};
    }
    try {
        for (DWORD i = 0; i < certificates.size; ++i) {
            const QVT_BLOB& c = certificates.Blobs()[i];
            list->emplace_back(c.pbData, c.pbData + c.cbData);
        }
        if (signer.pbData != nullptr)
            list->emplace_back(signer.pbData, signer.pbData + signer.cbData);
        // Bounded by the count and by the vector, so a count of 3 with 2 entries copies 2.
        for (LONG i = 0;
             i < details.nSignerCerts && i < static_cast<LONG>(details.pSignerCert.size()); ++i) {
            const ZUL_DATA_BLOB& c = details.pSignerCert[i];
            list->emplace_back(c.pbData, c.pbData + c.cbData);
        }
    } catch (const std::bad_alloc&) {
        list->clear();
        // No owner holds the utility's buffer, so this path has to free it just as the normal one
        // does.
        pWbUtil_->VqWBUtilFree(eByteArr, reinterpret_cast<LPSTR>(signer.pbData));
        return QVTPE_E_VALCERT_MEMORY;
    }
    pWbUtil_->VqWBUtilFree(eByteArr, reinterpret_cast<LPSTR>(signer.pbData));
    return S_OK;
}

// Copies the values of the file's stored responses that are of one kind. The callback answers an
// empty optional to go on and a code to stop, so the first object that cannot be read ends the
// walk with its failure, and the list may then hold the responses before it.
HRESULT CQVTPEImpl::ReadStoredResponses(QVT_HANDLE hQVTFile, DWORD kind,
                                        std::vector<Bytes>* responses) {
    responses->clear();
    if (hQVTFile == 0) return S_OK;
    IQVTFileMgmt* files = pFileMgmt_.get();
    const std::optional<HRESULT> stopped =
        ForEachChild(files, hQVTFile, QVTFILE_CERT_STATUS, [&](QVT_HANDLE object) {
            Buffer value(files);
            const HRESULT hr = value.Read(object, QVTCERT_STATUS_VALUE);
            if (FAILED(hr)) return std::optional<HRESULT>(hr);
            if (value.type == kind) responses->emplace_back(value.data, value.data + value.size);
            return std::optional<HRESULT>();
        });
    return stopped.value_or(S_OK);
}

// Validates the certificate offline against the responses stored in the file and writes the
// outcome to the status record. S_OK does not say that anything was evaluated: the status word is
// zeroed first and stays 0 when there is no certificate, no stored kind for the mechanism or no
// stored response. PerformValidateCert reads that 0 as undecided.
HRESULT CQVTPEImpl::EvaluateStoredResponses(QVT_HANDLE hQVTFile, QVT_OP_VALCERT& details) {
    if (details.pStatus != nullptr) details.pStatus->dwStatus = 0;
    ZUL_DATA_BLOB* certificate = CertificateOf(details);
    if (certificate == nullptr) return S_OK;

    Mechanism mechanism;
    HRESULT hr = S_OK;
    if (details.pValMechanisms) {
        hr = mechanism.From(details.pValMechanisms.get());
        if (FAILED(hr)) return hr;
    }
    // Without a mechanism from the policy OCSP is assumed, so stored OCSP responses are still
    // tried.
    if (mechanism.Get() == nullptr) mechanism.Use(VQ_OCSP);
    const VAL_MECHANISM type = mechanism.Get()->valMechanism;
    if (type == VQ_CAM) QVT_LOG_TRACE(kLogTag, "Evaluating Stored Responses CAM");
    const DWORD kind = StoredKind(type);
    if (kind == 0) return S_OK;
    std::vector<Bytes> kept;
    hr = ReadStoredResponses(hQVTFile, kind, &kept);
    if (FAILED(hr) || kept.empty()) return hr;

    ICertValidation* validation = CertValidation(&hr);
    if (validation == nullptr) return hr;
    std::vector<ZUL_DATA_BLOB> blobs;
    blobs.reserve(kept.size());
    // The blobs point into `kept`, which must not change until the validation call has returned.
    for (Bytes& response : kept)
        blobs.push_back({static_cast<DWORD>(response.size()), response.data()});
    st_VQ_VAL_RESPONSE stored{};
    stored.NoOfResponses = static_cast<LONG>(blobs.size());
    stored.Responses = blobs.data();
    stored.mechanismType = mechanism.Get()->valMechanism;
    const std::string provider = details.bstrValProvider.Utf8();
    ValidationResults results(validation);
    // The validation may put a record of its own into `response`. `input` remembers the local one,
    // so that the destructor never tries to free `stored`.
    results.input = &stored;
    results.response = &stored;
    hr = validation->eWardenValidateCertificate(
        certificate, details.bstrValProvider.get() != nullptr ? provider.c_str() : nullptr,
        VQ_CHECK_OFFLINE, mechanism.Get(), nullptr, nullptr, nullptr, 1, &results.chain, 1,
        &results.response, &results.status);
    if (FAILED(hr)) return hr;
    // An unchanged pointer is merely the input record, so response details are handed on only when
    // the validation answered with a record of its own.
    const st_VQ_VAL_RESPONSE* decided = results.response != &stored ? results.response : nullptr;
    return SetValCertResult(details, decided, &results.chain, results.status, 1);
}

// Puts each response into the file as a certificate status object. A new OCSP response can replace
// a stored one, while CRLs are added without any comparison. Having nothing to store, or no file,
// is S_OK. When one response fails, those placed before it stay in the file.
HRESULT CQVTPEImpl::StoreResponses(QVT_HANDLE hQVTFile, LONG count, const ZUL_DATA_BLOB* responses,
                                   VAL_MECHANISM mechanism) {
    if (hQVTFile == 0 || responses == nullptr || count <= 0) return S_OK;
    if (mechanism == VQ_CAM) QVT_LOG_TRACE(kLogTag, "Storing Responses CAM");
    const DWORD kind = StoredKind(mechanism);
    if (kind == 0) return QVTPE_E_NOT_SUPPORTED;
    IQVTFileMgmt* files = pFileMgmt_.get();
    HRESULT hr = S_OK;
    // Only the OCSP kind is compared, so only it needs the validation object; for a CRL the null
    // is expected.
    ICertValidation* validation = kind == QVTCERT_STATUS_OCSP ? CertValidation(&hr) : nullptr;
    if (kind == QVTCERT_STATUS_OCSP && validation == nullptr) return hr;
    for (LONG n = 0; n < count; ++n) {
        ZUL_DATA_BLOB fresh = responses[n];
        Handle made(files);
        hr = files->CreateQVTObject(QVTOBJ_CERT_STATUS, 2, made.Out());
        if (SUCCEEDED(hr))
            hr = files->SetQVTObjectValues(made.Get(), kind, fresh.pbData, fresh.cbData);
        if (FAILED(hr)) return hr;

        // An OCSP response takes the place of a stored one that says nothing more.
        bool replaced = false;
        Handle current(files);
        // `kind` does not change in here: for a CRL the loop is skipped, and for OCSP only a break
        // or a return ends it.
        while (kind == QVTCERT_STATUS_OCSP) {
            // Each step hands the previous object's handle back to the container.
            const QVT_HANDLE previous = current.Release();
            QVT_HANDLE next = 0;
            hr = files->EnumerateQVTObjects(hQVTFile, QVTFILE_CERT_STATUS, previous, &next, 1);
            // `current` has already given this handle up, so after a failed step nobody else would
            // release it. That includes the end of the list, which is reported as
            // QVT_E_VALUE_NOT_SET.
            if (FAILED(hr) && previous != 0) files->ReleaseQVTObject(previous);
            if (hr == QVT_E_VALUE_NOT_SET) break;
            if (FAILED(hr)) return hr;
            *current.Out() = next;
            if (next == 0) break;
            Buffer stored(files);
            hr = stored.Read(current.Get(), QVTCERT_STATUS_VALUE);
            if (FAILED(hr)) return hr;
            if (stored.type != QVTCERT_STATUS_OCSP) continue;
            ZUL_DATA_BLOB old{stored.size, stored.data};
            LONG oldIsSubset = 0;
            LONG certValidated = 0;
            hr =
                validation->eWardenCompareOCSPResponses(&old, &fresh, &oldIsSubset, &certValidated);
            if (FAILED(hr)) return hr;
            if (oldIsSubset) {
                // The new object goes in directly before the old one, which is then removed. It so
                // takes the old one's place in the list, and the file is at no point without
                // either of them.
                QVT_HANDLE added = made.Get();
                hr = files->AddBeforeQVTObject(hQVTFile, QVTFILE_CERT_STATUS, current.Get(), &added,
                                               1);
                if (FAILED(hr)) return hr;
                QVT_HANDLE following = 0;
                // The removal can answer with the object that follows. The search ends here, so
                // that handle is released at once.
                hr = files->RemoveQVTObject(hQVTFile, current.Release(), &following);
                if (following != 0) files->ReleaseQVTObject(following);
                if (FAILED(hr)) return hr;
                replaced = true;
                break;
            }
            // A certificate whose status changed: the old answer stays beside the new.
            if (certValidated) break;
        }
        if (!replaced) {
            // The file's list grows at its head: the newest answer comes first.
            QVT_HANDLE added = made.Get();
            hr = files->AddBeforeQVTObject(hQVTFile, QVTFILE_CERT_STATUS, 0, &added, 1);
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

// Runs the step from the stored responses through the online check to the storing of new ones.
// S_OK says that the check was carried out, not that the certificate is good; the verdict stands
// in the status record.
HRESULT CQVTPEImpl::PerformValidateCert(QVT_OP_INFO& record, CQVTPERequest& request) {
    QVT_OP_VALCERT& details = record.ValCert();
    // The code below writes through `status` without further tests, so a record is made when the
    // caller gave none.
    if (details.pStatus == nullptr) details.OwnStatus();
    _QVT_POLENF_VAL_STATUS& status = *details.pStatus;
    status.bUsedFF = 0;
    HRESULT hr = S_OK;
    ICertValidation* validation = CertValidation(&hr);
    if (validation == nullptr) return hr;
    // The signer certificate a signature gave serves this validation only.
    struct SignerRelease {
        QVT_OP_VALCERT& details;
        // Runs on each return from here on, early failures included.
        ~SignerRelease() { details.ReleaseSignerCertificate(); }
    } signerRelease{details};

    // The responses stored in the container first, unless the check is to be online.
    const bool onlineFirst = details.Strategy.eOnLine == QVTPOLENF_VALCERT_ONLINE_ALWAYS ||
                             (details.pnOnLine && *details.pnOnLine == 1);
    if (!onlineFirst) {
        hr = EvaluateStoredResponses(request.hQVTFile, details);
        if (FAILED(hr)) return hr;
        if (StoredResponsesDecide(status.dwStatus)) {
            // A status can decide without a word on revocation, such as UNTRUSTED alone. The
            // online check is skipped then too, but bUsedFF is 0.
            status.bUsedFF = RevocationKnown(status.dwStatus) ? 1 : 0;
            return S_OK;
        }
        // The evaluation may have set this to 1 although its result did not decide. Left standing,
        // it would make the test after the online check return early and drop the online result.
        status.bUsedFF = 0;
    }

    std::vector<Bytes> intermediates;
    hr = PrepareListForInterCerts(request.hQVTFile, details, &intermediates);
    if (FAILED(hr)) return hr;
    // These blobs only point into `intermediates` and details.pTrustedCerts, so neither may change
    // before the validation call returns.
    std::vector<ZUL_DATA_BLOB> intermediateBlobs, trustedBlobs;
    for (Bytes& c : intermediates)
        intermediateBlobs.push_back({static_cast<DWORD>(c.size()), c.data()});
    for (Bytes& c : details.pTrustedCerts)
        trustedBlobs.push_back({static_cast<DWORD>(c.size()), c.data()});
    st_VQ_DATA_BLOB_LIST intermediateList{static_cast<DWORD>(intermediateBlobs.size()),
                                          intermediateBlobs.data()};
    st_VQ_DATA_BLOB_LIST trustedList{static_cast<DWORD>(trustedBlobs.size()), trustedBlobs.data()};
    const std::string provider = details.bstrValProvider.Utf8();
    // The strategy's ONLINE_ALWAYS wins over the preference. Otherwise a preference is passed on
    // by its own number, and VQ_CHECK_ONLINE_2 is used when there is none.
    const DWORD doOnline = details.Strategy.eOnLine == QVTPOLENF_VALCERT_ONLINE_ALWAYS
                               ? VQ_CHECK_ONLINE
                           : details.pnOnLine ? static_cast<DWORD>(*details.pnOnLine)
                                              : VQ_CHECK_ONLINE_2;
    ZUL_DATA_BLOB* certificate = CertificateOf(details);
    Mechanism mechanism;
    hr = mechanism.From(details.pValMechanisms.get());
    if (FAILED(hr)) return hr;
    // A self-signed certificate is the token credential provider's to judge.
    if (certificate != nullptr && CQVTOpDet::GetAUCertInfo(*certificate)) mechanism.Use(VQ_PIN);
    // The UI record takes writable pointers, so it gets local copies and whatever is written
    // through them does not reach `details`. An absent flag and an empty text are passed as null.
    LONG showPrompt = details.pbShowWarning ? *details.pbShowWarning : 0;
    std::string promptText = details.szWarningText;
    st_VQ_VAL_UI ui{request.bSilent, nullptr, details.pbShowWarning ? &showPrompt : nullptr,
                    promptText.empty() ? nullptr : promptText.data()};

    ValidationResults online(validation);
    hr = validation->eWardenValidateCertificate(
        certificate, details.bstrValProvider.get() != nullptr ? provider.c_str() : nullptr,
        doOnline, mechanism.Get(), &intermediateList, &trustedList, &ui, 1, &online.chain, 1,
        &online.response, &online.status);
    if (FAILED(hr)) return hr;

    // The online check could not tell: responses stored in the container may.
    const st_VQ_VAL_MECHANISM* used = mechanism.Get();
    // No mechanism counts as OCSP here, which matches the default in EvaluateStoredResponses.
    const bool ocspOrCam =
        used == nullptr || used->valMechanism == VQ_OCSP || used->valMechanism == VQ_CAM;
    // Only an online-first check gets here with its stored responses untried; in the other order
    // they were already evaluated above and did not decide. The second look is taken only for a
    // trusted certificate whose revocation status is unknown.
    if (onlineFirst && ocspOrCam && (online.status & VAL_STATUS_TRUSTED) != 0 &&
        (online.status & VAL_STATUS_UNKNOWN) != 0) {
        hr = EvaluateStoredResponses(request.hQVTFile, details);
        if (FAILED(hr)) return hr;
        // Set anew from the status word, because the evaluation writes 1 for outcomes that do not
        // decide as well.
        status.bUsedFF =
            StoredResponsesDecide(status.dwStatus) && RevocationKnown(status.dwStatus) ? 1 : 0;
    }
    // The stored responses gave the answer and it is already in the status record; going on would
    // overwrite it with the undecided online result.
    if (status.bUsedFF) return S_OK;

    const st_VQ_VAL_RESPONSE* response = online.response;
    const bool responses = response != nullptr && response->NoOfResponses > 0;
    if (responses && response->mechanismType == VQ_OCSP) {
        // Only the first response's signing time is kept, and only for OCSP.
        hr = validation->eWardenGetOCSPResponseSignTime(&response->Responses[0],
                                                        &request.tmResponseProducedAt);
        if (FAILED(hr)) return hr;
    }
    // Replaces the status word and bUsedFF that an undecided evaluation of stored responses may
    // have left.
    hr = SetValCertResult(details, response, &online.chain, online.status, 0);
    if (FAILED(hr)) return hr;
    // Storing is the default: only a preference of 0 turns it off.
    const bool store = !details.pbStoreResponse || *details.pbStoreResponse != 0;
    // A result of unknown status is not stored, since it could not decide a later check.
    // StoreResponses would take CRLs too, but only OCSP and CAM responses are passed to it here.
    if (store && responses && online.status != 0 && (online.status & VAL_STATUS_UNKNOWN) == 0 &&
        request.hQVTFile != 0 &&
        (response->mechanismType == VQ_OCSP || response->mechanismType == VQ_CAM)) {
        hr = StoreResponses(request.hQVTFile, response->NoOfResponses, response->Responses,
                            response->mechanismType);
        if (FAILED(hr)) return hr;
        // Reached only when each response found its place; after a failure the flag is not set,
        // even if some responses went in.
        status.bStoredInFF = 1;
    }
    return S_OK;
}

}  // namespace qvt::polenf
