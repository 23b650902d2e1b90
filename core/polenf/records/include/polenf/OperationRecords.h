// The records of policy enforcement: the enumerations and records of its interfaces, the
// enforcement request that one interface call becomes, and the operation records the
// request's list holds (the caller's operation first, then whatever the policies add).
//
// Ownership. Everything an operation record holds is owned by it (texts, byte strings,
// arrays, attribute lists), except what its caller lent it: a certificate-validation
// record's certificate (pCert) and status (pStatus) unless it owns them, the caller's
// outputs of a time-stamp verification, and the bytes behind pOutData, which belong to
// whoever produced them. A record lives as long as the request's list; FreeOpInfo ends
// the request's records and releases its current data.
//
// Texts are 8-bit (the ANSI code page), also in the interface records whose fields the
// type library declares as wide strings: callers pass 8-bit text there, and this component
// reads and writes it as such.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "certval/ValidationRecords.h"
#include "com/bstr.h"
#include "com/dispatch.h"
#include "qvtff/QVTFF.h"
#include "win/time.h"
#include "workbench/ProviderRecords.h"

namespace qvt::polenf {

// ---- Enumerations of the interfaces ----------------------------------------------------------

// The operation of a policy statement, an action and an operation record.
enum QVT_POLICY_OPERATION_ENUM : LONG {
    QVTOp_TimeStamp = 0,
    QVTOp_DCS = 1,  // declared; no step performs it
    QVTOp_Signature = 2,
    QVTOp_Encryption = 3,
    QVTOp_Verification = 4,
    QVTOp_Decryption = 5,
    QVTOp_AttachPolicy = 6,  // a statement may name it; no step performs it
    QVTOp_ValidateCert = 7,
    QVTOp_TimeStampVerf = 8,
};

// What a method does when a check fails on the way.
enum QVT_POLENF_ENUM_ONERR : LONG {
    QVTPOLENF_ONERR_STOP = 0,
    QVTPOLENF_ONERR_IGNORE = 1,
    QVTPOLENF_ONERR_ASKUSER = 2,
};

// The argument of FreeObject.
enum QVT_POLENF_TYPES_TOBE_FREED : LONG {
    QVTPOLENF_FREE_SIGNATTR = 0,
    QVTPOLENF_FREE_SIGNATTR3_1 = 1,
    QVTPOLENF_FREE_VAL_RESPONSE = 2,
    QVTPOLENF_FREE_VAL_CERTCHAIN = 3,
    QVTPOLENF_FREE_ZUL_DATA_BLOB = 4,
};

// The on-line choice of a certificate validation.
enum QVT_POLENF_VALCERT_ONLINE : LONG {
    QVTPOLENF_VALCERT_ONLINE_NEVER = 0,
    QVTPOLENF_VALCERT_ONLINE_WHEN_REQD = 1,
    QVTPOLENF_VALCERT_ONLINE_ALWAYS = 2,
};

// ---- Records of the interfaces (C layout: they cross the component boundary) -----------------

// Signing attributes in and out of Sign and IsSignAllowed. The texts are 8-bit.
struct _SignatureAttributes {
    LPSTR lpReason;
    LPSTR lpComments;
    LPSTR lpBitmapFileName;
    SYSTEMTIME* pSystemTime;  // non-null: the signing time is to be included
    LPSTR lpLocation;
};

struct _MY_CRYPT_ATTRIBUTE {
    LPSTR pszObjId;  // dotted OID
    DWORD cValue;
    ZUL_DATA_BLOB* rgValue;
};

struct MY_CRYPT_ATTRIBUTES {
    DWORD cAttr;
    _MY_CRYPT_ATTRIBUTE* rgAttr;
};

// Signing attributes of Sign3_1: the five above, then the earlier signatures' results and
// the signer's identifier. pblobLiveSigData and pAppSpecificAttrs are not read here.
struct _SignatureAttributes3_1 {
    LPSTR lpReason;
    LPSTR lpComments;
    LPSTR lpBitmapFileName;
    SYSTEMTIME* pSystemTime;
    LPSTR lpLocation;
    LONG nVerifyPrev;
    HRESULT* phrVerfOfPrevs;
    LPSTR lpSignerID;
    ZUL_DATA_BLOB* pblobLiveSigData;
    MY_CRYPT_ATTRIBUTES* pAppSpecificAttrs;
};

// The out-parameter of VerifySign, which leaves it untouched.
struct _RevokeInfo {
    LONG bDoRevCheck;
    LPSTR lpszDefRevServer;
    LONG bCheckRoot;
    LONG bWasRevChecked;
    LONG bErrorInSignerCert;
};

struct _QVT_POLENF_VALCERT_STRATEGY {
    QVT_POLENF_VALCERT_ONLINE eOnLine;
    BYTE bIgnorePol;       // evaluate neither the container's nor the certificate's policy
    BYTE bRetRespDetails;  // return the raw responses
    BYTE bRetChainResp;    // return the chain with a status per certificate
};

struct _QVT_POLENF_VAL_STATUS {
    DWORD dwStatus;  // the certificate status word
    st_VQ_VAL_RESPONSE RespDetails;
    BYTE bUsedFF;      // taken from responses stored in the container
    BYTE bStoredInFF;  // this validation's responses were stored in the container
    st_VQ_ENCODED_CERT_STATUS_CHAIN* pStatusChain;
};

// ---- Operation records ------------------------------------------------------------------------

// The signed attribute that carries the label (identifier) of the section a signature was
// made for, among the application attributes; its value is the label's bytes.
inline constexpr char kSectionLabelAttribute[] = "1.3.6.1.4.1.32473.0.3.13";

// An application attribute of a signature's details: a dotted OID and the DER value.
struct AppAttribute {
    std::string szOID;
    com::Bstr bstrValue;  // a byte string
};

using Bytes = std::vector<BYTE>;

struct QVT_OP_TIMESTAMP {
    std::string szProviderName;
    Bytes TIDDetails;  // the DER of the identifier details
    LONG nTIDType = 0;
    Bytes TemplateData;
};

struct QVT_OP_SIGN {
    com::Bstr bstrCertName;
    LONG nProvType = 0;
    com::Bstr bstrProvName;
    com::Bstr bstrContName;
    LONG nKeySpec = 0;
    com::Bstr bstrHashAlgo;
    com::Bstr bstrCert;  // a byte string: the encoded certificate
    std::optional<LONG> pnBitmapKind;
    std::string szPreText;
    std::string szPostText;
    std::string szDataToBeDisplayed;
    std::optional<BYTE> pbIncludeTime;
    com::Bstr bstrBitmap;
    std::vector<std::string> ppszReasons;  // nReasons is its size
    BYTE bReasonsFromPolicy = 0;
    std::string szReason;
    std::string szComments;
    std::string szLocation;
    std::optional<SYSTEMTIME> pSigningTime;
    std::optional<Bytes> pBitmapBlob;
    LONG nVerifyPrev = 0;
    std::vector<HRESULT> phrVerfOfPrevs;  // empty when the caller gave no array
    std::string szSignerID;
    std::optional<Bytes> pBitmapData;
    std::vector<AppAttribute> AppAttrs;
    std::vector<AppAttribute> DatumAttrs;
    std::vector<AppAttribute> SigAttrs;
    QVT_HANDLE hNewElem = 0;
    BYTE bNotShowLocation = 0;
    BYTE bNotShowReasonToSign = 0;
    BYTE bNotShowComments = 0;
    LONG nSecFrk = 0;
    com::Bstr bstrCredServerURL;

    LONG nReasons() const { return static_cast<LONG>(ppszReasons.size()); }
};

struct QVT_OP_ENCRYPT {
    std::vector<com::Bstr> pbstrRecipientCerts;  // byte strings; nRecipients is their count
    std::vector<com::Bstr> pbstrRecipientNames;  // may be shorter (none given)
    LONG nProvType = 0;
    com::Bstr bstrProvName;
    com::Bstr bstrEncrAlgo;  // dotted OID
    LONG nKeyLength = 0;
    QVT_HANDLE hNewElem = 0;
    LONG nSecFrk = 0;
    com::Bstr bstrCredServerURL;

    DWORD nRecipients() const { return static_cast<DWORD>(pbstrRecipientCerts.size()); }
};

struct QVT_OP_VERIFY {
    QVT_HANDLE hQVTOpList = 0;  // 0: every operation list of the datum
};

struct QVT_OP_DECRYPT {};

// Releases a decoded list of validation mechanisms with the ASN.1 utilities.
struct ValMechanismsRelease {
    void operator()(void* value) const noexcept;
};

struct QVT_OP_VALCERT {
    QVT_OP_VALCERT() { Strategy.eOnLine = QVTPOLENF_VALCERT_ONLINE_WHEN_REQD; }

    // The certificate to validate: the caller's (lent) or the record's own copy.
    ZUL_DATA_BLOB* pCert = nullptr;
    BYTE bOwnsCert = 0;
    // Makes the record own a copy of the certificate and point pCert at it.
    void OwnCertificate(const BYTE* data, DWORD size);
    // The signer certificate taken from a signature, or certificates that join the
    // intermediate ones; their bytes are lent.
    std::vector<ZUL_DATA_BLOB> pSignerCert;
    LONG nSignerCerts = 0;  // 0: pSignerCert holds the one signer certificate, or none
    // Makes the record own a copy of the signer certificate taken from a signature, as the
    // one certificate of pSignerCert; ReleaseSignerCertificate forgets it.
    void OwnSignerCertificate(const BYTE* data, DWORD size);
    void ReleaseSignerCertificate();
    QVT_HANDLE hQVTOpList = 0;
    _QVT_POLENF_VALCERT_STRATEGY Strategy{};
    // The caller's status record, or the record's own.
    _QVT_POLENF_VAL_STATUS* pStatus = nullptr;
    LONG bOwnsStatus = 0;
    void OwnStatus();
    std::optional<LONG> pnOnLine;
    std::optional<BYTE> pbStoreResponse;
    com::Bstr bstrValProvider;
    std::unique_ptr<void, ValMechanismsRelease> pValMechanisms;  // AUT_VAL_ValMechanisms
    std::vector<Bytes> pTrustedCerts;
    // The container's policy named trust anchors, a provider or servers that were not used:
    // its signer is not one of the user's trusted roots.
    BYTE bPolicyTrustNotUsed = 0;
    std::optional<BYTE> pbShowWarning;
    std::string szWarningText;

    LONG nTrustedCerts() const { return static_cast<LONG>(pTrustedCerts.size()); }

private:
    ZUL_DATA_BLOB ownedCert_{};
    Bytes ownedCertBytes_;
    Bytes ownedSignerCertBytes_;
    std::unique_ptr<_QVT_POLENF_VAL_STATUS> ownedStatus_;
};

// The caller's outputs of VerifyTSToken: written, never owned.
struct QVT_OP_TSVERIFY {
    QVT_HANDLE hQVTOpList = 0;
    SYSTEMTIME* pTimeFromToken = nullptr;
    BSTR* pbstrVendorDisplay = nullptr;
    ZUL_DATA_BLOB* pVendorLogo = nullptr;
    LONG bVerify = 0;
};

// One operation: its type, the details of that type, and its output data.
struct QVT_OP_INFO {
    QVT_POLICY_OPERATION_ENUM eOpType = QVTOp_TimeStamp;
    std::variant<std::monostate, QVT_OP_TIMESTAMP, QVT_OP_SIGN, QVT_OP_ENCRYPT, QVT_OP_VERIFY,
                 QVT_OP_DECRYPT, QVT_OP_VALCERT, QVT_OP_TSVERIFY>
        details;
    // Decrypted data in memory (a Decrypt caller's), or an encryption's result in memory; the
    // record is the operation's, the bytes whoever produced them.
    std::optional<ZUL_DATA_BLOB> pOutData;
    // The decrypted data's file, or an encryption's temporary file.
    std::string szOutFile;

    QVT_OP_TIMESTAMP& TimeStamp() { return std::get<QVT_OP_TIMESTAMP>(details); }
    QVT_OP_SIGN& Sign() { return std::get<QVT_OP_SIGN>(details); }
    QVT_OP_ENCRYPT& Encrypt() { return std::get<QVT_OP_ENCRYPT>(details); }
    QVT_OP_VERIFY& Verify() { return std::get<QVT_OP_VERIFY>(details); }
    QVT_OP_VALCERT& ValCert() { return std::get<QVT_OP_VALCERT>(details); }
    QVT_OP_TSVERIFY& TSVerify() { return std::get<QVT_OP_TSVERIFY>(details); }
};

// Sets the record's output data to none and its details to those of eOpType, all cleared
// (a certificate validation starts with on-line checking when required). A type without
// details (1, 6) gets none.
void InitOpInfo(QVT_OP_INFO& info);

// ---- The enforcement request ------------------------------------------------------------------

// Who releases a part of the current data.
enum DataAlloc : LONG {
    kAllocElsewhere = 0,
    kAllocCHeap = 1,      // free; a file of this kind is deleted
    kAllocContainer = 2,  // the container object's QVTFree
};

// One interface call: its parameters and its ordered list of operations. The first record
// is the caller's operation; the statement evaluation appends others or inserts them before
// the one they belong to.
class CQVTPERequest {
public:
    using OperationList = std::list<std::unique_ptr<QVT_OP_INFO>>;

    CQVTPERequest() = default;
    CQVTPERequest(const CQVTPERequest&) = delete;
    CQVTPERequest& operator=(const CQVTPERequest&) = delete;

    // A new record of the type, initialised, at the end of the list / before `before`.
    QVT_OP_INFO& Append(QVT_POLICY_OPERATION_ENUM type);
    QVT_OP_INFO& InsertBefore(OperationList::iterator before, QVT_POLICY_OPERATION_ENUM type);
    OperationList& Operations() { return operations_; }

    BYTE bSilent = 0;
    QVT_POLENF_ENUM_ONERR eOnErr = QVTPOLENF_ONERR_STOP;
    BYTE bDataOutside = 0;
    BYTE bAttachData = 0;
    IDispatch* piCaller = nullptr;  // not counted
    LONG dispID = 0;
    std::optional<Bytes> pPolicySigDigest;  // MD5 of the governing policy's signature value
    QVT_HANDLE hQVTFile = 0;
    QVT_HANDLE hQVTDatum = 0;
    // The datum's section identifier and description (value types 0x506, 0x507), in the
    // container object's buffers.
    DWORD cbSectionId = 0;
    BYTE* pbSectionId = nullptr;
    DWORD cbSectionDescription = 0;
    BYTE* pbSectionDescription = nullptr;
    // The current data: in memory (pData wins) or in a file, and who releases what.
    ZUL_DATA_BLOB* pData = nullptr;
    char* szDataFile = nullptr;
    // With bDataRange, the data are the qwDataLength bytes of szDataFile from qwDataOffset (a
    // large value inside the container file), not the whole file: only the verification of a
    // signature record reads them so. szDataFile then names nDataFile, the request's own
    // descriptor of that file, so that it opens the same file for as long as the request
    // holds the data, whatever becomes of the container's value meanwhile.
    BYTE bDataRange = 0;
    ULONGLONG qwDataOffset = 0;
    ULONGLONG qwDataLength = 0;
    int nDataFile = -1;
    std::string strInFile;
    BYTE bReleaseHolder = 0;   // free the blob record or the file-name text
    LONG nHolderAlloc = 0;     // DataAlloc
    BYTE bReleaseContent = 0;  // free the blob's bytes, or delete the file
    LONG nContentAlloc = 0;    // DataAlloc
    QVT_POLICY_OPERATION_ENUM eOperation = QVTOp_TimeStamp;
    BYTE bCertPoliciesDone = 0;
    std::tm tmResponseProducedAt{};  // producedAt of the OCSP response obtained; zero: none
    std::string szResultText;
    SYSTEMTIME TimeFromTimeStamp{};  // zero: no time stamp obtained
    // A verification under a policy whose signing asks for time stamps: whether it asks for
    // one before a signature of the signer (the certificate's DER); empty: never. The stamp
    // is checked against the caller's data (the current data's first state), kept here.
    std::function<bool(const std::string&)> timeStampRequiredFor;
    ZUL_DATA_BLOB* pCallerData = nullptr;
    char* szCallerFile = nullptr;

private:
    OperationList operations_;
};

// Releases the current data as its ownership fields say (container buffers through
// fileMgmt), then clears the data and the four fields. Done before a step installs new
// data, and at the end of the request.
void ReleaseCurrentData(CQVTPERequest& request, IQVTFileMgmt* fileMgmt);
// The current data becomes what a datum's value gave (the previous data released first):
// the bytes of a container buffer, in a new blob record (E_OUTOFMEMORY when it cannot be
// made: the buffer stays the caller's), or a file named by a container buffer, deleted with
// it when it is a temporary one.
HRESULT SetCurrentDataBytes(CQVTPERequest& request, IQVTFileMgmt* fileMgmt, BYTE* bytes,
                            DWORD size);
void SetCurrentDataFile(CQVTPERequest& request, IQVTFileMgmt* fileMgmt, char* name, bool temporary);
// The current data become the range a datum's value read as QVTDATUM_VALUE_RANGE names (a
// QVT_VALUE_RANGE in the container object's buffer, which the request takes in every case):
// S_OK, or the error of opening the file, with no current data then.
HRESULT SetCurrentDataRange(CQVTPERequest& request, IQVTFileMgmt* fileMgmt, BYTE* range);

// Ends a request: the policy digest, the datum properties (back to the container object),
// every operation record and its details, the current data and the result text. The
// caller's lent data (certificates, status records, outputs) is left as it is.
void FreeOpInfo(CQVTPERequest& request, IQVTFileMgmt* fileMgmt);

// ---- Attribute transfer between the interface records and a signature's details ----------------

inline constexpr HRESULT kAttributeCopyFailed = static_cast<HRESULT>(0x80049801);

// The caller's attributes into the details. On failure nothing is copied (0x80049801).
HRESULT TransferSignAttributes(const _SignatureAttributes& from, QVT_OP_SIGN& to);
HRESULT TransferSignAttributes(const _SignatureAttributes3_1& from, QVT_OP_SIGN& to);
// The details out to the caller's record (cleared first): new C-heap texts, and, when the
// time is to be included, a new time holding the current UTC time (also kept in
// pSigningTime). Released with FreeSignAttributes. On failure nothing is left (0x80049801).
HRESULT TransferSignAttributesOut(QVT_OP_SIGN& from, _SignatureAttributes& to);
void FreeSignAttributes(_SignatureAttributes& attributes);

}  // namespace qvt::polenf
