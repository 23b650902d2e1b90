/*
 * Decodes containers into the engine's current file, reads and writes the section selected in
 * ControlState, extracts handwritten-signature data and merges containers. Input arrives as a file
 * name or a BSTR and goes to the engine as bytes; results leave as BSTRs, as VARIANT arrays or as
 * names of new temporary files. setQVTFile and setQVTFileBlob meet in SetQVTBlob, and the section
 * methods work on the container it installs. ReadCurrentSigner and enumSubSections do not create
 * the engine's instances and refuse to run without a current container. Extraction for VERIFY
 * takes its container as an argument and resets the control's state once it has run.
 */
#include "ContainerArea.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VariantArrays.h"
#include "ZulbnrApp.h"
#include "com/bstr.h"
#include "engine/ContainerOwners.h"
#include "engine/Conversions.h"
#include "engine/CurrentContainer.h"
#include "engine/FileData.h"
#include "engine/MergeContainers.h"
#include "engine/SigDataExtraction.h"
#include "engine/SigningKeys.h"
#include "log/QvtLog.h"
#include "win/paths.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zulbnr {
namespace {

// The bytes a C-heap buffer of the conversions holds, freed when they go.
struct HeapBytes {
    // Keep this struct a local and pass Span() on: a copy would free the same buffer a second
    // time. A buffer that was never filled is null, which free() accepts.
    ~HeapBytes() { std::free(data); }
    // A null buffer gives an empty span whatever length says, so an untouched HeapBytes stands for
    // an empty value.
    std::span<const BYTE> Span() const { return {data, data != nullptr ? length : 0}; }
    BYTE* data = nullptr;
    DWORD length = 0;
};

// The byte strings of a VARIANT array of BSTRs (tagged VT_ARRAY | VT_BSTR, or VT_ARRAY alone
// with BSTR elements).
HRESULT ByteStrings(const VARIANT* array, std::vector<std::vector<BYTE>>* out) {
    out->clear();
    if (array == nullptr) return E_INVALIDARG;
    // A shallow copy, so the tag can be completed without changing the caller's VARIANT. Both
    // share the same array, which is why the copy is never cleared.
    VARIANT typed = *array;
    // VT_ARRAY alone is 0x2000 and becomes 0x2008 with VT_BSTR added; by reference, 0x6000 becomes
    // 0x6008. Any other tag goes to the conversion as it is.
    if (typed.vt == VT_ARRAY) typed.vt = VT_ARRAY | VT_BSTR;
    if (typed.vt == (VT_BYREF | VT_ARRAY)) typed.vt = VT_BYREF | VT_ARRAY | VT_BSTR;
    ZUL_DATA_BLOB* blobs = nullptr;
    DWORD count = 0;
    const HRESULT hr = VariantToBlobArray(typed, &blobs, &count);
    if (SUCCEEDED(hr)) {
        for (DWORD i = 0; i < count; ++i) {
            out->emplace_back(blobs[i].pbData, blobs[i].pbData + blobs[i].cbData);
        }
    }
    // Reached after a failure too. The bytes were copied into the caller's vectors above, so
    // nothing there points into the blobs.
    FreeBlobArray(blobs, count);
    return hr;
}

// A new, empty temporary "Zul" file; its name, or empty when none could be made.
std::string NewTemporaryFile() {
    char folder[MAX_PATH] = {};
    char name[MAX_PATH] = {};
    // With 0 as the number, GetTempFileName picks an unused name and creates the file at once,
    // which keeps the name reserved. Every successful call therefore leaves a file on disk that
    // somebody has to delete.
    if (GetTempPath(MAX_PATH, folder) == 0 || GetTempFileName(folder, "Zul", 0, name) == 0) {
        return {};
    }
    QVT_LOG_TRACE(kLogTag, "Temporary file name: %s", name);
    return name;
}

// Writes the bytes over a new temporary "Zul" file: its name in *name. The system's error
// when the file cannot be written, and the file is removed.
HRESULT WriteTemporaryFile(std::span<const BYTE> bytes, std::string* name) {
    *name = NewTemporaryFile();
    if (name->empty()) return static_cast<HRESULT>(0x80070052);  // no temporary name could be made
    if (!engine::WriteBlobToFile(name->c_str(), bytes.data(), static_cast<DWORD>(bytes.size()),
                                 TRUE)) {
        // Read before DeleteFile, which may replace the thread's last error.
        const auto hr = static_cast<HRESULT>(GetLastError());
        DeleteFile(name->c_str());
        // Cleared so that the caller does not hold the name of a file that is gone.
        name->clear();
        return hr;
    }
    return S_OK;
}

// Replaces the BSTR an out parameter holds by a new text (null for none).
void SetText(BSTR* out, const std::optional<std::string>& text) {
    // The old value is freed first, so *out must be null or a valid BSTR on entry; an
    // uninitialised pointer would be freed as well.
    SysFreeString(*out);
    *out = text ? engine::AnsiToBSTR(text->c_str()) : nullptr;
}

// The texts of descriptions carried as byte strings: up to their first zero byte.
std::vector<std::string> Texts(const std::vector<std::vector<BYTE>>& strings) {
    std::vector<std::string> texts;
    for (const std::vector<BYTE>& bytes : strings) {
        std::string text(bytes.begin(), bytes.end());
        // The bytes 'A', 'B', 0, 'C' give "AB". Without a zero byte find() answers npos and substr
        // keeps the whole text.
        texts.push_back(text.substr(0, text.find('\0')));
    }
    return texts;
}

// VT_ARRAY | VT_BSTR of the names, a null BSTR where there is none.
HRESULT NamesToVariant(const std::vector<std::optional<std::string>>& names, VARIANT* out) {
    // raw only borrows the BSTRs; owned keeps them alive until the array has been built.
    std::vector<com::Bstr> owned;
    std::vector<BSTR> raw;
    for (const std::optional<std::string>& name : names) {
        // A missing name still takes its place: "a", none, "c" makes three elements with a null in
        // the middle, so positions stay the same as in names.
        owned.push_back(name ? com::Bstr::FromUtf8(*name) : com::Bstr());
        raw.push_back(owned.back().get());
    }
    return StringsToSafeArray(raw.data(), static_cast<DWORD>(raw.size()), out);
}

// Collects what the engine needs to read a container from the control's state. The context holds a
// pointer to state.lastSignature and the engine's interfaces, so use it while the state lives and
// build a new one for each operation, as the settings are taken at this moment.
engine::VerificationContext ReadingContext(ControlState& state, IDispatch* control) {
    engine::VerificationContext context;
    context.files = state.engine.Files();
    context.enforcement = state.engine.Enforcement();
    context.util = state.engine.Util();
    context.control = control;
    context.silent = state.silent != 0;
    // Any type other than "NPKI", an empty one included, is read as "QVT".
    context.signatureType = state.signatureType == "NPKI" ? "NPKI" : "QVT";
    context.verfProvName = state.verf.provName;
    context.verfProvType = state.verf.provType;
    context.lastSignature = &state.lastSignature;
    return context;
}

}  // namespace

// Reads the signature chosen by selectedSignatureId from the container already loaded and puts
// what it finds in *result. It needs a successful setQVTFile, setQVTFileBlob or another step that
// set the current file: without the file interface or with handle 0 it answers
// NR_E_INCONSISTENT_STATE. Unlike the extraction methods below, it does not reset the state.
HRESULT ReadCurrentSigner(ControlState& state, IDispatch* control, engine::CVerfResult* result) {
    IQVTFileMgmt* files = state.engine.Files();
    if (files == nullptr || state.engine.CurrentFile() == 0) {
        return engine::NR_E_INCONSISTENT_STATE;
    }
    // Has to live until ProcessQVTFile returns, because the file and datum handed to it come from
    // here.
    engine::FileData fdd(files);
    HRESULT hr = engine::InitFDD(files, state, {}, state.sectionId, nullptr, engine::FddMode::Read,
                                 nullptr, state.engine.CurrentFile(), &fdd);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "ReadCurrentSigner: InitFDD failed with hr %0x",
                      static_cast<unsigned>(hr));
        return hr;
    }
    return engine::ProcessQVTFile(ReadingContext(state, control), fdd.File(), fdd.Datum(),
                                  state.selectedSignatureId, *result);
}

// ---- The current container -----------------------------------------------------------------

HRESULT CContainerArea::SetQVTBlob(std::span<const BYTE> bytes) {
    // Used without a check, so callers run CreateInstances first and go on only when it succeeded.
    IQVTFileMgmt* files = state_.engine.Files();
    // Owns the decoded object until Take(), so both early returns below release it.
    engine::Handle decoded(files);
    // The decoder wants a writable pointer, while the span is read-only.
    std::vector<BYTE> copy(bytes.begin(), bytes.end());
    if (FAILED(files->DecodeQVTObject(QVTOBJ_FILE, nullptr, copy.data(),
                                      static_cast<DWORD>(copy.size()), decoded.Out()))) {
        // Whatever code the decoder gave, the caller sees this one.
        return engine::NR_E_QVTFILE_DECODE;
    }
    // The version is checked before the current file is replaced, so a container that fails here
    // leaves the previous one in place.
    const HRESULT hr = engine::CheckQVTFileVersion(files, decoded.Get(), state_.silent != 0);
    if (FAILED(hr)) return hr;
    // Take() gives up ownership; with Get() the handle would release the object that has just
    // become current.
    state_.engine.SetCurrentFile(decoded.Take());
    state_.currentContainerSet = true;
    return S_OK;
}

// Loads a container from disk and makes it current. When decoding or the version check fails, both
// the earlier container and the stored file name stay. The stored name is the caller's own
// spelling, not the path MapPath made of it.
LONG CContainerArea::setQVTFile(LPCSTR szQVTFileName) {
    QVT_LOG_TRACE(kLogTag, "setQVTFile: %s", szQVTFileName != nullptr ? szQVTFileName : "(null)");
    if (szQVTFileName == nullptr || *szQVTFileName == '\0') return E_INVALIDARG;
    HRESULT hr = state_.engine.CreateInstances();
    if (FAILED(hr)) return hr;
    HeapBytes bytes;
    if (!engine::ReadBlobFromFile(win::MapPath(szQVTFileName).c_str(), &bytes.data,
                                  &bytes.length)) {
        return static_cast<HRESULT>(GetLastError());
    }
    hr = SetQVTBlob(bytes.Span());
    // The getters of the signer's name and image read a current container set from a file.
    if (SUCCEEDED(hr)) state_.qvtFileName = szQVTFileName;
    QVT_LOG_TRACE(kLogTag, "setQVTFile: 0x%x", static_cast<unsigned>(hr));
    return hr;
}

// Does the same as setQVTFile for bytes in memory, but leaves qvtFileName as it was, since there
// is no file behind the container.
LONG CContainerArea::setQVTFileBlob(BSTR* pBlobQVTFile) {
    if (pBlobQVTFile == nullptr || *pBlobQVTFile == nullptr) return E_INVALIDARG;
    HRESULT hr = state_.engine.CreateInstances();
    if (FAILED(hr)) return hr;
    HeapBytes bytes;
    if (!engine::BSTRToBlob(*pBlobQVTFile, &bytes.data, &bytes.length)) {
        return static_cast<HRESULT>(GetLastError());
    }
    hr = SetQVTBlob(bytes.Span());
    QVT_LOG_TRACE(kLogTag, "setQVTFileBlob: 0x%x", static_cast<unsigned>(hr));
    return hr;
}

// Encodes the current container into a new temporary file and answers its name. Nothing here
// records or deletes the file afterwards, so it is the receiver's to remove. *szQVTFileName must
// hold null or a valid BSTR, because SetText frees it.
LONG CContainerArea::getQVTFile(BSTR* szQVTFileName) {
    if (szQVTFileName == nullptr) return E_INVALIDARG;
    HRESULT hr = state_.engine.CreateInstances();
    if (FAILED(hr)) return hr;
    engine::ObjectBytes encoded(state_.engine.Files());
    hr = encoded.EncodeFile(state_.engine.CurrentFile());
    if (FAILED(hr)) return hr;
    std::string name;
    hr = WriteTemporaryFile(encoded.Bytes(), &name);
    if (FAILED(hr)) return hr;
    SetText(szQVTFileName, name);
    return S_OK;
}

LONG CContainerArea::getQVTFileBlob(BSTR* pBlobQVTFile) {
    if (pBlobQVTFile == nullptr) return E_INVALIDARG;
    HRESULT hr = state_.engine.CreateInstances();
    if (FAILED(hr)) return hr;
    // Holds the encoded bytes until the method returns; Bytes() is read from it directly below.
    engine::ObjectBytes encoded(state_.engine.Files());
    hr = encoded.EncodeFile(state_.engine.CurrentFile());
    if (FAILED(hr)) return hr;
    if (!engine::BytesToBSTR(pBlobQVTFile, encoded.Bytes().data(),
                             static_cast<DWORD>(encoded.Bytes().size()))) {
        return static_cast<HRESULT>(GetLastError());
    }
    return S_OK;
}

// The common end of both section setters. It uses the section id and description in the state at
// this moment, so they have to be set before the data, and it passes on the engine's section datum
// along with the current file.
HRESULT CContainerArea::SetSectionData(std::span<const BYTE> value) {
    return engine::SetSectionData(state_.engine.Files(), state_.silent != 0,
                                  state_.engine.CurrentFile(), state_.sectionId,
                                  state_.sectionDescription, value, state_.engine.SectionDatum());
}

LONG CContainerArea::setSectionDataFile(LPCSTR szValueFileName) {
    if (szValueFileName == nullptr) return E_INVALIDARG;
    HRESULT hr = state_.engine.CreateInstances();
    if (FAILED(hr)) return hr;
    HeapBytes bytes;
    if (!engine::ReadBlobFromFile(win::MapPath(szValueFileName).c_str(), &bytes.data,
                                  &bytes.length)) {
        return static_cast<HRESULT>(GetLastError());
    }
    return SetSectionData(bytes.Span());
}

LONG CContainerArea::setSectionDataFileBlob(BSTR* pBlobValueFile) {
    if (pBlobValueFile == nullptr) return E_INVALIDARG;
    HRESULT hr = state_.engine.CreateInstances();
    if (FAILED(hr)) return hr;
    HeapBytes bytes;
    // A null BSTR behind a valid pointer means an empty value: the conversion is skipped and bytes
    // stays null, so Span() has length 0. Only a null pointer is an invalid argument.
    if (*pBlobValueFile != nullptr &&
        !engine::BSTRToBlob(*pBlobValueFile, &bytes.data, &bytes.length)) {
        return static_cast<HRESULT>(GetLastError());
    }
    return SetSectionData(bytes.Span());
}

LONG CContainerArea::getSectionDataFile(BSTR* szValueFileName) {
    if (szValueFileName == nullptr) return E_INVALIDARG;
    HRESULT hr = state_.engine.CreateInstances();
    if (FAILED(hr)) return hr;
    engine::ObjectBytes value(state_.engine.Files());
    hr = engine::GetSectionData(state_.engine.Files(), state_.silent != 0,
                                state_.engine.CurrentFile(), state_.sectionId,
                                state_.engine.SectionDatum(), &value);
    if (FAILED(hr)) return hr;
    // Stays disengaged for a section without data. No file is created then, and SetText answers a
    // null name, which tells the caller there was no value.
    std::optional<std::string> name;
    if (!value.Bytes().empty()) {
        name.emplace();
        hr = WriteTemporaryFile(value.Bytes(), &*name);
        if (FAILED(hr)) return hr;
    }
    SetText(szValueFileName, name);
    return S_OK;
}

LONG CContainerArea::getSectionDataFileBlob(BSTR* pBlobValueFile) {
    if (pBlobValueFile == nullptr) return E_INVALIDARG;
    HRESULT hr = state_.engine.CreateInstances();
    if (FAILED(hr)) return hr;
    engine::ObjectBytes value(state_.engine.Files());
    hr = engine::GetSectionData(state_.engine.Files(), state_.silent != 0,
                                state_.engine.CurrentFile(), state_.sectionId,
                                state_.engine.SectionDatum(), &value);
    if (FAILED(hr)) return hr;
    // An empty value is answered as a null BSTR, matching the null name of getSectionDataFile. The
    // old string is freed here, so it must be valid or null on entry.
    if (value.Bytes().empty()) {
        SysFreeString(*pBlobValueFile);
        *pBlobValueFile = nullptr;
        return S_OK;
    }
    if (!engine::BytesToBSTR(pBlobValueFile, value.Bytes().data(),
                             static_cast<DWORD>(value.Bytes().size()))) {
        return static_cast<HRESULT>(GetLastError());
    }
    return S_OK;
}

// Lists the sub-sections of the section in state_.sectionId as three parallel arrays: element i of
// each describes the same sub-section by its id, the index of its kind and whether it has a value.
LONG CContainerArea::enumSubSections(VARIANT* pVarSecIds, VARIANT* pVarTypeOfVals,
                                     VARIANT* pbVarVals) {
    if (pVarSecIds == nullptr || pVarTypeOfVals == nullptr || pbVarVals == nullptr) {
        return E_INVALIDARG;
    }
    if (state_.engine.Files() == nullptr || state_.engine.CurrentFile() == 0) {
        return engine::NR_E_INCONSISTENT_STATE;
    }
    std::vector<engine::SubSection> entries;
    const HRESULT hr =
        engine::EnumSubSections(state_.engine.Files(), state_.silent != 0,
                                state_.engine.CurrentFile(), state_.sectionId, &entries);
    if (FAILED(hr)) return hr;
    // ids owns the strings and rawIds borrows them, so ids has to last until StringsToSafeArray is
    // done.
    std::vector<com::Bstr> ids;
    std::vector<BSTR> rawIds;
    std::vector<LONG> kinds;
    // Bytes instead of bool, because std::vector<bool> has no data() to pass on.
    std::vector<BYTE> set;
    for (const engine::SubSection& entry : entries) {
        ids.push_back(com::Bstr::FromBytes(entry.id.data(), entry.id.size()));
        rawIds.push_back(ids.back().get());
        kinds.push_back(entry.kindIndex);
        set.push_back(entry.valueSet ? 1 : 0);
    }
    const auto count = static_cast<DWORD>(entries.size());
    // Done only after the enumeration succeeded, so the error returns above leave the arguments
    // untouched. VariantClear frees what they held, so each must be an initialised VARIANT.
    for (VARIANT* out : {pVarSecIds, pVarTypeOfVals, pbVarVals}) VariantClear(out);
    // A failure to build an array leaves that argument empty; it is not reported.
    StringsToSafeArray(rawIds.data(), count, pVarSecIds);
    IntArrayToVariant(kinds.data(), count, pVarTypeOfVals);
    BoolArrayToVariant(set.data(), count, pbVarVals);
    return S_OK;
}

LONG CContainerArea::verifyQVTFileWithOutFile(LPCSTR, LPCSTR, LPCSTR, LPCSTR, VARIANT*) {
    QVT_LOG_TRACE(kLogTag, "verifyQVTFileWithOutFile: not supported");
    return E_NOTIMPL;
}

LONG CContainerArea::verifyQVTFileBlobWithOutFileBlob(BSTR*, BSTR*, BSTR*, LPCSTR, VARIANT*) {
    QVT_LOG_TRACE(kLogTag, "verifyQVTFileBlobWithOutFileBlob: not supported");
    return E_NOTIMPL;
}

// ---- Handwritten-signature data --------------------------------------------------------------

HRESULT CContainerArea::GetSigDataInFile(std::span<const BYTE> container, LONG eOp, BSTR* out) {
    std::string name;
    HRESULT hr = S_OK;
    // SIGN reads the signature data from the signing settings and ignores the container. Every
    // other value takes the verifying branch, so the callers filter eOp first.
    if (eOp == SIGN) {
        hr = engine::GetSignedSigDataFile(state_.sign.signatureData, state_.sign.fixedFlags,
                                          state_.sign.presetFlags, &name);
    } else {
        std::vector<std::vector<BYTE>> ids;
        // Without a selected section the list stays empty and the engine gets no section id.
        if (!state_.sectionId.empty()) ids.push_back(state_.sectionId);
        hr = engine::GetSigDataFromQVTBlob(ReadingContext(state_, host_.ControlDispatch()), state_,
                                           container, ids, nullptr, &name);
        // Runs whether or not the extraction succeeded. The ids and the name are locals, so the
        // answer below does not depend on the state being reset.
        host_.ResetState();
    }
    if (SUCCEEDED(hr) && out != nullptr) SetText(out, name);
    return hr;
}

// Writes the handwritten-signature data to a file and answers its name. SIGN needs no container,
// so the file name is not looked at; VERIFY needs one. Any other eOp does nothing and returns S_OK
// with the out parameter unchanged.
LONG CContainerArea::getSigDataInFileQVTFile(LPCSTR szQVTFileName, LONG eOp,
                                             BSTR* pbstrOutFileName) {
    QVT_LOG_TRACE(kLogTag, "getSigDataInFileQVTFile: entered with op %d", static_cast<int>(eOp));
    HRESULT hr = S_OK;
    if (eOp == SIGN) {
        hr = GetSigDataInFile({}, eOp, pbstrOutFileName);
    } else if (eOp == VERIFY) {
        if (szQVTFileName == nullptr || *szQVTFileName == '\0') {
            hr = E_INVALIDARG;
        } else if (hr = state_.engine.CreateInstances(); SUCCEEDED(hr)) {
            // Span() only views this buffer, so it has to outlive the call that reads it.
            HeapBytes bytes;
            if (!engine::ReadBlobFromFile(win::MapPath(szQVTFileName).c_str(), &bytes.data,
                                          &bytes.length)) {
                hr = static_cast<HRESULT>(GetLastError());
            } else {
                hr = GetSigDataInFile(bytes.Span(), eOp, pbstrOutFileName);
            }
        }
    }
    QVT_LOG_TRACE(kLogTag, "getSigDataInFileQVTFile: leaving with 0x%x", static_cast<unsigned>(hr));
    return hr;
}

LONG CContainerArea::getSigDataInFileQVTFileBlob(BSTR* blobQVTFile, LONG eOp,
                                                 BSTR* pbstrOutFileName) {
    QVT_LOG_TRACE(kLogTag, "getSigDataInFileQVTFileBlob: entered with op %d",
                  static_cast<int>(eOp));
    HRESULT hr = S_OK;
    if (eOp == SIGN) {
        hr = GetSigDataInFile({}, eOp, pbstrOutFileName);
    } else if (eOp == VERIFY) {
        if (blobQVTFile == nullptr || *blobQVTFile == nullptr) {
            hr = E_INVALIDARG;
        } else if (hr = state_.engine.CreateInstances(); SUCCEEDED(hr)) {
            // Keeps the container's bytes for the length of the call; the span passed on only
            // views them.
            const std::string bytes = com::BstrBytes(*blobQVTFile);
            hr = GetSigDataInFile(BytesOf(bytes), eOp, pbstrOutFileName);
        }
    }
    QVT_LOG_TRACE(kLogTag, "getSigDataInFileQVTFileBlob: leaving with 0x%x",
                  static_cast<unsigned>(hr));
    return hr;
}

// Like getSigDataInFileQVTFileBlob, but for several sections at once, taken from varSecIds and not
// from the state. There is no code to return: after a failure, which includes an eOp other than
// SIGN or VERIFY, the caller gets VT_EMPTY.
VARIANT CContainerArea::getSigDataInFilesQVTFileBlob(BSTR* blobQVTFile, LONG eOp,
                                                     VARIANT* varSecIds) {
    QVT_LOG_TRACE(kLogTag, "getSigDataInFilesQVTFileBlob: entered with op %d",
                  static_cast<int>(eOp));
    VARIANT out;
    VariantInit(&out);
    HRESULT hr = S_OK;
    std::vector<std::optional<std::string>> names;
    if (eOp == SIGN) {
        std::string name;
        hr = engine::GetSignedSigDataFile(state_.sign.signatureData, state_.sign.fixedFlags,
                                          state_.sign.presetFlags, &name);
        // Signing gives an array of one name. After a failure the entry is added too, but the
        // check of hr below keeps it from going out.
        names.emplace_back(name);
    } else if (eOp == VERIFY) {
        std::vector<std::vector<BYTE>> ids;
        if (blobQVTFile == nullptr || *blobQVTFile == nullptr) {
            hr = E_INVALIDARG;
        } else if (hr = state_.engine.CreateInstances(); SUCCEEDED(hr)) {
            hr = ByteStrings(varSecIds, &ids);
        }
        if (SUCCEEDED(hr)) {
            const std::string bytes = com::BstrBytes(*blobQVTFile);
            // Passes the list for the names and null for the single name, the reverse of what
            // GetSigDataInFile does.
            hr = engine::GetSigDataFromQVTBlob(ReadingContext(state_, host_.ControlDispatch()),
                                               state_, BytesOf(bytes), ids, &names, nullptr);
            // Reached only when the arguments were accepted; a missing container or unreadable ids
            // leave the state as it was.
            host_.ResetState();
        }
    } else {
        hr = E_INVALIDARG;
    }
    // Set back to VT_EMPTY when the array cannot be built, so no half-made array is returned.
    if (SUCCEEDED(hr) && FAILED(NamesToVariant(names, &out))) VariantInit(&out);
    // The names of the sections written are the answer; the code is only logged.
    QVT_LOG_TRACE(kLogTag, "getSigDataInFilesQVTFileBlob: leaving with 0x%x",
                  static_cast<unsigned>(hr));
    return out;
}

// ---- Merging ---------------------------------------------------------------------------------

LONG CContainerArea::mergeQVTFileBlobs(VARIANT* varQVTBlobs, VARIANT* varSecIds,
                                       VARIANT* varSecDescs, BSTR* blobQVTFile) {
    QVT_LOG_TRACE(kLogTag, "mergeQVTFileBlobs: entered");
    if (blobQVTFile == nullptr) return E_INVALIDARG;
    HRESULT hr = state_.engine.CreateInstances();
    if (FAILED(hr)) return hr;
    std::vector<std::vector<BYTE>> blobs;
    std::vector<std::vector<BYTE>> ids;
    std::vector<std::vector<BYTE>> descriptions;
    // The first list that cannot be read decides the code and stops the merge. The lists' lengths
    // are not compared here but left to mergeQVTBlobs. The current container is not passed in.
    hr = ByteStrings(varQVTBlobs, &blobs);
    if (SUCCEEDED(hr)) hr = ByteStrings(varSecIds, &ids);
    // Without descriptions every section's is an empty text.
    if (SUCCEEDED(hr) && FAILED(ByteStrings(varSecDescs, &descriptions))) descriptions.clear();
    if (SUCCEEDED(hr)) {
        std::vector<BYTE> merged;
        hr = engine::mergeQVTBlobs(state_.engine.Files(), state_.silent != 0, ids,
                                   Texts(descriptions), blobs, &merged);
        // The out parameter is written only after the merge succeeded, so an earlier failure
        // leaves the caller's BSTR as it was.
        if (SUCCEEDED(hr) &&
            !engine::BytesToBSTR(blobQVTFile, merged.data(), static_cast<DWORD>(merged.size()))) {
            hr = static_cast<HRESULT>(GetLastError());
        }
    }
    QVT_LOG_TRACE(kLogTag, "mergeQVTFileBlobs: leaving with 0x%x", static_cast<unsigned>(hr));
    return hr;
}

}  // namespace qvt::zulbnr
