// The enforcement core behind every method of QVTPolEnf. CQVTPECommon holds the service
// objects the steps share (container operations and container file object, the
// certificate-utility, verification and decryption facades, the certificate validation
// object, dispatch drivers, the time-stamp verifier); CQVTPEImpl adds the signing and
// encryption facades, the time-stamp manager, the statement evaluator and the policy-text
// display, and the driver: EnforcePolicy reads the container's policy, has its statement
// for the request's operation evaluated (which may add operations), collects the details
// no statement governs, and performs the request's records in order. The core keeps the
// policy signatures that verified, so that a policy read for each operation is verified
// once (polenf/VerifiedPolicySignatures.h).
//
// Service objects are made on first use under the process-wide creation lock, held for the
// creation alone; everything else runs on the caller's thread without locks.
//
// The operation steps (signing, verification, encryption, decryption, certificate
// validation, and their data preparation and details) are virtual members, each in a source
// file of its area (SignSteps, VerifySteps, EncryptSteps, ValidateCertSteps).
#pragma once

#include <memory>
#include <mutex>

#include "certval/ICertValidation.h"
#include "com/com_ptr.h"
#include "com/dispatch_driver.h"
#include "facades/PolicyFacades.h"
#include "facades/UnionFacades.h"
#include "polenf/EvalPol.h"
#include "polenf/EvalStmtPol.h"
#include "polenf/OperationRecords.h"
#include "polenf/PolicyEvalCore.h"
#include "polenf/QVTFFOpns.h"
#include "polenf/VerifiedPolicySignatures.h"
#include "timestamp/ITSPluginManager.h"

namespace qvt::polenf {

class Buffer;

inline constexpr char kLogTag[] = "QVTPolEnf";

inline constexpr HRESULT QVTPE_E_INVALID_PARAMS = static_cast<HRESULT>(0x80049800);
inline constexpr HRESULT QVTPE_E_CERT_VALIDATION = static_cast<HRESULT>(0x80049afb);
inline constexpr HRESULT QVTPE_E_NOT_STATEMENTS = static_cast<HRESULT>(0x80049b48);
inline constexpr HRESULT QVTPE_E_NOT_TIMESTAMP_RECORD = static_cast<HRESULT>(0x80049e09);
inline constexpr HRESULT QVTPE_E_NO_INPUT_FILE = static_cast<HRESULT>(0x800498a6);
inline constexpr HRESULT QVTPE_E_CHAIN_MEMORY = static_cast<HRESULT>(0x800498e1);
inline constexpr HRESULT QVTPE_E_NOT_DECRYPTION = static_cast<HRESULT>(0x80049a49);
// A verified signature whose policy asks for a time stamp before it: its list holds none, or
// the stamp does not verify against the data (altered, or its authority not trusted).
inline constexpr HRESULT QVTPE_E_TIMESTAMP_MISSING = static_cast<HRESULT>(0x80049e3a);
inline constexpr HRESULT QVTPE_E_TIMESTAMP_NOT_PROVEN = static_cast<HRESULT>(0x80049e3b);
// A signature that verifies under its container's policy, whose own signer the user does not
// trust (neither one of the user's trusted roots nor validating as trusted, good and
// unexpired): the policy's rules held, but nobody the user trusts set them, so the signature
// is not shown valid.
inline constexpr HRESULT QVTPE_E_POLICY_SIGNER_UNTRUSTED = static_cast<HRESULT>(0x80049e3c);
// A time-stamp token that was not checked against the data (the datum is marked modified,
// or no check was asked for): its time and vendor are known, its validity is not.
inline constexpr HRESULT QVTPE_E_TS_NOT_VERIFIED = static_cast<HRESULT>(0x80049e0a);
inline constexpr char kNoResultText[] = "To be implemented";

// The one lock of the process that guards the lazy creation of the cores' service objects.
std::mutex& CreationLock();

// Releases a facade through its own release step before deleting it.
struct FacadeRelease {
    template <class Facade>
    void operator()(Facade* facade) const noexcept {
        if constexpr (requires { facade->ReleaseProviders(); }) {
            facade->ReleaseProviders();
        } else {
            facade->Release();
        }
        delete facade;
    }
};
template <class Facade>
using FacadePtr = std::unique_ptr<Facade, FacadeRelease>;

class CQVTPECommon {
public:
    CQVTPECommon();
    virtual ~CQVTPECommon();
    CQVTPECommon(const CQVTPECommon&) = delete;
    CQVTPECommon& operator=(const CQVTPECommon&) = delete;

    // Ends a request: every record and the current data (see OperationRecords.h), the
    // policy digest going back through the signing facade that computed it.
    virtual void FreeOpInfo(CQVTPERequest& request);

    HRESULT InitResult() const { return hrInit_; }
    IQVTFileMgmt* FileMgmt() const { return pFileMgmt_.get(); }
    facades::CUnionWbUtil* WbUtil() const { return pWbUtil_; }
    // The certificate validation object, made on first use; null when it cannot be made
    // (*result then tells why).
    ICertValidation* CertValidation(HRESULT* result = nullptr);

protected:
    CQVTFFOpns ffOpns_;
    com::ComPtr<IQVTFileMgmt> pFileMgmt_;
    HRESULT hrInit_ = S_OK;
    facades::CUnionWbUtil* pWbUtil_ = nullptr;  // the container operations' facade, shared
    FacadePtr<facades::CUnionVerify> pVerify_;
    FacadePtr<facades::CUnionDecrypt> pDecrypt_;
    com::ComPtr<ICertValidation> pCertVal_;
    com::DispatchDriver valCertCallerDriver_;   // the caller's control
    com::DispatchDriver valCertControlDriver_;  // a control made for the purpose
    com::ComPtr<ITSPluginManager> pTSVerifier_;
};

class CQVTPEImpl : public CQVTPECommon, public IPolicyEvalCore {
public:
    CQVTPEImpl();
    ~CQVTPEImpl() override;

    // The driver. bPerform is clear only for IsSignAllowed and IsEncryptAllowed;
    // pszResultDesc (or null) receives the request's result text or "To be implemented".
    HRESULT EnforcePolicy(BYTE bPerform, CQVTPERequest& request, BSTR* pszResultDesc);
    HRESULT GetOpDetails(CQVTPERequest& request, QVT_OP_INFO& record, BYTE bUseCaller) override;
    // The verdict on a signature that verified under a policy whose signer is not trusted:
    // QVTPE_E_POLICY_SIGNER_UNTRUSTED, with the reason as the request's result text.
    static HRESULT PolicySignerNotTrusted(CQVTPERequest& request);
    // Gives a verification's request the time-stamp rule of the policy's signing statement
    // (CQVTPERequest::timeStampRequiredFor), keeping the policy for it.
    void KeepTimeStampRule(CQVTPERequest& request, PolicyHandle policy,
                           const PolicyStatements& statements);
    // The time stamp of the operation list that a verified signature's policy asks for,
    // checked against the caller's data as a time-stamp verification checks it: S_OK when the
    // list holds one that verifies (or that cannot be checked against data changed after it),
    // else QVTPE_E_TIMESTAMP_MISSING or QVTPE_E_TIMESTAMP_NOT_PROVEN.
    HRESULT CheckRequiredTimeStamp(const CQVTPERequest& request, QVT_HANDLE list);
    HRESULT PerformOperation(CQVTPERequest& request);
    HRESULT EvaluateCertPolicies(CQVTPERequest& request, const com::Bstr& bstrCert,
                                 const OLECHAR* bstrCertName, QVT_OP_INFO& record);
    // Asks the user whether a failed or doubtful validation is accepted: S_OK or 0x800704c7.
    HRESULT PromptCertValidationResult(HRESULT hr, DWORD dwStatus, const ZUL_DATA_BLOB* pCert);
    // The judgement of a certificate validation inside the walk (stepResult: the step's).
    HRESULT JudgeCertValidation(HRESULT stepResult, const QVT_OP_INFO& record,
                                CQVTPERequest& request);
    HRESULT StoreCertChain(CQVTPERequest& request, QVT_OP_INFO& record, const ZUL_DATA_BLOB* pCert);
    HRESULT SetValueForTimeStamp(CQVTPERequest& request, QVT_OP_INFO* record, QVT_HANDLE* phOpList,
                                 BYTE bFetch);
    HRESULT CreateTimeStamp(CQVTPERequest& request, QVT_OP_INFO& record, QVT_HANDLE* phOpList);
    // The check of IsSignAllowed: the declaration shown for the first signature record.
    HRESULT ConfirmSigningForRequest(CQVTPERequest& request);
    // The signing confirmation of one signature's details: S_OK when silent or confirmed;
    // refused, the reason, comments and location are cleared and the answer is 0x800704c7.
    HRESULT ConfirmSigning(QVT_OP_SIGN& sign, BYTE bSilent);

    // Shows the certificate's policy (ShowPolicyText of the interface).
    HRESULT ShowCertificatePolicy(QVT_POLICY_OPERATION_ENUM eType, BSTR bstrCert, BSTR bstrCertName,
                                  BYTE bSpecifyOK, BYTE bIsSilent);

    // IPolicyEvalCore.
    facades::CUnionSign* SigningFacade() override;
    CQVTFFOpns& FFOpns() override { return ffOpns_; }
    HRESULT PerformValidateCert(QVT_OP_INFO& record, CQVTPERequest& request) override;
    void FreeValStatus(_QVT_POLENF_VAL_STATUS& status) override;
    INT_PTR ShowPolicyEvaluationDialog(const std::string& text, const std::string& title,
                                       const std::string& certificateLine,
                                       BYTE bSpecifyOK) override;
    VerifiedPolicySignatures* VerifiedSignatures() override { return &verifiedSignatures_; }

protected:
    // The operation steps and their data preparation and details.
    virtual HRESULT PrepareSignVerifyData(CQVTPERequest& request, QVT_OP_INFO* record, BYTE bFetch);
    virtual HRESULT PrepareEncryptData(CQVTPERequest& request, QVT_OP_INFO* record, BYTE bFetch);
    virtual HRESULT PrepareDecryptData(CQVTPERequest& request, QVT_OP_INFO* record, BYTE bFetch);
    virtual HRESULT PerformSign(QVT_OP_INFO& record, CQVTPERequest& request, QVT_HANDLE* phOpList,
                                BYTE bFirst, BYTE bAttachData);
    virtual HRESULT PerformVerifySign(QVT_OP_INFO& record, CQVTPERequest& request);
    // The datum's value in its file form (a new temporary file) becomes the current data, for
    // a reader that takes whole files only where the value was a range of the container file.
    HRESULT ValueAsFile(CQVTPERequest& request);
    virtual HRESULT VerifyTimeStampToken(CQVTPERequest& request, QVT_OP_INFO& record);
    virtual HRESULT PerformEncrypt(CQVTPERequest& request, QVT_OP_INFO& record,
                                   QVT_HANDLE* phOpList, BYTE bFirst);
    virtual HRESULT PerformDecrypt(CQVTPERequest& request, QVT_OP_INFO& record);
    virtual HRESULT GetSignDetails(CQVTPERequest& request, QVT_OP_INFO& record, BYTE bUseCaller);
    virtual HRESULT GetEncrDetails(CQVTPERequest& request, QVT_OP_INFO& record, BYTE bUseCaller);
    virtual HRESULT GetValCertPreferences(CQVTPERequest& request, QVT_OP_INFO& record,
                                          BYTE bUseCaller);
    virtual HRESULT FillCertFromContainer(QVT_OP_INFO& record, QVT_HANDLE hQVTFile);
    // The signing confirmation dialog; IDOK when the user confirmed.
    virtual INT_PTR ShowSignConfirmation(const std::string& declaration, const QVT_OP_SIGN& sign);

    // Empties the innermost datum's value after data that was only lent to a signature or a
    // verification (a datum whose value is not set is left as it is).
    HRESULT EmptyLentDatumValue(CQVTPERequest& request);
    ITSPluginManager* TimeStampManager(HRESULT* result);

    // Verification (VerifySteps.cpp): the datum's section identifier and description into
    // the request; the current data from nested container data; the facade and the
    // time-stamp component, made on first use; the check of one operation list's signature.
    HRESULT ReadSectionProperties(CQVTPERequest& request, QVT_HANDLE datum,
                                  bool descriptionFailureCounts);
    HRESULT PrepareNestedSignVerifyData(CQVTPERequest& request, QVT_HANDLE nested);
    facades::CUnionVerify* VerificationFacade(HRESULT* result);
    ITSPluginManager* TimeStampVerifier(HRESULT* result);
    HRESULT VerifyListSignature(CQVTPERequest& request, QVT_HANDLE list,
                                facades::CUnionVerify& verifier);

    // Certificate validation (ValidateCertSteps.cpp). Responses and certificate lists are
    // copies the caller owns; SetValCertResult may take the chain out of *chain.
    HRESULT SetValueForValCert(QVT_HANDLE hQVTFile, QVT_OP_VALCERT& details);
    HRESULT EvaluateStoredResponses(QVT_HANDLE hQVTFile, QVT_OP_VALCERT& details);
    HRESULT PrepareListForInterCerts(QVT_HANDLE hQVTFile, QVT_OP_VALCERT& details,
                                     std::vector<Bytes>* list);
    HRESULT StoreResponses(QVT_HANDLE hQVTFile, LONG count, const ZUL_DATA_BLOB* responses,
                           VAL_MECHANISM mechanism);
    HRESULT SetValCertResult(QVT_OP_VALCERT& details, const st_VQ_VAL_RESPONSE* response,
                             st_VQ_ENCODED_CERT_STATUS_CHAIN** chain, DWORD status, BYTE bUsedFF);
    // The responses of the kind (0x811, 0x821) stored in the container, in stored order.
    HRESULT ReadStoredResponses(QVT_HANDLE hQVTFile, DWORD kind, std::vector<Bytes>* responses);
    // The signature proper of the list's signature (a record's is one of its values), and
    // the certificate of its signer among the file's certificates or its own (a copy in the
    // certificate facade's heap).
    HRESULT ReadSignatureProper(QVT_HANDLE list, Buffer& signature);
    HRESULT SignerCertificateOf(QVT_HANDLE list, QVT_HANDLE hQVTFile, ZUL_DATA_BLOB* certificate);

    FacadePtr<facades::CUnionSign> pSign_;
    HRESULT signFacadeResult_ = S_OK;  // why the signing facade could not be made
    FacadePtr<facades::CUnionEncrypt> pEncrypt_;
    com::ComPtr<ITSPluginManager> pTSManager_;
    com::DispatchDriver signCallerDriver_;
    com::DispatchDriver signControlDriver_;
    com::DispatchDriver encrCallerDriver_;
    com::DispatchDriver encrControlDriver_;
    com::DispatchDriver callerDriver_;
    CEvalStmtPol evaluator_{this};
    CEvalPol policyText_{this};
    VerifiedPolicySignatures verifiedSignatures_;
};

}  // namespace qvt::polenf
