/*
 * Signs a value into a container held in a file or a byte string, or signs over an existing
 * container under a new section id, and hands back a result text. The public signing calls check
 * their arguments, create the engine's helper objects and wrap input and output; SignQVTBlob and
 * SignOverQVTBlob then open the container and both sign through SignDatum, where policy
 * enforcement calls back into the control. ControlState carries the section, silent and batch
 * settings in and the result text out. Outside batch mode a plain signature ends with a state
 * reset, while signing over keeps the current container for later calls.
 */
#include "SigningArea.h"

#include <unistd.h>

#include <cstring>
#include <utility>

#include "VariantArrays.h"
#include "WaitCursor.h"
#include "com/bstr.h"
#include "engine/ContainerOwners.h"
#include "engine/Conversions.h"
#include "log/QvtLog.h"
#include "win/files.h"
#include "win/paths.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zulbnr {
namespace {

constexpr char kLogTag[] = "DIDOV";

// A signature bitmap made for this signature only goes with it.
void DeleteTemporaryBitmap(const ControlState& state) {
    // A bitmap without the temporary mark stays on disk. The result of unlink is ignored, so a
    // file already gone is no error.
    if (state.sign.bitmapTemporary && !state.sign.bitmapFileName.empty()) {
        ::unlink(win::MapPath(state.sign.bitmapFileName).c_str());
    }
}

}  // namespace

LONG CSigningArea::signQVTFile(LPCSTR szQVTFileName, LPCSTR szValueFileName,
                               LPCSTR szTextToBeDisplayed, VARIANT* pVarResultDescription,
                               LONG dwTypeAttach) {
    const WaitCursor wait;
    // A null value file name is refused, but an empty one passes and later means no value file,
    // except with kAttachData, which needs something to attach. Positive attach types are refused.
    if (szQVTFileName == nullptr || *szQVTFileName == '\0' || szValueFileName == nullptr ||
        szTextToBeDisplayed == nullptr || pVarResultDescription == nullptr ||
        !IsTextResult(pVarResultDescription) || dwTypeAttach > 0 ||
        (dwTypeAttach == kAttachData && *szValueFileName == '\0')) {
        return E_INVALIDARG;
    }
    HRESULT hr = state_.engine.CreateInstances();
    if (FAILED(hr)) return hr;
    // The container is read by the container object from its file as it goes, and the
    // signed one is written through a temporary file: a container holding a large attached
    // value never passes whole through memory.
    const std::string path = win::MapPath(szQVTFileName);
    // An unreadable container answers as reading it whole would (0x80070002, 0x8007000D).
    std::string description;
    // The error is kept in hr and not returned at once, so that the result description is still
    // written below.
    if (!engine::IsReadableFile(path.c_str())) hr = static_cast<HRESULT>(GetLastError());
    // Writers of one container take turns from reading it to replacing it.
    win::WriterLock lock;
    if (SUCCEEDED(hr)) {
        // Without the lock two signers could read the same container, and the second to write
        // would drop the first one's signature. The lock object lives until this method returns,
        // past the rewriting of the file.
        if (const DWORD locked = lock.Acquire(path); locked != ERROR_SUCCESS) {
            hr = HRESULT_FROM_WIN32(locked);
        }
    }
    if (SUCCEEDED(hr)) {
        // The same path is source and target. SignDatum encodes to it after a successful
        // signature, so a refused or cancelled one leaves the file as it was.
        hr = SignQVTBlob(engine::EncodedContainer::InFile(path.c_str()), {nullptr, path.c_str()},
                         nullptr, *szValueFileName != '\0' ? szValueFileName : nullptr,
                         szTextToBeDisplayed, dwTypeAttach, &description);
    }
    // Written after a failure too; the text is empty when signing was not reached.
    SetResultDescription(pVarResultDescription, description);
    return hr;
}

LONG CSigningArea::signQVTFileBlob(VARIANT* varQVTFile, BSTR* blobValue, LPCSTR szTextToBeDisplayed,
                                   VARIANT* pVarResultDescription, LONG dwTypeAttach) {
    if (varQVTFile == nullptr || varQVTFile->vt != VT_BSTR || varQVTFile->bstrVal == nullptr ||
        blobValue == nullptr || szTextToBeDisplayed == nullptr ||
        pVarResultDescription == nullptr || dwTypeAttach > 0) {
        return E_INVALIDARG;
    }
    const std::string container = com::BstrBytes(varQVTFile->bstrVal);
    // An empty string is no container; a byte string beginning with two zero bytes is a
    // text, not an encoding.
    if (container.empty()) return E_INVALIDARG;
    if (container.size() >= 2 && container[0] == '\0' && container[1] == '\0') return E_INVALIDARG;
    HRESULT hr = state_.engine.CreateInstances();
    if (FAILED(hr)) return hr;
    std::string value = *blobValue != nullptr ? com::BstrBytes(*blobValue) : std::string();
    if (dwTypeAttach == kAttachData && value.empty()) return E_INVALIDARG;

    // The blob points into value's own buffer, so value must outlive the signature and not be
    // resized. An empty value goes on as a blob of length 0, not as null.
    ZUL_DATA_BLOB valueBlob{static_cast<DWORD>(value.size()),
                            reinterpret_cast<BYTE*>(value.data())};
    engine::ObjectBytes signedContainer(state_.engine.Files());
    std::string description;
    hr = SignQVTBlob(BytesOf(container), {&signedContainer, nullptr}, &valueBlob, nullptr,
                     szTextToBeDisplayed, dwTypeAttach, &description);
    // After a failed signature the VARIANT keeps the caller's container. An error while replacing
    // it becomes the result, although the signature itself was made.
    if (SUCCEEDED(hr)) hr = ReplaceByteString(varQVTFile, signedContainer.Bytes());
    SetResultDescription(pVarResultDescription, description);
    return hr;
}

// Opens the section whose id and description the state holds, with a null description when none
// was set. The 0 stands where SignOverQVTBlob passes the handle of its copy: here the container
// comes from the encoded input alone.
HRESULT OpenForOperation(ControlState& state, const engine::EncodedContainer& in,
                         engine::FddMode mode, BOOL* newData, engine::FileData* fdd) {
    const char* sectionDescription =
        state.sectionDescription ? state.sectionDescription->c_str() : nullptr;
    return engine::InitFDD(state.engine.Files(), state, in, std::span<const BYTE>(state.sectionId),
                           sectionDescription, mode, newData, 0, fdd);
}

// Signs the datum of fdd and, when that succeeds and out is given, encodes the container there.
// With out null the signed container stays in memory, which is what signing over the current
// container needs.
HRESULT SignDatum(ControlState& state, ControlServices& host, engine::FileData& fdd, BYTE silent,
                  polenf::QVT_POLENF_ENUM_ONERR onError, ZUL_DATA_BLOB* value,
                  const char* valueFile, LONG typeAttach, const char* text,
                  polenf::_SignatureAttributes3_1* attributes, const engine::ContainerOutput* out) {
    QVT_HANDLE datum = fdd.Datum();
    QVT_HANDLE element = 0;
    BSTR resultText = nullptr;
    // During this call enforcement reaches back into the control through ControlDispatch and
    // SignCallback, so the state may have changed by the time it returns. An empty value file name
    // is passed on as null.
    HRESULT hr = state.engine.Enforcement()->Sign3_1(
        silent, onError, fdd.File(), &datum, value,
        valueFile != nullptr && *valueFile != '\0' ? valueFile : nullptr,
        typeAttach == kAttachData ? TRUE : FALSE, text, host.ControlDispatch(),
        dispid::SignCallback, attributes, &element, &resultText);
    // The text is taken whatever hr says, so that a failure can be explained too. When none comes
    // back, resultDescription keeps its earlier content.
    if (resultText != nullptr) {
        state.resultDescription = com::BstrToUtf8(resultText);
        SysFreeString(resultText);
    }
    // The returned element is not used here, so its handle is released at once and does not leak.
    if (element != 0) state.engine.Files()->ReleaseQVTObject(element);
    // datum went in by address and may come back as another handle. fdd has to take it over before
    // Encode, which would otherwise work from the old one; this happens after a failure as well.
    fdd.ReplaceDatum(datum);
    if (SUCCEEDED(hr) && out != nullptr) hr = fdd.Encode(*out);
    return hr;
}

HRESULT CSigningArea::SignQVTBlob(const engine::EncodedContainer& in,
                                  const engine::ContainerOutput& out, ZUL_DATA_BLOB* value,
                                  const char* valueFile, const char* text, LONG typeAttach,
                                  std::string* description) {
    engine::FileData fdd(state_.engine.Files());
    HRESULT hr = OpenForOperation(state_, in, engine::FddMode::Sign, nullptr, &fdd);
    if (SUCCEEDED(hr)) {
        const bool silent = state_.silent != 0;
        // A silent control must not put a question to the user, so enforcement is told to stop at
        // an error; otherwise it may ask.
        hr = SignDatum(state_, host_, fdd, state_.silent,
                       silent ? polenf::QVTPOLENF_ONERR_STOP : polenf::QVTPOLENF_ONERR_ASKUSER,
                       value, valueFile, typeAttach, text, nullptr, &out);
    }
    QVT_LOG_TRACE(kLogTag, "signQVTBlob: 0x%x", static_cast<unsigned>(hr));
    *description = state_.resultDescription;
    // Runs after a failure too. The description is copied out first because this call may reset
    // the state.
    EndSigning(state_, host_);
    return hr;
}

LONG CSigningArea::signOverQVTFile(LPCSTR szQVTFileName, LPCSTR szValueFileName,
                                   LPCSTR szTextToBeDisplayed, BSTR* bstrNewSecId,
                                   LPCSTR bstrNewSecDescription, VARIANT* pVarResultDescription,
                                   LONG dwTypeAttach) {
    // Null and empty both mean no value file here, whereas signQVTFile refuses null.
    const bool hasValueFile = szValueFileName != nullptr && *szValueFileName != '\0';
    if (bstrNewSecId == nullptr || *bstrNewSecId == nullptr || pVarResultDescription == nullptr ||
        (dwTypeAttach == kAttachData && !hasValueFile)) {
        return E_INVALIDARG;
    }
    HRESULT hr = state_.engine.CreateInstances();
    if (FAILED(hr)) return hr;
    const std::string id = com::BstrBytes(*bstrNewSecId);
    // Without a current container, the file named is signed over and rewritten when signed.
    std::string path;
    // A current container wins over the file name, which is then ignored: path stays empty,
    // nothing is locked and no file is rewritten.
    if (state_.engine.CurrentFile() == 0 && szQVTFileName != nullptr && *szQVTFileName != '\0') {
        path = win::MapPath(szQVTFileName);
        if (!engine::IsReadableFile(path.c_str())) return static_cast<HRESULT>(GetLastError());
    }
    win::WriterLock lock;
    if (!path.empty()) {
        if (const DWORD locked = lock.Acquire(path); locked != ERROR_SUCCESS) {
            return HRESULT_FROM_WIN32(locked);
        }
    }
    std::string description;
    hr = SignOverQVTBlob(
        path.empty() ? engine::EncodedContainer() : engine::EncodedContainer::InFile(path.c_str()),
        {nullptr, path.empty() ? nullptr : path.c_str()}, nullptr,
        hasValueFile ? szValueFileName : nullptr, szTextToBeDisplayed, dwTypeAttach, BytesOf(id),
        bstrNewSecDescription, &description);
    SetResultDescription(pVarResultDescription, description);
    return hr;
}

LONG CSigningArea::signOverQVTFileBlob(VARIANT* varQVTFile, BSTR* blobValue,
                                       LPCSTR szTextToBeDisplayed, BSTR* bstrNewSecId,
                                       LPCSTR bstrNewSecDescription, VARIANT* pVarResultDescription,
                                       LONG dwTypeAttach) {
    if (bstrNewSecId == nullptr || *bstrNewSecId == nullptr || pVarResultDescription == nullptr ||
        (dwTypeAttach == kAttachData && blobValue == nullptr)) {
        return E_INVALIDARG;
    }
    HRESULT hr = state_.engine.CreateInstances();
    if (FAILED(hr)) return hr;
    const std::string id = com::BstrBytes(*bstrNewSecId);
    std::string value =
        blobValue != nullptr && *blobValue != nullptr ? com::BstrBytes(*blobValue) : std::string();
    ZUL_DATA_BLOB valueBlob{static_cast<DWORD>(value.size()),
                            reinterpret_cast<BYTE*>(value.data())};
    // Without a current container, the VARIANT's byte string is signed over and replaced.
    const bool fromArgument = state_.engine.CurrentFile() == 0 && varQVTFile != nullptr &&
                              varQVTFile->vt == VT_BSTR && varQVTFile->bstrVal != nullptr;
    const std::string container = fromArgument ? com::BstrBytes(varQVTFile->bstrVal) : "";
    engine::ObjectBytes signedContainer(state_.engine.Files());
    std::string description;
    // A null blobValue is passed on as no value, while a pointer to a null or empty BSTR gives a
    // blob of length 0.
    hr = SignOverQVTBlob(BytesOf(container), {&signedContainer, nullptr},
                         blobValue != nullptr ? &valueBlob : nullptr, nullptr, szTextToBeDisplayed,
                         dwTypeAttach, BytesOf(id), bstrNewSecDescription, &description);
    // With a current container the signed result goes to the engine and nothing is encoded into
    // signedContainer, so copying it would destroy the caller's byte string.
    if (SUCCEEDED(hr) && fromArgument) hr = ReplaceByteString(varQVTFile, signedContainer.Bytes());
    SetResultDescription(pVarResultDescription, description);
    return hr;
}

HRESULT CSigningArea::SignOverQVTBlob(const engine::EncodedContainer& in,
                                      const engine::ContainerOutput& out, ZUL_DATA_BLOB* value,
                                      const char* valueFile, const char* text, LONG typeAttach,
                                      std::span<const BYTE> newId, const char* newDescription,
                                      std::string* description) {
    IQVTFileMgmt* files = state_.engine.Files();
    const QVT_HANDLE current = state_.engine.CurrentFile();
    HRESULT hr = S_OK;
    // The current container is wrapped as a copy, which takes its place only once signed: a
    // failed or cancelled signature leaves the current container as it was.
    engine::Handle copy(files);
    if (current != 0) hr = engine::CopyObject(files, QVTOBJ_FILE, current, &copy);
    engine::FileData fdd(files);
    if (SUCCEEDED(hr)) {
        // The container has a single source: either the copy's handle with an empty encoded input,
        // or the given input with no handle. The section id and description come from the
        // arguments, not from the state as in OpenForOperation.
        hr = engine::InitFDD(files, state_, current != 0 ? engine::EncodedContainer() : in, newId,
                             newDescription, engine::FddMode::SignOver, nullptr, copy.Get(), &fdd);
    }
    if (SUCCEEDED(hr)) {
        const bool silent = state_.silent != 0;
        hr = SignDatum(state_, host_, fdd, state_.silent,
                       silent ? polenf::QVTPOLENF_ONERR_STOP : polenf::QVTPOLENF_ONERR_ASKUSER,
                       value, valueFile, typeAttach, text, nullptr, current != 0 ? nullptr : &out);
    }
    // fdd was opened on the copy's handle, so it lets go before Take passes that handle to the
    // engine as the new current container.
    fdd.Release();
    if (SUCCEEDED(hr) && current != 0) state_.engine.SetCurrentFile(copy.Take());
    QVT_LOG_TRACE(kLogTag, "signOverQVTBlob: 0x%x", static_cast<unsigned>(hr));
    *description = state_.resultDescription;
    // The current container, its section and attributes stay for the following calls: no
    // state reset, only what belonged to this signature goes.
    if (!state_.batchMode) {
        // In batch mode the credential and the bitmap stay, since the following documents reuse
        // what the first one decided.
        host_.DeleteTemporaryCredential();
        DeleteTemporaryBitmap(state_);
    }
    return hr;
}

// In batch mode nothing is cleaned up, because the next document still needs the signer and image
// in the state. Otherwise the bitmap must go before ResetState, as its file name and temporary
// mark are read from that state.
void EndSigning(ControlState& state, ControlServices& host) {
    if (state.batchMode) return;
    DeleteTemporaryBitmap(state);
    host.ResetState();
}

BSTR CSigningArea::getResultDescription(LONG dwErrorCode) {
    std::string text;
    // If the helper objects cannot be created, the answer is an empty text and not an error. The
    // code arrives signed and is cast back: -2147024894 is looked up as 0x80070002.
    if (SUCCEEDED(state_.engine.CreateInstances())) {
        facades::CUnionWbUtil* util = state_.engine.Util();
        LPSTR found = nullptr;
        util->FormatErrorMessage(static_cast<DWORD>(dwErrorCode), &found);
        if (found != nullptr) {
            text = found;
            // The utility allocated this text, so it goes back through the utility's own free
            // function, after the copy into text.
            util->VqWBUtilFree(eByteArr, found);
        }
    }
    return com::AllocBstrFromUtf8(text);
}

LONG CSigningArea::setSignatureType(LPCSTR signatureType) {
    if (signatureType == nullptr) return E_INVALIDARG;
    // Stored without a check of its content; an empty string is accepted, while null leaves the
    // earlier type in place.
    state_.signatureType = signatureType;
    return S_OK;
}

LONG CSigningArea::deprecated1() {
    // Kept for callers of old: it makes the helper objects and signer settings and answers
    // 0 whatever happened.
    state_.engine.CreateInstances();
    const CSignSettings discarded;
    return S_OK;
}

LONG CSigningArea::deprecated2() { return S_OK; }

}  // namespace qvt::zulbnr
