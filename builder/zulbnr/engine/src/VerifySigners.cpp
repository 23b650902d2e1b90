// The verification walk over a datum and its operation lists (Verification.h).
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/EngineTexts.h"
#include "certval/ValidationRecords.h"
#include "com/bstr.h"
#include "engine/ContainerOwners.h"
#include "engine/SigningTimeStatus.h"
#include "engine/TimeValues.h"
#include "engine/Verification.h"
#include "log/QvtLog.h"
#include "qvtff/DatumData.h"
#include "ui/texts.h"
#include "win/time.h"

namespace qvt::engine {
namespace {

using polenf::_QVT_POLENF_VAL_STATUS;
using polenf::_QVT_POLENF_VALCERT_STRATEGY;

constexpr LONG kVerifyCallbackDispId = 26;  // the control's VerfCallback
// Policy enforcement's answer for a time-stamp token it was asked not to check against the
// data (the datum was modified after the token was made).
constexpr HRESULT kTimeStampNotChecked = static_cast<HRESULT>(0x80049e0a);

// Whether `signedAt` is later than the clock now by more than a signer's clock may run ahead.
bool IsLaterThanNow(const CWinTime& signedAt) {
    FILETIME signedFile{};
    const SYSTEMTIME signedUtc = signedAt.GetSystemTime();
    if (!signedAt.IsValid() || !SystemTimeToFileTime(&signedUtc, &signedFile)) return false;
    return win::FileTimeToUnixTime(signedFile) >
           win::CurrentUnixTime() + kSigningTimeClockAllowance;
}

bool IsSignatureKind(DWORD kind) {
    return kind == QVTOPLIST_OP_SIGNATURE || kind == QVTOPLIST_OP_SIGNATURE_RECORD;
}

// What the walk of one datum carries from one operation list and level to the next.
struct WalkState {
    SignerResults level;  // the current level's results, newest list first
    std::vector<CTimestampResult> pending;
    bool outermost = true;
    bool firstSignature = false;
    bool contentsAltered = false;
    // Results of earlier signatures that a verified signature carried: the next signatures
    // of inner levels take them in order instead of being verified again.
    std::vector<DWORD> stored;
    LONG storedToApply = 0;
    bool applyingStored = false;
    bool carried = false;  // one time stamp came from the outer level for this one
    bool noSignature = true;
    BOOL containerUpdated = FALSE;
};

// The working data of one walk: the context, the container and the signed value.
struct Walk {
    const VerificationContext& context;
    QVT_HANDLE file;
    std::span<const BYTE> value;
    const char* valueFile;
    WalkState state;
    // The datum carries data of its own that is not the data the caller gave: its signatures
    // were made over that other data, and none of them is a signature of the caller's.
    bool otherData = false;
};

void SetRelation(CTimestampResult& result, UINT textId) {
    const std::string text = ui::LoadText(textId);
    result.m_szRelation.fill('\0');
    std::memcpy(result.m_szRelation.data(), text.data(),
                std::min(text.size(), result.m_szRelation.size() - 1));
}

bool DatumModified(IQVTFileMgmt* files, QVT_HANDLE datum) {
    ObjectBytes flag(files);
    DWORD type = QVTDATUM_MODIFIED;
    return SUCCEEDED(flag.Read(datum, &type)) && !flag.Bytes().empty() && flag.Bytes()[0] != 0;
}

// The value blob as policy enforcement takes it: none when empty.
ZUL_DATA_BLOB ValueBlob(std::span<const BYTE> value) {
    return {static_cast<DWORD>(value.size()), const_cast<BYTE*>(value.data())};
}

// Verifies the time-stamp token of `list` and records its outcome.
CTimestampResult VerifyTimeStamp(Walk& walk, QVT_HANDLE datum, QVT_HANDLE list, bool modified) {
    const VerificationContext& context = walk.context;
    if (walk.otherData) {
        // Its imprint is of the other data: it stamps nothing of the caller's.
        CTimestampResult result;
        result.m_hrResult = NR_E_CONTENTS_ALTERED;
        return result;
    }
    ZUL_DATA_BLOB value = ValueBlob(walk.value);
    SYSTEMTIME time{};
    BSTR vendorText = nullptr;
    ZUL_DATA_BLOB logo{};
    const HRESULT hr = context.enforcement->VerifyTSToken(
        TRUE, polenf::QVTPOLENF_ONERR_STOP, walk.file, datum, list,
        walk.value.data() != nullptr ? &value : nullptr, walk.valueFile, modified ? 0 : 1, &time,
        &vendorText, &logo);
    const com::Bstr text = com::Bstr::Attach(vendorText);
    CTimestampResult result;
    result.m_hrResult = hr;
    // A failure of the time-stamp plug-in's own family carries nothing else worth showing.
    const bool onlyTheCode = FAILED(hr) && ((static_cast<DWORD>(hr) >> 8) & 0xFF) == 0x0A;
    if (FAILED(hr)) QVT_LOG_ERROR(QVT_LOG_TAG, "VerifyTSToken failed in ProcessAListOfOpList");
    if (!onlyTheCode) {
        result.m_stTime = time;
        result.m_strVendorText = text.Utf8();
        if (logo.pbData != nullptr) {
            result.m_VendorLogo.assign(logo.pbData, logo.pbData + logo.cbData);
        }
    }
    if (SUCCEEDED(hr) || hr == kTimeStampNotChecked) result.m_bNotVerified = modified ? 1 : 0;
    if (logo.pbData != nullptr) {
        context.enforcement->FreeObject(polenf::QVTPOLENF_FREE_ZUL_DATA_BLOB, &logo);
    }
    return result;
}

// The stored result due for this signature, if any; applying it counts as the signature's
// content-integrity result. An inner signature may cover data the verification no longer
// has (a document changed by the signatures after it): the signer who signed over it checked
// it then, and recorded the result it found.
bool ApplyStoredResult(WalkState& state, CVerfResult& result) {
    if (!state.applyingStored || state.storedToApply < 0) return false;
    const LONG index = static_cast<LONG>(state.stored.size()) - 1 - state.storedToApply;
    if (index < 0 || index >= static_cast<LONG>(state.stored.size())) return false;
    HRESULT code = static_cast<HRESULT>(state.stored[static_cast<size_t>(index)]);
    if (code == NR_E_CONTENTS_ALTERED) state.contentsAltered = true;
    if (state.contentsAltered && SUCCEEDED(code)) code = NR_E_CONTENTS_ALTERED;
    result.m_hrDataIntegrity = code;
    return true;
}

// Validates the signer's certificate through policy enforcement and records the outcome.
void ValidateSigner(Walk& walk, QVT_HANDLE list, CVerfResult& result) {
    const VerificationContext& context = walk.context;
    _QVT_POLENF_VALCERT_STRATEGY strategy{};
    strategy.eOnLine = polenf::QVTPOLENF_VALCERT_ONLINE_WHEN_REQD;
    strategy.bIgnorePol = FALSE;
    strategy.bRetRespDetails = TRUE;
    strategy.bRetChainResp = TRUE;
    _QVT_POLENF_VAL_STATUS status{};
    result.m_hrValidation = context.enforcement->ValidateCert(
        context.silent ? 1 : 0,
        context.silent ? polenf::QVTPOLENF_ONERR_STOP : polenf::QVTPOLENF_ONERR_IGNORE, nullptr,
        list, walk.file, context.control, strategy, &status);
    if (FAILED(result.m_hrValidation)) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "ValidateCert failed with 0x%x",
                      static_cast<unsigned>(result.m_hrValidation));
        return;
    }
    if (status.bStoredInFF != 0) walk.state.containerUpdated = TRUE;
    TakeValidationStatus(result, context.enforcement, status);
    // The images go into the user's cache, keyed by a certificate anyone can embed, only
    // for a signature whose content held and whose signer was validated.
    if (result.m_hrDataIntegrity == S_OK) CacheSignerImages(result);
    QVT_LOG_TRACE(QVT_LOG_TAG, "ValidateCert result 0x%x",
                  static_cast<unsigned>(result.m_hrValidation));
}

// The signature token of an operation list: reads, verifies and validates it into `result`.
HRESULT ProcessSignature(Walk& walk, QVT_HANDLE datum, QVT_HANDLE list, LONG listIndex,
                         bool listHasTimeStamp, CVerfResult& result, DWORD* kind) {
    const VerificationContext& context = walk.context;
    WalkState& state = walk.state;
    IQVTFileMgmt* files = context.files;

    std::vector<BYTE> signature;
    QVT_HANDLE tokenHandle = 0;
    DWORD tokenKind = 0;
    HRESULT hr = GetSigBlob(files, list, &signature, &tokenHandle, &tokenKind);
    Handle token(files);
    token.Reset(tokenHandle);
    if (FAILED(hr)) return hr;
    if (hr == NR_S_NO_SIGNATURE || signature.empty()) return NR_S_NO_SIGNATURE;
    state.noSignature = false;
    if (context.lastSignature != nullptr) *context.lastSignature = signature;

    std::vector<DWORD> carriedResults;
    SignedDataShape shape;
    InitialseVerfResultFromSigBlob(context, walk.file, token.Get(), signature, result,
                                   &carriedResults, tokenKind, &shape);
    token.Reset();
    result.m_pOwnerDispatch = context.control;
    const signeddata::DigestJudgement digest = shape.digest;
    const bool readable = shape.hasSigner;
    signature.clear();

    const bool storedApplied = ApplyStoredResult(state, result);
    if (state.outermost && listIndex == 0) state.firstSignature = true;
    if (walk.otherData) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "The signature was made over other data than the caller's");
        result.m_hrDataIntegrity = NR_E_CONTENTS_ALTERED;
        state.contentsAltered = true;
        state.firstSignature = false;
    } else if (state.outermost || !storedApplied) {
        QVT_LOG_TRACE(QVT_LOG_TAG, "Calling VerifySignDataOnly");
        ZUL_DATA_BLOB value = ValueBlob(walk.value);
        BSTR description = nullptr;
        polenf::QVT_POLENF_ENUM_ONERR onError = polenf::QVTPOLENF_ONERR_STOP;
        if (!context.silent) {
            onError = state.firstSignature ? polenf::QVTPOLENF_ONERR_ASKUSER
                                           : polenf::QVTPOLENF_ONERR_IGNORE;
        }
        result.m_hrDataIntegrity = context.enforcement->VerifySignDataOnly(
            context.silent ? 1 : 0, onError, walk.file, datum, list,
            walk.value.data() != nullptr ? &value : nullptr,
            walk.valueFile != nullptr && walk.valueFile[0] != '\0' ? walk.valueFile : nullptr,
            context.control, kVerifyCallbackDispId, &description);
        SysFreeString(description);
        if (result.m_hrDataIntegrity == NR_E_CONTENTS_ALTERED) state.contentsAltered = true;
        // A signature over a digest the rule does not accept is judged by its digest, however
        // it verified (or failed to, over a digest the providers cannot compute): over a weak
        // one it proves nothing, another one the suite does not vouch for.
        if (digest.verdict != signeddata::DigestVerdict::Holds &&
            result.m_hrDataIntegrity != NR_E_CANCELLED &&
            !IsComponentUnavailable(result.m_hrDataIntegrity)) {
            const bool weak = digest.verdict == signeddata::DigestVerdict::Weak;
            QVT_LOG_ERROR(QVT_LOG_TAG, "The signature rests on %s digest %s (0x%x)",
                          weak ? "the weak" : "the unaccepted", digest.name.c_str(),
                          static_cast<unsigned>(result.m_hrDataIntegrity));
            result.m_hrDataIntegrity = weak ? NR_E_WEAK_DIGEST : NR_E_DIGEST_NOT_ACCEPTED;
            result.m_strHashAlg = digest.name;
        }
        state.firstSignature = false;
        QVT_LOG_TRACE(QVT_LOG_TAG, "VerifySignDataOnly returned 0x%x",
                      static_cast<unsigned>(result.m_hrDataIntegrity));
    }
    // Results a signature carries for the signatures under it count only when the signature
    // itself verified: a failed one cannot vouch for others. One whose value verified but
    // whose signer may not sign is invalid itself, but what it recorded of the signatures
    // under it is still what it signed: they keep their own verdicts.
    if (!carriedResults.empty() && (IsSignatureVerified(result.m_hrDataIntegrity) ||
                                    result.m_hrDataIntegrity == NR_E_SIGNER_NOT_ALLOWED)) {
        state.stored = std::move(carriedResults);
        state.storedToApply = static_cast<LONG>(state.stored.size());
        state.applyingStored = true;
    }
    // A section's signature signs its label (an attribute of the suite's own): one of another
    // label was made for another section. One without (made before labels were signed)
    // stands, and its result says the label is not signed.
    if (IsSignatureVerified(result.m_hrDataIntegrity)) {
        std::vector<BYTE> label;
        std::string description;
        static_cast<void>(ReadSectionLabel(files, datum, &label, &description));
        const auto signedLabel = std::find_if(
            result.m_AttrList.begin(), result.m_AttrList.end(), [](const auto& attribute) {
                return attribute.OID() == polenf::kSectionLabelAttribute;
            });
        if (signedLabel != result.m_AttrList.end()) {
            if (signedLabel->Value() != label) {
                QVT_LOG_ERROR(QVT_LOG_TAG, "The signature was made for a section of another label");
                result.m_hrDataIntegrity = NR_E_SECTION_LABEL_MISMATCH;
            }
        } else if (!label.empty()) {
            result.m_bSectionLabelUnsigned = 1;
        }
    }
    // A token that is no signed data with a signer cannot be checked at all: that is what is
    // said of it, whatever else failed.
    if (!readable && result.m_bNonPKI == 0 && FAILED(result.m_hrDataIntegrity) &&
        result.m_hrDataIntegrity != NR_E_CANCELLED &&
        !IsComponentUnavailable(result.m_hrDataIntegrity)) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "The signature is no signed data with a signer (0x%x)",
                      static_cast<unsigned>(result.m_hrDataIntegrity));
        result.m_hrDataIntegrity = NR_E_SIGNATURE_UNREADABLE;
    }
    // A signature that did not verify and whose signer identifier names no certificate of the
    // container: it does not match its signer's certificate (another one may have been put in
    // its place), which is all that can be said of it (not that the contents changed), and
    // there is no certificate whose dates or status could be judged.
    const bool signerFound = result.m_SignerCert != nullptr && !result.m_SignerCert->empty();
    if (!signerFound && result.m_bNonPKI == 0 && FAILED(result.m_hrDataIntegrity) &&
        result.m_hrDataIntegrity != NR_E_CANCELLED &&
        result.m_hrDataIntegrity != NR_E_POLICY_SIGNER_INVALID &&
        result.m_hrDataIntegrity != NR_E_POLICY_SIGNER_NOT_ALLOWED &&
        result.m_hrDataIntegrity != NR_E_SIGNATURE_UNREADABLE) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "No certificate of the container is the signer's (0x%x)",
                      static_cast<unsigned>(result.m_hrDataIntegrity));
        result.m_hrDataIntegrity = NR_E_SIGNER_CERT_MISMATCH;
    }
    const HRESULT integrity = result.m_hrDataIntegrity;
    // A verifier that could not be had judged nothing: the walk ends with its failure, which
    // is no verdict on the signature.
    if (integrity == NR_E_CANCELLED || integrity == NR_E_POLICY_SIGNER_INVALID ||
        integrity == NR_E_POLICY_SIGNER_NOT_ALLOWED || IsComponentUnavailable(integrity)) {
        return integrity;
    }

    // The time stamp that goes with the signature: this list's own, taken before the data
    // was signed, or the one the outer level carried in, taken after.
    bool taken = false;
    if (listHasTimeStamp && !state.pending.empty()) {
        result.m_TSResult = state.pending.back();
        state.pending.pop_back();
        SetRelation(result.m_TSResult, IDS_TIMESTAMP_BEFORE_SIGNING);
        taken = true;
    } else if (state.carried && !state.pending.empty()) {
        result.m_TSResult = state.pending.front();
        state.pending.erase(state.pending.begin());
        SetRelation(result.m_TSResult, IDS_TIMESTAMP_AFTER_SIGNING);
        state.carried = false;
        taken = true;
    }
    result.m_bTSPresent = taken ? 1 : 0;
    if (taken && result.m_TSResult.m_bNotVerified != 0 && FAILED(integrity)) {
        result.m_TSResult.m_hrResult = E_FAIL;
    }

    if (result.m_bNonPKI != 0) {
        QVT_LOG_TRACE(QVT_LOG_TAG, "Detected NON PKI Signature, skipping Validation");
    } else if (integrity == NR_E_SIGNER_CERT_MISMATCH) {
        QVT_LOG_TRACE(QVT_LOG_TAG, "No signer certificate, skipping Validation");
    } else {
        bool validAtSigning = true;
        if (!result.m_strSigningTime.empty()) {
            // The time the status at signing time is judged at as well: a verified time
            // stamp's before the signing-time attribute, which the signer chose.
            const CWinTime signedAt = SigningTimeOf(result);
            const std::span<const BYTE> certificate =
                result.m_SignerCert != nullptr ? std::span<const BYTE>(*result.m_SignerCert)
                                               : std::span<const BYTE>();
            if (IsLaterThanNow(signedAt)) {
                // Not a time the signature can have been made at: the certificate is judged
                // neither then (it could lend the signature a validity it does not have yet)
                // nor now.
                QVT_LOG_ERROR(QVT_LOG_TAG, "The signing time is later than now");
                result.m_dwCertStatus |= VAL_STATUS_SIGNING_TIME_IN_FUTURE;
                validAtSigning = false;
            } else if (ReadCertNotAfter(certificate) < signedAt ||
                       signedAt < ReadCertNotBefore(certificate)) {
                result.m_dwCertStatus =
                    (result.m_dwCertStatus | VAL_STATUS_EXPIRED |
                     VAL_STATUS_EXPIRED_AT_SIGNING_TIME) &
                    ~(VAL_STATUS_NOT_EXPIRED | VAL_STATUS_NOT_EXPIRED_AT_SIGNING_TIME);
                validAtSigning = false;
            }
        }
        if (validAtSigning) ValidateSigner(walk, list, result);
        // Nor did a validation whose server could not be had: no verdict on the signer.
        if (IsComponentUnavailable(result.m_hrValidation)) return result.m_hrValidation;
    }
    QVT_LOG_TRACE(QVT_LOG_TAG, "Certificate status 0x%x",
                  static_cast<unsigned>(result.m_dwCertStatus));
    result.m_strVerfProvName = context.verfProvName;
    result.m_dwVerfProvType = context.verfProvType;
    *kind = tokenKind;
    return S_OK;
}

// One operation list: its time-stamp token, if it comes first, and its signature.
HRESULT ProcessAListOfOpList(Walk& walk, QVT_HANDLE list, QVT_HANDLE datum, LONG listIndex,
                             CVerfResult& result, DWORD* kind) {
    IQVTFileMgmt* files = walk.context.files;
    const bool modified = DatumModified(files, datum);
    bool sawTimeStamp = false;
    bool sawSignature = false;
    bool listHasTimeStamp = false;
    *kind = 0;
    Handle token(files);
    for (;;) {
        QVT_HANDLE next = 0;
        // Each step releases the token before it.
        HRESULT hr = files->EnumerateQVTObjects(list, QVTOPLIST_OPERATIONS, token.Get(), &next, 1);
        if (FAILED(hr)) {
            QVT_LOG_ERROR(QVT_LOG_TAG, "EnumerateQVTObject failed in ProcessAListOfOpList");
            return hr;
        }
        token.Take();
        token.Reset(next);
        if (next == 0) break;
        DWORD tokenKind = QVTOP_VALUE;
        ObjectBytes tokenValue(files);
        hr = tokenValue.Read(next, &tokenKind);
        if (FAILED(hr)) {
            QVT_LOG_ERROR(QVT_LOG_TAG, "GetQVTObjectValues failed in ProcessAListOfOpList");
            return hr;
        }
        if (tokenKind == QVTOPLIST_OP_TIMESTAMP) {
            if (!sawTimeStamp && !sawSignature) {
                walk.state.pending.push_back(VerifyTimeStamp(walk, datum, list, modified));
                listHasTimeStamp = true;
            } else {
                QVT_LOG_TRACE(QVT_LOG_TAG,
                              "TSToken not found as first token in ProcessAListOfOpList");
            }
            sawTimeStamp = true;
            *kind = QVTOPLIST_OP_TIMESTAMP;
        } else if (IsSignatureKind(tokenKind)) {
            if (sawSignature) {
                QVT_LOG_TRACE(QVT_LOG_TAG,
                              "More than 1 signature token found in ProcessAListOfOpList");
                *kind = tokenKind;
                continue;
            }
            sawSignature = true;
            DWORD signatureKind = 0;
            hr = ProcessSignature(walk, datum, list, listIndex, listHasTimeStamp, result,
                                  &signatureKind);
            if (FAILED(hr) || hr == NR_S_NO_SIGNATURE) return hr;
            *kind = signatureKind;
        } else {
            QVT_LOG_TRACE(QVT_LOG_TAG,
                          "Unidentified token (may be encryption) found in ProcessAListOfOpList");
            listHasTimeStamp = false;
        }
    }
    return S_OK;
}

}  // namespace

HRESULT FirstNestedDatum(IQVTFileMgmt* files, QVT_HANDLE datum, Handle* inner) {
    DWORD type = QVTDATUM_VALUE;
    HRESULT hr = files->GetQVTObjectValues(datum, &type, nullptr, nullptr);
    if (hr == QVT_E_VALUE_NOT_SET) return S_FALSE;
    if (FAILED(hr)) return hr;
    if (type != QVTDATUM_VALUE_DATA) return S_FALSE;
    ObjectBytes cell(files);
    type = QVTDATUM_VALUE;
    hr = cell.Read(datum, &type);
    if (FAILED(hr)) return hr;
    if (type != QVTDATUM_VALUE_DATA || cell.Bytes().size() != sizeof(QVT_HANDLE)) return S_FALSE;
    QVT_HANDLE data = 0;
    std::memcpy(&data, cell.Data(), sizeof data);
    Handle nested(files);
    nested.Reset(data);
    hr = files->EnumerateQVTObjects(nested.Get(), QVTDATA_DATUM, 0, inner->Out(), 0);
    if (FAILED(hr)) return hr;
    return inner->Get() != 0 ? S_OK : S_FALSE;
}

HRESULT IntialiseVectorWithOpListHandles(IQVTFileMgmt* files, QVT_HANDLE datum,
                                         std::vector<QVT_HANDLE>* handles, LONG* lastIndex) {
    handles->clear();
    HRESULT hr = S_OK;
    QVT_HANDLE previous = 0;
    for (;;) {
        QVT_HANDLE next = 0;
        hr = files->EnumerateQVTObjects(datum, QVTDATUM_OPLISTS, previous, &next, 0);
        if (FAILED(hr) || next == 0) break;
        handles->push_back(next);
        previous = next;
    }
    *lastIndex = static_cast<LONG>(handles->size()) - 1;
    return hr;
}

HRESULT ReleaseOpListHandles(IQVTFileMgmt* files, std::vector<QVT_HANDLE>* handles,
                             LONG lastIndex) {
    for (LONG i = std::min<LONG>(lastIndex, static_cast<LONG>(handles->size()) - 1); i >= 0; --i) {
        if ((*handles)[static_cast<size_t>(i)] != 0) {
            files->ReleaseQVTObject((*handles)[static_cast<size_t>(i)]);
        }
    }
    handles->clear();
    return S_OK;
}

HRESULT VerifyAllSigners(const VerificationContext& context, const FileData& fdd, QVT_HANDLE datum,
                         std::span<const BYTE> value, const char* valueFile, HRESULT* running,
                         LevelResults* levels, BOOL* containerUpdated) {
    *containerUpdated = FALSE;
    *running = S_OK;
    QVT_LOG_TRACE(QVT_LOG_TAG, "Entering VerifyAllSigners");
    IQVTFileMgmt* files = context.files;
    Walk walk{context, fdd.File(), value, valueFile, {}};
    WalkState& state = walk.state;
    LevelResults found;
    // Where the caller gives the data that was signed (a document's own content), that data is
    // what every signature must cover, whatever data the container carries.
    if (!value.empty() || (valueFile != nullptr && valueFile[0] != '\0')) {
        const HRESULT compared =
            qvtff::CarriesOtherData(files, datum, value, valueFile, &walk.otherData);
        if (FAILED(compared)) {
            QVT_LOG_ERROR(QVT_LOG_TAG, "The datum's data could not be compared: 0x%x",
                          static_cast<unsigned>(compared));
            *running = compared;
            return compared;
        }
    }

    Handle nestedDatum(files);  // the current level's datum when it is not `datum`
    QVT_HANDLE current = datum;
    HRESULT hr = S_OK;
    bool firstLevel = true;
    for (;;) {
        std::vector<QVT_HANDLE> lists;
        LONG lastIndex = -1;
        hr = IntialiseVectorWithOpListHandles(files, current, &lists, &lastIndex);
        // A datum without operation lists holds no signature; the levels under it may.
        if (hr == QVT_E_VALUE_NOT_SET && !firstLevel) hr = S_OK;
        if (FAILED(hr)) {
            ReleaseOpListHandles(files, &lists, lastIndex);
            break;
        }
        firstLevel = false;
        state.carried = state.pending.size() == 1;
        const bool carriedAtStart = state.carried;
        bool signerResult = false;
        for (LONG i = 0; i <= lastIndex; ++i) {
            CVerfResult working;
            DWORD kind = 0;
            const HRESULT processed = ProcessAListOfOpList(walk, lists[static_cast<size_t>(i)],
                                                           current, i, working, &kind);
            if (processed == NR_S_NO_SIGNATURE) continue;
            if (FAILED(processed)) {
                ReleaseOpListHandles(files, &lists, lastIndex);
                QVT_LOG_TRACE(QVT_LOG_TAG, "Leaving VerifyAllSigners: 0x%x",
                              static_cast<unsigned>(processed));
                *running = processed;
                return processed;
            }
            if (IsSignatureKind(kind)) {
                state.level.push_front(working);
                if (state.applyingStored && --state.storedToApply < 0) {
                    state.applyingStored = false;  // used up: released with the level
                }
                signerResult = true;
            } else if (kind != QVTOPLIST_OP_TIMESTAMP) {
                QVT_LOG_TRACE(QVT_LOG_TAG, "Invalid Out Token Type in VerifyAllSigners");
            }
        }
        ReleaseOpListHandles(files, &lists, lastIndex);
        if (!state.applyingStored) {
            state.stored.clear();
            state.storedToApply = 0;
        }
        if (!state.level.empty()) found.push_front(std::move(state.level));
        state.level.clear();
        if (signerResult) state.outermost = false;
        // A time stamp carried into this level that no signature took goes.
        if (carriedAtStart && state.carried && !state.pending.empty()) {
            state.pending.erase(state.pending.begin());
        }

        Handle inner(files);
        hr = FirstNestedDatum(files, current, &inner);
        if (hr != S_OK) {
            if (hr == S_FALSE) hr = S_OK;
            break;
        }
        nestedDatum.Reset(inner.Take());
        current = nestedDatum.Get();
    }
    state.pending.clear();
    QVT_LOG_TRACE(QVT_LOG_TAG, "Leaving VerifyAllSigners: 0x%x", static_cast<unsigned>(hr));
    *running = hr;
    if (state.noSignature) return NR_E_NO_SIGNATURE_FOUND;
    if (FAILED(hr)) return hr;
    *containerUpdated = state.containerUpdated;
    *levels = std::move(found);
    return S_OK;
}

namespace {

// Walks the signatures of `datum` as the integrity check does: the operation lists of the
// datum, and, when a list holds no signature, those of the first datum of the data nested in
// it. `each(datum, list)` is called for every list with signature bytes. A failure of the
// container object, or a datum on the way without any operation list (QVT_E_VALUE_NOT_SET),
// ends the walk and is returned.
template <typename Each>
HRESULT WalkSignersInADatum(IQVTFileMgmt* files, QVT_HANDLE datum, Each each) {
    Handle nestedDatum(files);
    QVT_HANDLE current = datum;
    HRESULT hr = S_OK;
    bool descended = true;
    while (SUCCEEDED(hr) && descended) {
        descended = false;
        std::vector<QVT_HANDLE> lists;
        LONG lastIndex = -1;
        hr = IntialiseVectorWithOpListHandles(files, current, &lists, &lastIndex);
        // A datum without any operation list (the container object's "value not set") ends
        // the walk as a failure, as any other failure of the container object does.
        if (FAILED(hr) || lists.empty()) {
            if (SUCCEEDED(hr)) hr = QVT_E_VALUE_NOT_SET;
            ReleaseOpListHandles(files, &lists, lastIndex);
            break;
        }
        hr = S_OK;
        Handle inner(files);
        for (const QVT_HANDLE list : lists) {
            std::vector<BYTE> signature;
            const HRESULT read = GetSigBlob(files, list, &signature, nullptr, nullptr);
            if (read == NR_S_NO_SIGNATURE) {
                // A list without a signature: the walk goes on in the data nested in the
                // datum, if its value is nested data, and ends otherwise.
                const HRESULT next = FirstNestedDatum(files, current, &inner);
                if (FAILED(next)) hr = next;
                descended = next == S_OK;
                break;
            }
            if (FAILED(read)) {
                hr = read;
                break;
            }
            if (signature.empty()) continue;
            each(current, list);
        }
        ReleaseOpListHandles(files, &lists, lastIndex);
        if (descended) {
            nestedDatum.Reset(inner.Take());
            current = nestedDatum.Get();
        }
    }
    return hr;
}

}  // namespace

HRESULT VerifyDataIntegrityOfSignersInADatum(const VerificationContext& context, QVT_HANDLE file,
                                             QVT_HANDLE datum, ZUL_DATA_BLOB* value,
                                             const char* valueFile, std::vector<HRESULT>* results) {
    if (value != nullptr && valueFile != nullptr) return E_INVALIDARG;
    const char* inFile = valueFile != nullptr && valueFile[0] != '\0' ? valueFile : nullptr;
    const HRESULT hr =
        WalkSignersInADatum(context.files, datum, [&](QVT_HANDLE current, QVT_HANDLE list) {
            BSTR description = nullptr;
            // A failed verification is a result, not the end of the walk.
            results->push_back(context.enforcement->VerifySignDataOnly(
                context.silent ? 1 : 0, polenf::QVTPOLENF_ONERR_IGNORE, file, current, list, value,
                inFile, context.control, kVerifyCallbackDispId, &description));
            SysFreeString(description);
        });
    if (FAILED(hr)) results->clear();
    return hr;
}

HRESULT CountSignersInADatum(IQVTFileMgmt* files, QVT_HANDLE datum, size_t* count) {
    *count = 0;
    const HRESULT hr = WalkSignersInADatum(files, datum, [&](QVT_HANDLE, QVT_HANDLE) { ++*count; });
    if (FAILED(hr)) *count = 0;
    return hr;
}

void TakeValidationStatus(CVerfResult& result, IQVTPolEnf3_1* enforcement,
                          _QVT_POLENF_VAL_STATUS& status) {
    const HRESULT copied = CopyValStatusToVerfResult(result, status);
    if (FAILED(copied)) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "CopyValStatusToVerfResult failed with 0x%x",
                      static_cast<unsigned>(copied));
    }
    const st_VQ_VAL_RESPONSE& details = status.RespDetails;
    if (details.Responses != nullptr || details.pServerURL != nullptr ||
        details.pBlobCertIssuerDNs != nullptr) {
        enforcement->FreeObject(polenf::QVTPOLENF_FREE_VAL_RESPONSE, &status.RespDetails);
    }
    if (status.pStatusChain != nullptr) {
        enforcement->FreeObject(polenf::QVTPOLENF_FREE_VAL_CERTCHAIN, status.pStatusChain);
    }
    // A good finding from a stored response past its next update says nothing.
    if ((result.m_dwCertStatus & VAL_STATUS_RESPONSE_EXPIRED) != 0 &&
        (result.m_dwCertStatus & VAL_STATUS_GOOD) != 0) {
        result.m_dwCertStatus = (result.m_dwCertStatus & ~VAL_STATUS_GOOD) | VAL_STATUS_UNKNOWN;
    }
    constexpr DWORD kAtSigningTimeMatters =
        VAL_STATUS_RESPONSE_EXPIRED | VAL_STATUS_REVOKED | VAL_STATUS_EXPIRED;
    // The leniency of the status at the signing time needs a signing time the signer did not
    // choose: a signing-time attribute alone is the signer's claim, and a holder of a revoked
    // key could back-date it. Without a verified time stamp the current status judges.
    if (!result.m_strSigningTime.empty() && HasVerifiedTimeStamp(result) &&
        (status.dwStatus & kAtSigningTimeMatters) != 0) {
        const HRESULT hr = GetVerfResAtSigningTime(result);
        if (FAILED(hr)) {
            QVT_LOG_ERROR(QVT_LOG_TAG, "GetVerfResAtSigningTime with error code : %x",
                          static_cast<unsigned>(hr));
        }
    }
}

HRESULT CopyValStatusToVerfResult(CVerfResult& result,
                                  const polenf::_QVT_POLENF_VAL_STATUS& status) {
    try {
        const st_VQ_VAL_RESPONSE& details = status.RespDetails;
        result.m_eValMechanism = details.mechanismType;
        result.m_bUsedStoredResponses = status.bUsedFF != 0 ? 1 : 0;
        result.m_dwCertStatus = status.dwStatus;
        if (details.Responses != nullptr && details.NoOfResponses > 0) {
            auto responses = std::make_shared<std::vector<ValResponse>>();
            for (LONG i = 0; i < details.NoOfResponses; ++i) {
                ValResponse copy;
                const ZUL_DATA_BLOB& response = details.Responses[i];
                if (response.pbData != nullptr) {
                    copy.response.assign(response.pbData, response.pbData + response.cbData);
                }
                if (details.pBlobCertIssuerDNs != nullptr) {
                    const ZUL_DATA_BLOB& issuer = details.pBlobCertIssuerDNs[i];
                    if (issuer.pbData != nullptr) {
                        copy.issuerName.assign(issuer.pbData, issuer.pbData + issuer.cbData);
                    }
                }
                if (details.pServerURL != nullptr && details.pServerURL[i] != nullptr) {
                    copy.serverURL = details.pServerURL[i];
                }
                responses->push_back(std::move(copy));
            }
            result.m_Responses = std::move(responses);
        }
        if (status.pStatusChain != nullptr &&
            status.pStatusChain->encodedCertChainStatus != nullptr) {
            auto chain = std::make_shared<std::vector<ChainEntry>>();
            const st_VQ_ENCODED_CERT_STATUS_CHAIN& from = *status.pStatusChain;
            for (DWORD i = 0; i < from.countOfCerts; ++i) {
                const st_VQ_ENCODED_CERT_STATUS& entry = from.encodedCertChainStatus[i];
                ChainEntry copy;
                if (entry.certEncoded.pbData != nullptr) {
                    copy.certificate.assign(entry.certEncoded.pbData,
                                            entry.certEncoded.pbData + entry.certEncoded.cbData);
                }
                copy.status = entry.valStatus;
                chain->push_back(std::move(copy));
            }
            result.m_Chain = std::move(chain);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace qvt::engine
