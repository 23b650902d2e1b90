#include "engine/FileData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "engine/EngineTexts.h"
#include "certview/CertViewResources.h"
#include "engine/AppAttributes.h"
#include "engine/SigningKeys.h"
#include "log/QvtLog.h"
#include "qvtff/SignatureOperation.h"
#include "ui/texts.h"
#include "ui/user.h"
#include "win/files.h"
#include "win/paths.h"

namespace qvt::engine {
namespace {

using zulbnr::OperationState;

// An encoding goes to its file in pieces of this size.
constexpr size_t kCopyPiece = size_t{1} << 20;

bool IsSignMode(FddMode mode) { return mode == FddMode::Sign || mode == FddMode::SignPrepared; }

// The kind of a datum's value (QVTDATUM_VALUE_*), asked without reading the value itself,
// which may be a whole attached document.
HRESULT DatumValueKind(IQVTFileMgmt* files, QVT_HANDLE datum, DWORD* kind) {
    *kind = QVTDATUM_VALUE;
    return files->GetQVTObjectValues(datum, kind, nullptr, nullptr);
}

HRESULT SetHandleValue(IQVTFileMgmt* files, QVT_HANDLE object, DWORD selector, QVT_HANDLE value) {
    return files->SetQVTObjectValues(object, selector, reinterpret_cast<BYTE*>(&value),
                                     sizeof value);
}

// The level's attributes as application-attribute objects inserted under `parent`.
HRESULT InsertAppAttrs(IQVTFileMgmt* files, const AppAttributeList& list, QVT_HANDLE parent) {
    std::vector<QVT_HANDLE> handles;
    HRESULT hr = AppAttrsToQVTObjects(files, list, &handles);
    if (SUCCEEDED(hr)) {
        hr = files->AddBeforeQVTObject(parent, QVT_APP_AUTH_ATTRS, 0, handles.data(),
                                       static_cast<DWORD>(handles.size()));
    }
    for (const QVT_HANDLE handle : handles) files->ReleaseQVTObject(handle);
    return hr;
}

// The section-level attributes under a datum made or enveloped for the operation; the
// attribute callback then hands them to the signature too.
HRESULT ApplySectionAttrs(IQVTFileMgmt* files, OperationState& state, QVT_HANDLE datum) {
    if (state.sectionAttributes.empty()) return S_OK;
    const HRESULT hr = InsertAppAttrs(files, state.sectionAttributes, datum);
    if (SUCCEEDED(hr)) state.sectionAttributesApply = true;
    return hr;
}

HRESULT FirstDatum(IQVTFileMgmt* files, QVT_HANDLE data, Handle* datum) {
    return files->EnumerateQVTObjects(data, QVTDATA_DATUM, 0, datum->Out(), 0);
}

// The section's datum, nothing made: the first datum without an identifier; with one, the
// datum carrying it (NR_S_SECTION_FOUND) or none (NR_S_SECTION_NOT_FOUND).
HRESULT FindSectionDatum(IQVTFileMgmt* files, const OperationState& state, QVT_HANDLE file,
                         std::span<const BYTE> sectionId, QVT_HANDLE data, Handle* datum) {
    if (sectionId.empty()) return FirstDatum(files, data, datum);
    bool found = false;
    const HRESULT hr = SectionIdAlreadyPresent(files, state.silent != 0, {}, sectionId, file, data,
                                               datum->Out(), &found);
    if (FAILED(hr)) return hr;
    if (!found) {
        datum->Reset();
        return NR_S_SECTION_NOT_FOUND;
    }
    return NR_S_SECTION_FOUND;
}

// The datum a new signature goes into: the section's, or a new section datum behind the
// first datum when the section is not there yet.
HRESULT SelectDatumForSigning(IQVTFileMgmt* files, OperationState& state, QVT_HANDLE file,
                              std::span<const BYTE> sectionId, QVT_HANDLE data, Handle* datum) {
    if (sectionId.empty()) return FirstDatum(files, data, datum);
    bool found = false;
    HRESULT hr = SectionIdAlreadyPresent(files, state.silent != 0, {}, sectionId, file, data,
                                         datum->Out(), &found);
    if (FAILED(hr) || found) return FAILED(hr) ? hr : NR_S_SECTION_FOUND;
    datum->Reset();

    Handle made(files);
    hr = files->CreateQVTObject(QVTOBJ_DATUM, 2, made.Out());
    // The datum is labelled only when the control holds both an identifier and a
    // description; the description is stored with its terminating zero.
    if (SUCCEEDED(hr) && !state.sectionId.empty() && state.sectionDescription) {
        std::vector<BYTE> id = state.sectionId;
        hr = files->SetQVTObjectValues(made.Get(), QVTDATUM_SECTION_ID, id.data(),
                                       static_cast<DWORD>(id.size()));
        if (SUCCEEDED(hr)) {
            std::string text = *state.sectionDescription;
            hr = files->SetQVTObjectValues(made.Get(), QVTDATUM_SECTION_DESCRIPTION,
                                           reinterpret_cast<BYTE*>(text.data()),
                                           static_cast<DWORD>(text.size() + 1));
        }
    }
    bool attrsApplied = false;
    if (SUCCEEDED(hr) && !state.sectionAttributes.empty()) {
        hr = InsertAppAttrs(files, state.sectionAttributes, made.Get());
        attrsApplied = SUCCEEDED(hr);
    }
    if (SUCCEEDED(hr)) {
        // New sections sit second, newest first, behind the first datum; a data part without
        // any datum takes the new one as its only one (a datum outside the container would
        // take a signature the container never holds).
        Handle first(files);
        hr = FirstDatum(files, data, &first);
        QVT_HANDLE child = made.Get();
        if (SUCCEEDED(hr)) {
            hr = files->AddAfterQVTObject(data, QVTDATA_DATUM, first.Get(), &child, 1);
        }
    }
    if (FAILED(hr)) return hr;
    if (attrsApplied) state.sectionAttributesApply = true;
    datum->Reset(made.Take());
    return NR_S_SECTION_CREATED;
}

// A datum that already carries a signature, readied for one more over its whole content:
// each datum down the chain of nested first datums is marked modified, and the datum's
// content moves into a new inner datum that the new signature covers.
HRESULT EnvelopDatumForResigning(IQVTFileMgmt* files, OperationState& state, QVT_HANDLE file,
                                 std::span<const BYTE> sectionId, QVT_HANDLE data, Handle* datum) {
    const HRESULT found = FindSectionDatum(files, state, file, sectionId, data, datum);
    if (FAILED(found) || datum->Get() == 0) return found;

    HRESULT walk = found;
    QVT_HANDLE current = datum->Get();
    Handle nestedData(files);
    Handle nestedDatum(files);
    for (;;) {
        BYTE modified = TRUE;
        HRESULT hr = files->SetQVTObjectValues(current, QVTDATUM_MODIFIED, &modified, 1);
        if (FAILED(hr)) {
            walk = hr;
            break;
        }
        DWORD kind = 0;
        hr = DatumValueKind(files, current, &kind);
        if (hr == QVT_E_VALUE_NOT_SET) break;
        if (SUCCEEDED(hr) && kind != QVTDATUM_VALUE_DATA) break;
        Handle inner(files);
        if (SUCCEEDED(hr)) hr = ReadHandleValue(files, current, QVTDATUM_VALUE, &inner);
        if (FAILED(hr)) {
            walk = hr;
            break;
        }
        nestedData.Reset(inner.Take());
        Handle next(files);
        hr = FirstDatum(files, nestedData.Get(), &next);
        if (FAILED(hr)) {
            walk = hr;
            break;
        }
        if (next.Get() == 0) break;
        nestedDatum.Reset(next.Take());
        current = nestedDatum.Get();
    }
    const HRESULT envelop = files->EnvelopQVTObject(datum->Get());
    const HRESULT attrs = SUCCEEDED(envelop) ? ApplySectionAttrs(files, state, datum->Get()) : S_OK;
    if (FAILED(walk)) return walk;
    if (FAILED(envelop)) return envelop;
    return FAILED(attrs) ? attrs : walk;
}

// Sign-over: the whole data part, with every datum and signature it holds, becomes the
// value of a new section datum, the only datum of a new data part.
HRESULT WrapDataInSectionDatum(IQVTFileMgmt* files, OperationState& state, QVT_HANDLE file,
                               std::span<const BYTE> sectionId, const char* description,
                               QVT_HANDLE data, Handle* datum) {
    Handle made(files);
    HRESULT hr = files->CreateQVTObject(QVTOBJ_DATUM, 2, made.Out());
    if (SUCCEEDED(hr) && !sectionId.empty()) {
        std::vector<BYTE> id(sectionId.begin(), sectionId.end());
        hr = files->SetQVTObjectValues(made.Get(), QVTDATUM_SECTION_ID, id.data(),
                                       static_cast<DWORD>(id.size()));
    }
    if (SUCCEEDED(hr) && description != nullptr) {
        std::string text = description;
        hr = files->SetQVTObjectValues(made.Get(), QVTDATUM_SECTION_DESCRIPTION,
                                       reinterpret_cast<BYTE*>(text.data()),
                                       static_cast<DWORD>(text.size() + 1));
    }
    bool attrsApplied = false;
    if (SUCCEEDED(hr) && !state.sectionAttributes.empty()) {
        hr = InsertAppAttrs(files, state.sectionAttributes, made.Get());
        attrsApplied = SUCCEEDED(hr);
    }
    // The container object moves only a part that belongs to nothing yet into another, and
    // the data part is the file's: the new datum's value is its copy, and the file then
    // takes the wrapper in the original's place.
    Handle copy(files);
    if (SUCCEEDED(hr)) hr = CopyObject(files, QVTOBJ_DATA, data, &copy);
    if (SUCCEEDED(hr)) hr = SetHandleValue(files, made.Get(), QVTDATUM_VALUE_DATA, copy.Get());
    Handle wrapper(files);
    if (SUCCEEDED(hr)) hr = files->CreateQVTObject(QVTOBJ_DATA, 2, wrapper.Out());
    if (SUCCEEDED(hr)) {
        QVT_HANDLE child = made.Get();
        hr = files->AddAfterQVTObject(wrapper.Get(), QVTDATA_DATUM, 0, &child, 1);
    }
    if (SUCCEEDED(hr)) hr = SetHandleValue(files, file, QVTFILE_DATA, wrapper.Get());
    if (FAILED(hr)) return hr;
    if (attrsApplied) state.sectionAttributesApply = true;
    datum->Reset(made.Take());
    return S_OK;
}

// Whether a datum counts as signed: its first operation list can be enumerated, and so can
// that list's encoded signatures. The container object answers a filtered enumeration that
// finds nothing with success and no handle, so any operation list counts, whatever it holds.
bool IsSigned(IQVTFileMgmt* files, QVT_HANDLE datum) {
    Handle list(files);
    if (FAILED(files->EnumerateQVTObjects(datum, QVTDATUM_OPLISTS, 0, list.Out(), 0))) {
        return false;
    }
    Handle operation(files);
    return SUCCEEDED(
        files->EnumerateQVTObjects(list.Get(), QVTOPLIST_OP_SIGNATURE, 0, operation.Out(), 0));
}

// Whether the section's datum carries no operation list yet.
BOOL IsDatumUnsigned(IQVTFileMgmt* files, const OperationState& state, QVT_HANDLE file,
                     std::span<const BYTE> sectionId) {
    Handle data(files);
    if (FAILED(ReadHandleValue(files, file, QVTFILE_DATA, &data))) return FALSE;
    Handle datum(files);
    if (FAILED(FindSectionDatum(files, state, file, sectionId, data.Get(), &datum))) return FALSE;
    // A section the container does not hold yet carries no signature.
    if (datum.Get() == 0) return TRUE;
    return IsSigned(files, datum.Get()) ? FALSE : TRUE;
}

// The data part of the file, made (with one empty datum when the file refuses an empty
// data part) when the file has none and the mode may make one.
HRESULT OpenData(IQVTFileMgmt* files, QVT_HANDLE file, FddMode mode, Handle* data, bool* made) {
    const HRESULT read = ReadHandleValue(files, file, QVTFILE_DATA, data);
    if (SUCCEEDED(read) || !(IsSignMode(mode) || mode == FddMode::SignOver)) return read;
    DWORD version = 2;
    files->GetQVTObjectVersion(file, &version);
    data->Reset();
    HRESULT hr = files->CreateQVTObject(QVTOBJ_DATA, version, data->Out());
    if (FAILED(hr)) return hr;
    *made = true;
    if (SUCCEEDED(SetHandleValue(files, file, QVTFILE_DATA, data->Get()))) return S_OK;
    Handle datum(files);
    hr = files->CreateQVTObject(QVTOBJ_DATUM, version, datum.Out());
    if (SUCCEEDED(hr)) {
        QVT_HANDLE child = datum.Get();
        hr = files->AddAfterQVTObject(data->Get(), QVTDATA_DATUM, 0, &child, 1);
    }
    return SUCCEEDED(hr) ? SetHandleValue(files, file, QVTFILE_DATA, data->Get()) : hr;
}

// Whether `target` is a working file (win/files.h: a layer a verification opened beside its
// container, or a container being signed beside the user's): it is flushed when it is
// committed into place, or removed, so that writing it need not be durable.
bool IsWorkingFile(const std::string& target) {
    return win::WorkingFile::UserFileOf(target) != target;
}

// The container `file` encoded over `target`: into a temporary file of the container
// object, then copied into a replacement of the target.
// Renames the finished file `encoded` over `target` when both lie on one file system: the
// file is given the permissions the target has (those of a new document when there is none)
// and flushed first, and the folder after, as a replacement would (a scratch file of the
// private temporary folder, or a working file, is not flushed). False, with both files as they
// were, when the rename cannot be made.
bool RenameOver(const std::string& encoded, const std::string& target) {
    const win::UniqueFd in(::open(encoded.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return false;
    const win::UniqueFd folder(
        ::open(win::FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const bool durable =
        (!folder || !win::IsPrivateTempFolder(folder.Get())) && !IsWorkingFile(target);
    struct stat existing {};
    const mode_t mode =
        ::stat(target.c_str(), &existing) == 0 ? existing.st_mode & 07777 : win::DocumentFileMode();
    if (::fchmod(in.Get(), mode) != 0 || (durable && ::fsync(in.Get()) != 0)) return false;
    if (win::RenameReplacing(encoded, target) != ERROR_SUCCESS) return false;
    if (folder && durable) ::fsync(folder.Get());
    return true;
}

// Copies the file `encoded` over `target` through a replacement, a piece at a time.
DWORD CopyOver(const std::string& encoded, const std::string& target) {
    win::UniqueFd in(::open(encoded.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return win::Win32ErrorFromErrno(errno);
    win::FileReplacement out;
    DWORD status =
        out.Begin(target, win::DocumentFileMode(),
                  IsWorkingFile(target) ? win::Durability::Scratch : win::Durability::Durable);
    std::vector<BYTE> piece(kCopyPiece);
    while (status == ERROR_SUCCESS) {
        const ssize_t got = ::read(in.Get(), piece.data(), piece.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) status = win::Win32ErrorFromErrno(errno);
        if (got <= 0) break;
        status = out.Write(piece.data(), static_cast<size_t>(got));
    }
    if (status == ERROR_SUCCESS) status = out.Commit();
    return status;
}

// Encodes the container into the container object's temporary file and puts that in place
// of `target`: moved there when it can be, so that the container is written once, else
// copied. `target` stays whole until the new container is complete.
HRESULT EncodeOverFile(IQVTFileMgmt* files, QVT_HANDLE file, const char* target) {
    ObjectBytes name(files);
    DWORD size = 0;
    HRESULT hr = files->EncodeQVTObject(QVTOBJ_FILE, file, reinterpret_cast<char**>(name.DataOut()),
                                        nullptr, &size);
    if (FAILED(hr)) return hr;
    const std::string encoded(reinterpret_cast<const char*>(name.Data()));
    struct Remove {
        const std::string& path;
        ~Remove() { ::unlink(path.c_str()); }
    } remove{encoded};
    const std::string mapped = win::MapPath(target);
    if (RenameOver(encoded, mapped)) return S_OK;
    const DWORD status = CopyOver(encoded, mapped);
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

}  // namespace

HRESULT FileData::Encode(const ContainerOutput& out) {
    HRESULT hr = E_INVALIDARG;
    if (out.bytes != nullptr) {
        hr = out.bytes->EncodeFile(file_);
    } else if (out.file != nullptr) {
        hr = EncodeOverFile(files_, file_, out.file);
    }
    Release();
    return hr;
}

void FileData::ReplaceDatum(QVT_HANDLE datum) {
    if (datum == datum_) return;
    if (datum_ != 0) files_->ReleaseQVTObject(datum_);
    datum_ = datum;
}

void FileData::Release() {
    for (QVT_HANDLE* handle : {&datum_, &data_}) {
        if (*handle != 0) files_->ReleaseQVTObject(std::exchange(*handle, 0));
    }
    if (file_ != 0 && !fileLent_) files_->ReleaseQVTObject(file_);
    file_ = 0;
    fileLent_ = false;
}

HRESULT InitFDD(IQVTFileMgmt* files, OperationState& state, const EncodedContainer& container,
                std::span<const BYTE> sectionId, const char* sectionDescription, FddMode mode,
                BOOL* newData, QVT_HANDLE fileIn, FileData* fdd) {
    if (newData != nullptr) *newData = FALSE;
    // A container decoded here goes again on every failure; a lent one stays the caller's.
    Handle decoded(files);
    QVT_HANDLE file = fileIn;
    if (file == 0) {
        const HRESULT hr = files->DecodeQVTObject(
            QVTOBJ_FILE, container.file, const_cast<BYTE*>(container.bytes.data()),
            static_cast<DWORD>(container.bytes.size()), decoded.Out());
        if (FAILED(hr)) {
            QVT_LOG_ERROR(QVT_LOG_TAG, "InitFDD failed with 0x%x", static_cast<unsigned>(hr));
            return NR_E_QVTFILE_DECODE;
        }
        file = decoded.Get();
    }
    HRESULT hr = CheckQVTFileVersion(files, file, state.silent != 0);
    if (FAILED(hr)) return hr;

    Handle data(files);
    bool madeData = false;
    hr = OpenData(files, file, mode, &data, &madeData);
    if (FAILED(hr)) return hr;
    if (newData != nullptr) {
        *newData = madeData ? TRUE : IsDatumUnsigned(files, state, file, sectionId);
    }

    if (IsSignMode(mode) && !state.documentAttributes.empty()) {
        BOOL isUnsigned = TRUE;
        IsQVTFileUnsigned(files, file, &isUnsigned);
        if (!isUnsigned) return NR_E_DOC_ATTRS_FIRST_SIGNATURE_ONLY;
        hr = InsertAppAttrs(files, state.documentAttributes, file);
        if (FAILED(hr)) return hr;
    }

    Handle datum(files);
    switch (mode) {
        case FddMode::Sign:
            hr = SelectDatumForSigning(files, state, file, sectionId, data.Get(), &datum);
            break;
        case FddMode::Prepare:
        case FddMode::Read:
            hr = FindSectionDatum(files, state, file, sectionId, data.Get(), &datum);
            break;
        case FddMode::SignPrepared:
            hr = newData != nullptr && *newData
                     ? SelectDatumForSigning(files, state, file, sectionId, data.Get(), &datum)
                     : EnvelopDatumForResigning(files, state, file, sectionId, data.Get(), &datum);
            break;
        case FddMode::SignOver:
            hr = WrapDataInSectionDatum(files, state, file, sectionId, sectionDescription,
                                        data.Get(), &datum);
            break;
    }
    if (FAILED(hr)) return hr;
    fdd->Release();
    fdd->file_ = fileIn != 0 ? fileIn : decoded.Take();
    fdd->fileLent_ = fileIn != 0;
    fdd->data_ = data.Take();
    fdd->datum_ = datum.Take();
    return hr;
}

HRESULT ReadHandleValue(IQVTFileMgmt* files, QVT_HANDLE object, DWORD selector, Handle* out,
                        DWORD* kind) {
    ObjectBytes cell(files);
    DWORD type = selector;
    const HRESULT hr = cell.Read(object, &type);
    if (kind != nullptr) *kind = type;
    if (FAILED(hr)) return hr;
    const bool holdsHandle =
        type == QVTFILE_DATA || type == QVTDATUM_VALUE_DATA || type == QVTDATUM_VALUE_QVTFILE;
    if (!holdsHandle || cell.Bytes().size() != sizeof(QVT_HANDLE)) return QVT_E_VALUE_TYPE;
    QVT_HANDLE handle = 0;
    std::memcpy(&handle, cell.Data(), sizeof handle);
    out->Reset(handle);
    return hr;
}

HRESULT CopyObject(IQVTFileMgmt* files, DWORD kind, QVT_HANDLE object, Handle* copy) {
    ObjectBytes name(files);
    DWORD size = 0;
    HRESULT hr = files->EncodeQVTObject(kind, object, reinterpret_cast<char**>(name.DataOut()),
                                        nullptr, &size);
    if (FAILED(hr)) return hr;
    const std::string encoded(reinterpret_cast<const char*>(name.Data()));
    hr = files->DecodeQVTObject(kind, encoded.c_str(), nullptr, 0, copy->Out());
    // The copy's large values live in files of their own: the encoding is no longer needed.
    ::unlink(encoded.c_str());
    return hr;
}

HRESULT CheckQVTFileVersion(IQVTFileMgmt* files, QVT_HANDLE file, bool silent, DWORD* version) {
    DWORD read = 2;
    HRESULT hr = files->GetQVTObjectVersion(file, &read);
    if (FAILED(hr)) read = 2;
    if (read > 2) {
        const std::string text =
            ui::LoadText(IDS_QVT_FILE_CAPTION) + ui::LoadText(IDS_HIGHER_VERSION);
        if (silent) {
            QVT_LOG_WARNING(QVT_LOG_TAG, "Container of version %u: %s", static_cast<unsigned>(read),
                            text.c_str());
        } else if (MessageBox(nullptr, text.c_str(), ui::LoadText(IDS_QUENDA).c_str(),
                              MB_OKCANCEL | MB_ICONEXCLAMATION) == IDCANCEL) {
            hr = NR_E_HIGHER_VERSION;
        }
    }
    if (version != nullptr) *version = read;
    return hr;
}

HRESULT IsQVTFileUnsigned(IQVTFileMgmt* files, QVT_HANDLE file, BOOL* isUnsigned) {
    *isUnsigned = TRUE;
    Handle data(files);
    HRESULT hr = ReadHandleValue(files, file, QVTFILE_DATA, &data);
    if (FAILED(hr)) return hr;
    Handle datum(files);
    hr = FirstDatum(files, data.Get(), &datum);
    if (FAILED(hr)) return hr;
    while (datum.Get() != 0) {
        if (IsSigned(files, datum.Get())) {
            *isUnsigned = FALSE;
            return S_OK;
        }
        QVT_HANDLE next = 0;
        if (FAILED(files->EnumerateQVTObjects(data.Get(), QVTDATA_DATUM, datum.Get(), &next, 0))) {
            break;
        }
        datum.Reset(next);
    }
    return S_OK;
}

HRESULT ReadSectionLabel(IQVTFileMgmt* files, QVT_HANDLE datum, std::vector<BYTE>* id,
                         std::string* description) {
    id->clear();
    description->clear();
    ObjectBytes label(files);
    DWORD type = QVTDATUM_SECTION_ID;
    HRESULT hr = label.Read(datum, &type);
    if (FAILED(hr) && hr != QVT_E_VALUE_NOT_SET) return hr;
    if (SUCCEEDED(hr)) id->assign(label.Bytes().begin(), label.Bytes().end());
    ObjectBytes text(files);
    type = QVTDATUM_SECTION_DESCRIPTION;
    hr = text.Read(datum, &type);
    if (FAILED(hr) && hr != QVT_E_VALUE_NOT_SET) return hr;
    if (SUCCEEDED(hr)) {
        // The description is stored with its terminating zero.
        const std::span<const BYTE> bytes = text.Bytes();
        description->assign(bytes.begin(), std::find(bytes.begin(), bytes.end(), BYTE{0}));
    }
    return S_OK;
}

HRESULT SectionIdAlreadyPresent(IQVTFileMgmt* files, bool silent, std::span<const BYTE> container,
                                std::span<const BYTE> sectionId, QVT_HANDLE file, QVT_HANDLE data,
                                QVT_HANDLE* datum, bool* found, std::string* description) {
    Handle decoded(files);
    Handle decodedData(files);
    if (!container.empty() && file == 0) {
        if (FAILED(files->DecodeQVTObject(QVTOBJ_FILE, nullptr, const_cast<BYTE*>(container.data()),
                                          static_cast<DWORD>(container.size()), decoded.Out()))) {
            return NR_E_QVTFILE_DECODE;
        }
        HRESULT hr = CheckQVTFileVersion(files, decoded.Get(), silent);
        if (SUCCEEDED(hr)) hr = ReadHandleValue(files, decoded.Get(), QVTFILE_DATA, &decodedData);
        if (FAILED(hr)) return hr;
        data = decodedData.Get();
    } else if (file == 0 || data == 0) {
        return NR_E_INVALID_ARGUMENT;
    }

    Handle current(files);
    HRESULT hr = FirstDatum(files, data, &current);
    bool matched = false;
    std::string matchedDescription;
    while (SUCCEEDED(hr) && current.Get() != 0) {
        std::vector<BYTE> stored;
        std::string text;
        hr = ReadSectionLabel(files, current.Get(), &stored, &text);
        if (FAILED(hr)) break;
        // Identifiers match byte for byte, length too; no identifier matches none.
        if (stored.size() == sectionId.size() &&
            std::equal(stored.begin(), stored.end(), sectionId.begin())) {
            matched = true;
            matchedDescription = std::move(text);
            break;
        }
        QVT_HANDLE next = 0;
        hr = files->EnumerateQVTObjects(data, QVTDATA_DATUM, current.Get(), &next, 0);
        current.Reset(next);
    }
    if (hr == QVT_E_VALUE_NOT_SET) hr = S_OK;
    if (FAILED(hr)) return hr;
    *found = matched;
    if (matched) {
        // A datum of a container decoded here would not outlive it.
        if (datum != nullptr && decoded.Get() == 0) *datum = current.Take();
        if (description != nullptr) *description = std::move(matchedDescription);
    }
    return hr;
}

HRESULT GetSigBlob(IQVTFileMgmt* files, QVT_HANDLE list, std::vector<BYTE>* signature,
                   QVT_HANDLE* operation, DWORD* selector) {
    signature->clear();
    Handle found(files);
    DWORD form = 0;
    HRESULT hr = qvtff::FindListSignature(files, list, found.Out(), &form);
    if (hr == QVT_E_VALUE_NOT_SET) return NR_S_NO_SIGNATURE;
    if (FAILED(hr)) return hr;
    ObjectBytes value(files);
    DWORD type = QVTOP_VALUE;
    hr = value.Read(found.Get(), &type);
    if (FAILED(hr)) return hr;
    try {
        signature->assign(value.Bytes().begin(), value.Bytes().end());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (operation != nullptr) *operation = found.Take();
    if (selector != nullptr) *selector = form;
    return S_OK;
}

}  // namespace qvt::engine
