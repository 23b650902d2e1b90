// Handwritten-signature data handed out as temporary files (SigDataExtraction.h).
#include "engine/SigDataExtraction.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "engine/ContainerOwners.h"
#include "engine/FileData.h"
#include "engine/SignatureData.h"
#include "log/QvtLog.h"
#include "win/paths.h"

namespace qvt::engine {
namespace {

constexpr HRESULT kNoTempName = static_cast<HRESULT>(0x80070052);  // ERROR_CANNOT_MAKE
constexpr HRESULT kOpenFailed = static_cast<HRESULT>(0x8007006E);  // ERROR_OPEN_FAILED
constexpr HRESULT kWriteFault = static_cast<HRESULT>(0x8007001D);  // ERROR_WRITE_FAULT

// unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches fclose.
// The result of the close is lost here, which is why the writer below closes the file itself.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

// fileName stays empty on every failure. After success nothing here removes the file; that is left
// to the caller.
HRESULT GetSigDataInTempFile(const zulbnr::StrokeRecord& strokes, std::string* fileName) {
    fileName->clear();
    std::vector<BYTE> flat;
    try {
        FlattenSigData(strokes, &flat);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    char folder[MAX_PATH] = {};
    char name[MAX_PATH] = {};
    // With 0 as its number GetTempFileName picks a free name and also creates the empty file, so
    // each failure after this point has to remove it.
    if (GetTempPath(MAX_PATH, folder) == 0 || GetTempFileName(folder, "Zul", 0, name) == 0) {
        return kNoTempName;
    }
    QVT_LOG_TRACE(QVT_LOG_TAG, "Temporary file name: %s", name);
    // The C library gets the mapped path, while the caller is given the unmapped name.
    const std::string path = win::MapPath(name);
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (file == nullptr) {
        std::remove(path.c_str());
        return kOpenFailed;
    }
    // The outcome is kept until after the close, so the file is closed exactly once and before it
    // is removed.
    const bool whole = std::fwrite(flat.data(), 1, flat.size(), file.get()) == flat.size();
    // The data is complete only once the close has flushed it.
    const bool closed = std::fclose(file.release()) == 0;
    if (!whole || !closed) {
        // A half-written file would pass for a signature of fewer strokes.
        QVT_LOG_ERROR(QVT_LOG_TAG, "GetSigDataInTempFile: the file could not be written whole");
        std::remove(path.c_str());
        return kWriteFault;
    }
    *fileName = name;
    return S_OK;
}

HRESULT GetSignedSigDataFile(const std::optional<zulbnr::StrokeRecord>& strokes, DWORD policyFlags,
                             DWORD preferenceFlags, std::string* fileName) {
    fileName->clear();
    // The order of the tests fixes which code is reported: missing strokes come before the
    // policy's ban, and that before the preference's. Both flag words are tested for the same bit.
    if (!strokes || strokes->points.empty()) return NR_E_NO_LIVE_SIGNATURE_DATA;
    if ((policyFlags & kNoBitmapFlag) != 0) return NR_E_POLICY_NO_BITMAP;
    if ((preferenceFlags & kNoBitmapFlag) != 0) return NR_E_PREFERENCE_NO_BITMAP;
    return GetSigDataInTempFile(*strokes, fileName);
}

HRESULT GetSigDataFromDatum(const VerificationContext& context, QVT_HANDLE file, QVT_HANDLE datum,
                            zulbnr::StrokeRecord* strokes) {
    IQVTFileMgmt* files = context.files;
    std::vector<QVT_HANDLE> lists;
    LONG lastIndex = -1;
    HRESULT hr = IntialiseVectorWithOpListHandles(files, datum, &lists, &lastIndex);
    // The working record owns the display bitmaps it makes: they go with it.
    CVerfResult working;
    if (SUCCEEDED(hr)) {
        std::vector<BYTE> signature;
        Handle token(files);
        DWORD kind = 0;
        // The latest signer's list: policy enforcement puts each new signature's list in
        // front of the others. A list holding only a time stamp is passed over.
        for (LONG i = 0; i <= lastIndex; ++i) {
            QVT_HANDLE found = 0;
            const HRESULT read =
                GetSigBlob(files, lists[static_cast<size_t>(i)], &signature, &found, &kind);
            // The token is taken over before the outcome is tested, so a handle from a list that
            // is passed over still has an owner.
            token.Reset(found);
            if (SUCCEEDED(read) && read != NR_S_NO_SIGNATURE && !signature.empty()) break;
            // Bytes left by a list that was passed over would look like a found signature to the
            // test after the loop.
            signature.clear();
        }
        if (!signature.empty()) {
            // The result is not looked at: whether the working record received strokes is decided
            // below by its image fields.
            InitialseVerfResultFromSigBlob(context, file, token.Get(), signature, working, nullptr,
                                           kind);
        }
        hr = S_OK;
    }
    // Reached on success and failure alike, so the list handles are released before any return.
    ReleaseOpListHandles(files, &lists, lastIndex);
    if (FAILED(hr)) return hr;
    if (working.m_bHasSignatureImage == 0 || working.m_pSignatureImage == nullptr) {
        return NR_E_NO_LIVE_SIGNATURE_DATA;
    }
    *strokes = *working.m_pSignatureImage;
    return S_OK;
}

// names receives one entry per id, or a single one without ids, and an entry stays empty where no
// file was written. With three ids whose second signer left no strokes it holds file, nothing,
// file, and lastName is the third name.
HRESULT GetSigDataFromQVTBlob(const VerificationContext& context, zulbnr::OperationState& state,
                              std::span<const BYTE> container,
                              const std::vector<std::vector<BYTE>>& ids,
                              std::vector<std::optional<std::string>>* names,
                              std::string* lastName) {
    IQVTFileMgmt* files = context.files;
    if (names != nullptr) names->clear();
    if (lastName != nullptr) lastName->clear();
    FileData fdd(files);
    // The container is opened with the first id, or with an empty one when none are given, so
    // round 0 below takes its datum from fdd without a search.
    const std::span<const BYTE> firstId =
        ids.empty() ? std::span<const BYTE>() : std::span<const BYTE>(ids.front());
    HRESULT hr =
        InitFDD(files, state, container, firstId, nullptr, FddMode::Read, nullptr, 0, &fdd);
    if (FAILED(hr)) return hr;
    hr = S_OK;
    const size_t sections = std::max<size_t>(ids.size(), 1);
    Handle sectionDatum(files);
    for (size_t k = 0; k < sections; ++k) {
        QVT_HANDLE datum = 0;
        if (k == 0) {
            // This datum belongs to fdd; those of later rounds are owned by sectionDatum until its
            // next Reset.
            datum = fdd.Datum();
            hr = S_OK;
        } else if (ids[k].empty()) {
            sectionDatum.Reset();
            hr = files->EnumerateQVTObjects(fdd.Data(), QVTDATA_DATUM, 0, sectionDatum.Out(), 0);
            datum = sectionDatum.Get();
        } else {
            sectionDatum.Reset();
            bool found = false;
            hr = SectionIdAlreadyPresent(files, state.silent != 0, {}, ids[k], fdd.File(),
                                         fdd.Data(), sectionDatum.Out(), &found);
            // An id that is not found is no error: datum 0 leads to an empty entry.
            datum = found ? sectionDatum.Get() : 0;
        }
        std::optional<std::string> name;
        if (FAILED(hr)) {
            hr = NR_E_INVALID_SECTION_IDS;
        } else if (datum != 0) {
            zulbnr::StrokeRecord strokes;
            // A signer without strokes gives no file and no error.
            if (SUCCEEDED(GetSigDataFromDatum(context, fdd.File(), datum, &strokes))) {
                std::string written;
                if (FAILED(GetSigDataInTempFile(strokes, &written))) {
                    hr = NR_E_INVALID_SECTION_IDS;
                } else {
                    name = written;
                    if (lastName != nullptr) *lastName = written;
                }
            }
        }
        if (names != nullptr) names->push_back(std::move(name));
    }
    return hr;
}

}  // namespace qvt::engine
