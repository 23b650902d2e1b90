// The methods of QVTPolEnf (see QVTPolEnf.h).
#include "QVTPolEnf.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "SignatureSelection.h"
#include "log/QvtLog.h"
#include "ui/afxwin.h"
#include "win/guard.h"
#include "win/memory.h"

namespace qvt::polenf {

namespace {

// Shared by Method and by VerifySign and FreeObject, which call win::Guard themselves because they
// write their own entry and exit lines.
constexpr auto kGuard = win::HResultGuard(LogGuardFailure<kLogTag>);

// A nonzero bSilent overrides the fallback: Sign with bSilent 0 runs under
// QVTPOLENF_ONERR_ASKUSER, with bSilent 1 under QVTPOLENF_ONERR_STOP, so a silent request is not
// set up to ask. Methods that take eOnErr as a parameter do not pass through here and use the
// caller's value unchanged, silent or not.
QVT_POLENF_ENUM_ONERR StopWhenSilent(BYTE bSilent, QVT_POLENF_ENUM_ONERR otherwise) {
    return bSilent ? QVTPOLENF_ONERR_STOP : otherwise;
}

// Lets a parameter check log and leave in one statement. The callers use it before they build a
// request, so there is nothing to give back with FreeOpInfo at that point.
HRESULT InvalidParams(const char* line) {
    QVT_LOG_ERROR(kLogTag, "%s", line);
    return QVTPE_E_INVALID_PARAMS;
}

// Runs a method's body with the module's resources current, between its entry and exit lines.
template <class Body>
HRESULT Method(const char* name, Body body) {
    // A return inside a method's body leaves only that inner lambda, so early exits still reach
    // the exit line below with their code. An exception passes it by and goes straight to the
    // guard.
    return win::Guard(kGuard, [&]() -> HRESULT {
        // The macro declares a local object that puts the previous module state back when the
        // scope ends, so it has to stand in the same scope as body() and ahead of it.
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        QVT_LOG_TRACE(kLogTag, "%s() Entered. Heap check returned %d", name, 0);
        const HRESULT hr = body();
        QVT_LOG_TRACE(kLogTag, "%s() Exited. Return Code = 0x%x, Heap check returned %d", name,
                      static_cast<unsigned>(hr), 0);
        return hr;
    });
}

}  // namespace

// Fills the part of a request that the methods have in common; the caller then appends the
// operation's record and sets what is special to it. Handles and pointers are stored as given, so
// the caller's arguments must outlive the request, which they do because each request is a local
// of the method that received them.
void CQVTPolEnf::BuildRequest(CQVTPERequest& request, BYTE bSilent, QVT_POLENF_ENUM_ONERR eOnErr,
                              QVT_POLICY_OPERATION_ENUM operation, IDispatch* caller, LONG dispID,
                              QVT_HANDLE hQVTFile, QVT_HANDLE hQVTDatum, ZUL_DATA_BLOB* value,
                              LPCSTR inFile, bool keepBoth) {
    request.bSilent = bSilent;
    request.eOnErr = eOnErr;
    request.eOperation = operation;
    request.piCaller = caller;
    request.dispID = dispID;
    request.hQVTFile = hQVTFile;
    request.hQVTDatum = hQVTDatum;
    request.szDataFile = const_cast<char*>(inFile);
    // An input file takes precedence over a value: with both given and keepBoth clear, szDataFile
    // is set and pData keeps its initial state. With no file the value is stored, even if it is
    // null.
    if (inFile == nullptr || keepBoth) request.pData = value;
}

// Runs a request that starts with one signature record and hands out the element that record
// produced. The value, file, display text and attributes are optional; the datum, the signing
// control and the place for the new element are not.
STDMETHODIMP CQVTPolEnf::Sign(BYTE bSilent, QVT_HANDLE hQVTFile, QVT_HANDLE hQVTDatum,
                              ZUL_DATA_BLOB* pbValue, LPCSTR szInFile, BYTE bAttachData,
                              LPCSTR szDataToBeDisplayed, IDispatch* piNRSign, LONG dispID,
                              _SignatureAttributes* pSignAttrs, QVT_HANDLE* phQVTElem,
                              BSTR* pszResultDesc) {
    return Method("Sign", [&]() -> HRESULT {
        if (hQVTFile == 0 || hQVTDatum == 0 || piNRSign == nullptr || phQVTElem == nullptr) {
            return InvalidParams("Sign - Invalid Params");
        }
        CQVTPERequest request;
        BuildRequest(request, bSilent, StopWhenSilent(bSilent, QVTPOLENF_ONERR_ASKUSER),
                     QVTOp_Signature, piNRSign, dispID, hQVTFile, hQVTDatum, pbValue, szInFile);
        // The reference is used again after EnforcePolicy, which may add further records to the
        // request. This relies on Append not moving the records already there.
        QVT_OP_INFO& record = request.Append(QVTOp_Signature);
        if (szDataToBeDisplayed != nullptr) record.Sign().szDataToBeDisplayed = szDataToBeDisplayed;
        // Attributes are copied into the record before enforcement, so that the policy is
        // evaluated against what the caller asked for. If the copy fails nothing is performed, but
        // the record may be partly filled, and so the request is still ended with FreeOpInfo.
        if (pSignAttrs != nullptr) {
            const HRESULT hr = TransferSignAttributes(*pSignAttrs, record.Sign());
            if (FAILED(hr)) {
                QVT_LOG_ERROR(kLogTag, "Leaving Sign( ), Return Code = 0x%x",
                              static_cast<unsigned>(hr));
                FreeOpInfo(request);
                return hr;
            }
        }
        request.bAttachData = bAttachData;
        const HRESULT hr = EnforcePolicy(1, request, pszResultDesc);
        *phQVTElem = SUCCEEDED(hr) ? record.Sign().hNewElem : 0;
        // Has to follow the reading of hNewElem, because it ends every record of the request.
        FreeOpInfo(request);
        return hr;
    });
}

// Evaluates the policy for a signature that the caller will make by itself: EnforcePolicy gets
// bPerform 0, and no datum, value or file is passed. pSignAttrs is required here, unlike in Sign,
// because it carries the attributes in and, after a success, the enforced ones back out.
STDMETHODIMP CQVTPolEnf::IsSignAllowed(BYTE bSilent, QVT_HANDLE hQVTFile,
                                       LPCSTR szDataToBeDisplayed, IDispatch* piNRSign, LONG dispID,
                                       _SignatureAttributes* pSignAttrs, BSTR* pszResultDesc) {
    return Method("IsSignAllowed", [&]() -> HRESULT {
        if (hQVTFile == 0 || piNRSign == nullptr || pSignAttrs == nullptr) {
            return InvalidParams("IsSignAllowed - Invalid Params");
        }
        CQVTPERequest request;
        BuildRequest(request, bSilent, StopWhenSilent(bSilent, QVTPOLENF_ONERR_IGNORE),
                     QVTOp_Signature, piNRSign, dispID, hQVTFile, 0, nullptr, nullptr);
        QVT_OP_INFO& record = request.Append(QVTOp_Signature);
        if (szDataToBeDisplayed != nullptr) record.Sign().szDataToBeDisplayed = szDataToBeDisplayed;
        HRESULT hr = TransferSignAttributes(*pSignAttrs, record.Sign());
        if (SUCCEEDED(hr)) {
            // Goes with the zero datum and null value and file given to BuildRequest: this request
            // holds no data of its own to sign.
            request.bDataOutside = 1;
            hr = EnforcePolicy(0, request, pszResultDesc);
            if (SUCCEEDED(hr)) {
                // Copies back only after a success and before FreeOpInfo ends the record. Only a
                // failure of the copy replaces hr, so a success code from EnforcePolicy is
                // returned as it was.
                const HRESULT out = TransferSignAttributesOut(record.Sign(), *pSignAttrs);
                if (FAILED(out)) hr = out;
            }
        }
        FreeOpInfo(request);
        return hr;
    });
}

// Works in two stages through the interface's own methods: VerifySignDataOnly checks the
// signatures, then ValidateCert checks each signer's certificate. Each call builds and ends its
// own request, so no records are shared between the stages. The result text comes from the first
// stage alone, as ValidateCert passes no text pointer on.
STDMETHODIMP CQVTPolEnf::VerifySign(BYTE bSilent, QVT_HANDLE hQVTFile, QVT_HANDLE hQVTDatum,
                                    QVT_HANDLE hQVTOpList, ZUL_DATA_BLOB* pbValue, LPCSTR szInFile,
                                    IDispatch* piNRVerf, LONG dispID, _RevokeInfo* pRevokeInfo,
                                    BSTR* pszResultDesc) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        QVT_LOG_TRACE(kLogTag, "VerifySign Entered. Heap check returned %d", 0);
        if (hQVTFile == 0 || hQVTDatum == 0 || piNRVerf == nullptr) {
            return InvalidParams("VerifySign - Invalid params");
        }
        const QVT_POLENF_ENUM_ONERR eOnErr = StopWhenSilent(bSilent, QVTPOLENF_ONERR_ASKUSER);
        HRESULT hr = VerifySignDataOnly(bSilent, eOnErr, hQVTFile, hQVTDatum, hQVTOpList, pbValue,
                                        szInFile, piNRVerf, dispID, pszResultDesc);
        // What the signers' validations found, over every list validated.
        bool ran = false;
        // Starts true because it is combined with "and" over the lists, while signerInError starts
        // false and is combined with "or". For example, two successful validations with status
        // GOOD and then 0 leave revocationKnown false and signerInError false: one undecided
        // signer is enough to make the whole answer undecided.
        bool revocationKnown = true;
        bool signerInError = false;
        // Validates the signer of one list and adds the finding to the three flags above. The
        // certificate argument is null, so the list is what identifies the signer.
        const auto validateSigner = [&](QVT_HANDLE list) {
            _QVT_POLENF_VAL_STATUS status{};
            _QVT_POLENF_VALCERT_STRATEGY strategy{};
            // Keeps this validation from going online, so the revocation answer may well stay
            // open; revocationKnown records that.
            strategy.eOnLine = QVTPOLENF_VALCERT_ONLINE_NEVER;
            const HRESULT validated =
                ValidateCert(bSilent, eOnErr, nullptr, list, hQVTFile, nullptr, strategy, &status);
            ran = true;
            // Revoked counts as known just as good does: the question is whether there is an
            // answer, not which one. That a revoked certificate is bad is recorded by
            // signerInError below.
            revocationKnown = revocationKnown && SUCCEEDED(validated) &&
                              (status.dwStatus & (VAL_STATUS_REVOKED | VAL_STATUS_GOOD)) != 0;
            signerInError = signerInError || FAILED(validated) ||
                            (status.dwStatus &
                             (VAL_STATUS_EXPIRED | VAL_STATUS_UNTRUSTED | VAL_STATUS_REVOKED)) != 0;
            // Releases the responses held by the local status, and must come after the flags have
            // been taken from dwStatus.
            FreeValStatus(status);
            return validated;
        };
        // Signers are looked at only once the signatures have verified. Otherwise ran stays false
        // and hr keeps the verification's failure.
        if (SUCCEEDED(hr)) {
            if (hQVTOpList != 0) {
                hr = validateSigner(hQVTOpList);
            } else {
                // No list named: the signer of each list the verification went through, that
                // is every list of the datum that holds a signature, in stored order.
                IQVTFileMgmt* files = FileMgmt();
                // The callback answers with an empty optional to go on to the next list, or with a
                // code to end the walk; that code becomes the method's result.
                const std::optional<HRESULT> stopped = ForEachChild(
                    files, hQVTDatum, QVTDATUM_OPLISTS,
                    [&](QVT_HANDLE list) -> std::optional<HRESULT> {
                        Buffer signature(files);
                        bool isRecord = false;
                        const HRESULT read = ReadListSignature(files, list, signature, &isRecord);
                        // S_FALSE marks a list without a signature. It is a success code, so the
                        // FAILED test below would let it through and a signer would be looked for
                        // where there is none.
                        if (read == S_FALSE) return std::nullopt;
                        if (FAILED(read)) return read;
                        const HRESULT validated = validateSigner(list);
                        // The first signer that fails ends the walk, so the flags then cover the
                        // lists up to and including that one, not those stored after it.
                        return FAILED(validated) ? std::optional<HRESULT>(validated) : std::nullopt;
                    });
                // A walk that nothing stopped gives S_OK, also when no list held a signature; ran
                // is then still false.
                hr = stopped.value_or(S_OK);
            }
        }
        if (pRevokeInfo != nullptr) {
            // Nothing when the signatures did not verify.
            *pRevokeInfo = _RevokeInfo{};
            pRevokeInfo->bDoRevCheck = ran ? 1 : 0;
            // The test of ran is needed because revocationKnown starts true: without it,
            // signatures that failed to verify would be reported as checked for revocation.
            pRevokeInfo->bWasRevChecked = ran && revocationKnown;
            pRevokeInfo->bErrorInSignerCert = ran && signerInError;
        }
        QVT_LOG_TRACE(kLogTag, "VerifySign() Exited. Return Code = 0x%x, Heap check returned %d",
                      static_cast<unsigned>(hr), 0);
        return hr;
    });
}

// Replaces the datum by an encrypted element. After a success *phQVTDatum is 0 and the caller goes
// on with *phQVTElem; after a failure the datum handle is unchanged and *phQVTElem is 0. The
// encryption control may be null, unlike the signing control in Sign.
STDMETHODIMP CQVTPolEnf::Encrypt(BYTE bSilent, QVT_HANDLE hQVTFile, QVT_HANDLE* phQVTDatum,
                                 ZUL_DATA_BLOB* pbInValue, LPCSTR szInFile, IDispatch* piConfEncr,
                                 LONG dispID, QVT_HANDLE* phQVTElem, BSTR* pszResultDesc) {
    return Method("Encrypt", [&]() -> HRESULT {
        if (hQVTFile == 0 || phQVTDatum == nullptr || *phQVTDatum == 0 || phQVTElem == nullptr) {
            return InvalidParams("Encrypt - Invalid params");
        }
        *phQVTElem = 0;
        CQVTPERequest request;
        // The last argument keeps both sources: when a value and a file are given, both reach the
        // request, whereas Sign would drop the value.
        BuildRequest(request, bSilent, StopWhenSilent(bSilent, QVTPOLENF_ONERR_ASKUSER),
                     QVTOp_Encryption, piConfEncr, dispID, hQVTFile, *phQVTDatum, pbInValue,
                     szInFile, true);
        QVT_OP_INFO& record = request.Append(QVTOp_Encryption);
        const HRESULT hr = EnforcePolicy(1, request, pszResultDesc);
        if (SUCCEEDED(hr)) {
            *phQVTElem = record.Encrypt().hNewElem;
            *phQVTDatum = 0;
        }
        FreeOpInfo(request);
        return hr;
    });
}

// Evaluates the policy without encrypting, as IsSignAllowed does for signing. Without a control
// the answer is that of the policy alone; with one, a failure to pass the details on becomes the
// result.
STDMETHODIMP CQVTPolEnf::IsEncryptAllowed(BYTE bSilent, QVT_HANDLE hQVTFile, IDispatch* piConfEncr,
                                          LONG dispID, BSTR* pszResultDesc) {
    return Method("IsEncryptAllowed", [&]() -> HRESULT {
        if (hQVTFile == 0) return InvalidParams("IsEncryptAllowed - Invalid Params");
        CQVTPERequest request;
        BuildRequest(request, bSilent, StopWhenSilent(bSilent, QVTPOLENF_ONERR_IGNORE),
                     QVTOp_Encryption, piConfEncr, dispID, hQVTFile, 0, nullptr, nullptr);
        QVT_OP_INFO& record = request.Append(QVTOp_Encryption);
        request.bDataOutside = 1;
        HRESULT hr = EnforcePolicy(0, request, pszResultDesc);
        // The caller encrypts by itself: the same callback tells it the details as the policy
        // left them, with what a conditional enforced after the caller was first asked.
        if (SUCCEEDED(hr) && piConfEncr != nullptr) hr = GetEncrDetails(request, record, 1);
        FreeOpInfo(request);
        return hr;
    });
}

// Returns the plain data as a file name or as a memory block, whichever the caller left room for;
// at least one of the two pointers must be given. A file name in the record is considered first,
// and the block only if no name was handed out.
STDMETHODIMP CQVTPolEnf::Decrypt(BYTE bSilent, QVT_HANDLE hQVTFile, QVT_HANDLE hQVTDatum,
                                 IDispatch* piConfDecr, LONG dispID, ZUL_DATA_BLOB* pbDecrValue,
                                 BSTR* pbstrDecrFile, BSTR* pszResultDesc) {
    return Method("Decrypt", [&]() -> HRESULT {
        if (hQVTFile == 0 || hQVTDatum == 0 ||
            (pbstrDecrFile == nullptr && pbDecrValue == nullptr)) {
            // This check answers with the general E_INVALIDARG, not with the
            // QVTPE_E_INVALID_PARAMS that InvalidParams returns elsewhere.
            QVT_LOG_ERROR(kLogTag, "Decrypt - Invalid Params");
            return E_INVALIDARG;
        }
        CQVTPERequest request;
        BuildRequest(request, bSilent, StopWhenSilent(bSilent, QVTPOLENF_ONERR_ASKUSER),
                     QVTOp_Decryption, piConfDecr, dispID, hQVTFile, hQVTDatum, nullptr, nullptr);
        QVT_OP_INFO& record = request.Append(QVTOp_Decryption);
        // An empty blob is put in place only for a caller who passed no file pointer; one who
        // passed both pointers is treated here as wanting a file.
        if (pbstrDecrFile == nullptr) record.pOutData = ZUL_DATA_BLOB{};
        HRESULT hr = EnforcePolicy(1, request, pszResultDesc);
        if (!record.szOutFile.empty() && pbstrDecrFile != nullptr) {
            *pbstrDecrFile = com::AllocBstrFromUtf8(record.szOutFile);
            // The name now belongs to the caller, so it is taken out of the record before
            // FreeOpInfo ends it.
            record.szOutFile.clear();
        } else if (pbDecrValue != nullptr && record.pOutData && record.pOutData->cbData != 0) {
            // GMEM_FIXED makes the returned handle the address itself, so it can be written to
            // without GlobalLock. The block becomes the caller's, to be released with GlobalFree.
            // The size is not zero here, as the condition above excludes an empty result.
            void* copy = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, record.pOutData->cbData);
            if (copy == nullptr) {
                hr = E_OUTOFMEMORY;
            } else {
                // A copy is needed because the record's own buffer does not outlast FreeOpInfo
                // below.
                std::memcpy(copy, record.pOutData->pbData, record.pOutData->cbData);
                pbDecrValue->pbData = static_cast<BYTE*>(copy);
                pbDecrValue->cbData = record.pOutData->cbData;
            }
        }
        FreeOpInfo(request);
        return hr;
    });
}

STDMETHODIMP CQVTPolEnf::GetDetailedError(HRESULT, BSTR* pbstrResultDesc) {
    if (pbstrResultDesc == nullptr) return QVTPE_E_INVALID_PARAMS;
    *pbstrResultDesc = com::AllocBstrFromUtf8(kNoResultText);
    return *pbstrResultDesc != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Accepts null and returns S_OK in either case. Only what the record points to is released; the
// record itself stays the caller's.
STDMETHODIMP CQVTPolEnf::FreeSignAttrs(_SignatureAttributes* pSignAttrs) {
    QVT_LOG_TRACE(kLogTag, "FreeSignAttrs() Entered. Heap check returned %d", 0);
    if (pSignAttrs != nullptr) FreeSignAttributes(*pSignAttrs);
    QVT_LOG_TRACE(kLogTag, "FreeSignAttrs() Exited. Heap check returned %d", 0);
    return S_OK;
}

// Builds no request and checks nothing here: all arguments, null ones included, go on to
// ShowCertificatePolicy.
STDMETHODIMP CQVTPolEnf::ShowPolicyText(QVT_POLICY_OPERATION_ENUM eType, BSTR bstrCert,
                                        BSTR bstrCertName, BYTE bSpecifyOK, BYTE bIsSilent) {
    return Method("ShowPolicyText", [&]() -> HRESULT {
        return ShowCertificatePolicy(eType, bstrCert, bstrCertName, bSpecifyOK, bIsSilent);
    });
}

// Differs from Sign in three ways: the caller's eOnErr is used even when bSilent is set, the datum
// handle is passed by address and written back, and the input path is also stored in strInFile.
STDMETHODIMP CQVTPolEnf::Sign3_1(BYTE bSilent, QVT_POLENF_ENUM_ONERR eOnErr, QVT_HANDLE hQVTFile,
                                 QVT_HANDLE* phQVTDatum, ZUL_DATA_BLOB* pbValue, LPCSTR szInFile,
                                 BYTE bAttachData, LPCSTR szDataToBeDisplayed, IDispatch* piNRSign,
                                 LONG dispID, _SignatureAttributes3_1* pSignAttrs,
                                 QVT_HANDLE* phQVTElem, BSTR* pszResultDesc) {
    return Method("Sign3_1", [&]() -> HRESULT {
        if (hQVTFile == 0 || phQVTDatum == nullptr || *phQVTDatum == 0 || phQVTElem == nullptr ||
            piNRSign == nullptr) {
            return InvalidParams("Sign3_1 - Invalid Params");
        }
        CQVTPERequest request;
        BuildRequest(request, bSilent, eOnErr, QVTOp_Signature, piNRSign, dispID, hQVTFile,
                     *phQVTDatum, pbValue, szInFile);
        if (szInFile != nullptr) {
            request.strInFile = szInFile;
            QVT_LOG_TRACE(kLogTag, "Input file %s", szInFile);
        }
        QVT_OP_INFO& record = request.Append(QVTOp_Signature);
        if (szDataToBeDisplayed != nullptr) record.Sign().szDataToBeDisplayed = szDataToBeDisplayed;
        HRESULT hr = S_OK;
        if (pSignAttrs != nullptr) hr = TransferSignAttributes(*pSignAttrs, record.Sign());
        // Does not return early as Sign does: a failed attribute copy skips the enforcement but
        // still goes through the shared ending, where the datum handle is written back and the
        // request is ended.
        if (FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, "Leaving Sign3_1( ), Return Code = 0x%x",
                          static_cast<unsigned>(hr));
        } else {
            request.bAttachData = bAttachData;
            hr = EnforcePolicy(1, request, pszResultDesc);
        }
        *phQVTDatum = request.hQVTDatum;
        // The datum handle is copied out first, after a failure too. If the attributes could not
        // be transferred, it is still the handle that BuildRequest stored, so the caller gets back
        // the one it passed.
        FreeOpInfo(request);
        return hr;
    });
}

// Releases memory handed out by the interface, with eType telling how to read the untyped pointer.
// The tag must match the record, since the casts cannot check it. A null pointer gives S_OK
// whatever the tag; an unknown tag with a non-null pointer gives QVTPE_E_INVALID_PARAMS.
STDMETHODIMP CQVTPolEnf::FreeObject(QVT_POLENF_TYPES_TOBE_FREED eType, void* ptr) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        QVT_LOG_TRACE(kLogTag, "FreeObject() Entered. Heap check returned %d", 0);
        HRESULT hr = S_OK;
        if (ptr != nullptr) {
            switch (eType) {
                case QVTPOLENF_FREE_SIGNATTR:
                    FreeSignAttrs(static_cast<_SignatureAttributes*>(ptr));
                    break;
                case QVTPOLENF_FREE_SIGNATTR3_1: {
                    auto* attributes = static_cast<_SignatureAttributes3_1*>(ptr);
                    // These two buffers exist only in the longer record, so FreeSignAttributes
                    // does not know them. They must come from malloc or its relatives. Clearing
                    // the pointers and the count makes a repeated call harmless, as free ignores
                    // null.
                    std::free(attributes->phrVerfOfPrevs);
                    attributes->phrVerfOfPrevs = nullptr;
                    attributes->nVerifyPrev = 0;
                    std::free(attributes->lpSignerID);
                    attributes->lpSignerID = nullptr;
                    // The five common fields lead the record, as in _SignatureAttributes.
                    _SignatureAttributes common{attributes->lpReason, attributes->lpComments,
                                                attributes->lpBitmapFileName,
                                                attributes->pSystemTime, attributes->lpLocation};
                    FreeSignAttributes(common);
                    // The call above worked on a local record holding copies of the pointers, so
                    // nothing it resets there reaches the caller's record. The fields are
                    // therefore cleared here by hand.
                    attributes->lpReason = attributes->lpComments = nullptr;
                    attributes->lpBitmapFileName = attributes->lpLocation = nullptr;
                    attributes->pSystemTime = nullptr;
                    break;
                }
                case QVTPOLENF_FREE_VAL_RESPONSE: {
                    // The responses of a status record; the record itself is the caller's.
                    _QVT_POLENF_VAL_STATUS holder{};
                    // FreeValStatus takes a whole status record, so the responses are lent to an
                    // empty one. They are copied back afterwards, so that the caller's record
                    // shows the state after the release and not the old pointers.
                    holder.RespDetails = *static_cast<st_VQ_VAL_RESPONSE*>(ptr);
                    FreeValStatus(holder);
                    *static_cast<st_VQ_VAL_RESPONSE*>(ptr) = holder.RespDetails;
                    break;
                }
                case QVTPOLENF_FREE_VAL_CERTCHAIN: {
                    // The chain was made by a certificate validation object; any one frees it.
                    ICertValidation* validation = CertValidation(&hr);
                    // If no validation object can be made, hr already holds the reason that
                    // CertValidation stored, and the chain is not released. Otherwise hr becomes
                    // the result of the release.
                    if (validation != nullptr) {
                        hr = validation->eWardenFree(VQ_TRUST_ENCODED_CERT_STATUS_CHAIN, ptr);
                    }
                    break;
                }
                case QVTPOLENF_FREE_ZUL_DATA_BLOB: {
                    auto* blob = static_cast<ZUL_DATA_BLOB*>(ptr);
                    // A count of zero is taken to mean that the blob owns nothing, and its pointer
                    // is left alone. After a release pbData is null, so a second call with the
                    // same blob only frees null.
                    if (blob->cbData != 0) {
                        std::free(blob->pbData);
                        blob->pbData = nullptr;
                    }
                    break;
                }
                default:
                    hr = QVTPE_E_INVALID_PARAMS;
            }
        }
        QVT_LOG_TRACE(kLogTag, "FreeObject() Exited. Return Code = 0x%x, Heap check returned %d",
                      static_cast<unsigned>(hr), 0);
        return hr;
    });
}

// Checks the signatures without validating the signers' certificates, which makes it the first
// stage of VerifySign as well as a method of its own. A zero hQVTOpList names no particular list.
STDMETHODIMP CQVTPolEnf::VerifySignDataOnly(BYTE bSilent, QVT_POLENF_ENUM_ONERR eOnErr,
                                            QVT_HANDLE hQVTFile, QVT_HANDLE hQVTDatum,
                                            QVT_HANDLE hQVTOpList, ZUL_DATA_BLOB* pbValue,
                                            LPCSTR szInFile, IDispatch* piNRVerf, LONG dispID,
                                            BSTR* pszResultDesc) {
    return Method("VerifySignDataOnly", [&]() -> HRESULT {
        if (hQVTFile == 0 || hQVTDatum == 0 || piNRVerf == nullptr) {
            return InvalidParams("VerifySignDataOnly - Invalid params");
        }
        CQVTPERequest request;
        BuildRequest(request, bSilent, eOnErr, QVTOp_Verification, piNRVerf, dispID, hQVTFile,
                     hQVTDatum, pbValue, szInFile);
        if (szInFile != nullptr) {
            request.strInFile = szInFile;
            QVT_LOG_TRACE(kLogTag, "Input file %s", szInFile);
        }
        // The record is not kept, because this operation hands nothing back through it: the
        // outcome is the return code and the result text.
        request.Append(QVTOp_Verification).Verify().hQVTOpList = hQVTOpList;
        const HRESULT hr = EnforcePolicy(1, request, pszResultDesc);
        FreeOpInfo(request);
        return hr;
    });
}

// Validates either a certificate given directly or the signer of an operation list; at least one
// of them must be named. hQVTFile may be 0 and the control null as far as this check goes.
// *pStatus is cleared once the parameters are accepted, so a refused call leaves it untouched.
STDMETHODIMP CQVTPolEnf::ValidateCert(BYTE bSilent, QVT_POLENF_ENUM_ONERR eOnErr,
                                      ZUL_DATA_BLOB* pblobCert, QVT_HANDLE hQVTOpList,
                                      QVT_HANDLE hQVTFile, IDispatch* piValCert,
                                      _QVT_POLENF_VALCERT_STRATEGY Strategy,
                                      _QVT_POLENF_VAL_STATUS* pStatus) {
    return Method("ValidateCert", [&]() -> HRESULT {
        if ((pblobCert == nullptr && hQVTOpList == 0) || pStatus == nullptr) {
            return InvalidParams("ValidateCert - Invalid params");
        }
        *pStatus = _QVT_POLENF_VAL_STATUS{};
        CQVTPERequest request;
        BuildRequest(request, bSilent, eOnErr, QVTOp_ValidateCert, piValCert, 0, hQVTFile, 0,
                     nullptr, nullptr);
        QVT_OP_VALCERT& details = request.Append(QVTOp_ValidateCert).ValCert();
        details.pCert = pblobCert;
        if (hQVTOpList != 0) details.hQVTOpList = hQVTOpList;
        details.Strategy = Strategy;
        // The record points at the caller's own status, so findings land there directly and
        // survive FreeOpInfo. Responses in it are then the caller's to release, as VerifySign does
        // with FreeValStatus.
        details.pStatus = pStatus;
        const HRESULT hr = EnforcePolicy(1, request, nullptr);
        FreeOpInfo(request);
        return hr;
    });
}

// Checks a time stamp, or merely reads it when bVerify is clear. No control takes part, so the
// request gets a null caller and a zero dispID.
STDMETHODIMP CQVTPolEnf::VerifyTSToken(BYTE bSilent, QVT_POLENF_ENUM_ONERR eOnErr,
                                       QVT_HANDLE hQVTFile, QVT_HANDLE hQVTDatum,
                                       QVT_HANDLE hQVTOpList, ZUL_DATA_BLOB* pbValue,
                                       LPCSTR szInFile, BYTE bVerify,
                                       SYSTEMTIME* timeFromTimestampToken,
                                       BSTR* vendorDisplayString, ZUL_DATA_BLOB* vendorLogo) {
    return Method("VerifyTSToken", [&]() -> HRESULT {
        if (hQVTFile == 0 || hQVTDatum == 0) return InvalidParams("VerifyTSToken - Invalid params");
        CQVTPERequest request;
        BuildRequest(request, bSilent, eOnErr, QVTOp_TimeStampVerf, nullptr, 0, hQVTFile, hQVTDatum,
                     pbValue, szInFile);
        if (szInFile != nullptr) {
            request.strInFile = szInFile;
            QVT_LOG_TRACE(kLogTag, "Input file %s", szInFile);
        }
        QVT_OP_TSVERIFY& details = request.Append(QVTOp_TimeStampVerf).TSVerify();
        details.hQVTOpList = hQVTOpList;
        // The three output pointers go into the record as given, so time, vendor text and logo are
        // written straight to the caller's variables and nothing needs copying after
        // EnforcePolicy.
        details.pTimeFromToken = timeFromTimestampToken;
        details.pbstrVendorDisplay = vendorDisplayString;
        details.pVendorLogo = vendorLogo;
        details.bVerify = bVerify;
        const HRESULT hr = EnforcePolicy(1, request, nullptr);
        FreeOpInfo(request);
        return hr;
    });
}

}  // namespace qvt::polenf
