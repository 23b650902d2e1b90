#include "engine/VerfOutcome.h"

#include "com/bstr.h"
#include "engine/CertHelpers.h"
#include "engine/EngineTexts.h"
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

std::string ResultDescription(VerfTree::const_iterator first, VerfTree::const_iterator last) {
    bool unknown = false;
    for (auto item = first; item != last; ++item) {
        if (item->HasSectionId()) continue;
        if (item->m_Levels.empty()) break;
        for (const CVerfResult& result : item->m_Levels.back()) {
            const Verdict verdict = JudgeResult(result);
            if (verdict == Verdict::Invalid) {
                BSTR reason = nullptr;
                GetVerificationFailureText(result.m_hrDataIntegrity, result.m_dwCertStatus,
                                           &reason);
                std::string text = com::BstrToUtf8(reason);
                SysFreeString(reason);
                return text.empty() ? ui::LoadText(IDS_RESULT_INVALID) : text;
            }
            if (verdict == Verdict::Unknown) unknown = true;
        }
        break;
    }
    return ui::LoadText(unknown ? IDS_RESULT_UNKNOWN : IDS_RESULT_VALID);
}

}  // namespace qvt::engine
