#include "DocumentFiles.h"

#include <fcntl.h>

#include "FlattenStorage.h"
#include "Messages.h"
#include "State.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "win/files.h"
#include "win/paths.h"
#include "win/strings.h"
#include "zuloffice/ZulOffice.h"

namespace qvt::zuloffice {
namespace {

HRESULT Explained(UINT message, const char* logLine) {
    if (logLine != nullptr) QVT_LOG_ERROR(kLogTag, "%s", logLine);
    State().pendingMessage = message;
    return E_FAIL;
}

// Another process holds the document. One that may not be written (its mode, an immutable
// file) is not in use: its own code says so.
bool IsLocked(HRESULT hr) { return hr == STG_E_SHAREVIOLATION || hr == STG_E_LOCKVIOLATION; }

}  // namespace

HRESULT OpenDocument(const std::string& document, DocumentUse use, IStorage** root) {
    const bool writing = use == DocumentUse::Sign || use == DocumentUse::WriteBack;
    const DWORD mode = writing ? STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED
                               : STGM_READ | STGM_PRIORITY;
    const std::u16string path = win::Utf8ToUtf16(document);
    const HRESULT hr = StgOpenStorage(path.c_str(), nullptr, mode, nullptr, 0, root);
    if (SUCCEEDED(hr)) return S_OK;
    const bool notCompound = hr == STG_E_FILEALREADYEXISTS || hr == STG_E_INVALIDHEADER;
    switch (use) {
        case DocumentUse::Sign:
        case DocumentUse::Prepare:
        case DocumentUse::LastSigner:
            if (IsLocked(hr)) return Explained(IDS_DOCUMENT_LOCKED, "File locked");
            if (notCompound) {
                return Explained(IDS_NOT_OFFICE_FILE,
                                 use != DocumentUse::LastSigner
                                     ? "Could not open Root Storage "
                                     : "File exists, but is not a storage file");
            }
            return hr;
        case DocumentUse::Verify:
        case DocumentUse::PolicyView:
        case DocumentUse::WriteBack:
            if (IsLocked(hr) || hr == STG_E_ACCESSDENIED || hr == STG_E_PATHNOTFOUND) {
                return Explained(IDS_DOCUMENT_IN_USE, "Could not open root storage");
            }
            if (notCompound) {
                return Explained(IDS_NOT_OFFICE_FILE,
                                 "File already exists but is not a storage file");
            }
            if (use == DocumentUse::PolicyView) return Explained(IDS_NO_POLICY, nullptr);
            if (use == DocumentUse::WriteBack) return Explained(IDS_GENERAL_FAIL, nullptr);
            return hr;
    }
    return hr;
}

TemporaryFile::~TemporaryFile() {
    if (!path_.empty()) DeleteFile(path_.c_str());
}

HRESULT TemporaryFile::Create() {
    char folder[MAX_PATH + 1] = {};
    char name[MAX_PATH + 1] = {};
    if (GetTempPath(MAX_PATH, folder) == 0 || GetTempFileName(folder, "Zul", 0, name) == 0) {
        return Explained(IDS_NO_TEMPORARY_FILE, "Failed To Create Temporary File");
    }
    path_ = name;
    return S_OK;
}

std::string TemporaryFile::Keep() { return std::exchange(path_, std::string()); }

HRESULT WriteImage(IStorage* root, bool workbook, TemporaryFile* image) {
    if (HRESULT hr = image->Create(); FAILED(hr)) return hr;
    const std::string path = win::MapPath(image->Path());
    win::UniqueFd out(path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!out) {
        ShowString(IDS_INTERNAL_OPERATION_FAILED);
        return E_FAIL;
    }
    if (FAILED(FlattenStorage(0, root, out.Get(), workbook))) {
        QVT_LOG_ERROR(kLogTag, "FlattenStorage failed");
        return E_FAIL;
    }
    if (!out.Close()) {
        QVT_LOG_ERROR(kLogTag, "Error writing stream data to temp file");
        ShowString(IDS_INTERNAL_OPERATION_FAILED);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT OpenStream(IStorage* root, const char16_t* name, IStream** stream) {
    return root->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream);
}

HRESULT StreamSize(IStream* stream, ULONGLONG* size) {
    STATSTG stat{};
    if (HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME); FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "IStream::Stat failed");
        State().pendingMessage = IDS_NO_DOCUMENT_STATISTICS;
        return hr;
    }
    if (stat.cbSize.HighPart != 0) {
        return Explained(IDS_NO_DOCUMENT_STATISTICS,
                         "Could not get size of the stream, unexpected");
    }
    *size = stat.cbSize.QuadPart;
    return S_OK;
}

HRESULT StreamToTemporaryFile(IStream* stream, TemporaryFile* file) {
    ULONGLONG size = 0;
    if (HRESULT hr = StreamSize(stream, &size); FAILED(hr)) return hr;
    if (HRESULT hr = file->Create(); FAILED(hr)) return hr;
    if (!StreamToFile(stream, file->Path(), size)) return E_FAIL;
    return S_OK;
}

HRESULT WriteSignatureStream(IStorage* root, const std::string& file) {
    const HRESULT destroyed = root->DestroyElement(kZulOfficeSignatureStream);
    if (FAILED(destroyed) && destroyed != STG_E_FILENOTFOUND) return destroyed;
    com::ComPtr<IStream> stream;
    const HRESULT created = root->CreateStream(
        kZulOfficeSignatureStream, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream);
    if (FAILED(created)) {
        QVT_LOG_ERROR(kLogTag, "Could not recreate Quenda-30 stream after signing");
        return created;
    }
    return FileToStream(file, stream.get()) ? S_OK : E_FAIL;
}

}  // namespace qvt::zuloffice
