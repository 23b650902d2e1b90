// The verification result record, its predicates and its packed word (VerfResult.h).
#include "engine/VerfResult.h"

#include <cstring>
#include <mutex>

#include "certval/ValidationRecords.h"
#include "log/QvtLog.h"
#include "win/paths.h"

namespace qvt::engine {
namespace {

// Judges the outcome of checking one signature and holds the record of it. Two values drive the
// judgement: the integrity HRESULT and a status word of certificate bits, which the small
// predicates read and the two verdict functions combine into valid, invalid or, when both say no,
// undetermined. The record shares validation data and bitmap files with its copies through shared
// pointers, and a bitmap may be drawn only when its path is first asked for. setVerfResult
// condenses a filled record into one word of two-bit fields and flags, so the integrity,
// time-stamp and status fields must be set before it is called.
constexpr DWORD kAtSigningTimeEvaluated =
    VAL_STATUS_EXPIRED_AT_SIGNING_TIME | VAL_STATUS_NOT_EXPIRED_AT_SIGNING_TIME |
    VAL_STATUS_REVOKED_AT_SIGNING_TIME | VAL_STATUS_GOOD_AT_SIGNING_TIME;

bool Any(DWORD status, DWORD bits) { return (status & bits) != 0; }

// A null type counts as a PKI signature, so the certificate bits are then required. The comparison
// is case-sensitive.
bool IsNonPki(const char* signatureType) {
    return signatureType != nullptr && std::strcmp(signatureType, "NPKI") == 0;
}

}  // namespace

bool IsDataIntegrityValid(HRESULT integrity) { return integrity == 0; }
bool IsDataIntegrityAltered(HRESULT integrity) { return integrity == NR_E_CONTENTS_ALTERED; }
// Also true for a signature whose value verified under a policy with an untrusted signer. The walk
// relies on this to accept the results such a signature carries for those under it.
bool IsSignatureVerified(HRESULT integrity) {
    return integrity == S_OK || integrity == NR_E_POLICY_SIGNER_UNTRUSTED;
}
bool IsCertExpired(DWORD status) { return Any(status, VAL_STATUS_EXPIRED); }
bool IsCertNotExpired(DWORD status) { return Any(status, VAL_STATUS_NOT_EXPIRED); }
bool IsCertUntrusted(DWORD status) { return Any(status, VAL_STATUS_UNTRUSTED); }
bool IsCertTrusted(DWORD status) { return Any(status, VAL_STATUS_TRUSTED); }
bool IsCertRevoked(DWORD status) { return Any(status, VAL_STATUS_REVOKED); }
bool IsCertRevocationUnknown(DWORD status) {
    return Any(status, VAL_STATUS_UNKNOWN | VAL_STATUS_RESPONSE_EXPIRED);
}
// A good bit is not enough: with UNKNOWN or RESPONSE_EXPIRED also set, the finding is stale or
// contradicted and does not count.
bool IsCertNotRevoked(DWORD status) {
    return Any(status, VAL_STATUS_GOOD) && !IsCertRevocationUnknown(status);
}
bool IsCertExpiredAtSigningTime(DWORD status) {
    return Any(status, VAL_STATUS_EXPIRED_AT_SIGNING_TIME);
}
bool IsCertNotExpiredAtSigningTime(DWORD status) {
    return Any(status, VAL_STATUS_NOT_EXPIRED_AT_SIGNING_TIME);
}
bool IsCertRevokedAtSigningTime(DWORD status) {
    return Any(status, VAL_STATUS_REVOKED_AT_SIGNING_TIME);
}
bool IsCertNotRevokedAtSigningTime(DWORD status) {
    return Any(status, VAL_STATUS_GOOD_AT_SIGNING_TIME);
}
// Tests for the absence of the unknown bit, so a status of 0 also passes. It proves something only
// next to a positive finding, as in IsCertOKAtSigningTime.
bool IsCertRevocationKnownAtSigningTime(DWORD status) {
    return !Any(status, VAL_STATUS_UNKNOWN_AT_SIGNING_TIME);
}
// Current and signing-time findings may be mixed: EXPIRED with NOT_EXPIRED_AT_SIGNING_TIME,
// TRUSTED and GOOD passes. An unknown current revocation state still fails it, and
// IsCertOKAtSigningTime is then the other way to a valid verdict.
bool IsCertStatusOK(DWORD status) {
    return Any(status, VAL_STATUS_NOT_EXPIRED | VAL_STATUS_NOT_EXPIRED_AT_SIGNING_TIME) &&
           Any(status, VAL_STATUS_TRUSTED) &&
           Any(status, VAL_STATUS_GOOD | VAL_STATUS_GOOD_AT_SIGNING_TIME) &&
           !IsCertRevocationUnknown(status);
}
bool IsCertOKAtSigningTime(DWORD status) {
    return IsCertNotExpiredAtSigningTime(status) && IsCertNotRevokedAtSigningTime(status) &&
           IsCertTrusted(status) && IsCertRevocationKnownAtSigningTime(status);
}
bool IsCertStatusBad(DWORD status) {
    return Any(status, VAL_STATUS_EXPIRED | VAL_STATUS_UNTRUSTED | VAL_STATUS_REVOKED);
}
bool IsCertStatusBadAtSigningTime(DWORD status) {
    return Any(status, VAL_STATUS_EXPIRED_AT_SIGNING_TIME | VAL_STATUS_UNTRUSTED |
                           VAL_STATUS_REVOKED_AT_SIGNING_TIME);
}

// Not the opposite of IS_VERF_RESULT_INVALID: integrity 0 with status 0 satisfies neither, because
// no certificate finding exists either way. Callers need both to tell invalid from undetermined.
bool IS_VERF_RESULT_VALID(HRESULT integrity, DWORD status, const char* signatureType) {
    if (IsNonPki(signatureType)) return SUCCEEDED(integrity);
    if (FAILED(integrity) || Any(status, VAL_STATUS_SIGNING_TIME_IN_FUTURE)) return false;
    return IsCertStatusOK(status) || IsCertOKAtSigningTime(status);
}

bool IS_VERF_RESULT_INVALID(HRESULT integrity, DWORD status, const char* signatureType) {
    // These codes condemn the signature itself, so they are tested before the signature type and
    // apply to non-PKI signatures as well. A failure not listed here does not make the result
    // invalid by itself; the status bits then decide.
    if (IsDataIntegrityAltered(integrity) || integrity == NR_E_SIGNER_CERT_MISMATCH ||
        integrity == NR_E_SIGNER_NOT_ALLOWED || integrity == NR_E_WEAK_DIGEST ||
        integrity == NR_E_DIGEST_NOT_ACCEPTED || integrity == NR_E_POLICY_MISMATCH ||
        integrity == NR_E_SIGNATURE_UNREADABLE || integrity == NR_E_SECTION_LABEL_MISMATCH ||
        integrity == NR_E_TIMESTAMP_MISSING || integrity == NR_E_TIMESTAMP_NOT_PROVEN) {
        return true;
    }
    if (IsNonPki(signatureType)) return false;
    if (Any(status, VAL_STATUS_SIGNING_TIME_IN_FUTURE)) return true;
    // An evaluation at the signing time, when there is one, judges the certificate.
    if (Any(status, kAtSigningTimeEvaluated)) return IsCertStatusBadAtSigningTime(status);
    return IsCertStatusBad(status);
}

// ---- Resources -------------------------------------------------------------------------------

OwnedTempFile::~OwnedTempFile() {
    if (!path_.empty()) DeleteFile(path_.c_str());
}

// The file, once made, and until then how to draw it.
struct BitmapPath::File {
    std::mutex lock;
    std::function<std::string()> draw;
    std::unique_ptr<const OwnedTempFile> made;
};

// Takes over the file at the path, which is deleted when the last holder of the new File lets go.
// Holders of the previous File keep it unchanged.
void BitmapPath::Own(std::string path) {
    if (path.empty()) {
        file_.reset();
        return;
    }
    file_ = std::make_shared<File>();
    file_->made = std::make_unique<const OwnedTempFile>(std::move(path));
}

// Nothing is drawn here. What the function captures must stay usable until the first call of Path,
// which may come much later or not at all.
void BitmapPath::Defer(std::function<std::string()> draw) {
    file_ = std::make_shared<File>();
    file_->draw = std::move(draw);
}

const std::string& BitmapPath::Path() const {
    // Static, because the method returns a reference and needs a string that outlives the call
    // when there is no file.
    static const std::string kNone;
    if (file_ == nullptr) return kNone;
    // Held while drawing, so that concurrent callers wait for one file instead of each making
    // their own. The draw function must therefore not ask for the path of the same File.
    std::lock_guard hold(file_->lock);
    if (file_->draw) {
        const std::function<std::string()> draw = std::move(file_->draw);
        // A moved-from std::function has an unspecified state, so it is emptied explicitly. As
        // this happens before the call, a drawing that yields no path is not tried again.
        file_->draw = nullptr;
        std::string path = draw();
        if (!path.empty()) file_->made = std::make_unique<const OwnedTempFile>(std::move(path));
    }
    return file_->made != nullptr ? file_->made->Path() : kNone;
}

// ---- The record ------------------------------------------------------------------------------

std::unique_ptr<CVerfResult> CVerfResult::CreateObject() { return std::make_unique<CVerfResult>(); }

// The new record starts with a default attribute list, since the assignment does not copy it. Code
// that needs the attributes must read them from the source record, as the section label check does
// before the walk stores its copy.
CVerfResult::CVerfResult(const CVerfResult& other) { *this = other; }

// Fields are copied by hand, so a new field must be added here and considered in Clear. Responses
// and chain are shared with the source, not duplicated.
CVerfResult& CVerfResult::operator=(const CVerfResult& other) {
    if (this == &other) return *this;
    AppAttributeList kept = std::move(m_AttrList);
    // Every field but the attribute list, which stays the target's.
    m_bTSPresent = other.m_bTSPresent;
    m_TSResult = other.m_TSResult;
    m_strSignerName = other.m_strSignerName;
    m_strIssuerName = other.m_strIssuerName;
    m_strSigningTime = other.m_strSigningTime;
    m_strReason = other.m_strReason;
    m_strLocation = other.m_strLocation;
    m_strComments = other.m_strComments;
    m_hrDataIntegrity = other.m_hrDataIntegrity;
    m_dwVerfProvType = other.m_dwVerfProvType;
    m_strVerfProvName = other.m_strVerfProvName;
    m_SignerCert = other.m_SignerCert;
    m_nListItem = other.m_nListItem;
    m_eValMechanism = other.m_eValMechanism;
    m_dwCertStatus = other.m_dwCertStatus;
    m_bUsedStoredResponses = other.m_bUsedStoredResponses;
    m_Responses = other.m_Responses;
    m_Chain = other.m_Chain;
    m_strSignatureBitmap = other.m_strSignatureBitmap;
    m_pSignatureImage = other.m_pSignatureImage;
    m_bHasSignatureImage = other.m_bHasSignatureImage;
    m_pOwnerDispatch = other.m_pOwnerDispatch;
    m_hrValidation = other.m_hrValidation;
    m_strHashAlg = other.m_strHashAlg;
    m_strSigAlg = other.m_strSigAlg;
    m_AttrList = std::move(kept);
    m_bNonPKI = other.m_bNonPKI;
    m_strSignerId = other.m_strSignerId;
    m_strCompositeBitmap = other.m_strCompositeBitmap;
    m_bSelected = other.m_bSelected;
    m_bSectionLabelUnsigned = other.m_bSectionLabelUnsigned;
    return *this;
}

void CVerfResult::Clear() {
    m_bTSPresent = 0;
    m_strSignerName.clear();
    m_strIssuerName.clear();
    m_strSigningTime.clear();
    m_strReason.clear();
    m_strLocation.clear();
    m_strComments.clear();
    // Zero is also the code of a verified signature. What keeps a cleared record from being valid
    // under a PKI type is the certificate status of 0.
    m_hrDataIntegrity = 0;
    m_dwVerfProvType = 0;
    m_strVerfProvName.clear();
    m_SignerCert.reset();
    m_nListItem = 0;
    m_eValMechanism = -1;
    m_dwCertStatus = 0;
    m_bUsedStoredResponses = 0;
    m_Responses.reset();
    m_Chain.reset();
    m_strSignatureBitmap.Reset();
    m_pSignatureImage.reset();
    m_bHasSignatureImage = 0;
    m_pOwnerDispatch = nullptr;
    // S_FALSE keeps a record that was not validated apart from one validated with S_OK, though
    // SUCCEEDED holds for both.
    m_hrValidation = S_FALSE;
    m_strHashAlg.clear();
    m_strSigAlg.clear();
    m_bNonPKI = 0;
    m_strSignerId.clear();
    m_strCompositeBitmap.Reset();
    m_bSelected = 0;
    m_bSectionLabelUnsigned = 0;
}

// Drops only this record's hold on the details: copies sharing them keep theirs, and the
// certificate status stays.
void CVerfResult::FreeValResponse() {
    m_Responses.reset();
    m_Chain.reset();
}

LONG CVerfResult::ResponseCount() const {
    return m_Responses != nullptr ? static_cast<LONG>(m_Responses->size()) : 0;
}

DWORD CVerfResult::ChainCount() const {
    return m_Chain != nullptr ? static_cast<DWORD>(m_Chain->size()) : 0;
}

// ---- The packed word -------------------------------------------------------------------------

VERF_RESULT setVerfResult(const CVerfResult& result) {
    const DWORD status = result.m_dwCertStatus;
    // 1, which no other result gives, says that the signature verifies but its signer may
    // not sign: the record is invalid.
    DWORD integrity = 3;
    const bool policySignerUntrusted = result.m_hrDataIntegrity == NR_E_POLICY_SIGNER_UNTRUSTED;
    if (result.m_hrDataIntegrity == 0 || policySignerUntrusted) {
        integrity = 0;
    } else if (IsDataIntegrityAltered(result.m_hrDataIntegrity)) {
        integrity = 2;
    } else if (result.m_hrDataIntegrity == NR_E_SIGNER_NOT_ALLOWED) {
        integrity = 1;
    }
    // Its contents field says not checked: over a weak digest nothing was proven, over one
    // the suite does not accept nothing it vouches for.
    const bool weakDigest = result.m_hrDataIntegrity == NR_E_WEAK_DIGEST;
    const bool digestNotAccepted = result.m_hrDataIntegrity == NR_E_DIGEST_NOT_ACCEPTED;
    const bool policyMismatch = result.m_hrDataIntegrity == NR_E_POLICY_MISMATCH;
    const bool signedLater = Any(status, VAL_STATUS_SIGNING_TIME_IN_FUTURE);

    DWORD ts = 0;
    if (result.m_bTSPresent == 1) {
        const HRESULT token = result.m_TSResult.m_hrResult;
        constexpr auto kTokenInvalid = static_cast<HRESULT>(0x83ff0a0b);
        if (SUCCEEDED(token)) {
            ts = 0;
        } else if (token != kTokenInvalid && ((static_cast<DWORD>(token) >> 8) & 0xFF) == 0x0A) {
            ts = 3;  // the time-stamp client could not verify the token
        } else {
            ts = 2;  // the token is invalid, or another failure
        }
    } else if (result.m_bTSPresent == 0) {
        ts = 1;
    }

    // 2 stands for an expired certificate and equally for a status without either not-expired bit.
    // It is enough to make signbits 2 below.
    DWORD expiry = 2;
    if (IsCertNotExpired(status)) {
        expiry = 0;
    } else if (IsCertNotExpiredAtSigningTime(status)) {
        expiry = 1;
    }

    // 1 covers both no finding and contradictory ones, when the trusted and untrusted bits are set
    // together.
    DWORD trust = 1;
    if (IsCertTrusted(status) && !IsCertUntrusted(status)) {
        trust = 0;
    } else if (IsCertUntrusted(status) && !IsCertTrusted(status)) {
        trust = 2;
    }

    // A certificate revoked now, with nothing known of the signing time, is revoked (as the
    // validity rules judge it), not of unknown status.
    DWORD valres = 3;
    // Without established trust the revocation answer is not used, and valres stays 3 even if a
    // good bit is set.
    if (trust == 0) {
        if (IsCertNotRevoked(status)) {
            valres = 0;
        } else if (IsCertNotRevokedAtSigningTime(status)) {
            valres = 1;
        } else if (IsCertRevokedAtSigningTime(status) ||
                   (IsCertRevoked(status) && !Any(status, kAtSigningTimeEvaluated))) {
            valres = 2;
        }
    }

    const DWORD ocspres = result.m_eValMechanism == VQ_OCSP ? valres : 1;

    DWORD signbits = 3;
    // The policy signer and signing-time checks are needed here because both cases can arrive with
    // integrity 0.
    if (integrity == 0 && expiry <= 1 && trust == 0 && valres <= 1 && !policySignerUntrusted &&
        !signedLater) {
        signbits = 0;
    } else if (integrity == 1 || integrity == 2 || weakDigest || digestNotAccepted ||
               policyMismatch || signedLater || expiry == 2 || trust == 2 || valres == 2) {
        signbits = 2;
    }
    // Skipped without a time stamp, where ts is 1 and would spoil a verdict of 0. With one, a good
    // signature (0) and an invalid token (2) give 2, and an unverifiable token (3) gives 3.
    if (result.m_bTSPresent == 1) signbits |= ts;

    QVT_LOG_TRACE(QVT_LOG_TAG, "integrity = 0x%x, ts = 0x%x, expiry = 0x%x, trust = 0x%x",
                  integrity, ts, expiry, trust);
    QVT_LOG_TRACE(QVT_LOG_TAG, "valres = 0x%x, signbits = 0x%x", valres, signbits);
    // A signature under a policy whose signer is not trusted says so in a bit of its own: its
    // contents field says they verified, and its verdict is not established.
    return integrity | ts << 2 | expiry << 8 | trust << 10 | valres << 12 | ocspres << 14 |
           (policySignerUntrusted ? VERF_RESULT_POLICY_SIGNER_UNTRUSTED : 0) |
           (weakDigest ? VERF_RESULT_WEAK_DIGEST : 0) |
           (digestNotAccepted ? VERF_RESULT_DIGEST_NOT_ACCEPTED : 0) |
           (policyMismatch ? VERF_RESULT_POLICY_MISMATCH : 0) |
           (signedLater ? VERF_RESULT_SIGNING_TIME_IN_FUTURE : 0) | signbits << 30;
}

}  // namespace qvt::engine
