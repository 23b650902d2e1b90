// The enforcement core: its service objects and the driver (see QVTPEImpl.h).
#include "QVTPEImpl.h"

#include <cstdlib>
#include <cstring>

#include "ContainerHandles.h"
#include "asnkit/asnkit.h"
#include "certval/RecordMemory.h"
#include "log/QvtLog.h"
#include "polenf/EnforcementDialogs.h"
#include "timestamp/PlugInResults.h"
#include "ui/user.h"
#include "win/strings.h"
#include "ui/texts.h"

namespace qvt::polenf {

namespace {

// Operations outside these two answer false. The result goes to GetBasicInfo and GetCertPolicy, so
// both policy readers judge a request by the same test.
bool IsSignOrEncrypt(QVT_POLICY_OPERATION_ENUM operation) {
    return operation == QVTOp_Signature || operation == QVTOp_Encryption;
}

using qvt::ui::LoadText;

// A string-table format with one or two texts put in.
template <class... Texts>
std::string FormatText(UINT id, const Texts&... texts) {
    // The texts travel through printf-style variable arguments as plain char pointers. The loaded
    // format must therefore hold exactly one %s for each text passed, in the same order. A
    // std::string itself must not reach Format, which is why c_str() is applied to each.
    CString format;
    format.LoadString(id);
    CString out;
    out.Format(format.GetString(), texts.c_str()...);
    return out.GetString();
}

}  // namespace

// A function-local static is built once, on the first call, even when threads race for it.
// CertValidation, SigningFacade and TimeStampManager all lock this one mutex, across all objects.
// It is not recursive, so none of the three may be called from code that already holds it.
std::mutex& CreationLock() {
    static std::mutex lock;
    return lock;
}

// ---- CQVTPECommon ----------------------------------------------------------------------------

CQVTPECommon::CQVTPECommon() {
    QVT_LOG_TRACE(kLogTag, "***** Entered PolEnf");
    // A constructor cannot return a code, so the outcome is kept in hrInit_. When it failed,
    // pFileMgmt_ and pWbUtil_ are not taken over, and EnforcePolicy answers with hrInit_ as soon
    // as it sees the null file manager.
    hrInit_ = ffOpns_.InitResult();
    if (FAILED(hrInit_)) {
        QVT_LOG_ERROR(kLogTag,
                      "CoCreateInstance - IQVTFileMgmt or IVqWbUtil failed. Error Code = 0x%x",
                      static_cast<unsigned>(hrInit_));
        return;
    }
    pFileMgmt_ = com::ComPtr<IQVTFileMgmt>(ffOpns_.FileMgmt());
    pWbUtil_ = ffOpns_.WbUtil();
    // This is a raw pointer, unlike pFileMgmt_, so the reference is counted by hand. The
    // destructor gives back exactly this one, and any new assignment to the member has to keep
    // that balance.
    if (pWbUtil_ != nullptr) pWbUtil_->AddRef();
}

CQVTPECommon::~CQVTPECommon() {
    QVT_LOG_TRACE(kLogTag, "***** Leaving PolEnf");
    if (pWbUtil_ != nullptr) pWbUtil_->Release();
}

void CQVTPECommon::FreeOpInfo(CQVTPERequest& request) {
    // Decrypted content in memory goes back to the facade whose provider produced it.
    for (auto& entry : request.Operations()) {
        // A record is handed over only if it is a decryption, has an output blob with bytes in it,
        // and the decryption facade exists. This has to come before the general clean-up below,
        // while the records still hold their blobs.
        if (entry->eOpType == QVTOp_Decryption && entry->pOutData &&
            entry->pOutData->pbData != nullptr && pDecrypt_) {
            pDecrypt_->VqDecrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&*entry->pOutData));
        }
    }
    // The namespace must be spelled out: an unqualified FreeOpInfo would find this member function
    // and not the free function that releases the rest of the request.
    qvt::polenf::FreeOpInfo(request, pFileMgmt_.get());
}

// Creates the validation object on first use and keeps it, so the returned pointer is borrowed and
// must not be released by the caller. After a failed creation the member stays null, null is
// returned, and the next call tries again. The result pointer may be null when the caller needs no
// code.
ICertValidation* CQVTPECommon::CertValidation(HRESULT* result) {
    std::lock_guard lock(CreationLock());
    HRESULT hr = S_OK;
    if (!pCertVal_) {
        hr = CoCreateInstance(CLSID_CertValidation, nullptr, CLSCTX_INPROC_SERVER,
                              IID_ICertValidation, reinterpret_cast<void**>(&pCertVal_));
        if (FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, "CoCreateInstance - ICertValidation failed. Error code = 0x%x",
                          static_cast<unsigned>(hr));
        }
    }
    if (result != nullptr) *result = hr;
    return pCertVal_.get();
}

// ---- CQVTPEImpl: service objects -------------------------------------------------------------

CQVTPEImpl::CQVTPEImpl() = default;
CQVTPEImpl::~CQVTPEImpl() = default;

// Returns the one signing facade, made on first use and still owned by this object. Null means
// creation failed, and signFacadeResult_ then says why.
facades::CUnionSign* CQVTPEImpl::SigningFacade() {
    std::lock_guard lock(CreationLock());
    if (!pSign_) {
        FacadePtr<facades::CUnionSign> facade(new facades::CUnionSign());
        signFacadeResult_ = facade->CreateInstances();
        // The facade becomes a member only after all its instances were created. On failure the
        // local pointer destroys the half-built one, so a later call starts afresh.
        if (SUCCEEDED(signFacadeResult_)) pSign_ = std::move(facade);
    }
    return pSign_.get();
}

// Works like CertValidation, but writes the result unconditionally, so the result pointer must not
// be null. An existing manager gives S_OK, and the returned pointer stays owned by this object.
ITSPluginManager* CQVTPEImpl::TimeStampManager(HRESULT* result) {
    std::lock_guard lock(CreationLock());
    *result = S_OK;
    if (!pTSManager_) {
        *result = CoCreateInstance(CLSID_TSPluginManager, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ITSPluginManager, reinterpret_cast<void**>(&pTSManager_));
        if (FAILED(*result)) {
            QVT_LOG_ERROR(kLogTag,
                          "CoCreateInstance - TimeStamp Plugin Manager failed. Error code = 0x%x",
                          static_cast<unsigned>(*result));
        }
    }
    return pTSManager_.get();
}

INT_PTR CQVTPEImpl::ShowPolicyEvaluationDialog(const std::string& text, const std::string& title,
                                               const std::string& certificateLine,
                                               BYTE bSpecifyOK) {
    // Switches MFC to this module's state until the function returns, so that the dialog template
    // is looked up in this DLL's resources and not in the host program's. It has to stand before
    // the dialog is constructed.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CCertPolicyEvalDlg dialog(text, title, certificateLine, bSpecifyOK);
    return dialog.DoModal();
}

// ---- The driver ------------------------------------------------------------------------------

HRESULT CQVTPEImpl::EnforcePolicy(BYTE bPerform, CQVTPERequest& request, BSTR* pszResultDesc) {
    // The request passes through four stages: prepare the data, read and evaluate the container's
    // policy, fill the details from elsewhere if no statement governed, then perform. Each stage
    // runs only if hr is still a success. This early return comes before anything is touched, so
    // pszResultDesc is left unwritten here.
    if (!pFileMgmt_) return hrInit_;
    // The caller's data, which the steps replace with the datum's as they go.
    request.pCallerData = request.pData;
    request.szCallerFile = request.szDataFile;
    auto& operations = request.Operations();
    // The container's policy is consulted only when there is a container. A certificate validation
    // can opt out through bIgnorePol of its first record; the policy is then still read below but
    // not evaluated.
    bool policyCheck = request.hQVTFile != 0;
    if (request.eOperation == QVTOp_ValidateCert && !operations.empty() &&
        operations.front()->eOpType == QVTOp_ValidateCert &&
        operations.front()->ValCert().Strategy.bIgnorePol) {
        policyCheck = false;
    }

    HRESULT hr = S_OK;
    bool governed = false;     // a statement of the container's policy governed the request
    bool skipDetails = false;  // decryption and time-stamp verification read no policy
    // Whether the signer of the container's policy is trusted (null: no policy was read).
    std::shared_ptr<PolicySignerTrust> policySigner;
    Buffer policy(pFileMgmt_.get());
    if (request.hQVTFile != 0) {
        // This first preparation has no record and passes 0 as its last argument. PerformOperation
        // calls the same methods again for each record with 1. When nothing is to be performed, no
        // data is prepared at all.
        if (bPerform) {
            switch (request.eOperation) {
                case QVTOp_Signature:
                case QVTOp_Verification:
                    hr = PrepareSignVerifyData(request, nullptr, 0);
                    break;
                case QVTOp_Encryption:
                    hr = PrepareEncryptData(request, nullptr, 0);
                    break;
                case QVTOp_Decryption:
                    hr = PrepareDecryptData(request, nullptr, 0);
                    break;
                // Nothing is prepared for these three here. Both time-stamp operations get their
                // data from SetValueForTimeStamp once PerformOperation reaches the record, and
                // certificate validation works on a certificate.
                case QVTOp_TimeStamp:
                case QVTOp_ValidateCert:
                case QVTOp_TimeStampVerf:
                    break;
                default:
                    hr = QVTPE_E_UNSUPPORTED;
            }
        }
        if (SUCCEEDED(hr)) {
            hr = policy.Read(request.hQVTFile, QVTFILE_POLICY);
            // A container without a policy is an ordinary case, not an error. policy.data then
            // stays null, the evaluation below is skipped, and governed remains false.
            if (hr == QVT_E_VALUE_NOT_SET) hr = S_OK;
        }
        if (SUCCEEDED(hr) && policy.data != nullptr && policyCheck) {
            if (request.eOperation == QVTOp_Decryption ||
                request.eOperation == QVTOp_TimeStampVerf) {
                skipDetails = true;
            } else {
                // The blob borrows the bytes of policy without copying them, so it must not be
                // used after policy.Reset() below.
                const ZUL_DATA_BLOB blob{policy.size, policy.data};
                PolicyHandle handle;
                PolicyBasicInfo info;
                CEvalPol reader(this);
                hr = reader.GetBasicInfo(&blob, handle, info, request.eOnErr,
                                         IsSignOrEncrypt(request.eOperation), request.hQVTFile);
                QVT_LOG_TRACE(kLogTag, "After GetBasicInfo, Return Code = 0x%x",
                              static_cast<unsigned>(hr));
                policy.Reset();
                // Only body kind 2 holds statements that can be evaluated here. A missing info or
                // another kind, such as the plain text of kind 1, ends the request with an error,
                // so a policy that cannot be applied is not passed over.
                if (SUCCEEDED(hr) && (!info || info->dwBodyKind != 2)) {
                    hr = QVTPE_E_NOT_STATEMENTS;
                } else if (SUCCEEDED(hr)) {
                    PolicyStatements statements;
                    hr = reader.ExtractStatements(request, handle, *info, this, statements);
                    QVT_LOG_TRACE(kLogTag, "Doc Policy extraction done, Return Code = 0x%x",
                                  static_cast<unsigned>(hr));
                    if (SUCCEEDED(hr)) policySigner = statements.signerTrust;
                    // A verification also keeps the signing statement's time-stamp rule, since the
                    // policy may demand a stamp from whoever signed. The handle is moved into that
                    // rule, so nothing after this point may use it; the evaluation below works
                    // from statements alone.
                    if (SUCCEEDED(hr) && request.eOperation == QVTOp_Verification &&
                        statements.Find(QVTOp_Signature) >= 0) {
                        KeepTimeStampRule(request, std::move(handle), statements);
                    }
                    // An index of -1 means the policy has no statement for this request. The
                    // request then counts as not governed and falls through to GetOpDetails, just
                    // as if the container had no policy.
                    if (SUCCEEDED(hr) && statements.index != -1) {
                        governed = true;
                        hr = evaluator_.EvaluatePolicy(request, statements, statements.index, *this,
                                                       nullptr, 0, 1);
                        QVT_LOG_TRACE(kLogTag,
                                      "Doc Policy evaluation done, Return Code = 0x%x, Heap "
                                      "check value = %d",
                                      static_cast<unsigned>(hr), 0);
                    }
                }
            }
        }
    }
    // Without a governing statement the details come from GetOpDetails. For example, signing into
    // a container with no policy leaves governed and skipDetails false, so the first record goes
    // to GetSignDetails. Only that first record is filled here.
    if (SUCCEEDED(hr) && !governed && !skipDetails && !operations.empty()) {
        hr = GetOpDetails(request, *operations.front(), 1);
    }
    if (SUCCEEDED(hr)) {
        if (bPerform) {
            hr = PerformOperation(request);
            // The trust check comes after the verification, so a signature that fails keeps its
            // own error code. It applies only where a policy was extracted, since policySigner is
            // null otherwise.
            if (SUCCEEDED(hr) && request.eOperation == QVTOp_Verification &&
                policySigner != nullptr && !policySigner->Trusted()) {
                hr = PolicySignerNotTrusted(request);
            }
        } else if (request.eOperation == QVTOp_Signature) {
            // With bPerform 0 nothing is signed, but the user is still asked to confirm, so a
            // refusal reaches the caller as the result of this call.
            hr = ConfirmSigningForRequest(request);
        }
    }
    policy.Reset();
    // The description is written on failure as well as success. The string is newly allocated and
    // belongs to the caller, who frees it as a BSTR.
    if (pszResultDesc != nullptr) {
        *pszResultDesc = com::AllocBstrFromUtf8(
            request.szResultText.empty() ? kNoResultText : request.szResultText);
    }
    return hr;
}

// Replaces whatever result text the verification left and returns a failure code. A caller that
// looks only at the HRESULT thus sees the request fail, while the text explains that the signature
// itself did verify.
HRESULT CQVTPEImpl::PolicySignerNotTrusted(CQVTPERequest& request) {
    QVT_LOG_ERROR(kLogTag, "The signature verifies, but its policy's signer is not trusted");
    request.szResultText =
        "The signature verifies under its container's policy, but the policy's signer is not "
        "trusted: it is not one of your trusted roots and its certificate does not validate.";
    return QVTPE_E_POLICY_SIGNER_UNTRUSTED;
}

void CQVTPEImpl::KeepTimeStampRule(CQVTPERequest& request, PolicyHandle policy,
                                   const PolicyStatements& statements) {
    // The rule reads the policy's statements for as long as the request asks it.
    struct Kept {
        PolicyHandle policy;
        PolicyStatements statements;
    };
    // The handle and the statements are held together behind a shared pointer, so copies of the
    // callback share one policy handle, which lives until the last copy is gone.
    auto kept = std::make_shared<Kept>(Kept{std::move(policy), statements});
    const QVT_HANDLE file = request.hQVTFile;
    // The callback captures this and the container handle by value. It must not be asked after
    // this object is destroyed or the container is released.
    request.timeStampRequiredFor = [this, kept, file](const std::string& certificate) {
        const HRESULT asks =
            evaluator_.SigningAsksForTimeStamp(kept->statements, certificate, file);
        // QVTPE_S_FALSE is the answer "no stamp needed" and is excluded from the error log. So
        // S_OK gives true, QVTPE_S_FALSE gives false, and a failure such as E_FAIL is logged and
        // gives true.
        if (FAILED(asks) && asks != QVTPE_S_FALSE) {
            // A rule that cannot be read asks for the stamp: its absence is never a pass.
            QVT_LOG_ERROR(kLogTag, "The signing statement's time-stamp rule: 0x%x",
                          static_cast<unsigned>(asks));
        }
        return asks != QVTPE_S_FALSE;
    };
}

HRESULT CQVTPEImpl::CheckRequiredTimeStamp(const CQVTPERequest& request, QVT_HANDLE list) {
    // Takes what the caller originally passed, saved by EnforcePolicy, because pData and
    // szDataFile may by now name the data that an earlier step installed.
    ZUL_DATA_BLOB* const data = request.pCallerData;
    char* const dataFile = request.szCallerFile;
    QVT_HANDLE stamp = 0;
    // Asks for the time stamp at index 0 of the operation list. Only its existence matters here,
    // so the handle is released at once and the nested verification below works from the list.
    const HRESULT found =
        pFileMgmt_->EnumerateQVTObjects(list, QVTOPLIST_OP_TIMESTAMP, 0, &stamp, 0);
    if (stamp != 0) pFileMgmt_->ReleaseQVTObject(stamp);
    // An absent stamp can show in two ways: the lookup reports a value not set, or it succeeds
    // with a null handle. Both mean missing. Other lookup failures are returned unchanged after
    // this block.
    if (found == QVT_E_VALUE_NOT_SET || (SUCCEEDED(found) && stamp == 0)) {
        QVT_LOG_ERROR(kLogTag, "The policy asks for a time stamp before the signature: none");
        return QVTPE_E_TIMESTAMP_MISSING;
    }
    if (FAILED(found)) return found;
    // A time-stamp verification of the list, as the signing control asks for one.
    CQVTPERequest check;
    check.bSilent = request.bSilent;
    check.eOnErr = QVTPOLENF_ONERR_STOP;
    check.eOperation = QVTOp_TimeStampVerf;
    check.hQVTFile = request.hQVTFile;
    check.hQVTDatum = request.hQVTDatum;
    check.szDataFile = dataFile;
    // The file wins over the blob: pData is set only when there is no file name, so the nested
    // request never carries both.
    if (dataFile == nullptr) check.pData = data;
    if (dataFile != nullptr) check.strInFile = dataFile;
    // One record is enough: EnforcePolicy takes its operation from check.eOperation and
    // PerformOperation walks the records, so the two must name the same kind.
    QVT_OP_TSVERIFY& details = check.Append(QVTOp_TimeStampVerf).TSVerify();
    details.hQVTOpList = list;
    details.bVerify = 1;
    // Runs the driver again on the nested request. For a time-stamp verification it evaluates no
    // policy statement, so this goes straight to the single record. The null last argument means
    // no description is wanted.
    const HRESULT checked = EnforcePolicy(1, check, nullptr);
    // The nested request is released before its outcome is judged, so each of the returns below
    // leaves nothing of it behind.
    FreeOpInfo(check);
    // A datum changed after its stamps were taken cannot have them checked against its data
    // (the verification shows such a stamp as not verified); any other failure leaves the
    // signature's time unproven: the token altered, or its authority not trusted.
    if (SUCCEEDED(checked) || checked == QVTPE_E_TS_NOT_VERIFIED) return S_OK;
    QVT_LOG_ERROR(kLogTag, "The time stamp the policy asks for does not verify: 0x%x",
                  static_cast<unsigned>(checked));
    return QVTPE_E_TIMESTAMP_NOT_PROVEN;
}

// Fills a record's details from sources other than a container policy, for use when no statement
// governed. Signing, encryption and certificate validation have details to look up; the other
// supported kinds succeed without change, and an unknown kind is refused.
HRESULT CQVTPEImpl::GetOpDetails(CQVTPERequest& request, QVT_OP_INFO& record, BYTE bUseCaller) {
    switch (record.eOpType) {
        case QVTOp_Signature:
            return GetSignDetails(request, record, bUseCaller);
        case QVTOp_Encryption:
            return GetEncrDetails(request, record, bUseCaller);
        case QVTOp_ValidateCert:
            return GetValCertPreferences(request, record, bUseCaller);
        case QVTOp_Verification:
        case QVTOp_TimeStamp:
        case QVTOp_TimeStampVerf:
            return S_OK;
        case QVTOp_Decryption:
            return record.eOpType == QVTOp_Decryption ? S_OK : QVTPE_E_NOT_DECRYPTION;
        default:
            return QVTPE_E_UNSUPPORTED;
    }
}

// Takes data back out of the container when it was only lent to it for a signature or a
// verification. A datum without a value has nothing to empty and counts as success, as does a
// value that is not container data.
HRESULT CQVTPEImpl::EmptyLentDatumValue(CQVTPERequest& request) {
    Buffer value(pFileMgmt_.get());
    const HRESULT hr = value.ReadNesting(request.hQVTDatum);
    if (hr == QVT_E_VALUE_NOT_SET) return S_OK;
    if (FAILED(hr)) return hr;
    // Container data comes back as the handle of its data object.
    return value.type == QVTDATUM_VALUE_DATA ? ffOpns_.EmptyInnermostDatumValue(value.AsHandle())
                                             : S_OK;
}

HRESULT CQVTPEImpl::PerformOperation(CQVTPERequest& request) {
    HRESULT hr = S_OK;
    // The operation list made by one step is carried to the next. Zero means no list yet; a time
    // stamp that finds another value nests the datum one level down, so that it covers what the
    // earlier step produced.
    QVT_HANDLE hOpList = 0;
    bool first = true;
    for (auto& entry : request.Operations()) {
        QVT_OP_INFO& record = *entry;
        // Signing and encryption are told whether theirs is the first record of the request,
        // whatever kind the earlier ones were.
        const BYTE bFirst = first ? 1 : 0;
        first = false;
        switch (record.eOpType) {
            case QVTOp_TimeStamp:
                hr = SetValueForTimeStamp(request, &record, &hOpList, 1);
                if (SUCCEEDED(hr)) hr = CreateTimeStamp(request, record, &hOpList);
                break;
            case QVTOp_Signature: {
                // The current data is set afresh for every record, because an earlier step may
                // have changed what the datum holds.
                hr = PrepareSignVerifyData(request, &record, 1);
                if (SUCCEEDED(hr)) {
                    hr = PerformSign(record, request, &hOpList, bFirst, request.bAttachData);
                }
                // Runs even when signing failed, so lent data does not stay in the container. A
                // failure to empty it replaces hr, while success leaves an earlier signing error
                // as it was.
                if (!request.bAttachData && request.bDataOutside) {
                    const HRESULT emptied = EmptyLentDatumValue(request);
                    if (FAILED(emptied)) hr = emptied;
                }
                break;
            }
            case QVTOp_Encryption:
                hr = PrepareEncryptData(request, &record, 1);
                // The list of an earlier step is given up before encrypting, and the handle is set
                // to zero so that the clean-up after the loop cannot release it a second time.
                if (hOpList != 0) {
                    pFileMgmt_->ReleaseQVTObject(hOpList);
                    hOpList = 0;
                }
                if (SUCCEEDED(hr)) hr = PerformEncrypt(request, record, &hOpList, bFirst);
                // The record's outputs are cleared whether encryption succeeded or failed, so the
                // request does not go on carrying them.
                record.pOutData.reset();
                record.szOutFile.clear();
                break;
            case QVTOp_Verification:
                hr = PrepareSignVerifyData(request, &record, 1);
                if (SUCCEEDED(hr)) hr = PerformVerifySign(record, request);
                // A range of the container file serves this verification only: a later step
                // reads the datum's value again.
                if (request.bDataRange) ReleaseCurrentData(request, pFileMgmt_.get());
                // As with signing, lent data is removed after a failed verification too, and a
                // failure to remove it takes precedence over the verification's own result.
                if (request.bDataOutside) {
                    const HRESULT emptied = EmptyLentDatumValue(request);
                    if (FAILED(emptied)) hr = emptied;
                }
                break;
            case QVTOp_Decryption:
                hr = PrepareDecryptData(request, &record, 1);
                if (SUCCEEDED(hr)) hr = PerformDecrypt(request, record);
                break;
            case QVTOp_ValidateCert: {
                QVT_OP_VALCERT& details = record.ValCert();
                hr = FillCertFromContainer(record, request.hQVTFile);
                // The certificate's own policies are evaluated once per request. The flag is set
                // only after success, and bIgnorePol skips them entirely.
                if (SUCCEEDED(hr) && !request.bCertPoliciesDone && !details.Strategy.bIgnorePol) {
                    // The explicitly given certificate wins, then the first signer certificate.
                    // With neither, an empty string is passed and EvaluateCertPolicies asks the
                    // reader with a null certificate.
                    const ZUL_DATA_BLOB* cert = details.pCert != nullptr ? details.pCert
                                                : details.pSignerCert.empty()
                                                    ? nullptr
                                                    : &details.pSignerCert.front();
                    const com::Bstr bytes = cert != nullptr
                                                ? com::Bstr::FromBytes(cert->pbData, cert->cbData)
                                                : com::Bstr();
                    hr = EvaluateCertPolicies(request, bytes, nullptr, record);
                    if (SUCCEEDED(hr)) request.bCertPoliciesDone = 1;
                }
                // This leaves the switch; the check at the end of the loop body then ends the
                // walk. A failure so far is returned as it is and does not go through
                // JudgeCertValidation.
                if (FAILED(hr)) break;
                hr = PerformValidateCert(record, request);
                if (FAILED(hr)) {
                    QVT_LOG_ERROR(kLogTag, "Cert val : Error = 0x%x", static_cast<unsigned>(hr));
                }
                // The raw result is not final: depending on the status and the request's error
                // preference, a failure may become S_OK and let the next record run, and a success
                // with a bad status may become an error.
                hr = JudgeCertValidation(hr, record, request);
                break;
            }
            case QVTOp_TimeStampVerf:
                hr = SetValueForTimeStamp(request, &record, &hOpList, 1);
                if (SUCCEEDED(hr)) hr = VerifyTimeStampToken(request, record);
                break;
            default:
                hr = QVTPE_E_UNSUPPORTED;
        }
        // The first failing step ends the walk, so later records never run on data that an earlier
        // step left unfinished.
        if (FAILED(hr)) break;
    }
    if (FAILED(hr) && hOpList != 0) pFileMgmt_->ReleaseQVTObject(hOpList);
    return hr;
}

// Decides whether a multi-step request may go on after a certificate validation, weighing the
// step's result, the status bits and the request's error preference.
HRESULT CQVTPEImpl::JudgeCertValidation(HRESULT stepResult, const QVT_OP_INFO& record,
                                        CQVTPERequest& request) {
    // A step that is not available ends the walk: its absence is never taken as a pass.
    if (stepResult == E_NOTIMPL) return stepResult;
    // The record must hold certificate validation details; std::get throws on any other
    // alternative.
    const QVT_OP_VALCERT& details = std::get<QVT_OP_VALCERT>(record.details);
    const DWORD status = details.pStatus != nullptr ? details.pStatus->dwStatus : 0;
    // Passing needs exactly these three bits and no others. NOT_EXPIRED, TRUSTED and UNKNOWN
    // together are neither a pass nor a refusal, so eOnErr decides: stop gives an error, ask shows
    // the prompt, anything else goes on.
    constexpr DWORD kPassed = VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED | VAL_STATUS_GOOD;
    constexpr DWORD kRefused = VAL_STATUS_EXPIRED | VAL_STATUS_UNTRUSTED | VAL_STATUS_REVOKED;
    // A validation that is the only record returns its own result whatever the status says. No
    // later step depends on it, and the caller can read the finding from the status.
    if ((SUCCEEDED(stepResult) && (details.pStatus == nullptr || status == kPassed)) ||
        request.Operations().size() == 1) {
        return stepResult;
    }
    // A definite refusal outranks the preference: an expired, untrusted or revoked certificate
    // stops the request even when the caller asked to be prompted or to ignore errors.
    if (request.eOnErr == QVTPOLENF_ONERR_STOP || (status & kRefused) != 0) {
        return QVTPE_E_CERT_VALIDATION;
    }
    if (request.eOnErr == QVTPOLENF_ONERR_ASKUSER) {
        return PromptCertValidationResult(stepResult, status, details.pCert);
    }
    return S_OK;
}

HRESULT CQVTPEImpl::EvaluateCertPolicies(CQVTPERequest& request, const com::Bstr& bstrCert,
                                         const OLECHAR* bstrCertName, QVT_OP_INFO& record) {
    // The local string owns the bytes that cert points to, so it must outlive every use of cert.
    // The const_cast is there because the blob type has no const pointer.
    const std::string bytes = com::BstrBytes(bstrCert.get());
    const ZUL_DATA_BLOB cert{static_cast<DWORD>(bytes.size()),
                             reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
    PolicyHandle handle;
    PolicyBasicInfo info;
    CEvalPol reader(this);
    HRESULT hr = reader.GetCertPolicy(bytes.empty() ? nullptr : &cert, handle, info,
                                      QVTPOLENF_ONERR_IGNORE, IsSignOrEncrypt(request.eOperation));
    // Having no policy is not an error: hr is then a success without a handle or info, and is
    // returned as it stands.
    if (FAILED(hr) || !handle || !info) return hr;
    if (info->dwBodyKind == 2) {
        PolicyStatements statements;
        hr = reader.ExtractStatements(request, handle, *info, nullptr, statements);
        QVT_LOG_TRACE(kLogTag, "Cert Policy statements extracted, Return Code = 0x%x",
                      static_cast<unsigned>(hr));
        if (SUCCEEDED(hr) && statements.index != -1) {
            // The certificate's statements are applied to the one record passed in, whereas
            // EnforcePolicy passes no records for the container's policy.
            hr = evaluator_.EvaluatePolicy(request, statements, statements.index, *this, &record, 1,
                                           1);
            QVT_LOG_TRACE(kLogTag, "Cert Policy evaluation done, Return Code = 0x%x",
                          static_cast<unsigned>(hr));
        }
        return hr;
    }
    // A policy of kind 1 is plain text that cannot be evaluated, so it is put to the user and the
    // dialog's answer becomes the result. A silent request, or a policy with no text, goes on
    // without asking.
    if (info->dwBodyKind == 1) {
        const char* text = info->szPolicyText;
        if (request.bSilent || text == nullptr || *text == '\0') return S_OK;
        return policyText_.ShowPolicyTextDialog(QVTOp_Signature, bstrCertName, text, 1);
    }
    return S_OK;
}

// Builds one message from the subject, the error and the status, and asks whether to continue. A
// part that cannot be found stays empty and drops out of the text, so the question is asked even
// when nothing but the fixed wording is left.
HRESULT CQVTPEImpl::PromptCertValidationResult(HRESULT hr, DWORD dwStatus,
                                               const ZUL_DATA_BLOB* pCert) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    std::string subject;
    if (pCert != nullptr && pCert->pbData != nullptr && pCert->cbData != 0) {
        AU_BLOB blob{pCert->cbData, pCert->pbData};
        char* name = nullptr;
        // Here zero means success. The name is copied into subject first and then freed with
        // AU_Free, also when the call failed but still set the pointer.
        if (AU_GetCertSubjName(&blob, &name) == 0 && name != nullptr) {
            subject = FormatText(IDS_SUBJECT_LINE, std::string(name));
        }
        if (name != nullptr) AU_Free(name);
    }
    std::string error;
    // The error line appears only for a failed result. A prompt caused by the status alone shows
    // just the status line.
    if (FAILED(hr) && pWbUtil_ != nullptr) {
        LPSTR message = nullptr;
        if (SUCCEEDED(pWbUtil_->FormatErrorMessage(static_cast<DWORD>(hr), &message)) &&
            message != nullptr) {
            error = FormatText(IDS_ERROR_LINE, LoadText(IDS_CERT_VALIDATION_ERROR),
                               std::string(message));
        }
        // The message came from the utility object, so that object has to free it, after the text
        // has been copied into error.
        if (message != nullptr) pWbUtil_->VqWBUtilFree(eByteArr, message);
    }
    std::string status;
    // Each of these five bits sets a finding below, so LoadText is never asked for text number 0.
    constexpr DWORD kDoubtful = VAL_STATUS_UNKNOWN | VAL_STATUS_RESPONSE_EXPIRED |
                                VAL_STATUS_EXPIRED | VAL_STATUS_UNTRUSTED | VAL_STATUS_REVOKED;
    if ((dwStatus & kDoubtful) != 0) {
        // The later finding wins.
        UINT finding = 0;
        if (dwStatus & VAL_STATUS_EXPIRED) finding = IDS_EXPIRED;
        if (dwStatus & VAL_STATUS_UNTRUSTED) finding = IDS_UNTRUSTED;
        // Example: expired together with revoked shows the revoked text, but revoked with an
        // expired response shows the revocation as unknown, since the last test overrides.
        // JudgeCertValidation stops refused certificates before prompting, so from there only the
        // unknown and expired-response cases arrive.
        if (dwStatus & VAL_STATUS_REVOKED) {
            finding = IDS_REVOKED;
        } else if (dwStatus & VAL_STATUS_UNKNOWN) {
            finding = IDS_REVOCATION_UNKNOWN;
        }
        if (dwStatus & VAL_STATUS_RESPONSE_EXPIRED) finding = IDS_REVOCATION_UNKNOWN;
        status = FormatText(IDS_STATUS_LINE, LoadText(finding));
    }
    const std::string text =
        LoadText(IDS_VALIDATION_RESULT) + subject + error + status + LoadText(IDS_WANT_TO_CONTINUE);
    const int answer =
        MessageBox(nullptr, text.c_str(), LoadText(IDS_CERT_VALIDATION_CAPTION).c_str(),
                   MB_ICONINFORMATION | MB_OKCANCEL);
    // Only OK lets the request go on. Closing the box counts as Cancel, and a box that could not
    // be shown returns 0, which also ends as cancelled.
    return answer == IDOK ? S_OK : QVTPE_E_CANCELLED;
}

// Stores the signer's certificate chain in the container. With a validation object the chain is
// built and stored whole; without one the signer certificate is stored alone, so a missing
// component does not block signing.
HRESULT CQVTPEImpl::StoreCertChain(CQVTPERequest& request, QVT_OP_INFO&,
                                   const ZUL_DATA_BLOB* pCert) {
    QVT_LOG_TRACE(kLogTag, "Storing CertChain.");
    if (pCert == nullptr || pCert->pbData == nullptr || pCert->cbData == 0) {
        return QVTPE_E_INVALID_PARAMS;
    }
    ICertValidation* validation = CertValidation();
    st_VQ_ENCODED_CERT_STATUS_CHAIN* chain = nullptr;
    std::vector<ZUL_DATA_BLOB> certificates;
    HRESULT hr = S_OK;
    if (validation == nullptr) {
        certificates.push_back(*pCert);  // the signer certificate alone
    } else {
        ZUL_DATA_BLOB cert = *pCert;
        DWORD status = 0;
        // Works on a copy of the blob descriptor, and VQ_CHECK_CHAIN_ONLY limits the call to the
        // chain. The status it writes is not looked at: only a failed call stops the storing.
        hr = validation->eWardenValidateCertificate(&cert, nullptr, VQ_CHECK_CHAIN_ONLY, nullptr,
                                                    nullptr, nullptr, nullptr, 1, &chain, 0,
                                                    nullptr, &status);
        if (FAILED(hr)) return hr;
        if (chain != nullptr) {
            for (DWORD i = 0; i < chain->countOfCerts; ++i) {
                // This copies the descriptor, not the certificate. The bytes still belong to
                // chain, which is why chain is freed only after SetQVTObjectValues has run.
                certificates.push_back(chain->encodedCertChainStatus[i].certEncoded);
            }
        }
    }
    if (!certificates.empty()) {
        // The array of blobs is passed as a byte pointer, but the size is the number of blobs:
        // three certificates give 3, not the array's length in bytes. An empty chain stores
        // nothing and still succeeds.
        hr = pFileMgmt_->SetQVTObjectValues(request.hQVTFile, QVTFILE_CERTS,
                                            reinterpret_cast<BYTE*>(certificates.data()),
                                            static_cast<DWORD>(certificates.size()));
        if (SUCCEEDED(hr)) QVT_LOG_TRACE(kLogTag, "Stored CertChain.");
    }
    // A chain can exist only if the validation object made it, so validation is not null here.
    if (chain != nullptr) validation->eWardenFree(VQ_TRUST_ENCODED_CERT_STATUS_CHAIN, chain);
    QVT_LOG_TRACE(kLogTag, "Exiting Storing CertChain.");
    return hr;
}

void CQVTPEImpl::FreeValStatus(_QVT_POLENF_VAL_STATUS& status) {
    // The responses, with the CRL copies they name.
    certval::ReleaseValResponseFields(status.RespDetails);
    if (status.pStatusChain != nullptr) {
        // The chain was made by a certificate validation object; any one frees it.
        if (ICertValidation* validation = CertValidation()) {
            validation->eWardenFree(VQ_TRUST_ENCODED_CERT_STATUS_CHAIN, status.pStatusChain);
        }
        // Clearing the pointer lets the same status be released again without freeing the chain
        // twice.
        status.pStatusChain = nullptr;
    }
}

// ---- Time stamps -----------------------------------------------------------------------------

HRESULT CQVTPEImpl::SetValueForTimeStamp(CQVTPERequest& request, QVT_OP_INFO* record,
                                         QVT_HANDLE* phOpList, BYTE bFetch) {
    // Makes the request's current data what a time stamp has to cover. A null record is accepted;
    // one that is neither a time stamp nor its verification is refused before anything changes.
    if (record != nullptr && record->eOpType != QVTOp_TimeStamp &&
        record->eOpType != QVTOp_TimeStampVerf) {
        return QVTPE_E_NOT_TIMESTAMP_RECORD;
    }
    HRESULT hr = S_OK;
    // An existing list means an earlier step has already worked on this datum. Moving it one level
    // down makes room for a new list around it; request.hQVTDatum is passed by address because the
    // current datum may change.
    if (phOpList != nullptr && *phOpList != 0) {
        QVT_LOG_TRACE(kLogTag, "TimeStamp Creating a new level");
        hr = ffOpns_.PutDatumOneLevelDown(request.hQVTFile, &request.hQVTDatum);
        if (FAILED(hr)) return hr;
    }
    Buffer value(pFileMgmt_.get());
    // With bFetch 0 only the kind and the size of the value are asked for. That is enough to set
    // bDataOutside, and the request's current data is not replaced.
    if (bFetch) {
        hr = value.ReadDatumValue(request.hQVTDatum);
    } else {
        value.type = QVTDATUM_VALUE;
        hr = pFileMgmt_->GetQVTObjectValues(request.hQVTDatum, &value.type, nullptr, &value.size);
    }
    const DWORD kind = value.type;
    if (hr == QVT_E_VALUE_NOT_SET) {
        QVT_LOG_TRACE(kLogTag, "TimeStamp Value in QVTDatum not set");
        // An empty datum is acceptable only if the caller supplied a file or a blob. bDataOutside
        // then records that the data lives outside the container, and the request's current data
        // is left as it is.
        hr = request.szDataFile != nullptr || request.pData != nullptr ? S_OK : QVT_E_VALUE_NOT_SET;
        request.bDataOutside = 1;
        if (FAILED(hr) || !bFetch) return hr;
    } else if (FAILED(hr)) {
        return hr;
    } else {
        request.bDataOutside = 0;
    }
    if (bFetch && !request.bDataOutside) {
        // The request's current data becomes what the datum holds.
        auto installFile = [&](char* name, BYTE releaseContent) {
            // The flag tells the request whether it has to release what the name refers to when
            // that data is replaced or freed. Files made here by EncodeQVTObject are installed
            // with 1.
            SetCurrentDataFile(request, pFileMgmt_.get(), name, releaseContent != 0);
        };
        switch (kind) {
            case QVTDATUM_VALUE_BYTES:
            case QVTDATUM_VALUE_ENCRYPTED:
            case QVTDATUM_VALUE_COMPRESSED: {
                QVT_LOG_TRACE(kLogTag,
                              "TimeStamp Value in QVTDatum is "
                              "APPLICATION_DATA/ENCRYPTED_DATA/COMPRESSED_DATA");
                hr = SetCurrentDataBytes(request, pFileMgmt_.get(), value.data, value.size);
                if (FAILED(hr)) return hr;
                // Ownership of the bytes passes to the request only after SetCurrentDataBytes has
                // succeeded. On the failure path above, the buffer still owns and frees them.
                value.Release();
                break;
            }
            case QVTDATUM_VALUE_DATA: {
                QVT_LOG_TRACE(kLogTag, "TimeStamp Value in QVTDatum is QVT_DATA");
                const QVT_HANDLE data = value.AsHandle();
                QVT_HANDLE innermost = 0;
                hr = ffOpns_.FindInnermostDatum(data, &innermost);
                bool filled = false;
                // The nested container data has no content of its own, so the caller's data is
                // lent to the innermost datum while the whole is encoded. The blob is preferred,
                // then the input file; with neither the step fails.
                if (hr == QVT_E_VALUE_NOT_SET) {
                    request.bDataOutside = 1;
                    if (request.pData != nullptr) {
                        hr = pFileMgmt_->SetQVTObjectValues(innermost, QVTDATUM_VALUE_BYTES,
                                                            request.pData->pbData,
                                                            request.pData->cbData);
                    } else if (!request.strInFile.empty()) {
                        // The name is stored with its terminating zero, hence the extra one:
                        // "a.txt" has 5 characters and is passed as 6 bytes.
                        hr = pFileMgmt_->SetQVTObjectValues(
                            innermost, QVTDATUM_VALUE_BYTES_FILE,
                            reinterpret_cast<BYTE*>(request.strInFile.data()),
                            static_cast<DWORD>(request.strInFile.size() + 1));
                    } else {
                        hr = QVTPE_E_NO_INPUT_FILE;
                    }
                    filled = SUCCEEDED(hr);
                }
                char* file = nullptr;
                DWORD length = 0;
                if (SUCCEEDED(hr)) {
                    // The whole current datum is encoded into a file, so the stamp covers the
                    // nested lists as well as the innermost content.
                    hr = pFileMgmt_->EncodeQVTObject(QVTDATUM_VALUE, request.hQVTDatum, &file,
                                                     nullptr, &length);
                }
                if (SUCCEEDED(hr)) {
                    QVT_LOG_TRACE(kLogTag, "Intermediate file %s", file);
                    installFile(file, 1);
                }
                // The lent value is taken out again whether or not the encoding worked, otherwise
                // outside data would remain in the container. It must come after the encoding and
                // before innermost is released.
                if (filled) pFileMgmt_->SetQVTObjectValues(innermost, QVTDATUM_VALUE, nullptr, 0);
                if (innermost != 0) pFileMgmt_->ReleaseQVTObject(innermost);
                if (data != 0) pFileMgmt_->ReleaseQVTObject(data);
                if (FAILED(hr)) return hr;
                break;
            }
            case QVTDATUM_VALUE_QVTFILE: {
                QVT_LOG_TRACE(kLogTag, "TimeStamp Value in QVTDatum is QVTFILE");
                const QVT_HANDLE inner = value.AsHandle();
                char* file = nullptr;
                DWORD length = 0;
                hr = pFileMgmt_->EncodeQVTObject(QVTOBJ_FILE, inner, &file, nullptr, &length);
                // The inner handle is released before the result is checked, so that both the
                // failure and the success path give it back.
                if (inner != 0) pFileMgmt_->ReleaseQVTObject(inner);
                if (FAILED(hr)) return hr;
                installFile(file, 1);
                break;
            }
            case QVTDATUM_VALUE_BYTES_FILE:
                // The container object's new temporary file: the request removes it.
                QVT_LOG_TRACE(kLogTag, "TimeStamp Value in QVTDatum is APPLICATION_DATA_FILE");
                // Release hands the name over from the buffer, so the buffer's destructor does not
                // free what the request now owns.
                installFile(reinterpret_cast<char*>(value.Release()), 1);
                break;
            case QVTDATUM_VALUE_ENCRYPTED_FILE:
                QVT_LOG_TRACE(kLogTag, "TimeStamp Value in QVTDatum is ENCRYPTED_DATA_FILE");
                installFile(reinterpret_cast<char*>(value.Release()), 0);
                break;
            default:
                break;
        }
    }
    if (request.szDataFile != nullptr && request.pData == nullptr) {
        QVT_LOG_TRACE(kLogTag, "SetValueForTimeStamp Data in File %s", request.szDataFile);
    } else {
        QVT_LOG_TRACE(kLogTag, "SetValueForTimeStamp Data in Blob");
    }
    return hr;
}

// Takes one time stamp in a fixed order: open the provider, fetch the token, read its time, encode
// it and add it to the datum as an operation list. After the provider is open, failures do not
// return early but fall through hr checks, so the clean-up at the end is reached.
HRESULT CQVTPEImpl::CreateTimeStamp(CQVTPERequest& request, QVT_OP_INFO& record,
                                    QVT_HANDLE* phOpList) {
    QVT_OP_TIMESTAMP& details = record.TimeStamp();
    QVT_LOG_TRACE(kLogTag, "Provider %s", details.szProviderName.c_str());
    const std::u16string provider = win::Utf8ToUtf16(details.szProviderName);
    com::Bstr tid;
    if (!details.TIDDetails.empty()) {
        QVT_LOG_TRACE(kLogTag, "Hash lenth %d", static_cast<int>(details.TIDDetails.size()));
        tid = com::Bstr::FromBytes(details.TIDDetails.data(), details.TIDDetails.size());
        QVT_LOG_TRACE(kLogTag, "Hash lenth %d", static_cast<int>(SysStringByteLen(tid.get())));
    } else {
        QVT_LOG_TRACE(kLogTag, "No Tid");
    }
    HRESULT hr = S_OK;
    ITSPluginManager* manager = TimeStampManager(&hr);
    // The manager is borrowed from TimeStampManager; hr holds its creation error when it is null.
    if (manager == nullptr) return hr;

    ZUL_DATA_BLOB data{};
    if (request.pData != nullptr) {
        QVT_LOG_TRACE(kLogTag, "Timestamp with data in blob");
        data = *request.pData;
    } else if (request.szDataFile != nullptr) {
        QVT_LOG_TRACE(kLogTag, "Timestamp with data in file");
        // For a file the blob carries the name itself, without the terminating zero, and bFile
        // below tells the provider to treat it so. For "a.txt" the size is 5. A blob in the
        // request takes precedence over the file.
        data = {static_cast<DWORD>(std::strlen(request.szDataFile)),
                reinterpret_cast<BYTE*>(request.szDataFile)};
    }
    const LONG bFile = request.pData == nullptr && request.szDataFile != nullptr ? 1 : 0;
    ZUL_DATA_BLOB templateData{static_cast<DWORD>(details.TemplateData.size()),
                               details.TemplateData.data()};
    BSTR tidBstr = tid.get();
    // Without TID bytes a null pointer is passed and not the address of an empty string, so the
    // provider can tell that none was given.
    hr = manager->OpenProvider(reinterpret_cast<LPCOLESTR>(provider.c_str()),
                               tidBstr != nullptr ? &tidBstr : nullptr, &templateData);
    if (FAILED(hr)) {
        QVT_LOG_TRACE(kLogTag, "OpenProvider %s Failed", details.szProviderName.c_str());
        // Nothing was opened, so CloseProvider is not called on this path.
        return timestamp::ToPlugInResult(hr);
    }
    if (request.bSilent) manager->SetSilentMode(1);
    ZUL_DATA_BLOB token{};
    // A failure leaves the component's text of its own code; the caller reads the plug-in's.
    auto failedWith = [&](HRESULT code) {
        LPSTR text = nullptr;
        // The text is copied into the request before the manager frees it. This has to happen
        // before CloseProvider, while the provider that raised the error is still open.
        if (SUCCEEDED(manager->GetErrorText(code, &text)) && text != nullptr) {
            request.szResultText = text;
            manager->FreeBuffer(TS_FREE_ERROR_TEXT, text);
        }
        return timestamp::ToPlugInResult(code);
    };
    hr = manager->GetTimestamp(&data, bFile, 0, 0, &token);
    if (FAILED(hr)) {
        QVT_LOG_TRACE(kLogTag, "GetTimestamp  Failed");
        hr = failedWith(hr);
    }
    if (SUCCEEDED(hr)) {
        BSTR display = nullptr;
        ZUL_DATA_BLOB logo{};
        // Only the time is kept, in request.TimeFromTimeStamp. The display text and the logo are
        // freed right away, yet a token whose details cannot be read still fails the step.
        hr = manager->GetTimestampTokenDetails(&token, &request.TimeFromTimeStamp, &display, &logo);
        if (FAILED(hr)) {
            QVT_LOG_TRACE(kLogTag, "GetTimestampTokenDetails Failed");
            hr = failedWith(hr);
        }
        if (logo.pbData != nullptr) manager->FreeBuffer(TS_FREE_BLOB, logo.pbData);
        SysFreeString(display);
    }
    if (SUCCEEDED(hr)) {
        ZUL_DATA_BLOB encoded{};
        hr = ffOpns_.EncodeTSTokenInfo(token.cbData, token.pbData, &encoded, details);
        if (SUCCEEDED(hr)) {
            // The earlier list is released and its handle zeroed before the new one is added. If
            // AddOperationList then fails, PerformOperation finds zero and does not release the
            // old handle again.
            if (phOpList != nullptr && *phOpList != 0) {
                pFileMgmt_->ReleaseQVTObject(*phOpList);
                *phOpList = 0;
            }
            const LONG kinds[] = {kTimeStampOperation};
            QVT_HANDLE list = 0;
            hr = ffOpns_.AddOperationList(kinds, &encoded, 1, request.hQVTDatum, &list);
            // The new list goes to the caller if there is a place for it; otherwise it is released
            // here.
            if (SUCCEEDED(hr) && phOpList != nullptr) {
                *phOpList = list;
            } else if (list != 0) {
                pFileMgmt_->ReleaseQVTObject(list);
            }
        }
        if (encoded.pbData != nullptr) AU_Free(encoded.pbData);
    }
    // The token was allocated by the manager, so it goes back through FreeBuffer, and before the
    // provider is closed. Both lines run after success and after failure.
    if (token.pbData != nullptr) manager->FreeBuffer(TS_FREE_BLOB, token.pbData);
    manager->CloseProvider();
    return hr;
}

// ---- Confirmation and policy text ------------------------------------------------------------

INT_PTR CQVTPEImpl::ShowSignConfirmation(const std::string& declaration, const QVT_OP_SIGN& sign) {
    // The module state must be set before the dialog is built, as its template is a resource of
    // this module.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CSignConfirmDlg dialog(declaration, nullptr, sign.bReasonsFromPolicy, sign.bNotShowLocation,
                           sign.bNotShowReasonToSign, sign.bNotShowComments);
    return dialog.DoModal();
}

// Asks the user to confirm a signature. A silent request counts as confirmed without any dialog.
HRESULT CQVTPEImpl::ConfirmSigning(QVT_OP_SIGN& sign, BYTE bSilent) {
    if (bSilent) return S_OK;
    std::string declaration;
    if (!sign.szDataToBeDisplayed.empty()) {
        std::string leadIn = sign.szPreText;
        if (leadIn.empty() && sign.szPostText.empty()) {
            AFX_MANAGE_STATE(AfxGetStaticModuleState());
            leadIn = LoadText(IDS_DECLARATION_LEAD_IN);
        }
        declaration = leadIn + sign.szDataToBeDisplayed;
    }
    if (!sign.szPostText.empty()) declaration += "\r\n" + sign.szPostText;
    if (ShowSignConfirmation(declaration, sign) == IDOK) return S_OK;
    // After a refusal the reason, comments and location are wiped, so that no later step can use
    // entries the user did not confirm.
    sign.szReason.clear();
    sign.szComments.clear();
    sign.szLocation.clear();
    return QVTPE_E_CANCELLED;
}

HRESULT CQVTPEImpl::ConfirmSigningForRequest(CQVTPERequest& request) {
    for (auto& entry : request.Operations()) {
        // The first signature record decides and ends the search, so the user is asked at most
        // once per request. A request without one counts as confirmed.
        if (entry->eOpType == QVTOp_Signature)
            return ConfirmSigning(entry->Sign(), request.bSilent);
    }
    return S_OK;
}

HRESULT CQVTPEImpl::ShowCertificatePolicy(QVT_POLICY_OPERATION_ENUM eType, BSTR bstrCert,
                                          BSTR bstrCertName, BYTE bSpecifyOK, BYTE bIsSilent) {
    // Keeps the certificate's bytes alive for the whole function, because cert only points into
    // them.
    const std::string bytes = com::BstrBytes(bstrCert);
    const ZUL_DATA_BLOB cert{static_cast<DWORD>(bytes.size()),
                             reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
    PolicyHandle handle;
    PolicyBasicInfo info;
    // A silent call cannot ask the user, so errors in reading the policy stop it; otherwise the
    // user may be asked.
    HRESULT hr =
        policyText_.GetCertPolicy(bytes.empty() ? nullptr : &cert, handle, info,
                                  bIsSilent ? QVTPOLENF_ONERR_STOP : QVTPOLENF_ONERR_ASKUSER, 0);
    if (FAILED(hr)) return hr;
    if (handle && info) {
        const char* text = nullptr;
        // Plain-text policies show their text and statement policies their description. Unlike
        // EvaluateCertPolicies, no statement is evaluated here, and another body kind is an error
        // and not passed over.
        if (info->dwBodyKind == 1) {
            text = info->szPolicyText;
        } else if (info->dwBodyKind == 2) {
            text = info->szPolicyDesc;
        } else {
            return QVTPE_E_NOT_STATEMENTS;
        }
        // With nobody to show it to, or nothing to show, the policy counts as accepted.
        if (bIsSilent || text == nullptr || *text == '\0') return S_OK;
        return policyText_.ShowPolicyTextDialog(eType, bstrCertName, text, bSpecifyOK);
    }
    // The user is told that the certificate has no policy only when looking at a verification. For
    // other operations its absence passes without a message, and the result is S_OK either way.
    if (!bIsSilent && eType == QVTOp_Verification) {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        MessageBox(nullptr, LoadText(IDS_NO_CERT_POLICY).c_str(),
                   LoadText(IDS_CERT_POLICY_CAPTION).c_str(), MB_ICONINFORMATION | MB_OK);
    }
    return S_OK;
}

}  // namespace qvt::polenf
