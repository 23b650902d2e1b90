#include "engine/VerfOutcome.h"

#include <ctime>
#include <span>
#include <string>

#include "com/bstr.h"
#include "engine/CertHelpers.h"
#include "engine/EngineTexts.h"
#include "engine/SigningTimeStatus.h"
#include "engine/TimeValues.h"
#include "ui/texts.h"

namespace qvt::engine {

Verdict JudgeResult(const CVerfResult& result) {
    const char* type = result.SignatureType();
    if (IS_VERF_RESULT_INVALID(result.m_hrDataIntegrity, result.m_dwCertStatus, type)) {
        return Verdict::Invalid;
    }
    if (IS_VERF_RESULT_VALID(result.m_hrDataIntegrity, result.m_dwCertStatus, type)) {
        return Verdict::Valid;
    }
    return Verdict::Unknown;
}

Verdict JudgeItems(VerfTree::const_iterator first, VerfTree::const_iterator last) {
    Verdict verdict = Verdict::Valid;
    for (auto item = first; item != last; ++item) {
        for (const SignerResults& level : item->m_Levels) {
            for (const CVerfResult& result : level) {
                const Verdict one = JudgeResult(result);
                if (one == Verdict::Invalid) return Verdict::Invalid;
                if (one == Verdict::Unknown) verdict = Verdict::Unknown;
            }
        }
    }
    return verdict;
}

HRESULT OutcomeCode(Verdict verdict, bool updated) {
    switch (verdict) {
        case Verdict::Valid:
            return updated ? NR_VERIFY_VALID_UPDATED : NR_VERIFY_VALID;
        case Verdict::Invalid:
            return updated ? NR_VERIFY_INVALID_UPDATED : NR_VERIFY_INVALID;
        case Verdict::Unknown:
            break;
    }
    return updated ? NR_VERIFY_UNKNOWN_UPDATED : NR_VERIFY_UNKNOWN;
}

bool IsUpdatedOutcome(HRESULT hr) {
    return hr == NR_VERIFY_VALID_UPDATED || hr == NR_VERIFY_INVALID_UPDATED ||
           hr == NR_VERIFY_UNKNOWN_UPDATED;
}

bool HasSignerResults(VerfTree::const_iterator first, VerfTree::const_iterator last) {
    for (auto item = first; item != last; ++item) {
        if (!item->m_Levels.empty()) return true;
    }
    return false;
}

namespace {

// The text `id` with its "%s" replaced by `value`.
std::string FilledText(UINT id, const std::string& value) {
    std::string text = ui::LoadText(id);
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, value);
    return text;
}

// The text `id` with its "%s" replaced by `time` in UTC ("2026-12-17 22:42:45 UTC"); empty when
// the time cannot be told.
std::string TimeText(UINT id, const CWinTime& time) {
    struct tm utc {};
    char told[32];
    if (!time.IsValid() || !time.GetCRTtm(&utc, true) ||
        std::strftime(told, sizeof told, "%Y-%m-%d %H:%M:%S UTC", &utc) == 0) {
        return {};
    }
    return FilledText(id, told);
}

// When the signer's certificate of a result whose certificate is out of its validity period
// stopped being valid (or starts to be); empty when that is not the signer's own certificate
// (an issuing authority's expired) or the certificate does not read.
std::string ValidityPeriodText(const CVerfResult& result) {
    if (!IsCertExpired(result.m_dwCertStatus) || !result.m_SignerCert) return {};
    const std::span<const BYTE> certificate(*result.m_SignerCert);
    CWinTime now;
    now.SetCurrentTime();
    if (const CWinTime notAfter = ReadCertNotAfter(certificate);
        notAfter.IsValid() && notAfter < now) {
        return TimeText(IDS_SIGNER_CERT_EXPIRED_ON, notAfter);
    }
    if (const CWinTime notBefore = ReadCertNotBefore(certificate);
        notBefore.IsValid() && now < notBefore) {
        return TimeText(IDS_SIGNER_CERT_VALID_FROM, notBefore);
    }
    return {};
}

// Why `result` is invalid, in the words of the verification results.
std::string FailureText(const CVerfResult& result) {
    BSTR reason = nullptr;
    GetVerificationFailureText(result.m_hrDataIntegrity, result.m_dwCertStatus, &reason);
    std::string text = com::BstrToUtf8(reason);
    SysFreeString(reason);
    if (text.empty()) return ui::LoadText(IDS_RESULT_INVALID);
    if (result.m_hrDataIntegrity == NR_E_DIGEST_NOT_ACCEPTED && !result.m_strHashAlg.empty()) {
        text += ' ' + FilledText(IDS_DIGEST_NAMED, result.m_strHashAlg);
    }
    if (const std::string period = ValidityPeriodText(result); !period.empty()) {
        text += ' ' + period;
    }
    if ((result.m_dwCertStatus & VAL_STATUS_SIGNING_TIME_IN_FUTURE) != 0) {
        if (const std::string given = TimeText(IDS_SIGNING_TIME_GIVEN, SigningTimeOf(result));
            !given.empty()) {
            text += ' ' + given;
        }
    }
    const bool certificateNow =
        !IsDataIntegrityAltered(result.m_hrDataIntegrity) &&
        (IsCertRevoked(result.m_dwCertStatus) || IsCertExpired(result.m_dwCertStatus));
    if (certificateNow && !result.m_strSigningTime.empty() && !HasVerifiedTimeStamp(result)) {
        text += ' ';
        text += ui::LoadText(IDS_SIGNING_TIME_CLAIMED);
    }
    return text;
}

}  // namespace

std::string ResultDescription(VerfTree::const_iterator first, VerfTree::const_iterator last) {
    // The findings the outcome is judged on (JudgeItems): every signer of every item, the
    // outermost level of an item first.
    bool unknown = false;
    // A signature whose time stamp was checked and did not verify (altered, or its authority
    // not trusted): without a policy that asks for the stamp the signature stands, but its
    // time is not proven.
    bool timeNotProven = false;
    // A signature that verified under a policy whose signer is not trusted.
    bool policySignerUntrusted = false;
    // A section's signature that signs no label.
    bool labelUnsigned = false;
    for (auto item = first; item != last; ++item) {
        for (auto level = item->m_Levels.rbegin(); level != item->m_Levels.rend(); ++level) {
            for (const CVerfResult& result : *level) {
                const Verdict verdict = JudgeResult(result);
                if (verdict == Verdict::Invalid) return FailureText(result);
                if (verdict == Verdict::Unknown) unknown = true;
                labelUnsigned = labelUnsigned || result.m_bSectionLabelUnsigned != 0;
                policySignerUntrusted = policySignerUntrusted ||
                                        result.m_hrDataIntegrity == NR_E_POLICY_SIGNER_UNTRUSTED;
                timeNotProven = timeNotProven ||
                                (result.m_bTSPresent == 1 && FAILED(result.m_TSResult.m_hrResult) &&
                                 result.m_TSResult.m_bNotVerified == 0);
            }
        }
    }
    std::string text = ui::LoadText(unknown ? IDS_RESULT_UNKNOWN : IDS_RESULT_VALID);
    if (policySignerUntrusted) text += ' ' + ui::LoadText(IDS_POLICY_SIGNER_UNTRUSTED);
    if (timeNotProven) text += ' ' + ui::LoadText(IDS_TIME_NOT_PROVEN);
    if (labelUnsigned) text += ' ' + ui::LoadText(IDS_SECTION_LABEL_UNSIGNED);
    return text;
}

}  // namespace qvt::engine
