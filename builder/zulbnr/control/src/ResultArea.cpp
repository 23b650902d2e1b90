/*
 * Answers a host's questions about one signer of the verification tree, as text or as a number.
 * The indexed getters go through Find, which walks the tree held in state_ and hands back a
 * pointer into it, so an index means the same signer only as long as the tree stays unchanged.
 * Status texts are picked by small functions that map a result's status word to a string resource
 * id, which LoadText then turns into text. Nothing is kept between calls: an answer is worked out
 * anew from the tree.
 */
#include "ResultArea.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>

#include "certval/ValidationRecords.h"
#include "dialogs/DialogResources.h"
#include "engine/Conversions.h"
#include "engine/EngineTexts.h"
#include "engine/TimeValues.h"
#include "log/QvtLog.h"
#include "ui/texts.h"

namespace qvt::zulbnr {
namespace {

constexpr char kLogTag[] = "DIDOV";

using engine::CVerfResult;
using ui::LoadText;

// The text is passed on as a C string, so an answer ends at its first zero byte even when the
// std::string is longer.
BSTR Text(const std::string& text) { return engine::AnsiToBSTR(text.c_str()); }
BSTR Empty() { return engine::AnsiToBSTR(""); }

// The codes are compared exactly: a success code other than S_OK, or a failure other than
// NR_E_CONTENTS_ALTERED, counts as not tested rather than as good or altered.
UINT IntegrityText(HRESULT integrity) {
    if (integrity == S_OK) return IDS_CONTENTS_NOT_ALTERED;
    if (integrity == engine::NR_E_CONTENTS_ALTERED) return IDS_CONTENTS_ALTERED;
    return IDS_INTEGRITY_NOT_TESTED;
}

// True when at least one of the given bits is set, not when all are. A negated call with two bits
// therefore means that neither is set, which ExpirationText relies on.
bool Has(DWORD word, DWORD bits) { return (word & bits) != 0; }

// The word can speak of now and of the signing time, and expiry at signing time is judged first.
// With VAL_STATUS_EXPIRED and kNotThen set, the first three tests fail and the answer is "expired
// since signing"; with VAL_STATUS_EXPIRED alone the third test answers plain "expired".
// Contradictory bits for now (expired and not expired) end as not checked, unless the signing-time
// bit has already decided.
UINT ExpirationText(DWORD w) {
    constexpr DWORD kThen = engine::VAL_STATUS_EXPIRED_AT_SIGNING_TIME;
    constexpr DWORD kNotThen = engine::VAL_STATUS_NOT_EXPIRED_AT_SIGNING_TIME;
    const bool expired = Has(w, VAL_STATUS_EXPIRED) && !Has(w, VAL_STATUS_NOT_EXPIRED);
    if (Has(w, kThen) && !Has(w, kNotThen)) return IDS_EXPIRED_OR_NOT_YET_VALID;
    if (Has(w, VAL_STATUS_NOT_EXPIRED) && !Has(w, VAL_STATUS_EXPIRED)) return IDS_NOT_EXPIRED;
    if (expired && !Has(w, kThen | kNotThen)) return IDS_EXPIRED_OR_NOT_YET_VALID;
    if (expired) return IDS_EXPIRED_SINCE_SIGNING;
    return IDS_EXPIRY_NOT_CHECKED;
}

// Both trust bits together say as little as none: either way the answer is not checked.
UINT TrustText(DWORD w) {
    if (Has(w, VAL_STATUS_TRUSTED) && !Has(w, VAL_STATUS_UNTRUSTED)) return IDS_SIGNER_TRUSTED;
    if (Has(w, VAL_STATUS_UNTRUSTED) && !Has(w, VAL_STATUS_TRUSTED)) return IDS_SIGNER_UNTRUSTED;
    return IDS_TRUST_NOT_CHECKED;
}

UINT ValidationText(DWORD w) {
    constexpr DWORD kGoodThen = engine::VAL_STATUS_GOOD_AT_SIGNING_TIME;
    // The order decides the text. A certificate that counts as not revoked is settled here; the
    // signing-time bit comes next, because VAL_STATUS_REVOKED beside kGoodThen means revoked
    // later, while the same bit without kGoodThen means plainly revoked.
    if (engine::IsCertNotRevoked(w)) return IDS_VALIDATION_VALID;
    if (Has(w, kGoodThen)) {
        return Has(w, VAL_STATUS_REVOKED) ? IDS_REVOKED_SINCE_SIGNING
                                          : IDS_GOOD_AT_SIGNING_UNKNOWN_NOW;
    }
    if (Has(w, engine::VAL_STATUS_REVOKED_AT_SIGNING_TIME | VAL_STATUS_REVOKED)) {
        return IDS_REVOKED;
    }
    return IDS_VALIDATION_UNKNOWN;
}

// 0 when no text applies.
UINT ValidationDetailsText(const CVerfResult& r) {
    const DWORD w = r.m_dwCertStatus;
    // Expired now and already at signing time: the mechanism is not looked at, even if the result
    // names one.
    if (Has(w, VAL_STATUS_EXPIRED) && Has(w, engine::VAL_STATUS_EXPIRED_AT_SIGNING_TIME)) {
        return IDS_VALIDATION_NOT_PERFORMED;
    }
    const bool stored = r.m_bUsedStoredResponses != 0;
    switch (r.m_eValMechanism) {
        case VQ_CAM:
            return stored ? IDS_MECHANISM_STORED_CAM : IDS_MECHANISM_CAM;
        case VQ_OCSP:
            return stored ? IDS_MECHANISM_STORED_OCSP : IDS_MECHANISM_OCSP;
        case VQ_CRL:
            return stored ? IDS_MECHANISM_STORED_CRL : IDS_MECHANISM_CRL;
        default:
            return 0;
    }
}

}  // namespace

std::string getTSResult(const CVerfResult& result) {
    if (result.m_bTSPresent == 0) return LoadText(IDS_TS_NONE_STATUS);
    if (result.m_bTSPresent != 1) return {};
    const HRESULT code = result.m_TSResult.m_hrResult;
    // Success must be tested before the byte test, which looks at 8 bits only and would match some
    // success codes too. For example 0x80090A01 shifted right by 8 is 0x80090A, whose low byte is
    // 0x0A, so it reads as not available.
    if (SUCCEEDED(code)) return LoadText(IDS_TS_VALID);
    // A failure whose second-lowest byte is 0x0a: the time stamp could not be checked.
    if (((static_cast<DWORD>(code) >> 8) & 0xFF) == 0x0a) return LoadText(IDS_TS_NOT_AVAILABLE);
    return LoadText(IDS_TS_INVALID);
}

std::string getTSDetails(const CVerfResult& result) {
    if (result.m_bTSPresent == 0) return LoadText(IDS_TS_NONE_MECHANISM);
    if (result.m_bTSPresent != 1) return {};
    return LoadText(IDS_TS_MECHANISM) + result.m_TSResult.m_szRelation.data();
}

// The running count is compared before it grows, so the first result is index 0. With one item of
// two levels holding 2 and 1 results and a second item with 1 result, index 2 is the first item's
// second level and index 3 belongs to the second item. The holder is written only on a hit.
const CVerfResult* CResultArea::Find(LONG index, const engine::CVerfItem** holder) const {
    if (index < 0) return nullptr;
    LONG count = 0;
    for (const engine::CVerfItem& item : state_.verfTree) {
        for (const engine::SignerResults& level : item.m_Levels) {
            for (const CVerfResult& result : level) {
                if (count++ != index) continue;
                if (holder != nullptr) *holder = &item;
                return &result;
            }
        }
    }
    return nullptr;
}

void CResultArea::setSignatureId(LPCSTR signatureId) {
    if (signatureId == nullptr) {
        QVT_LOG_TRACE(kLogTag, "setSignatureId: Invalid parameter");
        return;
    }
    state_.selectedSignatureId = signatureId;
}

// Walks the same nesting as Find, so the valid indexes run from 0 to this count less one; change
// both walks together.
LONG CResultArea::getSignatureCount() {
    LONG count = 0;
    for (const engine::CVerfItem& item : state_.verfTree) {
        for (const engine::SignerResults& level : item.m_Levels) {
            count += static_cast<LONG>(level.size());
        }
    }
    QVT_LOG_TRACE(kLogTag, "getSignatureCount: %d", count);
    return count;
}

BSTR CResultArea::getSignerSignatureId(LONG index) {
    const CVerfResult* r = Find(index);
    return r != nullptr ? Text(r->m_strSignerId) : Empty();
}

BSTR CResultArea::getSignerSectionId(LONG index) {
    const engine::CVerfItem* item = nullptr;
    // The order of the tests matters: item is still null until Find has succeeded.
    if (Find(index, &item) == nullptr || !item->HasSectionId()) return Empty();
    const std::span<const BYTE> id = item->SectionId();
    // Without a zero byte the search ends at id.end() and the whole identifier is taken.
    const auto end = std::find(id.begin(), id.end(), BYTE{0});
    return Text(std::string(id.begin(), end));
}

BSTR CResultArea::getSignerSectionDescription(LONG index) {
    const engine::CVerfItem* item = nullptr;
    if (Find(index, &item) == nullptr || item->Description() == nullptr) return Empty();
    return Text(item->Description());
}

BSTR CResultArea::getSignerName(LONG index) {
    const CVerfResult* r = Find(index);
    return r != nullptr ? Text(r->m_strSignerName) : Empty();
}

BSTR CResultArea::getSignerReason(LONG index) {
    const CVerfResult* r = Find(index);
    return r != nullptr ? Text(r->m_strReason) : Empty();
}

BSTR CResultArea::getSignerLocation(LONG index) {
    const CVerfResult* r = Find(index);
    return r != nullptr ? Text(r->m_strLocation) : Empty();
}

BSTR CResultArea::getSignerTimeStr(LONG index) {
    const CVerfResult* r = Find(index);
    return r != nullptr ? Text(r->m_strSigningTime) : Empty();
}

LONG CResultArea::getSignerTime(LONG index) {
    const CVerfResult* r = Find(index);
    if (r == nullptr || r->m_strSigningTime.empty()) return 0;
    const CWinTime time = engine::ParseTimeText(r->m_strSigningTime.c_str());
    struct tm utc {};
    // The second argument asks for UTC fields, which timegm needs: it applies no time zone of its
    // own, as mktime would.
    if (!time.IsValid() || !time.GetCRTtm(&utc, true)) {
        QVT_LOG_TRACE(kLogTag, "getSignerTime: could not convert to GMT");
        return 0;
    }
    const time_t seconds = timegm(&utc);
    // timegm reports failure as -1, so the second before 1970 is refused along with real failures.
    // The largest count that fits is 2147483647, in January 2038.
    if (seconds == static_cast<time_t>(-1) || seconds < std::numeric_limits<LONG>::min() ||
        seconds > std::numeric_limits<LONG>::max()) {
        QVT_LOG_TRACE(kLogTag, "getSignerTime: could not convert to GMT");
        return 0;
    }
    QVT_LOG_TRACE(kLogTag, "getSignerTime: got signer utctime %ld", static_cast<long>(seconds));
    return static_cast<LONG>(seconds);
}

// The answer is the path held for the bitmap, not the image's bytes.
BSTR CResultArea::getSignerHandwrittenBitmap(LONG index) {
    const CVerfResult* r = Find(index);
    return r != nullptr ? Text(r->m_strSignatureBitmap.Path()) : Empty();
}

LONG CResultArea::getSignerVerificationResult(LONG index) {
    const CVerfResult* r = Find(index);
    return r != nullptr ? static_cast<LONG>(engine::setVerfResult(*r)) : kNoSignerVerfResult;
}

BSTR CResultArea::getSignerContentIntegrity(LONG index) {
    const CVerfResult* r = Find(index);
    return r != nullptr ? Text(LoadText(IntegrityText(r->m_hrDataIntegrity))) : Empty();
}

BSTR CResultArea::getSignerSigningHashAlg(LONG index) {
    const CVerfResult* r = Find(index);
    return r != nullptr ? Text(r->m_strHashAlg) : Empty();
}

BSTR CResultArea::getSignerTimestampResult(LONG index) {
    const CVerfResult* r = Find(index);
    return r != nullptr ? Text(getTSResult(*r)) : Empty();
}

BSTR CResultArea::getSignerCertExpirationResult(LONG index) {
    const CVerfResult* r = Find(index);
    return r != nullptr ? Text(LoadText(ExpirationText(r->m_dwCertStatus))) : Empty();
}

BSTR CResultArea::getSignerCertTrustResult(LONG index) {
    const CVerfResult* r = Find(index);
    return r != nullptr ? Text(LoadText(TrustText(r->m_dwCertStatus))) : Empty();
}

BSTR CResultArea::getSignerCertValidationResult(LONG index) {
    const CVerfResult* r = Find(index);
    return r != nullptr ? Text(LoadText(ValidationText(r->m_dwCertStatus))) : Empty();
}

BSTR CResultArea::getSignerTimestampDetails(LONG index) {
    const CVerfResult* r = Find(index);
    return r != nullptr ? Text(getTSDetails(*r)) : Empty();
}

BSTR CResultArea::getSignerCertValidationDetails(LONG index) {
    const CVerfResult* r = Find(index);
    // Id 0 stands both for a missing signer and for a result without a details text, so one test
    // covers both and LoadText is never asked for string 0.
    const UINT id = r != nullptr ? ValidationDetailsText(*r) : 0;
    return id != 0 ? Text(LoadText(id)) : Empty();
}

}  // namespace qvt::zulbnr
