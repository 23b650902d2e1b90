// Merging section containers (MergeContainers.h).
#include "engine/MergeContainers.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

#include "engine/ContainerOwners.h"
#include "engine/FileData.h"
#include "engine/SigningKeys.h"
#include "log/QvtLog.h"

namespace qvt::engine {
namespace {

// A new container file whose data part holds one empty datum; its data part and that datum.
HRESULT NewMergedContainer(IQVTFileMgmt* files, Handle* file, Handle* data, Handle* first) {
    HRESULT hr = files->CreateQVTObject(QVTOBJ_FILE, 2, file->Out());
    Handle madeData(files);
    Handle datum(files);
    if (SUCCEEDED(hr)) hr = files->CreateQVTObject(QVTOBJ_DATA, 2, madeData.Out());
    if (SUCCEEDED(hr)) hr = files->CreateQVTObject(QVTOBJ_DATUM, 2, datum.Out());
    if (SUCCEEDED(hr)) {
        QVT_HANDLE child = datum.Get();
        hr = files->AddAfterQVTObject(madeData.Get(), QVTDATA_DATUM, 0, &child, 1);
    }
    if (SUCCEEDED(hr)) {
        // The value set is the handle itself, passed as the bytes of a QVT_HANDLE with its size,
        // not any content of the data part.
        QVT_HANDLE value = madeData.Get();
        hr = files->SetQVTObjectValues(file->Get(), QVTFILE_DATA, reinterpret_cast<BYTE*>(&value),
                                       sizeof value);
    }
    // The file's own data part, read back: the handles of the parts made above name copies.
    if (SUCCEEDED(hr)) hr = ReadHandleValue(files, file->Get(), QVTFILE_DATA, data);
    if (SUCCEEDED(hr)) {
        // A search from 0 starts at the front and so finds the empty datum, the fixed point behind
        // which MergeSectionContainer adds each section.
        hr = files->EnumerateQVTObjects(data->Get(), QVTDATA_DATUM, 0, first->Out(), 0);
    }
    return hr;
}

// The certificates of `source` copied into `merged`; one the merged container already holds
// is not taken again.
HRESULT CopyCertificates(IQVTFileMgmt* files, QVT_HANDLE source, QVT_HANDLE merged) {
    Handle cert(files);
    for (;;) {
        QVT_HANDLE next = 0;
        HRESULT hr = files->EnumerateQVTObjects(source, QVTFILE_CERT, cert.Get(), &next, 1);
        if (hr == QVT_E_VALUE_NOT_SET) return S_OK;  // no certificate list
        if (FAILED(hr)) return hr;
        // The enumeration is called with 1 as its last argument and is taken to have consumed the
        // previous handle, so the owner gives it up unreleased before Reset stores the next one.
        // After a failed call the return above leaves it with its owner.
        cert.Take();
        if (next == 0) return S_OK;
        cert.Reset(next);
        Handle copy(files);
        hr = CopyObject(files, QVTOBJ_CERT, next, &copy);
        if (FAILED(hr)) return hr;
        // The container object puts a certificate given without a reference first; the order
        // of a container's certificates carries no meaning.
        QVT_HANDLE child = copy.Get();
        hr = files->AddBeforeQVTObject(merged, QVTFILE_CERT, 0, &child, 1);
        if (FAILED(hr)) return hr;
    }
}

}  // namespace

// The four-iterator form of std::equal compares lengths too, so a policy that is only the
// beginning of the other does not match, while two empty ones do. Encoded bytes are compared, not
// meaning.
bool IsSamePolicy(std::span<const BYTE> reference, std::span<const BYTE> other) {
    return std::equal(reference.begin(), reference.end(), other.begin(), other.end());
}

// The three merged handles are in-out: all are 0 before the first call, they are filled together
// once creation has fully succeeded, and they must be passed back unchanged for the next section.
// They stay the caller's to release, also when a later step fails; by then the datum may already
// be in place.
HRESULT MergeSectionContainer(IQVTFileMgmt* files, QVT_HANDLE source,
                              std::span<const BYTE> sectionId, const char* description,
                              QVT_HANDLE* mergedFile, QVT_HANDLE* mergedData,
                              QVT_HANDLE* firstDatum) {
    if (*mergedFile == 0) {
        Handle file(files);
        Handle data(files);
        Handle first(files);
        const HRESULT hr = NewMergedContainer(files, &file, &data, &first);
        if (FAILED(hr)) return hr;
        *mergedFile = file.Take();
        *mergedData = data.Take();
        *firstDatum = first.Take();
    }

    Handle data(files);
    HRESULT hr = ReadHandleValue(files, source, QVTFILE_DATA, &data);
    if (FAILED(hr)) return hr;
    Handle datum(files);
    hr = files->EnumerateQVTObjects(data.Get(), QVTDATA_DATUM, 0, datum.Out(), 0);
    if (FAILED(hr)) return hr;
    // Looking behind the first datum shows whether there is more than one. For an empty list the
    // first handle is 0, so this search starts at the front again, also finds nothing, and the
    // case ends in QVT_E_VALUE_NOT_SET below.
    Handle second(files);
    hr = files->EnumerateQVTObjects(data.Get(), QVTDATA_DATUM, datum.Get(), second.Out(), 0);
    if (FAILED(hr)) return hr;
    if (second.Get() != 0) return NR_E_MULTIPLE_DATUMS;
    if (datum.Get() == 0) return QVT_E_VALUE_NOT_SET;

    Handle copy(files);
    hr = CopyObject(files, QVTOBJ_DATUM, datum.Get(), &copy);
    if (SUCCEEDED(hr)) {
        std::vector<BYTE> id(sectionId.begin(), sectionId.end());
        hr = files->SetQVTObjectValues(copy.Get(), QVTDATUM_SECTION_ID, id.data(),
                                       static_cast<DWORD>(id.size()));
    }
    if (SUCCEEDED(hr)) {
        // The description is stored with its terminating zero.
        std::string text = description != nullptr ? description : "";
        // A text "abc" is stored as 4 bytes, and a null or empty description as the single zero
        // byte.
        hr = files->SetQVTObjectValues(copy.Get(), QVTDATUM_SECTION_DESCRIPTION,
                                       reinterpret_cast<BYTE*>(text.data()),
                                       static_cast<DWORD>(text.size() + 1));
    }
    if (SUCCEEDED(hr)) {
        QVT_HANDLE child = copy.Get();
        // The reference is the empty first datum for every section, not the section added before
        // it.
        hr = files->AddAfterQVTObject(*mergedData, QVTDATA_DATUM, *firstDatum, &child, 1);
    }
    if (FAILED(hr)) return hr;
    return CopyCertificates(files, source, *mergedFile);
}

// ids and blobs run in parallel and must have equal counts; descriptions may be shorter, and
// sections beyond its end get an empty text. merged is written only after every container has been
// taken in and the result encoded.
HRESULT mergeQVTBlobs(IQVTFileMgmt* files, bool silent, const std::vector<std::vector<BYTE>>& ids,
                      const std::vector<std::string>& descriptions,
                      const std::vector<std::vector<BYTE>>& blobs, std::vector<BYTE>* merged) {
    if (ids.size() != blobs.size()) return NR_E_INVALID_ARGUMENT;
    Handle mergedFile(files);
    Handle mergedData(files);
    Handle firstDatum(files);
    std::optional<std::vector<BYTE>> policy;  // the reference policy
    bool policySet = false;
    HRESULT hr = S_OK;
    for (size_t i = 0; i < blobs.size() && SUCCEEDED(hr); ++i) {
        std::vector<BYTE> bytes = blobs[i];
        Handle source(files);
        if (FAILED(files->DecodeQVTObject(QVTOBJ_FILE, nullptr, bytes.data(),
                                          static_cast<DWORD>(bytes.size()), source.Out()))) {
            hr = NR_E_QVTFILE_DECODE;
            break;
        }
        hr = CheckQVTFileVersion(files, source.Get(), silent);
        if (FAILED(hr)) break;

        ObjectBytes read(files);
        DWORD type = QVTFILE_POLICY;
        hr = read.Read(source.Get(), &type);
        // A container without a policy fits any other. For example none, P, none, P merges under
        // P, while P followed by Q ends with NR_E_MULTIPLE_POLICIES.
        if (hr == QVT_E_VALUE_NOT_SET) {
            hr = S_OK;
        } else if (FAILED(hr)) {
            break;
        } else if (!policy) {
            policy.emplace(read.Bytes().begin(), read.Bytes().end());
        } else if (!IsSamePolicy(*policy, read.Bytes())) {
            QVT_LOG_ERROR(QVT_LOG_TAG, "mergeQVTBlobs: container %u carries another policy",
                          static_cast<unsigned>(i));
            hr = NR_E_MULTIPLE_POLICIES;
            break;
        }

        const std::string description = i < descriptions.size() ? descriptions[i] : std::string();
        // The handles leave their owners to serve as in-out arguments and go back right after the
        // call, before hr is looked at, so a container made by a failing call still has an owner.
        QVT_HANDLE file = mergedFile.Take();
        QVT_HANDLE data = mergedData.Take();
        QVT_HANDLE first = firstDatum.Take();
        hr = MergeSectionContainer(files, source.Get(), ids[i], description.c_str(), &file, &data,
                                   &first);
        mergedFile.Reset(file);
        mergedData.Reset(data);
        firstDatum.Reset(first);
        // The policy can be set only once the merged file exists, which may be later than the
        // first container: with none, P the file is made in the first round and gets P in the
        // second.
        if (SUCCEEDED(hr) && policy && !policySet) {
            hr = files->SetQVTObjectValues(mergedFile.Get(), QVTFILE_POLICY, policy->data(),
                                           static_cast<DWORD>(policy->size()));
            policySet = true;
        }
    }
    if (FAILED(hr)) return hr;
    if (mergedFile.Get() == 0) return NR_E_INVALID_ARGUMENT;  // nothing to merge
    ObjectBytes encoded(files);
    hr = encoded.EncodeFile(mergedFile.Get());
    if (FAILED(hr)) return hr;
    try {
        merged->assign(encoded.Bytes().begin(), encoded.Bytes().end());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace qvt::engine
