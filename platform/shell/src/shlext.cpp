// Item id lists, the dropped-file list and its data object, and change notification
// (shell/shlext.h).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "com/server.h"
#include "shell/filemanager.h"
#include "shell/shlext.h"
#include "win/process.h"
#include "win/sync.h"

// An item id list is a path in task memory.
struct ITEMIDLIST {
    char path[MAX_PATH];
};

LPITEMIDLIST ILCreateFromPath(LPCSTR path) {
    if (path == nullptr || std::strlen(path) >= MAX_PATH) return nullptr;
    auto* list = static_cast<LPITEMIDLIST>(CoTaskMemAlloc(sizeof(ITEMIDLIST)));
    if (list != nullptr) std::snprintf(list->path, sizeof list->path, "%s", path);
    return list;
}

void ILFree(LPITEMIDLIST pidl) { CoTaskMemFree(pidl); }

BOOL SHGetPathFromIDList(LPCITEMIDLIST pidl, LPSTR pszPath) {
    if (pidl == nullptr || pszPath == nullptr) return FALSE;
    std::snprintf(pszPath, MAX_PATH, "%s", pidl->path);
    return TRUE;
}

void ReleaseStgMedium(STGMEDIUM* medium) {
    if (medium == nullptr) return;
    if (medium->pUnkForRelease != nullptr) {
        medium->pUnkForRelease->Release();
    } else if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal != nullptr) {
        GlobalFree(medium->hGlobal);
    }
    *medium = STGMEDIUM{};
}

UINT DragQueryFile(HDROP hDrop, UINT iFile, LPSTR lpszFile, UINT cch) {
    // A name that is not there reads as an empty one.
    if (iFile != 0xFFFFFFFF && lpszFile != nullptr && cch > 0) lpszFile[0] = '\0';
    const SIZE_T size = GlobalSize(hDrop);
    const auto* block = static_cast<const char*>(GlobalLock(hDrop));
    if (block == nullptr || size < sizeof(DROPFILES)) return 0;
    DROPFILES head{};
    std::memcpy(&head, block, sizeof head);
    GlobalUnlock(hDrop);
    if (head.fWide || head.pFiles < sizeof(DROPFILES) || head.pFiles >= size) return 0;
    // The names up to the list's end or the block's, whichever comes first.
    UINT index = 0;
    for (SIZE_T at = head.pFiles; at < size && block[at] != '\0'; ++index) {
        const void* end = std::memchr(block + at, '\0', size - at);
        if (end == nullptr) break;
        const auto length = static_cast<UINT>(static_cast<const char*>(end) - (block + at));
        if (index == iFile) {
            if (lpszFile != nullptr && cch > 0) {
                const UINT copied = std::min(length, cch - 1);
                std::memcpy(lpszFile, block + at, copied);
                lpszFile[copied] = '\0';
            }
            return length;
        }
        at += length + 1;
    }
    return iFile == 0xFFFFFFFF ? index : 0;
}

namespace qvt::shell {

HGLOBAL CreateDropFiles(const std::vector<std::string>& files) {
    SIZE_T size = sizeof(DROPFILES) + 1;
    for (const std::string& file : files) size += file.size() + 1;
    HGLOBAL block = GlobalAlloc(GHND, size);
    auto* bytes = static_cast<char*>(GlobalLock(block));
    if (bytes == nullptr) return nullptr;
    DROPFILES head{};
    head.pFiles = sizeof(DROPFILES);
    std::memcpy(bytes, &head, sizeof head);
    SIZE_T at = sizeof(DROPFILES);
    for (const std::string& file : files) {
        std::memcpy(bytes + at, file.c_str(), file.size() + 1);
        at += file.size() + 1;
    }
    GlobalUnlock(block);
    return block;
}

namespace {

class FileDataObject : public IDataObject {
public:
    using Interfaces = com::InterfaceMap<com::InterfaceEntry<IID_IDataObject, IDataObject>>;

    explicit FileDataObject(std::vector<std::string> files) : files_(std::move(files)) {}

    STDMETHODIMP GetData(FORMATETC* format, STGMEDIUM* medium) override {
        if (format == nullptr || medium == nullptr) return E_INVALIDARG;
        *medium = STGMEDIUM{};
        if (HRESULT hr = QueryGetData(format); hr != S_OK) return hr;
        medium->hGlobal = CreateDropFiles(files_);
        if (medium->hGlobal == nullptr) return E_OUTOFMEMORY;
        medium->tymed = TYMED_HGLOBAL;
        return S_OK;
    }
    STDMETHODIMP QueryGetData(FORMATETC* format) override {
        if (format == nullptr) return E_INVALIDARG;
        if (format->cfFormat != CF_HDROP || format->dwAspect != DVASPECT_CONTENT) {
            return DV_E_FORMATETC;
        }
        return (format->tymed & TYMED_HGLOBAL) != 0 ? S_OK : DV_E_TYMED;
    }

private:
    std::vector<std::string> files_;
};

}  // namespace

HRESULT CreateFileDataObject(const std::vector<std::string>& files, IDataObject** object) {
    return com::ComObject<FileDataObject, false>::CreateInstance(
        nullptr, IID_IDataObject, reinterpret_cast<void**>(object), files);
}

namespace {

struct Notifications {
    std::mutex lock;
    std::vector<ChangeNotification> events;
};

Notifications& Recorded() {
    static Notifications recorded;
    return recorded;
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Runs a refresh program over a folder of the user's data folder, when both exist.
void Refresh(const char* program, const std::string& folder) {
    if (!IsFolder(folder)) return;
    for (const char* bin : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
        const std::string path = std::string(bin) + program;
        if (access(path.c_str(), X_OK) != 0) continue;
        if (HANDLE process = win::StartProcess({path, folder})) {
            WaitForSingleObject(process, INFINITE);
            CloseHandle(process);
        }
        return;
    }
}

// Whether the folder holds a file with the extension.
bool HoldsFileOf(const std::string& folder, const char* extension) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == extension) return true;
    }
    return false;
}

// Whether a generated file is missing or not newer than every file of the folder with the
// extension it is generated from. Notifications come after every command, not only after a
// registration: only a change is worth a rebuild (which concurrent runs would race over).
bool Stale(const std::string& generated, const std::string& folder, const char* extension) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_time_type made = fs::last_write_time(generated, error);
    if (error) return true;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() != extension) continue;
        std::error_code unknown;
        const fs::file_time_type changed = fs::last_write_time(entry.path(), unknown);
        if (unknown || changed >= made) return true;
    }
    return false;
}

// The applications' type cache, rebuilt while an application entry is left and one changed,
// else removed with the folder (when that is left empty).
void RefreshApplications(const std::string& data) {
    const std::string folder = data + "/applications";
    if (!IsFolder(folder)) return;
    if (HoldsFileOf(folder, ".desktop")) {
        if (Stale(folder + "/mimeinfo.cache", folder, ".desktop")) {
            Refresh("update-desktop-database", folder);
        }
        return;
    }
    unlink((folder + "/mimeinfo.cache").c_str());
    rmdir(folder.c_str());
}

// The MIME database, rebuilt from its packages when one changed; without a package it
// describes nothing, and the generated files go with the folders left empty.
void RefreshMimeDatabase(const std::string& data) {
    const std::string folder = data + "/mime";
    if (!IsFolder(folder)) return;
    if (HoldsFileOf(folder + "/packages", ".xml")) {
        if (Stale(folder + "/mime.cache", folder + "/packages", ".xml")) {
            Refresh("update-mime-database", folder);
        }
        return;
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().filename() != "packages") std::filesystem::remove_all(entry.path(), error);
    }
    rmdir((folder + "/packages").c_str());
    rmdir(folder.c_str());
}

}  // namespace

std::vector<ChangeNotification> ChangeNotifications() {
    std::lock_guard<std::mutex> hold(Recorded().lock);
    return Recorded().events;
}

void ClearChangeNotifications() {
    std::lock_guard<std::mutex> hold(Recorded().lock);
    Recorded().events.clear();
}

}  // namespace qvt::shell

void SHChangeNotify(LONG wEventId, UINT uFlags, const void*, const void*) {
    {
        std::lock_guard<std::mutex> hold(qvt::shell::Recorded().lock);
        qvt::shell::Recorded().events.push_back({wEventId, uFlags});
    }
    if ((wEventId & SHCNE_ASSOCCHANGED) != 0) {
        const std::string data = qvt::shell::DataHome();
        qvt::shell::RefreshApplications(data);
        qvt::shell::RefreshMimeDatabase(data);
    }
}
