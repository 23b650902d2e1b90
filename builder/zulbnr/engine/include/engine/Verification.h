// Verifying a datum: the walk over the datum and the data nested in it, level by level from
// the outermost inwards, that verifies each operation list's signature and time stamp
// through policy enforcement, validates each signer's certificate, and hands back one list
// of signer results per level; the signer result filled from a signature itself (algorithms,
// signer certificate and names, authenticated attributes, display bitmaps); and the
// signature-image cache entry of a verified signer.
#pragma once

#include <list>
#include <span>
#include <string>
#include <vector>

#include "engine/FileData.h"
#include "engine/VerfResult.h"
#include "polenf/IQVTPolEnf.h"
#include "qvtff/QVTFF.h"
#include "signeddata/DigestRule.h"

struct IDispatch;

namespace qvt::facades {
class CUnionWbUtil;
}

namespace qvt::engine {

// "No signature found.": no operation list of any level held a signature.
inline constexpr HRESULT NR_E_NO_SIGNATURE_FOUND = static_cast<HRESULT>(0x80046805);
// The user cancelled; a policy signer whose certificate failed validation; a policy signer
// not allowed to sign policies. Each ends a verification walk.
inline constexpr HRESULT NR_E_CANCELLED = static_cast<HRESULT>(0x800704c7);
inline constexpr HRESULT NR_E_POLICY_SIGNER_INVALID = static_cast<HRESULT>(0x80049b59);
inline constexpr HRESULT NR_E_POLICY_SIGNER_NOT_ALLOWED = static_cast<HRESULT>(0x80049b5a);

// What a verification works through and reads of the signing control: the helper objects,
// the control's own dispatch interface (handed to policy enforcement, which calls it back,
// and kept in each result), its modes and its verification provider, and where the control
// keeps a copy of the last signature read.
struct VerificationContext {
    IQVTFileMgmt* files = nullptr;
    IQVTPolEnf3_1* enforcement = nullptr;
    facades::CUnionWbUtil* util = nullptr;
    IDispatch* control = nullptr;
    bool silent = false;
    std::string signatureType = "QVT";  // "NPKI" on a non-PKI installation
    std::string verfProvName;
    DWORD verfProvType = 0;
    std::vector<BYTE>* lastSignature = nullptr;  // replaced on every signature read; may be null
};

// The signer results of one datum level, the latest operation list first.
using SignerResults = std::list<CVerfResult>;
// One SignerResults per level that produced results, the innermost level first.
using LevelResults = std::list<SignerResults>;

// The operation-list handles of a datum, in container order, into `handles` (the caller's;
// release them with ReleaseOpListHandles); *lastIndex is their number minus one (-1 for
// none). The result of the last enumeration call (S_FALSE when the lists ran out).
HRESULT IntialiseVectorWithOpListHandles(IQVTFileMgmt* files, QVT_HANDLE datum,
                                         std::vector<QVT_HANDLE>* handles, LONG* lastIndex);
// The first datum of the data nested in `datum`, if its value is nested data: S_OK with the
// datum in `inner`, S_FALSE when there is none (the value is of another kind, or not set), or
// the failure of the container object.
HRESULT FirstNestedDatum(IQVTFileMgmt* files, QVT_HANDLE datum, Handle* inner);
// Releases handles[lastIndex] down to handles[0] (those not 0) and empties the array.
// Always S_OK.
HRESULT ReleaseOpListHandles(IQVTFileMgmt* files, std::vector<QVT_HANDLE>* handles, LONG lastIndex);

// Verifies every signer of `datum` of the container held by `fdd` and of the data nested in
// it. `value` (may be empty) or `valueFile` (may be null) is the signed value when the datum
// does not carry it. On S_OK `levels` holds the results and *containerUpdated tells whether
// validation stored responses in the container; *running is the walk's result.
// NR_E_NO_SIGNATURE_FOUND when no level held a signature; otherwise the failure that ended
// the walk (among them NR_E_CANCELLED), and then `levels` holds nothing of this datum.
HRESULT VerifyAllSigners(const VerificationContext& context, const FileData& fdd, QVT_HANDLE datum,
                         std::span<const BYTE> value, const char* valueFile, HRESULT* running,
                         LevelResults* levels, BOOL* containerUpdated);

// Checks the data integrity of the signatures of `datum` of the container `file` through
// policy enforcement (not validating their signers), in order, one result per signature
// appended to `results`: the operation lists of the datum, and, when a list holds no
// signature, those of the first datum of the data nested in it. `value` (may be null) or
// `valueFile` (may be null or empty) is the signed value when the datum does not carry it;
// both together give E_INVALIDARG. A failed verification is a result; a failure of the
// container object, or a datum on the way without any operation list (QVT_E_VALUE_NOT_SET),
// ends the walk and is returned, and `results` is then emptied.
HRESULT VerifyDataIntegrityOfSignersInADatum(const VerificationContext& context, QVT_HANDLE file,
                                             QVT_HANDLE datum, ZUL_DATA_BLOB* value,
                                             const char* valueFile, std::vector<HRESULT>* results);

// The number of signatures VerifyDataIntegrityOfSignersInADatum would check on `datum`,
// without checking them. 0 with the walk's failure when it fails.
HRESULT CountSignersInADatum(IQVTFileMgmt* files, QVT_HANDLE datum, size_t* count);

// Copies a validation status into the record: mechanism, use of stored responses, status
// word, the responses with their issuer names and servers, the status chain. S_OK, or
// E_OUTOFMEMORY (the record then holds what was copied before).
HRESULT CopyValStatusToVerfResult(CVerfResult& result,
                                  const polenf::_QVT_POLENF_VAL_STATUS& status);

// Takes a successful validation's status into the record (CopyValStatusToVerfResult), gives
// the status's responses and chain back to policy enforcement, counts a good finding from a
// stale stored response as unknown, and judges the certificate again at the signing time when
// the record has a signing time and the status calls for it (expired, revoked, or a stale
// stored response). A failure of that judgement is logged; the record keeps what it has.
void TakeValidationStatus(CVerfResult& result, IQVTPolEnf3_1* enforcement,
                          polenf::_QVT_POLENF_VAL_STATUS& status);

// Fills `result` from the signature `signature` of kind `kind` (QVTOPLIST_OP_SIGNATURE: an
// encoded CMS signature; QVTOPLIST_OP_SIGNATURE_RECORD: the signing operation `token`'s
// record, whose value is read here) of the container `file`: algorithms, signer certificate
// (from the container's certificate list) and names, the authenticated attributes, and two
// 250 x 100 bitmaps (the composite signature block and the handwritten signature), which
// become files the record owns. The results of earlier signatures the signature carries go
// to `earlierResults` (may be null). Always S_OK: what cannot be read stays empty.
// What a CMS signature's own encoding says of it: whether it reads as signed data with at
// least one signer, and the digest its signers used as the digest rule judges it
// (signeddata/DigestRule.h: the worst of every signer's digestAlgorithm and
// signatureAlgorithm; holds when the signature cannot be read).
struct SignedDataShape {
    bool hasSigner = false;
    signeddata::DigestJudgement digest;
};

// Fills the result from the signature (a signature record's own signature for `kind`
// QVTOPLIST_OP_SIGNATURE_RECORD); `shape`, when given, takes the signature's shape.
HRESULT InitialseVerfResultFromSigBlob(const VerificationContext& context, QVT_HANDLE file,
                                       QVT_HANDLE token, std::span<const BYTE> signature,
                                       CVerfResult& result, std::vector<DWORD>* earlierResults,
                                       DWORD kind, SignedDataShape* shape = nullptr);

// Stores the signature data (attribute .0.3.11) and bitmap (.0.3.12) the signer's record
// carries in the signature-image cache under the signer's certificate; nothing when the
// record carries no signature data.
void CacheSignerImages(const CVerfResult& result);

}  // namespace qvt::engine
