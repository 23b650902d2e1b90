#include "VerificationArea.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <utility>

#include "VariantArrays.h"
#include "WaitCursor.h"
#include "com/bstr.h"
#include "dialogs/SignerListDlg.h"
#include "engine/AppAttributes.h"
#include "engine/CertHelpers.h"
#include "engine/ContainerOwners.h"
#include "engine/Conversions.h"
#include "engine/VerfOutcome.h"
#include "engine/Verification.h"
#include "log/QvtLog.h"
#include "win/paths.h"

namespace qvt::zulbnr {
namespace {

constexpr char kLogTag[] = "DIDOV";
// "Requested value not set.": a container without application attributes.
constexpr HRESULT kValueNotSet = static_cast<HRESULT>(0x80049001);
constexpr char kWholeDocument[] = "whole document";

// The CMS signature and enveloped-data files verification leaves to the direct CMS path.
bool IsCmsFileType(const std::string& type) { return type == ".p7s" || type == ".p7e"; }

// The direct verification of a CMS file: not supported, so such a file is never reported
// as verified.
HRESULT verifyDataThruZULDirect(std::span<const BYTE>, std::span<const BYTE>, const char*) {
    return E_NOTIMPL;
}

// The byte strings of a VARIANT array of BSTRs, tagged VT_ARRAY | VT_BSTR or VT_ARRAY alone
// (the array's own element type must then be BSTR). NR_E_INVALID_ARGUMENT otherwise.
HRESULT ByteStrings(const VARIANT* array, std::vector<std::vector<BYTE>>* out) {
    if (array == nullptr) return engine::NR_E_INVALID_ARGUMENT;
    VARIANT typed = *array;
    if (typed.vt == VT_ARRAY) typed.vt = VT_ARRAY | VT_BSTR;
    if (typed.vt == (VT_BYREF | VT_ARRAY)) typed.vt = VT_BYREF | VT_ARRAY | VT_BSTR;
    ZUL_DATA_BLOB* blobs = nullptr;
    DWORD count = 0;
    HRESULT hr = VariantToBlobArray(typed, &blobs, &count);
    if (hr == E_INVALIDARG) hr = engine::NR_E_INVALID_ARGUMENT;
    if (SUCCEEDED(hr)) {
        out->clear();
        for (DWORD i = 0; i < count; ++i) {
            out->emplace_back(blobs[i].pbData, blobs[i].pbData + blobs[i].cbData);
        }
    }
    FreeBlobArray(blobs, count);
    return hr;
}

std::vector<BYTE> BstrByteVector(BSTR bstr) {
    const auto* bytes = reinterpret_cast<const BYTE*>(bstr);
    return {bytes, bytes + (bstr != nullptr ? SysStringByteLen(bstr) : 0)};
}

// ---- The steps of a verification of a container's sections ------------------------------

// The identifier of section `k` (from 1); none when the request names no sections.
std::span<const BYTE> SectionId(const SectionRequest& request, size_t k) {
    return k <= request.ids.size() ? std::span<const BYTE>(request.ids[k - 1])
                                   : std::span<const BYTE>();
}

// Reads the container and the datum of its first section, and takes the attributes the
// container carries in place of those an earlier verification read (the host's attributes
// for signing stay as they are). `firstAbsent` tells that the first section is not there.
HRESULT OpenContainer(ControlState& state, const engine::EncodedContainer& in,
                      std::span<const BYTE> firstId, engine::FileData* fdd, bool* firstAbsent) {
    IQVTFileMgmt* files = state.engine.Files();
    HRESULT hr =
        engine::InitFDD(files, state, in, firstId, nullptr, engine::FddMode::Read, nullptr, 0, fdd);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "verifyQVTBlob: InitFDD failed with %x", static_cast<unsigned>(hr));
        return hr;
    }
    *firstAbsent = hr == engine::NR_S_SECTION_NOT_FOUND || fdd->Datum() == 0;
    state.verifiedDocumentAttributes.clear();
    state.verifiedSectionAttributes.clear();
    hr = engine::LoadAppAttrs(files, fdd->File(), QVT_APP_AUTH_ATTRS,
                              &state.verifiedDocumentAttributes);
    if (FAILED(hr) && hr != kValueNotSet) {
        QVT_LOG_WARNING(kLogTag, "verifyQVTBlob: file attributes: %x", static_cast<unsigned>(hr));
    }
    return S_OK;
}

// Where a section's datum is: whether it is there, and the description stored with it.
struct FoundSection {
    QVT_HANDLE datum = 0;
    bool present = true;
    std::string stored;
};

// Finds a later section's datum (into `sectionDatum`): by its identifier, or without one
// the data's first datum. Fails only when the identifiers cannot be searched.
HRESULT FindSection(IQVTFileMgmt* files, bool silent, engine::FileData& fdd,
                    std::span<const BYTE> id, engine::Handle& sectionDatum, FoundSection* found) {
    sectionDatum.Reset();
    if (id.empty()) {
        const HRESULT hr =
            files->EnumerateQVTObjects(fdd.Data(), QVTDATA_DATUM, 0, sectionDatum.Out(), 0);
        found->present = SUCCEEDED(hr) && sectionDatum.Get() != 0;
    } else {
        bool present = false;
        const HRESULT hr =
            engine::SectionIdAlreadyPresent(files, silent, {}, id, fdd.File(), fdd.Data(),
                                            sectionDatum.Out(), &present, &found->stored);
        if (FAILED(hr)) return hr;
        found->present = present;
    }
    found->datum = sectionDatum.Get();
    return S_OK;
}

// Verifies every signer of section `k`'s datum, over the value the request gives for it
// (bytes or a file) when it gives one, after taking the section's attributes. The signers'
// results go to `levels`; `updated` is set when the datum was updated.
HRESULT VerifySection(ControlState& state, const engine::VerificationContext& context,
                      engine::FileData& fdd, QVT_HANDLE datum, const SectionRequest& request,
                      size_t k, engine::LevelResults* levels, bool* updated) {
    HRESULT hr = engine::LoadAppAttrs(state.engine.Files(), datum, QVT_APP_AUTH_ATTRS,
                                      &state.verifiedSectionAttributes);
    if (FAILED(hr) && hr != kValueNotSet) {
        QVT_LOG_WARNING(kLogTag, "verifyQVTBlob: datum attributes: %x", static_cast<unsigned>(hr));
    }
    std::span<const BYTE> value;
    if (k <= request.values.size()) value = request.values[k - 1];
    const char* valueFile = nullptr;
    if (k <= request.valueFiles.size() && request.valueFiles[k - 1]) {
        valueFile = request.valueFiles[k - 1]->c_str();
    }
    BOOL datumUpdated = FALSE;
    HRESULT walk = S_OK;
    hr = engine::VerifyAllSigners(context, fdd, datum, value, valueFile, &walk, levels,
                                  &datumUpdated);
    if (datumUpdated) *updated = true;
    return hr;
}

// The description of section `k`'s item: the request's, the whole document for the first
// section, else the one stored with the section (none when it has none).
const char* ItemDescription(const SectionRequest& request, size_t k, const FoundSection& section) {
    if (k <= request.descriptions.size()) return request.descriptions[k - 1].c_str();
    if (k == 1) return kWholeDocument;
    return section.stored.empty() ? nullptr : section.stored.c_str();
}

using VerifiedItems = std::vector<std::pair<size_t, engine::VerfTree::const_iterator>>;

// The further sections of a container (every datum after the first) that hold their own
// value, with their identifiers and stored descriptions. A section whose value the container
// does not hold can be verified only with its data (verifySectionQVTFile and the like).
struct FurtherSection {
    engine::Handle datum;
    std::vector<BYTE> id;
    std::string description;
};

HRESULT FurtherSections(IQVTFileMgmt* files, QVT_HANDLE data, std::vector<FurtherSection>* out) {
    out->clear();
    engine::Handle current(files);
    HRESULT hr = files->EnumerateQVTObjects(data, QVTDATA_DATUM, 0, current.Out(), 0);
    for (bool first = true; SUCCEEDED(hr) && current.Get() != 0; first = false) {
        QVT_HANDLE next = 0;
        hr = files->EnumerateQVTObjects(data, QVTDATA_DATUM, current.Get(), &next, 0);
        engine::Handle following(files);
        following.Reset(next);
        if (!first) {
            DWORD kind = QVTDATUM_VALUE;
            const HRESULT valued =
                files->GetQVTObjectValues(current.Get(), &kind, nullptr, nullptr);
            if (SUCCEEDED(valued)) {
                FurtherSection section{engine::Handle(files), {}, {}};
                // A label or description that cannot be read lists the section without it.
                static_cast<void>(engine::ReadSectionLabel(files, current.Get(), &section.id,
                                                           &section.description));
                section.datum.Reset(current.Take());
                out->push_back(std::move(section));
            } else if (valued != QVT_E_VALUE_NOT_SET) {
                return valued;
            }
        }
        current.Reset(following.Take());
    }
    return hr == QVT_E_VALUE_NOT_SET ? S_OK : hr;
}

// The outcome of the items the sections added (from `added` to `end`), and each verified
// section's own answer in its slot: 0 when valid, else its outcome. A section that is absent
// or has no signature keeps the answer it had.
HRESULT JudgeSections(engine::VerfTree::const_iterator added, engine::VerfTree::const_iterator end,
                      const VerifiedItems& verified, bool updated, std::vector<LONG>& slots) {
    const HRESULT outcome = engine::OutcomeCode(engine::JudgeItems(added, end), updated);
    for (const auto& [k, item] : verified) {
        if (slots[k] == engine::NR_E_SECTION_NOT_PRESENT ||
            slots[k] == engine::NR_E_NO_SIGNATURE_FOUND) {
            continue;
        }
        const engine::Verdict own = engine::JudgeItems(item, std::next(item));
        slots[k] = own == engine::Verdict::Valid ? 0 : engine::OutcomeCode(own, updated);
    }
    return outcome;
}

// The per-section answers handed to the caller: the failure alone, or slot 0 (the
// container's) cleared and one slot per section asked for.
void HandOutSlots(HRESULT outcome, size_t n, std::vector<LONG> slots,
                  std::vector<LONG>* perSection) {
    if (FAILED(outcome)) {
        perSection->assign(1, outcome);
        return;
    }
    slots[0] = 0;
    slots.resize(n + 1);
    *perSection = std::move(slots);
}

}  // namespace

engine::VerificationContext VerificationContextOf(ControlState& state, IDispatch* control,
                                                  bool silent) {
    engine::VerificationContext context;
    context.files = state.engine.Files();
    context.enforcement = state.engine.Enforcement();
    context.util = state.engine.Util();
    context.control = control;
    context.silent = silent;
    context.signatureType = state.signatureType == "NPKI" ? "NPKI" : "QVT";
    context.verfProvName = state.verf.provName;
    context.verfProvType = state.verf.provType;
    return context;
}

LONG CVerificationArea::verifyQVTFile(LPCSTR szQVTFileName, LPCSTR szValueFileName,
                                      LPCSTR szTextToBeDisplayed, VARIANT* pVarResultDescription) {
    const WaitCursor wait;
    QVT_LOG_TRACE(kLogTag, "verifyQVTFile: %s, %s", szQVTFileName ? szQVTFileName : "(null)",
                  szValueFileName ? szValueFileName : "(null)");
    if (szQVTFileName == nullptr || *szQVTFileName == '\0' || szValueFileName == nullptr ||
        szTextToBeDisplayed == nullptr || pVarResultDescription == nullptr ||
        !IsTextResult(pVarResultDescription)) {
        return E_INVALIDARG;
    }
    std::string description;
    const bool described = pVarResultDescription->vt == VT_BSTR;
    if (described) description = com::BstrToUtf8(pVarResultDescription->bstrVal);
    HRESULT hr = state_.engine.CreateInstances();
    if (FAILED(hr)) return hr;
    const std::string path = win::MapPath(szQVTFileName);
    if (!engine::IsReadableFile(path.c_str())) {
        // The caller is told why in the description as well, as for any other failure.
        hr = static_cast<HRESULT>(GetLastError());
        SetResultDescription(pVarResultDescription, ErrorText(hr));
        return hr;
    }
    const char* valueFile = *szValueFileName != '\0' ? szValueFileName : nullptr;
    if (IsCmsFileType(state_.signatureType)) {
        BYTE* bytes = nullptr;
        DWORD length = 0;
        if (!engine::ReadBlobFromFile(path.c_str(), &bytes, &length)) {
            return static_cast<HRESULT>(GetLastError());
        }
        hr = verifyDataThruZULDirect({bytes, length}, {}, valueFile);
        std::free(bytes);
    } else {
        // The container object reads the file as it goes; an updated container is written
        // through a replacement beside it, the old file whole until the new one is complete.
        SectionRequest request;
        request.valueFiles.emplace_back(valueFile != nullptr ? std::optional<std::string>(valueFile)
                                                             : std::nullopt);
        hr = VerifyQVTBlob(engine::EncodedContainer::InFile(path.c_str()), {nullptr, path.c_str()},
                           request, &description, nullptr);
    }
    if (described || !description.empty()) SetResultDescription(pVarResultDescription, description);
    QVT_LOG_TRACE(kLogTag, "verifyQVTFile: 0x%x", static_cast<unsigned>(hr));
    return hr;
}

LONG CVerificationArea::verifyQVTFileBlob(BSTR* blobQVTFile, BSTR* blobValue,
                                          LPCSTR szTextToBeDisplayed,
                                          VARIANT* pVarResultDescription) {
    const WaitCursor wait;
    QVT_LOG_TRACE(kLogTag, "verifyQVTFileBlob entered");
    if (blobQVTFile == nullptr || *blobQVTFile == nullptr || SysStringByteLen(*blobQVTFile) == 0 ||
        blobValue == nullptr || szTextToBeDisplayed == nullptr ||
        pVarResultDescription == nullptr || !IsTextResult(pVarResultDescription)) {
        return E_INVALIDARG;
    }
    // A null value string cannot be copied; an empty one is no value.
    if (*blobValue == nullptr) return E_INVALIDARG;
    std::string description;
    const bool described = pVarResultDescription->vt == VT_BSTR;
    if (described) description = com::BstrToUtf8(pVarResultDescription->bstrVal);
    HRESULT hr = state_.engine.CreateInstances();
    if (FAILED(hr)) return hr;
    const std::string container = com::BstrBytes(*blobQVTFile);
    const std::string value = com::BstrBytes(*blobValue);
    if (IsCmsFileType(state_.signatureType)) {
        hr = verifyDataThruZULDirect(BytesOf(container), BytesOf(value), nullptr);
    } else {
        SectionRequest request;
        request.values.emplace_back(value.begin(), value.end());
        engine::ObjectBytes verified(state_.engine.Files());
        hr =
            VerifyQVTBlob(BytesOf(container), {&verified, nullptr}, request, &description, nullptr);
        if (engine::IsUpdatedOutcome(hr) &&
            !engine::BytesToBSTR(blobQVTFile, verified.Bytes().data(),
                                 static_cast<DWORD>(verified.Bytes().size()))) {
            hr = static_cast<HRESULT>(GetLastError());
        }
    }
    if (described || !description.empty()) SetResultDescription(pVarResultDescription, description);
    QVT_LOG_TRACE(kLogTag, "verifyQVTFileBlob: 0x%x", static_cast<unsigned>(hr));
    return hr;
}

HRESULT CVerificationArea::VerifyQVTBlob(const engine::EncodedContainer& in,
                                         const engine::ContainerOutput& out,
                                         const SectionRequest& request, std::string* description,
                                         std::vector<LONG>* perSection) {
    QVT_LOG_TRACE(kLogTag, "inside VerifyQVTBlob()");
    const size_t n = request.ids.size();
    // Without identifiers the whole document is verified as section 1.
    const size_t sections = std::max<size_t>(n, 1);
    std::vector<LONG> slots(sections + 1, 0);
    IQVTFileMgmt* files = state_.engine.Files();
    const bool silent = state_.silent != 0;
    engine::FileData fdd(files);
    bool firstAbsent = false;
    HRESULT hr = OpenContainer(state_, in, SectionId(request, 1), &fdd, &firstAbsent);
    if (FAILED(hr)) return hr;

    const engine::VerificationContext context =
        VerificationContextOf(state_, host_.ControlDispatch(), silent);
    // Every signer's certificate is validated with the providers loaded once for the
    // container; they go when the verification ends.
    const engine::ValidationSession validations;

    engine::VerfTree& tree = state_.verfTree;
    const size_t before = tree.size();
    // The item each verified section appended, by section number.
    VerifiedItems verified;
    bool updated = false;
    HRESULT running = S_OK;
    engine::Handle sectionDatum(files);
    for (size_t k = 1; k <= sections; ++k) {
        if (FAILED(running) && running != engine::NR_E_SECTION_NOT_PRESENT) break;
        const std::span<const BYTE> id = SectionId(request, k);
        FoundSection section;
        if (k == 1) {
            section.present = !firstAbsent;
            section.datum = fdd.Datum();
        } else {
            hr = FindSection(files, silent, fdd, id, sectionDatum, &section);
            if (FAILED(hr)) {
                running = hr;
                break;
            }
        }
        if (!section.present) {
            running = engine::NR_E_SECTION_NOT_PRESENT;
            slots[k] = running;
            continue;
        }
        engine::LevelResults levels;
        hr = VerifySection(state_, context, fdd, section.datum, request, k, &levels, &updated);
        if (FAILED(hr) && hr != engine::NR_E_NO_SIGNATURE_FOUND) {
            running = hr;
            break;
        }
        running = hr;
        if (perSection != nullptr) {
            slots[k] = running;
            running = S_OK;
        }
        engine::CVerfItem& item = tree.emplace_back(id, ItemDescription(request, k, section));
        item.m_Levels = std::move(levels);
        verified.emplace_back(k, std::prev(tree.end()));
    }

    // A verification of the whole container verifies every further section that holds its
    // own value too, each signer listed with its section: the outcome covers them all.
    if (n == 0 && SUCCEEDED(running) && !firstAbsent) {
        std::vector<FurtherSection> further;
        hr = FurtherSections(files, fdd.Data(), &further);
        if (FAILED(hr)) running = hr;
        const SectionRequest none;
        for (size_t i = 0; SUCCEEDED(running) && i < further.size(); ++i) {
            engine::LevelResults levels;
            hr = VerifySection(state_, context, fdd, further[i].datum.Get(), none, 1, &levels,
                               &updated);
            if (hr == engine::NR_E_NO_SIGNATURE_FOUND || hr == QVT_E_VALUE_NOT_SET ||
                levels.empty()) {
                continue;
            }
            if (FAILED(hr)) {
                running = hr;
                break;
            }
            const std::string& label = further[i].description;
            engine::CVerfItem& item =
                tree.emplace_back(further[i].id, label.empty() ? nullptr : label.c_str());
            item.m_Levels = std::move(levels);
        }
    }

    const auto added = std::next(tree.begin(), static_cast<std::ptrdiff_t>(before));
    HRESULT outcome = running;
    if (SUCCEEDED(running)) {
        if (!engine::HasSignerResults(added, tree.end())) {
            outcome = engine::NR_E_NO_SIGNATURE_FOUND;
        } else {
            if (!silent && ShowSignerList(fdd.File())) updated = true;
            outcome = JudgeSections(added, tree.end(), verified, updated, slots);
        }
    }
    const bool failed = FAILED(outcome);
    if (description != nullptr) {
        *description = failed ? ErrorText(outcome) : engine::ResultDescription(added, tree.end());
    }
    if (perSection != nullptr) HandOutSlots(outcome, n, std::move(slots), perSection);
    sectionDatum.Reset();
    if (!failed && updated) {
        hr = fdd.Encode(out);
        if (FAILED(hr)) outcome = hr;
    } else {
        fdd.Release();
    }
    // Validation called the control back: policy enforcement holds it until it goes.
    state_.engine.ReleaseEnforcement();
    QVT_LOG_TRACE(kLogTag, "leaving VerifyQVTBlob()  with error code : %x",
                  static_cast<unsigned>(outcome));
    return outcome;
}

bool CVerificationArea::ShowSignerList(QVT_HANDLE file) {
    const QVT_HANDLE container = file;
    // The non-PKI list when the outermost signer of the last verified section is non-PKI.
    CSignerListDlg dialog(&state_.verfTree, &container, SignerListTemplate(state_.verfTree),
                          state_.selectedSignatureId);
    dialog.SetEngine(state_.engine.Enforcement(), state_.engine.Util());
    dialog.DoModal();
    return dialog.ResponseStored();
}

std::string CVerificationArea::ErrorText(HRESULT hr) {
    std::string text;
    facades::CUnionWbUtil* util = state_.engine.Util();
    if (util == nullptr) return text;
    LPSTR found = nullptr;
    util->FormatErrorMessage(static_cast<DWORD>(hr), &found);
    if (found != nullptr) {
        text = found;
        util->VqWBUtilFree(eByteArr, found);
    }
    return text;
}

// ---- Sections -------------------------------------------------------------------------------

LONG CVerificationArea::IsDuplicateSectionId(BSTR* sectionId, std::span<const BYTE> container) {
    if (container.empty()) return 0;
    const std::vector<BYTE> id = BstrByteVector(*sectionId);
    bool found = false;
    const HRESULT hr = engine::SectionIdAlreadyPresent(state_.engine.Files(), state_.silent != 0,
                                                       container, id, 0, 0, nullptr, &found);
    QVT_LOG_TRACE(kLogTag, "IsDuplicateSectionId: %x, %d", static_cast<unsigned>(hr), found);
    return SUCCEEDED(hr) && found ? 1 : 0;
}

LONG CVerificationArea::IsDuplicateSectionIdQVTFileBlob(BSTR* bstrSecId, BSTR* bstrQvtFileBlob) {
    if (bstrSecId == nullptr || bstrQvtFileBlob == nullptr || *bstrQvtFileBlob == nullptr) {
        return 0;
    }
    if (FAILED(state_.engine.CreateInstances())) return 0;
    const std::string container = com::BstrBytes(*bstrQvtFileBlob);
    return IsDuplicateSectionId(bstrSecId, BytesOf(container));
}

LONG CVerificationArea::IsDuplicateSectionIdQVTFile(BSTR* bstrSecId, LPCSTR bstrQvtFileName) {
    if (bstrSecId == nullptr || bstrQvtFileName == nullptr) return 0;
    if (FAILED(state_.engine.CreateInstances())) return 0;
    BYTE* bytes = nullptr;
    DWORD length = 0;
    if (!engine::ReadBlobFromFile(win::MapPath(bstrQvtFileName).c_str(), &bytes, &length)) {
        return 0;
    }
    const LONG present = IsDuplicateSectionId(bstrSecId, {bytes, length});
    std::free(bytes);
    return present;
}

HRESULT CVerificationArea::VerifySections(VARIANT* ids, VARIANT* values, bool valuesAreFiles,
                                          BSTR* blob, const char* path,
                                          std::vector<LONG>* perSection) {
    SectionRequest request;
    std::vector<std::vector<BYTE>> given;
    HRESULT hr = ByteStrings(ids, &request.ids);
    if (SUCCEEDED(hr)) hr = ByteStrings(values, &given);
    if (FAILED(hr)) return hr;
    if (given.size() != request.ids.size()) return engine::NR_E_INVALID_ARGUMENT;
    hr = state_.engine.CreateInstances();
    if (FAILED(hr)) return hr;
    if (valuesAreFiles) {
        for (const auto& name : given)
            request.valueFiles.emplace_back(std::string(name.begin(), name.end()));
    } else {
        request.values = std::move(given);
    }
    if (blob != nullptr) {
        const std::string container = com::BstrBytes(*blob);
        engine::ObjectBytes verified(state_.engine.Files());
        hr = VerifyQVTBlob(BytesOf(container), {&verified, nullptr}, request, nullptr, perSection);
        if (engine::IsUpdatedOutcome(hr) &&
            !engine::BytesToBSTR(blob, verified.Bytes().data(),
                                 static_cast<DWORD>(verified.Bytes().size()))) {
            hr = static_cast<HRESULT>(GetLastError());
        }
        return hr;
    }
    const std::string mapped = win::MapPath(path);
    if (!engine::IsReadableFile(mapped.c_str())) return static_cast<HRESULT>(GetLastError());
    return VerifyQVTBlob(engine::EncodedContainer::InFile(mapped.c_str()),
                         {nullptr, mapped.c_str()}, request, nullptr, perSection);
}

LONG CVerificationArea::verifyGivenSectionsQVTFileBlob(VARIANT* varSecIds, VARIANT* varValues, LONG,
                                                       LPCSTR, BSTR* blobQVTFile, VARIANT* var) {
    QVT_LOG_TRACE(kLogTag, "verifyGivenSectionsQVTFileBlob entered");
    if (blobQVTFile == nullptr || *blobQVTFile == nullptr) return engine::NR_E_INVALID_ARGUMENT;
    std::vector<LONG> perSection;
    const HRESULT hr = VerifySections(varSecIds, varValues, false, blobQVTFile, nullptr,
                                      var != nullptr ? &perSection : nullptr);
    if (var != nullptr && !perSection.empty()) {
        VariantClear(var);
        IntArrayToVariant(perSection.data(), static_cast<DWORD>(perSection.size()), var);
    }
    QVT_LOG_TRACE(kLogTag, "verifyGivenSectionsQVTFileBlob: 0x%x", static_cast<unsigned>(hr));
    return hr;
}

LONG CVerificationArea::verifyGivenSectionsQVTFile(VARIANT* varSecIds, VARIANT* varValues, LONG,
                                                   LPCSTR, LPCSTR bstrQvtFileName, VARIANT* var) {
    QVT_LOG_TRACE(kLogTag, "verifyGivenSectionsQVTFile entered");
    if (bstrQvtFileName == nullptr) return engine::NR_E_INVALID_ARGUMENT;
    std::vector<LONG> perSection;
    const HRESULT hr = VerifySections(varSecIds, varValues, true, nullptr, bstrQvtFileName,
                                      var != nullptr ? &perSection : nullptr);
    if (var != nullptr && !perSection.empty()) {
        VariantClear(var);
        IntArrayToVariant(perSection.data(), static_cast<DWORD>(perSection.size()), var);
    }
    QVT_LOG_TRACE(kLogTag, "verifyGivenSectionsQVTFile: 0x%x", static_cast<unsigned>(hr));
    return hr;
}

VARIANT CVerificationArea::verifySectionQVTFileBlob(BSTR* bstrSecId, BSTR* bstrValue, LPCSTR,
                                                    BSTR* blobQVTFile) {
    VARIANT result{};
    VariantInit(&result);
    if (bstrSecId == nullptr || bstrValue == nullptr || blobQVTFile == nullptr ||
        *blobQVTFile == nullptr) {
        QVT_LOG_ERROR(kLogTag, "verifySectionQVTFileBlob: %x",
                      static_cast<unsigned>(engine::NR_E_INVALID_ARGUMENT));
        return result;
    }
    if (FAILED(state_.engine.CreateInstances())) return result;
    SectionRequest request;
    request.ids.push_back(BstrByteVector(*bstrSecId));
    request.values.push_back(BstrByteVector(*bstrValue));
    const std::string container = com::BstrBytes(*blobQVTFile);
    engine::ObjectBytes verified(state_.engine.Files());
    std::vector<LONG> perSection;
    const HRESULT hr =
        VerifyQVTBlob(BytesOf(container), {&verified, nullptr}, request, nullptr, &perSection);
    if (engine::IsUpdatedOutcome(hr)) {
        engine::BytesToBSTR(blobQVTFile, verified.Bytes().data(),
                            static_cast<DWORD>(verified.Bytes().size()));
    }
    IntArrayToVariant(perSection.data(), static_cast<DWORD>(perSection.size()), &result);
    return result;
}

VARIANT CVerificationArea::verifySectionQVTFile(BSTR* bstrSecId, LPCSTR bstrValueFile, LPCSTR,
                                                LPCSTR bstrQvtFile) {
    VARIANT result{};
    VariantInit(&result);
    if (bstrSecId == nullptr || bstrQvtFile == nullptr) {
        QVT_LOG_ERROR(kLogTag, "verifySectionQVTFile: %x",
                      static_cast<unsigned>(engine::NR_E_INVALID_ARGUMENT));
        return result;
    }
    if (FAILED(state_.engine.CreateInstances())) return result;
    const std::string mapped = win::MapPath(bstrQvtFile);
    if (!engine::IsReadableFile(mapped.c_str())) return result;
    SectionRequest request;
    request.ids.push_back(BstrByteVector(*bstrSecId));
    request.valueFiles.emplace_back(bstrValueFile != nullptr && *bstrValueFile != '\0'
                                        ? std::optional<std::string>(bstrValueFile)
                                        : std::nullopt);
    std::vector<LONG> perSection;
    VerifyQVTBlob(engine::EncodedContainer::InFile(mapped.c_str()), {nullptr, mapped.c_str()},
                  request, nullptr, &perSection);
    IntArrayToVariant(perSection.data(), static_cast<DWORD>(perSection.size()), &result);
    return result;
}

LONG CVerificationArea::deleteLastSignatureOfSectionQVTFileBlob(BSTR*, BSTR*) {
    QVT_LOG_TRACE(kLogTag, "deleteLastSignatureOfSectionQVTFileBlob: not supported");
    return E_NOTIMPL;
}

LONG CVerificationArea::deleteLastSignatureOfSectionQVTFile(BSTR*, LPCSTR) {
    QVT_LOG_TRACE(kLogTag, "deleteLastSignatureOfSectionQVTFile: not supported");
    return E_NOTIMPL;
}

}  // namespace qvt::zulbnr
