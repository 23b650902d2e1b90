// The per-signer verification result record (CVerfResult, with the time-stamp outcome
// CTimestampResult it embeds), the status-word bits the engine adds for the certificate's
// state at the signing time, the status predicates every consumer uses instead of testing
// bits itself, the validity rules, and the packed VERF_RESULT word.
//
// A record's resources (the signer certificate's bytes, the validation responses, the status
// chain, the handwritten-signature data and the temporary bitmap files) are shared by the
// record and its copies: a working record copied into the control's result tree hands the
// same resources on, and whichever holder goes last frees them and deletes the files. Clear
// and FreeValResponse drop only this record's hold. The composite bitmap is drawn only when
// its path is first asked for (BitmapPath::Defer).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/AppAttributes.h"
#include "engine/StrokeRecord.h"
#include "win/time.h"
#include "win/types.h"

struct IDispatch;

namespace qvt::engine {

// ---- Status-word bits --------------------------------------------------------------------
// The bits 0x1 to 0x100 are the validation's (certval/ValidationRecords.h); the engine adds
// its findings for the signing time.
inline constexpr DWORD VAL_STATUS_EXPIRED_AT_SIGNING_TIME = 0x400;
inline constexpr DWORD VAL_STATUS_NOT_EXPIRED_AT_SIGNING_TIME = 0x800;
inline constexpr DWORD VAL_STATUS_REVOKED_AT_SIGNING_TIME = 0x1000;
inline constexpr DWORD VAL_STATUS_GOOD_AT_SIGNING_TIME = 0x2000;
inline constexpr DWORD VAL_STATUS_UNKNOWN_AT_SIGNING_TIME = 0x4000;
// The signing time is later than the verification (by more than kSigningTimeClockAllowance):
// no signature can have been made then, so the signature is invalid, and its certificate
// is judged neither at that time nor now.
inline constexpr DWORD VAL_STATUS_SIGNING_TIME_IN_FUTURE = 0x8000;
// How far a signer's clock may run ahead of the verifier's, in seconds.
inline constexpr int64_t kSigningTimeClockAllowance = int64_t{5} * 60;

// The content-integrity result that says the contents were altered.
inline constexpr HRESULT NR_E_CONTENTS_ALTERED = static_cast<HRESULT>(0x8004b824);
// The content-integrity result of a signature that no certificate of its container matches
// (none is the one its signer identifier names): whatever the signature covers, nobody known
// made it, so the signature is invalid; there is no certificate whose dates or status count.
inline constexpr HRESULT NR_E_SIGNER_CERT_MISMATCH = static_cast<HRESULT>(0x8004682c);
// The content-integrity result of a signature made for a section of another label than the
// one its datum carries now (relabelled, or moved in from another section): invalid.
inline constexpr HRESULT NR_E_SECTION_LABEL_MISMATCH = static_cast<HRESULT>(0x8004682f);
// The content-integrity result of a signature token that cannot be read as signed data with a
// signer: nothing in it can be checked, so it is invalid.
inline constexpr HRESULT NR_E_SIGNATURE_UNREADABLE = static_cast<HRESULT>(0x8004682e);
// The content-integrity result of a signature whose recorded policy is not its container's
// (policy enforcement's code): the policy was changed or removed after signing, or the
// signature was moved in from another container. It was not made under the rules it now
// stands under, so it is invalid.
inline constexpr HRESULT NR_E_POLICY_MISMATCH = static_cast<HRESULT>(0x80049979);
// The content-integrity result of a signature over a digest whose collisions can be made (MD2,
// MD4, MD5, under any identifier: signeddata/DigestRule.h): whatever else holds, it proves
// nothing of what was signed, so it is invalid.
inline constexpr HRESULT NR_E_WEAK_DIGEST = static_cast<HRESULT>(0x8004682d);
// The content-integrity result of a signature over any other digest the rule does not accept
// (one outside SHA-1 and SHA-224 to SHA-512, or an identifier it does not know): invalid, its
// record's hash algorithm naming the digest.
inline constexpr HRESULT NR_E_DIGEST_NOT_ACCEPTED = static_cast<HRESULT>(0x80046834);
// The content-integrity result of a signature that verifies but whose signer's certificate may
// not sign (its key usage or extended key usage names another purpose): the verification
// providers' answer, invalid whatever the certificate's status.
inline constexpr HRESULT NR_E_SIGNER_NOT_ALLOWED = static_cast<HRESULT>(0x8004b82b);
// The content-integrity results of a signature whose policy asks for a time stamp before it
// (policy enforcement's codes): its list holds none, or the stamp does not verify against the
// data (altered, or its authority not trusted). The signature's time is not proven, so the
// signature is invalid.
inline constexpr HRESULT NR_E_TIMESTAMP_MISSING = static_cast<HRESULT>(0x80049e3a);
inline constexpr HRESULT NR_E_TIMESTAMP_NOT_PROVEN = static_cast<HRESULT>(0x80049e3b);
// The content-integrity result of a signature that verifies under its container's policy
// (policy enforcement's code) while the policy's own signer is not trusted: the contents
// held, but nobody the user trusts set the rules they held under. Neither valid nor
// invalid: the signature's validity is not established.
inline constexpr HRESULT NR_E_POLICY_SIGNER_UNTRUSTED = static_cast<HRESULT>(0x80049e3c);
// The bit of the packed result word that says so (the contents field then says verified).
inline constexpr DWORD VERF_RESULT_POLICY_SIGNER_UNTRUSTED = 0x10000;
// The bit of a signature over a weak digest (its contents field then says not checked, its
// verdict invalid).
inline constexpr DWORD VERF_RESULT_WEAK_DIGEST = 0x20000;
// The bit of a signature over another digest the suite does not accept (the same).
inline constexpr DWORD VERF_RESULT_DIGEST_NOT_ACCEPTED = 0x100000;
// The bit of a signature not made under its container's policy (its contents field then says
// not checked, its verdict invalid).
inline constexpr DWORD VERF_RESULT_POLICY_MISMATCH = 0x40000;
// The bit of a signature whose signing time is later than now (its verdict invalid; its
// certificate was not judged).
inline constexpr DWORD VERF_RESULT_SIGNING_TIME_IN_FUTURE = 0x80000;

// ---- Status predicates -------------------------------------------------------------------
bool IsDataIntegrityValid(HRESULT integrity);
bool IsDataIntegrityAltered(HRESULT integrity);
// The signature itself verified: valid contents, or valid contents under a policy whose
// signer is not trusted.
bool IsSignatureVerified(HRESULT integrity);
bool IsCertExpired(DWORD status);
bool IsCertNotExpired(DWORD status);
bool IsCertUntrusted(DWORD status);
bool IsCertTrusted(DWORD status);
bool IsCertRevoked(DWORD status);
// 0x40 or 0x100 (a stored response past its next update says nothing of revocation).
bool IsCertRevocationUnknown(DWORD status);
bool IsCertNotRevoked(DWORD status);
bool IsCertExpiredAtSigningTime(DWORD status);
bool IsCertNotExpiredAtSigningTime(DWORD status);
bool IsCertRevokedAtSigningTime(DWORD status);
bool IsCertNotRevokedAtSigningTime(DWORD status);
bool IsCertRevocationKnownAtSigningTime(DWORD status);
// Valid now or at the signing time, trusted, and not revoked now or then, with the
// revocation status known.
bool IsCertStatusOK(DWORD status);
bool IsCertOKAtSigningTime(DWORD status);
bool IsCertStatusBad(DWORD status);
bool IsCertStatusBadAtSigningTime(DWORD status);

// ---- Validity rules ----------------------------------------------------------------------
// A record is valid, invalid, neither (its result is unknown) or, for a certificate marked
// both trusted and untrusted, both; callers choose the order in which they ask. The signature
// type is "NPKI" for a non-PKI signature (compared with case), anything else for PKI.
bool IS_VERF_RESULT_VALID(HRESULT integrity, DWORD status, const char* signatureType);
bool IS_VERF_RESULT_INVALID(HRESULT integrity, DWORD status, const char* signatureType);

// ---- Records -----------------------------------------------------------------------------

// The outcome of one time-stamp token.
class CTimestampResult {
public:
    CTimestampResult() = default;
    virtual ~CTimestampResult() = default;
    CTimestampResult(const CTimestampResult&) = default;
    CTimestampResult& operator=(const CTimestampResult&) = default;

    SYSTEMTIME m_stTime{};    // the time the token carries
    HRESULT m_hrResult = 0;   // the token's verification result
    BYTE m_bNotVerified = 0;  // the datum was modified: the token was not checked
    std::vector<BYTE> m_VendorLogo;
    std::string m_strVendorText;
    std::array<char, 256> m_szRelation{};  // how the token relates to the signature
};

// One validation response the record keeps: the DER of an OCSP response (OCSP and CAM), or
// a CRL file's name with its terminating zero (CRL); the encoded issuer name of the
// certificate it covers; the server it came from, when known.
struct ValResponse {
    std::vector<BYTE> response;
    std::vector<BYTE> issuerName;
    std::optional<std::string> serverURL;
};

// One certificate of the status chain and its status word.
struct ChainEntry {
    std::vector<BYTE> certificate;
    DWORD status = 0;
};

// A temporary file that the records sharing it own: deleted when the last of them goes (a
// file already gone is no matter).
class OwnedTempFile {
public:
    explicit OwnedTempFile(std::string path) : path_(std::move(path)) {}
    ~OwnedTempFile();
    OwnedTempFile(const OwnedTempFile&) = delete;
    OwnedTempFile& operator=(const OwnedTempFile&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The path of a record's bitmap: empty, or a temporary file that the record owns, made now
// or drawn when its path is first asked for.
class BitmapPath {
public:
    BitmapPath() = default;
    // Takes the file over: it is deleted when the last record that holds it goes.
    void Own(std::string path);
    // A bitmap drawn by `draw` the first time the path (or whether it is empty) is asked
    // for, on the asking thread: `draw` makes a new temporary file and answers its name, or
    // empty when it could not (the path then stays empty). The file is then owned as by
    // Own. Copies share the drawing: it runs once for all of them.
    void Defer(std::function<std::string()> draw);
    void Reset() { file_.reset(); }
    const std::string& Path() const;
    const char* c_str() const { return Path().c_str(); }
    bool empty() const { return Path().empty(); }

private:
    struct File;
    std::shared_ptr<File> file_;
};

class CVerfResult {
public:
    // A new record; the dynamic creation of the record by its class.
    static std::unique_ptr<CVerfResult> CreateObject();
    static constexpr const char* kClassName = "CVerfResult";

    CVerfResult() { Clear(); }
    virtual ~CVerfResult() = default;
    // Copies share the resources and start with an empty attribute list; assignment keeps
    // the target's list.
    CVerfResult(const CVerfResult& other);
    CVerfResult& operator=(const CVerfResult& other);

    // Resets every field to its empty value except the time-stamp result and the
    // attribute list; this record's hold on the shared resources goes.
    void Clear();
    // Drops this record's responses and status chain.
    void FreeValResponse();

    // The signature type the validity rules take: "NPKI" or "QVT".
    const char* SignatureType() const { return m_bNonPKI != 0 ? "NPKI" : "QVT"; }
    LONG ResponseCount() const;
    DWORD ChainCount() const;

    BYTE m_bTSPresent = 0;
    CTimestampResult m_TSResult;
    std::string m_strSignerName;
    std::string m_strIssuerName;
    std::string m_strSigningTime;
    std::string m_strReason;
    std::string m_strLocation;
    std::string m_strComments;
    HRESULT m_hrDataIntegrity = 0;
    DWORD m_dwVerfProvType = 0;
    std::string m_strVerfProvName;
    std::shared_ptr<const std::vector<BYTE>> m_SignerCert;  // null: no certificate
    LONG m_nListItem = 0;
    LONG m_eValMechanism = -1;  // a VAL_MECHANISM, or -1 when no validation result came in
    DWORD m_dwCertStatus = 0;
    BYTE m_bUsedStoredResponses = 0;
    std::shared_ptr<const std::vector<ValResponse>> m_Responses;
    std::shared_ptr<const std::vector<ChainEntry>> m_Chain;  // signer certificate first
    BitmapPath m_strSignatureBitmap;
    std::shared_ptr<const zulbnr::StrokeRecord> m_pSignatureImage;
    BYTE m_bHasSignatureImage = 0;
    IDispatch* m_pOwnerDispatch = nullptr;  // not counted
    HRESULT m_hrValidation = S_FALSE;       // S_FALSE while no validation was performed
    std::string m_strHashAlg;
    std::string m_strSigAlg;
    AppAttributeList m_AttrList;
    BYTE m_bNonPKI = 0;
    std::string m_strSignerId;
    BitmapPath m_strCompositeBitmap;
    BYTE m_bSelected = 0;
    // The signature is over a section whose label it does not sign (made before labels were
    // signed): it stands, and its result says so.
    BYTE m_bSectionLabelUnsigned = 0;
};

// ---- The packed result ---------------------------------------------------------------------

// Two bits a field: integrity (bits 0-1), ts (2-3), expiry (8-9), trust (10-11), valres
// (12-13), ocspres (14-15), signbits (30-31).
using VERF_RESULT = DWORD;

// The packed result of a record; never fails.
VERF_RESULT setVerfResult(const CVerfResult& result);

}  // namespace qvt::engine
