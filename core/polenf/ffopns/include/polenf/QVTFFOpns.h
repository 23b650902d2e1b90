// CQVTFFOpns: the container-level operations of policy enforcement. Every step that reads or
// changes the structure of a signed container goes through it: building the to-be-signed
// value and the signature object, adding operation lists of time stamps or signatures,
// putting an encrypted datum or a new nesting level in place of a datum, the innermost
// datum of nested data, recipient information, the search for a signature or an encryption
// by a certificate, the stored time-stamp token information, and what a verification needs.
//
// It holds its own container file object and a certificate-utility facade. Every
// operation answers an HRESULT; the container object's failure codes pass through. Handles
// an operation hands out belong to the caller (ReleaseQVTObject), and so do buffers of the
// container object (QVTFree) unless an operation says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "com/com_ptr.h"
#include "facades/UnionFacades.h"
#include "polenf/OperationRecords.h"
#include "qvtff/QVTFF.h"

namespace qvt::polenf {

// The kinds of AddOperationList's entries.
inline constexpr LONG kTimeStampOperation = 0;
inline constexpr LONG kSignatureOperation = 1;
// FindOperation's answer when nothing matched.
inline constexpr HRESULT kNotFound = 1;

inline constexpr HRESULT QVTPE_E_MISSING_ARGUMENT = static_cast<HRESULT>(0x80049b20);
inline constexpr HRESULT QVTPE_E_DATUM_NOT_IN_FILE = static_cast<HRESULT>(0x80049b25);
inline constexpr HRESULT QVTPE_E_TBS_DATA_REFUSED = static_cast<HRESULT>(0x800498a6);
inline constexpr HRESULT QVTPE_E_NO_HANDLE_ARRAY = static_cast<HRESULT>(0x800498e1);
inline constexpr HRESULT QVTPE_E_TS_ENCODING = static_cast<HRESULT>(0x80049810);
inline constexpr HRESULT QVTPE_E_TS_DECODING = static_cast<HRESULT>(0x80049811);

// Who FindOperation looks for when it is not one certificate: a test of a signature's signer
// (its DER certificate), and one of an encryption's recipient, which the recipient
// information names by the DER IssuerAndSerialNumber only (RFC 5652 §6.2.1).
struct OperationParty {
    std::function<bool(std::span<const BYTE> certificate)> isSigner;
    std::function<bool(std::span<const BYTE> issuerAndSerialNumber)> isRecipient;
};

// The to-be-signed value of a data file as BuildTBSValue encodes it, split around the file's
// bytes: the encoding is `head`, then the file's `valueSize` bytes, then `tail`.
struct TbsFrame {
    Bytes head;
    uint64_t valueSize = 0;
    Bytes tail;
};

class CQVTFFOpns {
public:
    // Makes the container file object and the facade with its provider objects; the result
    // is hrInit (on failure neither is kept).
    CQVTFFOpns();
    virtual ~CQVTFFOpns();
    CQVTFFOpns(const CQVTFFOpns&) = delete;
    CQVTFFOpns& operator=(const CQVTFFOpns&) = delete;

    HRESULT InitResult() const { return hrInit_; }
    IQVTFileMgmt* FileMgmt() const { return pFileMgmt_.get(); }
    facades::CUnionWbUtil* WbUtil() const { return pWbUtil_.get(); }

    // The encoded to-be-signed value of the data (a file name wins over a blob) with its
    // authenticated and application attributes, into outBlob (a container buffer) or, without
    // one, into a file whose name goes to outFile. Nothing to do: S_OK.
    HRESULT BuildTBSValue(const char* dataFile, const ZUL_DATA_BLOB* data,
                          const QVT_HANDLE* authAttrs, DWORD authCount, const QVT_HANDLE* appAttrs,
                          DWORD appCount, char** outFile, ZUL_DATA_BLOB* outBlob);
    // BuildTBSValue's encoding of the data file with the attributes, without the file's bytes
    // (see TbsFrame), so that a signer reads the file itself rather than a copy of it. The
    // file is checked as BuildTBSValue checks it. With `rangeLength` the value is that many
    // bytes inside the file (a range of a container file), not the whole file.
    HRESULT BuildTBSFrame(const char* dataFile, const QVT_HANDLE* authAttrs, DWORD authCount,
                          const QVT_HANDLE* appAttrs, DWORD appCount, TbsFrame* frame,
                          std::optional<uint64_t> rangeLength = std::nullopt);
    // An encoded signature object (a container buffer) of the signature bytes and attributes.
    HRESULT BuildSignatureObject(const ZUL_DATA_BLOB* signature, const QVT_HANDLE* authAttrs,
                                 DWORD authCount, const QVT_HANDLE* unauthAttrs, DWORD unauthCount,
                                 ZUL_DATA_BLOB* out);
    // Operations of the kinds (0 time-stamp token, else signature record) with the values,
    // appended to *list; with no list, a new one put at the head of the datum's lists.
    HRESULT AddOperationList(const LONG* kinds, const ZUL_DATA_BLOB* values, DWORD count,
                             QVT_HANDLE datum, QVT_HANDLE* list);
    // A new datum holding the encryption's result (record.pOutData, else record.szOutFile)
    // with one operation list of the recipient information, in place of *datum.
    HRESULT PutEncryptedDatum(QVT_HANDLE file, QVT_HANDLE* datum, const QVT_OP_INFO& record,
                              const ZUL_DATA_BLOB* recipientInfo, QVT_HANDLE* outList);
    // A new datum whose value is data holding a complete copy of *datum, in its place.
    HRESULT PutDatumOneLevelDown(QVT_HANDLE file, QVT_HANDLE* datum);
    // The new datum takes the old one's place among the file's datums.
    HRESULT ReplaceDatum(QVT_HANDLE file, QVT_HANDLE oldDatum, QVT_HANDLE newDatum);
    // Sets the datum's value to the file (as an application data file) or the bytes, unless
    // it has a value; success either way.
    HRESULT SetDatumValueIfUnset(QVT_HANDLE datum, const ZUL_DATA_BLOB* data, const char* dataFile);
    // The innermost datum through nested data, returned only when it has no value: then
    // the answer is 0x80049001 (value not set). A datum with a value: S_OK and no datum.
    HRESULT FindInnermostDatum(QVT_HANDLE data, QVT_HANDLE* datum);
    // Empties the value of the innermost datum that has one.
    HRESULT EmptyInnermostDatumValue(QVT_HANDLE data);
    // The recipient information of the list's encryption (a container buffer).
    HRESULT GetRecipientInfo(QVT_HANDLE list, ZUL_DATA_BLOB* out);
    // Whether the container (start type 0x100) or data (0x200) holds an operation of the
    // kind (QVTOp_Signature or QVTOp_Encryption), by the certificate when one is given:
    // S_OK found, kNotFound, or a failure.
    HRESULT FindOperation(QVT_HANDLE file, QVT_HANDLE start, DWORD startType, LONG kind,
                          const ZUL_DATA_BLOB* certificate, bool noDescend, bool firstOnly);
    // The same search for an operation by (or for) the party.
    HRESULT FindOperation(QVT_HANDLE file, QVT_HANDLE start, DWORD startType, LONG kind,
                          const OperationParty& party, bool noDescend, bool firstOnly);
    // The stored time-stamp token information (an ASN.1 library buffer, AU_Free).
    HRESULT EncodeTSTokenInfo(DWORD tokenLength, const BYTE* token, ZUL_DATA_BLOB* out,
                              const QVT_OP_TIMESTAMP& details);
    // The token (C heap) and the details, from stored token information.
    HRESULT DecodeTSTokenInfo(const ZUL_DATA_BLOB& encoded, ZUL_DATA_BLOB* token,
                              QVT_OP_TIMESTAMP& details);
    // What a verification of a signature record needs: the signature value (a container
    // buffer), the policy digest (C heap) and the to-be-signed value rebuilt as signing built
    // it, into outFile or outBlob.
    HRESULT PrepareDataToVerify(DWORD signatureLength, const BYTE* signature, const char* dataFile,
                                const ZUL_DATA_BLOB* data, char** outFile, ZUL_DATA_BLOB* outBlob,
                                ZUL_DATA_BLOB* signatureValue, ZUL_DATA_BLOB* policyDigest,
                                QVT_HANDLE file, QVT_HANDLE datum);
    // PrepareDataToVerify for a data file, with the to-be-signed value as a frame around the
    // file (see TbsFrame), so that a verifier reads the file itself rather than a copy of it.
    HRESULT PrepareFrameToVerify(DWORD signatureLength, const BYTE* signature, const char* dataFile,
                                 TbsFrame* frame, ZUL_DATA_BLOB* signatureValue,
                                 ZUL_DATA_BLOB* policyDigest, QVT_HANDLE file, QVT_HANDLE datum,
                                 std::optional<uint64_t> rangeLength = std::nullopt);
    // Application attribute objects of the document's, then the datum's attributes. The
    // handles (and the array, C heap) are the caller's, also after a failure.
    HRESULT PrepareDocDatumAttrs(const std::vector<AppAttribute>& document,
                                 const std::vector<AppAttribute>& datum, QVT_HANDLE** handles,
                                 DWORD* count);

    // The two matching steps of FindOperation: 0 match, kNotFound, or a failure.
    HRESULT IsSignedBy(DWORD operationType, const ZUL_DATA_BLOB& certificate, BYTE* value,
                       DWORD valueSize, QVT_HANDLE file);
    HRESULT IsEncryptedFor(DWORD operationType, const ZUL_DATA_BLOB& certificate, BYTE* value,
                           DWORD valueSize);

private:
    // Whether an operation's value matches: 0 match, kNotFound, or a failure; none matches
    // every operation of the kind.
    using OperationMatch = std::function<HRESULT(DWORD operationType, BYTE* value, DWORD size)>;
    // The signer of a signature operation put to the test: 0 it passes, kNotFound, or a
    // failure.
    HRESULT MatchSigner(DWORD operationType, BYTE* value, DWORD valueSize, QVT_HANDLE file,
                        const std::function<bool(std::span<const BYTE>)>& isSigner);
    HRESULT Search(QVT_HANDLE file, QVT_HANDLE start, DWORD startType, LONG kind,
                   const OperationMatch* match, bool noDescend, bool firstOnly);
    // Builds the to-be-signed value from copies of the signed attributes and of the file's and
    // the datum's application attributes.
    using RebuildStep = std::function<HRESULT(const QVT_HANDLE* authAttrs, DWORD authCount,
                                              const QVT_HANDLE* appAttrs, DWORD appCount)>;
    // What both preparations share: the record decoded, its signature value (a container
    // buffer) and policy digest (C heap) taken, and `rebuild` run over the attribute copies.
    // On failure neither output is kept.
    HRESULT DecodeRecordForVerification(DWORD signatureLength, const BYTE* signature,
                                        ZUL_DATA_BLOB* signatureValue, ZUL_DATA_BLOB* policyDigest,
                                        QVT_HANDLE file, QVT_HANDLE datum,
                                        const RebuildStep& rebuild);
    HRESULT SearchData(QVT_HANDLE file, QVT_HANDLE data, LONG kind, const OperationMatch* match,
                       bool noDescend, bool firstOnly);
    HRESULT FindInnermost(QVT_HANDLE data, bool empty, QVT_HANDLE* datum);

    com::ComPtr<IQVTFileMgmt> pFileMgmt_;
    HRESULT hrInit_ = S_OK;
    DWORD dwObjVersion_ = 2;
    std::unique_ptr<facades::CUnionWbUtil> pWbUtil_;
};

}  // namespace qvt::polenf
