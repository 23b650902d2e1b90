/*
 * Carries a signature over two separate calls: the first has policy enforcement settle the
 * attributes, the second signs with them. The public file and byte-string members check what is
 * specific to their form and pass through PrepareFile, PrepareBlob, SignFile or SignBlob into one
 * core per phase. Each core opens the container anew, so the phases are linked only by the shared
 * control state: the texts, time and earlier results in state_.sign, and state_.textToDisplay. A
 * setter called before the prepare step proposes a value, and a successful prepare step overwrites
 * it with the chosen one. A setter called between the phases changes what the sign step uses.
 */
#include "PreparedSigningArea.h"

#include <optional>
#include <utility>
#include <vector>

#include "ContainerArea.h"
#include "VariantArrays.h"
#include "VerificationArea.h"
#include "com/bstr.h"
#include "engine/Conversions.h"
#include "engine/PreparedTime.h"
#include "engine/TimeTexts.h"
#include "engine/Verification.h"
#include "log/QvtLog.h"
#include "win/files.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zulbnr {
namespace {

constexpr char kLogTag[] = "DIDOV";
constexpr char kCompanyProductKey[] = "Software\\Quenda Technologies\\quenda QVT";

// "Either the value was not set or has been reset after successful execution of operation."
constexpr HRESULT NR_E_VALUE_NOT_SET = static_cast<HRESULT>(0x80046803);

// Whether the user asked for the prepared time in local time (HKEY_CURRENT_USER only).
bool ShowLocalTime() {
    win::RegKey key;
    // A missing key, a missing value and the value 0 all mean GMT. The registry is read again at
    // each successful prepare step that yields a time, so a changed setting applies from the next
    // one.
    if (key.Open(HKEY_CURRENT_USER, kCompanyProductKey, KEY_READ) != ERROR_SUCCESS) return false;
    return key.ReadDword("ShowLocalTime").ValueOr(0) != 0;
}

// An all-zero time stands for "no local display wanted". No real date can be mistaken for it,
// since months and days count from 1; the weekday and milliseconds are not looked at.
bool IsZero(const SYSTEMTIME& time) {
    return time.wYear == 0 && time.wMonth == 0 && time.wDay == 0 && time.wHour == 0 &&
           time.wMinute == 0 && time.wSecond == 0;
}

// A text of the control as policy enforcement takes it: none when empty. The pointer views
// `text`, which outlives the call.
LPSTR TextOrNone(std::string& text) { return text.empty() ? nullptr : text.data(); }

// The reverse of TextOrNone: policy enforcement's null pointer becomes the empty text that the
// state uses for "none".
std::string TextOf(const char* text) { return text != nullptr ? text : ""; }

// The bytes of a byte-string argument, which may be null.
std::string ArgumentBytes(const BSTR* value) {
    // Both the outer pointer and the BSTR behind it can be null; either gives empty bytes, so
    // callers that must tell "no argument" from "empty argument" test the pointer themselves.
    return value != nullptr && *value != nullptr ? com::BstrBytes(*value) : std::string();
}

// The blob only points into `bytes`: the string must outlive every use of the blob and must not be
// resized meanwhile.
ZUL_DATA_BLOB BlobOf(std::string& bytes) {
    return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
}

}  // namespace

// ---- Values of the next signature ---------------------------------------------------------

LONG CPreparedSigningArea::setSigningTime(LPCSTR lpSigningTime) {
    // The text is stored unparsed, so a malformed time is not reported here but when the prepare
    // step scans it. The flag is what makes that step pass the time on; without it the kept text
    // is ignored there.
    if (lpSigningTime == nullptr) return E_INVALIDARG;
    state_.sign.signingTimeText = lpSigningTime;
    state_.sign.presetFlags |= kSetSigningTime;
    return S_OK;
}

BSTR CPreparedSigningArea::getSigningLocation() {
    return com::AllocBstrFromUtf8(state_.sign.location);
}

// An empty text is accepted and clears the value; policy enforcement then receives a null pointer
// for it. The same holds for the reason and the comments.
LONG CPreparedSigningArea::setSigningLocation(LPCSTR lpLocation) {
    if (lpLocation == nullptr) return E_INVALIDARG;
    state_.sign.location = lpLocation;
    return S_OK;
}

BSTR CPreparedSigningArea::getSigningReason() { return com::AllocBstrFromUtf8(state_.sign.reason); }

LONG CPreparedSigningArea::setSigningReason(LPCSTR lpReason) {
    if (lpReason == nullptr) return E_INVALIDARG;
    state_.sign.reason = lpReason;
    return S_OK;
}

BSTR CPreparedSigningArea::getSigningComments() {
    return com::AllocBstrFromUtf8(state_.sign.comments);
}

LONG CPreparedSigningArea::setSigningComments(LPCSTR lpComments) {
    if (lpComments == nullptr) return E_INVALIDARG;
    state_.sign.comments = lpComments;
    return S_OK;
}

// The name is only read in this class: the attributes exchanged with policy enforcement in the
// prepare step have no field for it.
BSTR CPreparedSigningArea::getFullDistinguishedName() {
    return com::AllocBstrFromUtf8(state_.sign.fullDistinguishedName);
}

// Three sources compete. The local text, present only if the last prepare step kept a local time,
// wins over the others; next comes the time of the current container's signer; last the kept
// signing time text.
BSTR CPreparedSigningArea::getSigningTime() {
    const SYSTEMTIME& local = state_.sign.localDisplayTime;
    const std::string localText =
        IsZero(local) ? std::string() : engine::GetLocalTimeStringFromGMTSystemTime(&local);
    // A current container without a chosen signer: the time of its last signer, in GMT.
    if (state_.engine.CurrentFile() != 0 && state_.selectedSignatureId.empty()) {
        // The signer is read even when a local text exists, so a failure here gives an empty
        // answer in that case too.
        engine::CVerfResult signer;
        if (FAILED(ReadCurrentSigner(state_, host_.ControlDispatch(), &signer))) {
            return com::AllocBstrFromUtf8("");
        }
        // A signer without a signing time falls through to the kept values below.
        if (!signer.m_strSigningTime.empty()) {
            return com::AllocBstrFromUtf8(
                !localText.empty() ? localText
                                   : engine::SignerTimeAsGmtText(signer.m_strSigningTime));
        }
    }
    // Reached when no container is current, when a signer has been chosen, or when the current
    // signer carries no time.
    return com::AllocBstrFromUtf8(!localText.empty() ? localText : state_.sign.signingTimeText);
}

LONG CPreparedSigningArea::getSigningTimeComponents(VARIANT* varday, VARIANT* varmonth,
                                                    VARIANT* varyear, VARIANT* varhour,
                                                    VARIANT* varminute, VARIANT* varsecond) {
    // The time text decides whether there is a time at all, because the components keep their old
    // numbers when a prepare step ends without one. This test comes before the argument check, so
    // a missing VARIANT is reported only once a time exists.
    if (state_.sign.signingTimeText.empty()) return NR_E_VALUE_NOT_SET;
    VARIANT* const outs[] = {varday, varmonth, varyear, varhour, varminute, varsecond};
    // All pointers are checked before the first is written, so a refused call leaves every VARIANT
    // as it was.
    for (VARIANT* out : outs) {
        if (out == nullptr) return E_INVALIDARG;
    }
    for (size_t i = 0; i < std::size(outs); ++i) {
        // Frees whatever the host's VARIANT held, such as a string, before the type is
        // overwritten. The VARIANTs must therefore come in initialized.
        VariantClear(outs[i]);
        outs[i]->vt = VT_I4;
        // The index pairs `outs` with the order in which the prepare step stores the fields: day,
        // month, year, hour, minute, second. Changing one order means changing the other.
        outs[i]->lVal = static_cast<LONG>(state_.sign.timeComponents[i]);
    }
    return S_OK;
}

// ---- The prepare step -----------------------------------------------------------------------

LONG CPreparedSigningArea::prepareForSigningQVTFile(LPCSTR lpQVTFileName,
                                                    LPCSTR lpDataToBeDisplayed,
                                                    VARIANT* pVarlpResultDescription) {
    return PrepareFile(lpQVTFileName, nullptr, lpDataToBeDisplayed, pVarlpResultDescription,
                       Kind::Plain);
}

LONG CPreparedSigningArea::prepareForSigningQVTFileBlob(BSTR* blobQVTFile,
                                                        LPCSTR lpTextToBeDisplayed,
                                                        VARIANT* pVarResultDescription) {
    return PrepareBlob(blobQVTFile, nullptr, lpTextToBeDisplayed, pVarResultDescription,
                       Kind::Plain);
}

LONG CPreparedSigningArea::prepareForSigningOverQVTFile(LPCSTR lpQVTFileName, LPCSTR lpszDataFile,
                                                        LPCSTR lpDataToBeDisplayed,
                                                        VARIANT* pVarlpResultDescription) {
    // The data file is optional here: a name that IsFileName rejects is passed on as null instead
    // of failing the call.
    return PrepareFile(lpQVTFileName, IsFileName(lpszDataFile) ? lpszDataFile : nullptr,
                       lpDataToBeDisplayed, pVarlpResultDescription, Kind::SignOver);
}

LONG CPreparedSigningArea::prepareForSigningOverQVTFileBlob(BSTR* blobQVTFile, BSTR* blobData,
                                                            LPCSTR lpTextToBeDisplayed,
                                                            VARIANT* pVarResultDescription) {
    // Unlike the file form, the byte-string form insists on the data: a null BSTR, which COM
    // otherwise treats as an empty string, is refused.
    if (blobData == nullptr || *blobData == nullptr) return E_INVALIDARG;
    return PrepareBlob(blobQVTFile, blobData, lpTextToBeDisplayed, pVarResultDescription,
                       Kind::SignOver);
}

LONG CPreparedSigningArea::PrepareFile(LPCSTR file, const char* valueFile, LPCSTR text,
                                       VARIANT* description, Kind kind) {
    if (!IsFileName(file) || text == nullptr || description == nullptr ||
        !IsTextResult(description)) {
        return E_INVALIDARG;
    }
    // The helper objects must exist before the core uses the file and policy enforcement facades.
    // If they cannot be made, the call returns with the description VARIANT untouched.
    HRESULT hr = state_.engine.CreateInstances();
    if (FAILED(hr)) return hr;
    const std::string path = win::MapPath(file);
    std::string resultText;
    if (!engine::IsReadableFile(path.c_str())) hr = static_cast<HRESULT>(GetLastError());
    if (SUCCEEDED(hr)) {
        hr = PrepareQVTBlob(engine::EncodedContainer::InFile(path.c_str()), nullptr, valueFile,
                            text, &resultText, kind);
    }
    // Written after failures as well, so that the host gets a text along with the error; it is
    // empty if the core did not run.
    SetResultDescription(description, resultText);
    return hr;
}

LONG CPreparedSigningArea::PrepareBlob(BSTR* container, BSTR* value, LPCSTR text,
                                       VARIANT* description, Kind kind) {
    if (container == nullptr || *container == nullptr || text == nullptr ||
        description == nullptr || !IsTextResult(description)) {
        return E_INVALIDARG;
    }
    HRESULT hr = state_.engine.CreateInstances();
    if (FAILED(hr)) return hr;
    const std::string bytes = com::BstrBytes(*container);
    std::string valueBytes = ArgumentBytes(value);
    ZUL_DATA_BLOB valueBlob = BlobOf(valueBytes);
    std::string resultText;
    // A null blob pointer means that no data was given, as in the plain kind; an empty byte string
    // still arrives as a blob of size 0.
    hr = PrepareQVTBlob(BytesOf(bytes), value != nullptr ? &valueBlob : nullptr, nullptr, text,
                        &resultText, kind);
    SetResultDescription(description, resultText);
    return hr;
}

HRESULT CPreparedSigningArea::PrepareQVTBlob(const engine::EncodedContainer& in,
                                             ZUL_DATA_BLOB* value, const char* valueFile,
                                             const char* text, std::string* description,
                                             Kind kind) {
    // Order matters in this core: open the container, verify the signatures already there, scan
    // the preset time, ask policy enforcement, then copy its choices into the state. Each stage
    // runs only if hr is still a success, while the release and the description at the end run in
    // every case.
    CSignSettings& sign = state_.sign;
    // The results of earlier signatures belong to the one datum this step prepares: whatever
    // an earlier step (of this container or another) left is no evidence about it.
    sign.earlierResults.clear();
    engine::FileData fdd(state_.engine.Files());
    // Only read: the plain kind finds the datum, the sign-over kind also learns whether it
    // carries signatures already.
    BOOL newData = TRUE;
    HRESULT hr = OpenForOperation(
        state_, in, kind == Kind::Plain ? engine::FddMode::Read : engine::FddMode::Prepare,
        kind == Kind::SignOver ? &newData : nullptr, &fdd);
    // `newData` starts as TRUE and is handed to the open call only for a sign-over, so the plain
    // kind never verifies. A datum without signatures leaves the result list empty, which is what
    // the sign step expects for it.
    if (SUCCEEDED(hr) && kind == Kind::SignOver && !newData && fdd.Datum() != 0) {
        hr = engine::VerifyDataIntegrityOfSignersInADatum(
            VerificationContextOf(state_, host_.ControlDispatch(), state_.silent != 0), fdd.File(),
            fdd.Datum(), value, valueFile, &sign.earlierResults);
    }
    std::optional<SYSTEMTIME> presetTime;
    // The flag is tested rather than the text, because the text may be one that an earlier prepare
    // step wrote and not a wish of the host.
    if (SUCCEEDED(hr) && (sign.presetFlags & kSetSigningTime) != 0) {
        hr = engine::ScanSigningTimeText(sign.signingTimeText,
                                         engine::TimeTextForms::TimeFirstOrDateFirst, &presetTime);
    }
    BSTR resultText = nullptr;
    if (SUCCEEDED(hr)) {
        // Local copies, because the attributes take writable raw pointers. Policy enforcement is
        // given the control's dispatch interface, and a setter called through it during the call
        // would otherwise change the strings under those pointers.
        std::string reason = sign.reason;
        std::string comments = sign.comments;
        std::string bitmap = sign.bitmapFileName;
        std::string location = sign.location;
        polenf::_SignatureAttributes attributes{
            TextOrNone(reason), TextOrNone(comments), TextOrNone(bitmap),
            presetTime ? &*presetTime : nullptr, TextOrNone(location)};
        // Kept for the sign step, which has no display text parameter of its own and shows policy
        // enforcement this same text.
        state_.textToDisplay = text;
        IQVTPolEnf3_1* enforcement = state_.engine.Enforcement();
        hr = enforcement->IsSignAllowed(state_.silent, fdd.File(), text, host_.ControlDispatch(),
                                        dispid::SignCallback, &attributes, &resultText);
        // On success the record holds what policy enforcement chose, in its own allocations;
        // on a failure it holds the control's texts, or nothing.
        if (SUCCEEDED(hr)) {
            sign.reason = TextOf(attributes.lpReason);
            sign.comments = TextOf(attributes.lpComments);
            sign.bitmapFileName = TextOf(attributes.lpBitmapFileName);
            if (attributes.pSystemTime != nullptr) {
                const SYSTEMTIME& chosen = *attributes.pSystemTime;
                // Written in the date-first form, the only one the sign step scans; the two must
                // stay in step.
                sign.signingTimeText = engine::PreparedTimeText(chosen);
                // For example, 5 March 2024, 14:07:09 is stored as 5, 3, 2024, 14, 7, 9.
                sign.timeComponents = {chosen.wDay,  chosen.wMonth,  chosen.wYear,
                                       chosen.wHour, chosen.wMinute, chosen.wSecond};
                // The chosen time is stored in GMT and converted only when getSigningTime is
                // called. The zero value makes that getter fall back to the GMT text.
                sign.localDisplayTime = ShowLocalTime() ? chosen : SYSTEMTIME{};
            } else {
                // With the text empty, getSigningTimeComponents answers NR_E_VALUE_NOT_SET and the
                // sign step has no time of the host's to pass on.
                sign.signingTimeText.clear();
            }
            sign.location = TextOf(attributes.lpLocation);
            // Frees the texts and the time that policy enforcement allocated, so it must come
            // after the last copy out of `attributes`. It belongs to the success branch only:
            // after a failure the pointers may still lead to the local strings above.
            enforcement->FreeObject(polenf::QVTPOLENF_FREE_SIGNATTR, &attributes);
        }
    }
    // The prepare step never changes the container.
    fdd.Release();
    // The BSTR is an out value that the caller has to free. It may be set on a refusal too, so
    // this does not depend on hr; without one, the description already in the state is returned.
    if (resultText != nullptr) {
        state_.resultDescription = com::BstrToUtf8(resultText);
        SysFreeString(resultText);
    }
    *description = state_.resultDescription;
    if (SUCCEEDED(hr)) {
        sign.prepared = 1;
    } else {
        // Results of a failed step must not reach a signature. With the list empty, a sign-over of
        // a datum with, say, two signatures fails the count check in the sign step.
        sign.earlierResults.clear();
    }
    QVT_LOG_TRACE(kLogTag, "prepareForSigningQVTBlob: 0x%x", static_cast<unsigned>(hr));
    return hr;
}

// ---- The sign step --------------------------------------------------------------------------

LONG CPreparedSigningArea::signAfterPreparationQVTFileBlob(VARIANT* pVarQVTFile,
                                                           BSTR* blobDataToBeSigned,
                                                           VARIANT* pVarResultDescription,
                                                           LONG dwTypeAttach) {
    // The type must be exactly VT_BSTR, since the signed container later replaces the string in
    // this same VARIANT.
    if (pVarQVTFile == nullptr || pVarQVTFile->vt != VT_BSTR || pVarQVTFile->bstrVal == nullptr) {
        return E_INVALIDARG;
    }
    // An empty string is no container; a byte string beginning with two zero bytes is a
    // text, not an encoding.
    const std::string container = com::BstrBytes(pVarQVTFile->bstrVal);
    if (container.empty()) return E_INVALIDARG;
    if (container.size() >= 2 && container[0] == '\0' && container[1] == '\0') return E_INVALIDARG;
    return SignBlob(pVarQVTFile, blobDataToBeSigned, pVarResultDescription, dwTypeAttach, nullptr,
                    Kind::Plain);
}

LONG CPreparedSigningArea::signAfterPreparationQVTFile(LPCSTR lpQVTFileName,
                                                       LPCSTR lpDataToBeSigned,
                                                       VARIANT* pVarResultDescription,
                                                       LONG dwTypeAttach) {
    return SignFile(lpQVTFileName, lpDataToBeSigned, pVarResultDescription, dwTypeAttach, nullptr,
                    Kind::Plain);
}

LONG CPreparedSigningArea::signOverAfterPreparationQVTFileBlob(VARIANT* pVarQVTFile,
                                                               BSTR* blobDataToBeSigned,
                                                               VARIANT* pVarResultDescription,
                                                               LONG dwTypeAttach, LPCSTR lpBmpId) {
    // The container is a byte string, or nothing (which then does not decode); a VARIANT of
    // another type is refused rather than read as a string it does not hold.
    if (pVarQVTFile == nullptr ||
        (pVarQVTFile->vt != VT_BSTR && pVarQVTFile->vt != VT_EMPTY && pVarQVTFile->vt != VT_NULL)) {
        return E_INVALIDARG;
    }
    return SignBlob(pVarQVTFile, blobDataToBeSigned, pVarResultDescription, dwTypeAttach, lpBmpId,
                    Kind::SignOver);
}

LONG CPreparedSigningArea::signOverAfterPreparationQVTFile(LPCSTR lpQVTFileName,
                                                           LPCSTR lpDataToBeSigned,
                                                           VARIANT* pVarResultDescription,
                                                           LONG dwTypeAttach, LPCSTR lpBmpId) {
    return SignFile(lpQVTFileName, lpDataToBeSigned, pVarResultDescription, dwTypeAttach, lpBmpId,
                    Kind::SignOver);
}

LONG CPreparedSigningArea::SignFile(LPCSTR file, LPCSTR valueFile, VARIANT* description,
                                    LONG typeAttach, LPCSTR bmpId, Kind kind) {
    // The data file is mandatory in this step, also for a sign-over, where the prepare step could
    // do without it.
    if (!IsFileName(valueFile) || !IsFileName(file) || description == nullptr ||
        !IsTextResult(description) || typeAttach > 0) {
        return E_INVALIDARG;
    }
    HRESULT hr = state_.engine.CreateInstances();
    if (FAILED(hr)) return hr;
    const std::string path = win::MapPath(file);
    std::string resultText;
    // Both files must be readable; the data is read by policy enforcement from its file.
    if (!engine::IsReadableFile(path.c_str()) ||
        !engine::IsReadableFile(win::MapPath(valueFile).c_str())) {
        hr = static_cast<HRESULT>(GetLastError());
    }
    // Writers of one container take turns from reading it to replacing it.
    win::WriterLock lock;
    // The lock object is declared outside this block so that it spans both the reading and the
    // rewriting of the container. If it cannot be had, the core never runs, and the prepared
    // values stay for another attempt.
    if (SUCCEEDED(hr)) {
        if (const DWORD locked = lock.Acquire(path); locked != ERROR_SUCCESS) {
            // Turns a Win32 code into a failing HRESULT, for example 5 into 0x80070005, so that
            // the SUCCEEDED test below skips the signing.
            hr = HRESULT_FROM_WIN32(locked);
        }
    }
    if (SUCCEEDED(hr)) {
        // Input and output name the same file. The output pair holds either a memory object or a
        // path, here the path.
        hr = SignAfterPreparationQVTBlob(engine::EncodedContainer::InFile(path.c_str()),
                                         {nullptr, path.c_str()}, nullptr, valueFile, &resultText,
                                         typeAttach, bmpId, kind);
    }
    SetResultDescription(description, resultText);
    return hr;
}

LONG CPreparedSigningArea::SignBlob(VARIANT* container, BSTR* value, VARIANT* description,
                                    LONG typeAttach, LPCSTR bmpId, Kind kind) {
    // `container` is not tested here: both callers have already refused a null VARIANT pointer.
    if (value == nullptr || description == nullptr || !IsTextResult(description) ||
        (kind == Kind::Plain && typeAttach > 0)) {
        return E_INVALIDARG;
    }
    std::string valueBytes = ArgumentBytes(value);
    // A plain signature that is to carry its data cannot do so with none; when the data stays
    // outside, an empty value is let through.
    if (kind == Kind::Plain && typeAttach == kAttachData && valueBytes.empty()) return E_INVALIDARG;
    HRESULT hr = state_.engine.CreateInstances();
    if (FAILED(hr)) return hr;
    // A VT_EMPTY or VT_NULL container, which only the sign-over form lets in, becomes an empty
    // byte string.
    const std::string bytes =
        container->vt == VT_BSTR ? com::BstrBytes(container->bstrVal) : std::string();
    ZUL_DATA_BLOB valueBlob = BlobOf(valueBytes);
    engine::ObjectBytes signedContainer(state_.engine.Files());
    std::string resultText;
    hr = SignAfterPreparationQVTBlob(BytesOf(bytes), {&signedContainer, nullptr}, &valueBlob,
                                     nullptr, &resultText, typeAttach, bmpId, kind);
    // The signed container is collected in its own object first, so the host's VARIANT keeps the
    // old container when signing fails. A failure to replace it becomes the result of the call.
    if (SUCCEEDED(hr)) hr = ReplaceByteString(container, signedContainer.Bytes());
    SetResultDescription(description, resultText);
    return hr;
}

HRESULT CPreparedSigningArea::SignAfterPreparationQVTBlob(const engine::EncodedContainer& in,
                                                          const engine::ContainerOutput& out,
                                                          ZUL_DATA_BLOB* value,
                                                          const char* valueFile,
                                                          std::string* description, LONG typeAttach,
                                                          const char* bmpId, Kind kind) {
    CSignSettings& sign = state_.sign;
    engine::FileData fdd(state_.engine.Files());
    BOOL newData = TRUE;
    HRESULT hr = OpenForOperation(
        state_, in, kind == Kind::Plain ? engine::FddMode::Sign : engine::FddMode::SignPrepared,
        kind == Kind::SignOver ? &newData : nullptr, &fdd);
    // The results of the signatures a sign-over covers, and its signer identifier.
    std::vector<HRESULT> earlier;
    std::string signerId;
    if (SUCCEEDED(hr) && kind == Kind::SignOver) {
        // The prepare step's results must be those of the signatures this signature covers:
        // a list of another length was made for another datum, and is refused rather than
        // recorded.
        size_t covered = 0;
        // For a datum without signatures `covered` stays 0, and only an empty result list passes
        // the check below.
        if (!newData) {
            engine::Handle inner(state_.engine.Files());
            hr = engine::FirstNestedDatum(state_.engine.Files(), fdd.Datum(), &inner);
            // Only S_OK counts as having found the nested datum. Another success code is turned
            // into E_FAIL, as there would be no signers to count.
            if (hr == S_OK) {
                hr = engine::CountSignersInADatum(state_.engine.Files(), inner.Get(), &covered);
            } else if (SUCCEEDED(hr)) {
                hr = E_FAIL;
            }
        }
        // With three signatures on the datum and two prepared results, the call ends with E_FAIL.
        // Only the number is compared, not which signer a result belongs to.
        if (SUCCEEDED(hr) && sign.earlierResults.size() != covered) {
            QVT_LOG_ERROR(kLogTag, "sign-over: %zu results prepared for %zu signatures",
                          sign.earlierResults.size(), covered);
            hr = E_FAIL;
        }
        // Policy enforcement gets a raw pointer to these elements, so it is given a copy that
        // stays put even if the kept list is cleared during the call.
        if (SUCCEEDED(hr)) earlier = sign.earlierResults;
        signerId = TextOf(bmpId);
    }
    // The time the prepare step wrote; only its own form is read here.
    std::optional<SYSTEMTIME> time;
    if (SUCCEEDED(hr)) {
        hr = engine::ScanSigningTimeText(sign.signingTimeText, engine::TimeTextForms::DateFirstOnly,
                                         &time);
    }
    if (SUCCEEDED(hr)) {
        std::string reason = sign.reason;
        std::string comments = sign.comments;
        std::string bitmap = sign.bitmapFileName;
        std::string location = sign.location;
        // Zero-initialized, so a plain signature leaves the sign-over fields at null and 0.
        polenf::_SignatureAttributes3_1 attributes{};
        attributes.lpReason = TextOrNone(reason);
        attributes.lpComments = TextOrNone(comments);
        attributes.lpBitmapFileName = TextOrNone(bitmap);
        attributes.pSystemTime = time ? &*time : nullptr;
        attributes.lpLocation = TextOrNone(location);
        if (kind == Kind::SignOver) {
            // The count and the array describe the same copy: two covered signatures give 2 and a
            // pointer to two HRESULTs, none gives 0 and null.
            attributes.nVerifyPrev = static_cast<LONG>(earlier.size());
            attributes.phrVerfOfPrevs = earlier.empty() ? nullptr : earlier.data();
            // Unlike the other texts, a missing identifier goes out as an empty string and not as
            // null.
            attributes.lpSignerID = signerId.data();
        }
        // Signed silently with the prepared values, whatever the control's mode.
        const BYTE wasSilent = std::exchange(state_.silent, BYTE{1});
        hr = SignDatum(state_, host_, fdd, 1, polenf::QVTPOLENF_ONERR_ASKUSER, value, valueFile,
                       typeAttach, state_.textToDisplay.c_str(), &attributes, &out);
        // Restored whether or not signing succeeded, so the host's own choice of silent mode is in
        // force again for later calls.
        state_.silent = wasSilent;
    }
    fdd.Release();
    QVT_LOG_TRACE(kLogTag, "signAfterPreparationQVTBlob: 0x%x", static_cast<unsigned>(hr));
    *description = state_.resultDescription;
    // The prepared results served this signature only.
    sign.earlierResults.clear();
    // Reached after failures too. Once a sign-over of an already signed datum has failed in this
    // core, the host must prepare again, because the emptied list no longer matches the number of
    // signatures. The description is copied out beforehand, so what happens to the state here
    // cannot affect it.
    EndSigning(state_, host_);
    return hr;
}

}  // namespace qvt::zulbnr
