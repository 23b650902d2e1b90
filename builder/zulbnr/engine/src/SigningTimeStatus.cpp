#include "engine/SigningTimeStatus.h"

#include <ctime>
#include <optional>
#include <span>
#include <vector>

#include "certval/ICertValidation.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "engine/TimeValues.h"
#include "log/QvtLog.h"

namespace qvt::engine {

namespace {

constexpr DWORD kExpired = VAL_STATUS_EXPIRED;
constexpr DWORD kNotExpired = VAL_STATUS_NOT_EXPIRED;
constexpr DWORD kRevoked = VAL_STATUS_REVOKED;
constexpr DWORD kGood = VAL_STATUS_GOOD;
constexpr DWORD kUnknown = VAL_STATUS_UNKNOWN;
constexpr DWORD kExpiredThen = VAL_STATUS_EXPIRED_AT_SIGNING_TIME;
constexpr DWORD kNotExpiredThen = VAL_STATUS_NOT_EXPIRED_AT_SIGNING_TIME;
constexpr DWORD kRevokedThen = VAL_STATUS_REVOKED_AT_SIGNING_TIME;
constexpr DWORD kGoodThen = VAL_STATUS_GOOD_AT_SIGNING_TIME;
constexpr DWORD kUnknownThen = VAL_STATUS_UNKNOWN_AT_SIGNING_TIME;

// The certificate validation object may be a server of any of these kinds.
constexpr DWORD kServerKinds = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;

void Mark(DWORD& word, DWORD add, DWORD clear) { word = (word & ~clear) | add; }
bool HasAll(DWORD word, DWORD bits) { return (word & bits) == bits; }

// Where a certificate's validity period puts it: the first that holds of not valid at the
// signing time, valid then but not now, valid then and now.
enum class Period { NotValidThen, NotValidNow, Valid };

// Compares the certificate's validity period with the signing time and now and records the
// outcome in `word`. Every comparison is strict; the empty time (an unreadable bound or
// signing time) is earlier than every other time.
Period ExpiryTest(std::span<const BYTE> certificate, const CWinTime& signing, const CWinTime& now,
                  DWORD& word) {
    const CWinTime notBefore = ReadCertNotBefore(certificate);
    const CWinTime notAfter = ReadCertNotAfter(certificate);
    if (notAfter < signing || notBefore > signing) {
        Mark(word, kExpiredThen | kExpired, kNotExpiredThen | kNotExpired);
        return Period::NotValidThen;
    }
    if (notAfter < now || notBefore > now) {
        Mark(word, kNotExpiredThen | kExpired, kExpiredThen | kNotExpired);
        return Period::NotValidNow;
    }
    Mark(word, kNotExpiredThen | kNotExpired, kExpiredThen | kExpired);
    return Period::Valid;
}

// A C calendar record in UTC as a time; the all-zero record is the empty time.
CWinTime TimeOf(const tm& calendar) { return CWinTime(calendar, true); }

// A blob over bytes the certificate validation object only reads.
ZUL_DATA_BLOB Borrow(std::span<const BYTE> bytes) {
    return {static_cast<DWORD>(bytes.size()), const_cast<BYTE*>(bytes.data())};
}

// The record's stored responses in the form the certificate validation object reads: no
// server names, the issuer name of each response when the record has any.
class StoredResponses {
public:
    explicit StoredResponses(const CVerfResult& result) {
        bool named = false;
        if (result.m_Responses != nullptr) {
            for (const ValResponse& response : *result.m_Responses) {
                responses_.push_back(Borrow(response.response));
                issuerNames_.push_back(Borrow(response.issuerName));
                named = named || !response.issuerName.empty();
            }
        }
        record_.NoOfResponses = static_cast<LONG>(responses_.size());
        record_.Responses = responses_.empty() ? nullptr : responses_.data();
        record_.pServerURL = nullptr;
        record_.mechanismType = static_cast<VAL_MECHANISM>(result.m_eValMechanism);
        record_.pBlobCertIssuerDNs = named ? issuerNames_.data() : nullptr;
    }
    StoredResponses(const StoredResponses&) = delete;
    StoredResponses& operator=(const StoredResponses&) = delete;

    st_VQ_VAL_RESPONSE* Get() { return &record_; }

private:
    std::vector<ZUL_DATA_BLOB> responses_;
    std::vector<ZUL_DATA_BLOB> issuerNames_;
    st_VQ_VAL_RESPONSE record_{};
};

// What the response that decides for one certificate says.
struct Finding {
    DWORD status = 0;     // VAL_STATUS_GOOD, VAL_STATUS_REVOKED or VAL_STATUS_UNKNOWN
    bool ocsp = false;    // from an OCSP record (a CRL never says unknown)
    CWinTime revocation;  // when revoked
    CWinTime nextUpdate;  // empty when the response gives none
};

// The CRL record of a CRL list, else the last OCSP record; nothing for a list without one.
std::optional<Finding> FindingOf(const st_VQ_DECODED_RESPONSE_LIST& list) {
    if (list.NoOfResponses <= 0) return std::nullopt;
    const st_VQ_CERT_STATUS* status = nullptr;
    const tm* nextUpdate = nullptr;
    Finding finding;
    if (list.mechanismType == VQ_CRL) {
        if (list.crlResponses == nullptr) return std::nullopt;
        status = &list.crlResponses[0].certStatusInfo;
        nextUpdate = &list.crlResponses[0].tmCertNextUpdate;
    } else {
        if (list.ocspResponses == nullptr) return std::nullopt;
        const st_VQ_OCSP_RESPONSE& last = list.ocspResponses[list.NoOfResponses - 1];
        status = &last.certStatusInfo;
        nextUpdate = &last.tmCertNextUpdate;
        finding.ocsp = true;
    }
    finding.status = status->certStatus;
    finding.nextUpdate = TimeOf(*nextUpdate);
    if ((status->certStatus & kRevoked) != 0) finding.revocation = TimeOf(status->revocationTime);
    return finding;
}

// The revocation finding at the signing time into the working word.
void ApplyFinding(const Finding& finding, const CWinTime& signing, const CWinTime& now,
                  DWORD& word) {
    if ((finding.status & kRevoked) != 0) {
        if (finding.revocation < signing) {
            Mark(word, kRevokedThen | kRevoked, kGoodThen | kGood);
        } else {
            Mark(word, kGoodThen | kRevoked, kRevokedThen | kGood | kUnknownThen | kUnknown);
        }
    } else if ((finding.status & kUnknown) != 0 && finding.ocsp) {
        Mark(word, kUnknownThen | kUnknown, kRevokedThen | kGoodThen | kRevoked | kGood);
    } else if (finding.nextUpdate.IsValid() && !(signing < finding.nextUpdate)) {
        // The response was already due for renewal at the signing time: it cannot speak
        // for it.
        Mark(word, kUnknownThen | kUnknown, kRevokedThen | kGoodThen | kRevoked | kGood);
    } else if (!finding.nextUpdate.IsValid() || now < finding.nextUpdate) {
        Mark(word, kGoodThen | kGood, kRevokedThen | kRevoked | kUnknownThen | kUnknown);
    } else {
        // Good at the signing time; the response has passed its next update since.
        Mark(word, kGoodThen | kUnknown, kUnknownThen | kGood | kRevoked);
    }
}

// The findings of a certificate after the signer's into the record's word.
void Merge(DWORD finding, DWORD& word) {
    if (HasAll(finding, kRevokedThen | kRevoked)) {
        Mark(word, kRevokedThen | kRevoked, kGoodThen | kGood);
    } else if (HasAll(finding, kGoodThen | kRevoked)) {
        Mark(word, kGoodThen | kRevoked, kRevokedThen | kGood);
    }
    if (HasAll(finding, kExpiredThen | kExpired)) {
        Mark(word, kExpiredThen | kExpired, kNotExpiredThen | kNotExpired);
    } else if (HasAll(finding, kNotExpiredThen | kExpired)) {
        Mark(word, kNotExpiredThen | kExpired, kExpiredThen | kNotExpired);
    }
    if ((finding & kUnknown) != 0) {
        Mark(word, kUnknownThen | kUnknown, kRevokedThen | kGoodThen | kRevoked | kGood);
    }
}

bool WalkEnds(DWORD word) {
    return HasAll(word, kUnknownThen | kUnknown) || HasAll(word, kExpiredThen | kExpired) ||
           HasAll(word, kRevokedThen | kRevoked);
}

// The validity periods alone, straight into the record's word.
void CheckPeriods(const std::vector<ChainEntry>& chain, const CWinTime& signing,
                  const CWinTime& now, DWORD& word) {
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        if (ExpiryTest(chain[i].certificate, signing, now, word) != Period::Valid) return;
    }
}

// The validity periods and the stored responses' findings; the result of the last call to
// the validation object (`created`: its creation's, when no other call is made).
HRESULT CheckResponses(ICertValidation& validation, HRESULT created,
                       const std::vector<ChainEntry>& chain, StoredResponses& responses,
                       const CWinTime& signing, const CWinTime& now, DWORD& word) {
    HRESULT hr = created;
    DWORD working = word;
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        if (ExpiryTest(chain[i].certificate, signing, now, working) == Period::NotValidThen) {
            Mark(word, kExpiredThen | kExpired, kNotExpiredThen | kNotExpired);
        }
        ZUL_DATA_BLOB certificate = Borrow(chain[i].certificate);
        ZUL_DATA_BLOB issuer = Borrow(chain[i + 1].certificate);
        st_VQ_DECODED_RESPONSE_LIST* list = nullptr;
        hr = validation.eWardenGetResponsesContaingCertStatus(&certificate, &issuer,
                                                              responses.Get(), &list);
        const std::optional<Finding> finding =
            SUCCEEDED(hr) && list != nullptr ? FindingOf(*list) : std::nullopt;
        if (!finding) {
            // No stored response speaks for this certificate: the record keeps what it has
            // (an unknown finding merged here would clear a revoked certificate's 0x10).
            QVT_LOG_TRACE(QVT_LOG_TAG,
                          "GetVerfResAtSigningTime : no stored response covers certificate %u "
                          "(0x%x)",
                          static_cast<unsigned>(i), static_cast<unsigned>(hr));
            if (list != nullptr) validation.eWardenFree(VQ_TRUST_DECODED_RESPONSE_LIST, list);
            return hr;
        }
        ApplyFinding(*finding, signing, now, working);
        hr = validation.eWardenFree(VQ_TRUST_DECODED_RESPONSE_LIST, list);
        if (i == 0) {
            word = working;
        } else {
            Merge(working, word);
        }
        if (WalkEnds(word)) break;
    }
    return hr;
}

}  // namespace

bool HasVerifiedTimeStamp(const CVerfResult& result) {
    const CTimestampResult& stamp = result.m_TSResult;
    return result.m_bTSPresent == 1 && SUCCEEDED(stamp.m_hrResult) && stamp.m_bNotVerified == 0 &&
           CWinTime(stamp.m_stTime, true).IsValid();
}

CWinTime SigningTimeOf(const CVerfResult& result) {
    // A time-stamp token carries its time in UTC.
    if (HasVerifiedTimeStamp(result)) return CWinTime(result.m_TSResult.m_stTime, true);
    return ParseTimeText(result.m_strSigningTime.c_str());
}

HRESULT GetVerfResAtSigningTime(CVerfResult& result) {
    QVT_LOG_TRACE(QVT_LOG_TAG, "GetVerfResAtSigningTime : entered with status 0x%x",
                  static_cast<unsigned>(result.m_dwCertStatus));
    DWORD& word = result.m_dwCertStatus;
    if (HasAll(word, VAL_STATUS_RESPONSE_EXPIRED | kGood)) {
        // A good finding of a stale stored response says nothing, now or then.
        Mark(word, kUnknownThen | kUnknown, kGoodThen | kGood);
    }
    const CWinTime signing = SigningTimeOf(result);
    CWinTime now;
    now.SetCurrentTime();
    static const std::vector<ChainEntry> kNoChain;
    const std::vector<ChainEntry>& chain = result.m_Chain != nullptr ? *result.m_Chain : kNoChain;

    HRESULT hr = S_OK;
    if (result.ResponseCount() == 0) {
        CheckPeriods(chain, signing, now, word);
    } else {
        com::ComPtr<ICertValidation> validation;
        hr = CoCreateInstance(CLSID_CertValidation, nullptr, kServerKinds, IID_ICertValidation,
                              validation.OutVoid());
        if (FAILED(hr) || !validation) {
            QVT_LOG_ERROR(QVT_LOG_TAG,
                          "GetVerfResAtSigningTime : certificate validation object not "
                          "created (0x%x)",
                          static_cast<unsigned>(hr));
            return FAILED(hr) ? hr : E_NOINTERFACE;
        }
        StoredResponses responses(result);
        hr = CheckResponses(*validation, hr, chain, responses, signing, now, word);
    }
    QVT_LOG_TRACE(QVT_LOG_TAG, "GetVerfResAtSigningTime : status 0x%x, returning 0x%x",
                  static_cast<unsigned>(word), static_cast<unsigned>(hr));
    return hr;
}

}  // namespace qvt::engine
