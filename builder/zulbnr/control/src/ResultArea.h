// The per-signer getters of the signing control: hosts that show their own result view read
// the result tree signer by signer. A signer index counts from 0 over the whole tree: items
// in order, within an item its levels, within a level its results. No getter fails: an
// index outside the tree, or a signer without the value asked for, gives an empty BSTR (or
// 0 for the numbers); the getters never change the tree.
#pragma once

#include <string>

#include "ControlState.h"
#include "com/variant.h"

namespace qvt::zulbnr {

// The VERF_RESULT word answered for an index outside the tree: every field "not
// established", so that it is never taken for the word of a valid signer (0).
inline constexpr LONG kNoSignerVerfResult = static_cast<LONG>(0xC0007607);

class CResultArea {
public:
    explicit CResultArea(ControlState& state) : state_(state) {}

    // The signer the signer list shows first; a null text changes nothing.
    void setSignatureId(LPCSTR signatureId);
    LONG getSignatureCount();
    BSTR getSignerSignatureId(LONG index);
    // The section identifier's bytes up to the first zero byte, as text.
    BSTR getSignerSectionId(LONG index);
    BSTR getSignerSectionDescription(LONG index);
    BSTR getSignerName(LONG index);
    BSTR getSignerReason(LONG index);
    BSTR getSignerLocation(LONG index);
    BSTR getSignerTimeStr(LONG index);
    // The signing time (its text read as local time) in seconds since 1970 UTC; 0 when the
    // text is empty or unreadable, or the instant does not fit a signed 32-bit count.
    LONG getSignerTime(LONG index);
    BSTR getSignerHandwrittenBitmap(LONG index);
    // kNoSignerVerfResult for an index outside the tree.
    LONG getSignerVerificationResult(LONG index);
    BSTR getSignerContentIntegrity(LONG index);
    BSTR getSignerSigningHashAlg(LONG index);
    BSTR getSignerTimestampResult(LONG index);
    BSTR getSignerCertExpirationResult(LONG index);
    BSTR getSignerCertTrustResult(LONG index);
    BSTR getSignerCertValidationResult(LONG index);
    BSTR getSignerTimestampDetails(LONG index);
    BSTR getSignerCertValidationDetails(LONG index);

private:
    // The signer at `index` and the item holding it; null when there is none.
    const engine::CVerfResult* Find(LONG index, const engine::CVerfItem** item = nullptr) const;

    ControlState& state_;
};

// The time-stamp texts of a signer: its status, and the mechanism with the relation of the
// time stamp to the signature. Empty for a presence flag other than 0 or 1.
std::string getTSResult(const engine::CVerfResult& result);
std::string getTSDetails(const engine::CVerfResult& result);

}  // namespace qvt::zulbnr
