// The credential folders, the remembered file-dialog folders and the path checks.
#include "Folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include "StamporApp.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "shell/shlobj.h"
#include "ui/user.h"
#include "win/files.h"
#include "win/paths.h"
#include "win/profile.h"
#include "win/reg_key.h"
#include "win/sync.h"

namespace qvt::stampor {
namespace {

constexpr char kCredentialsName[] = "QVT Credentials";
constexpr char kOthersName[] = "Others";
// The longest folder value read (bytes, the terminator included).
constexpr size_t kMaxFolderValue = 260;

// The position of a name is its FolderSetting value, so both lists must keep the same order:
// kExportToDirectory is 2 and picks "ExportToDirectory".
constexpr const char* kFolderSettingNames[] = {
    "InputDirectory",
    "ImportFromDirectory",
    "ExportToDirectory",
    "SignatureFileDirectory",
    "KioskDirectory",
    // Spelled so by the settings this program has always written.
    "ToBeSignedCredentialDiectory",
};

bool EndsWithSeparator(const std::string& path) {
    return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

std::string ProfileFolder() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    char folder[MAX_PATH] = {};
    // Goes in as the capacity of the buffer; a profile path that does not fit makes the call fail,
    // which ends as an empty result.
    DWORD size = sizeof folder;
    const BOOL found = GetUserProfileDirectory(token, folder, &size);
    CloseHandle(token);
    return found ? std::string(folder) : std::string();
}

// The loaded text is used as the format string, so the resource must hold one %s for the value and
// nothing else that takes an argument.
CString Formatted(UINT id, const std::string& value) {
    CString text;
    text.Format(LoadText(id).GetString(), value.c_str());
    return text;
}

}  // namespace

CString LoadText(UINT id) {
    CString text;
    text.LoadString(id);
    return text;
}

// "C:\a" and "b.eid" give "C:\a\b.eid", and "C:\a\" gives the same. An empty folder does not end
// with a separator, so it gives "\b.eid", not a relative name.
std::string JoinPath(const std::string& folder, const std::string& name) {
    return EndsWithSeparator(folder) ? folder + name : folder + "\\" + name;
}

const char* FolderSettingName(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(kFolderSettingNames))) return nullptr;
    return kFolderSettingNames[index];
}

std::string MappedPath(const std::string& path) {
    if (path.empty()) return path;
    const std::string mapped = win::MapPath(path);
    // A path for which the map gives nothing is used as it stands.
    return mapped.empty() ? path : mapped;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    // stat follows links, and whatever is not a folder counts as a file.
    return !path.empty() && ::stat(MappedPath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& path) {
    struct stat st {};
    // An empty path stands for the current directory, which fits FolderOfPath returning an empty
    // string for a bare file name.
    const std::string mapped = MappedPath(path.empty() ? std::string(".") : path);
    return ::stat(mapped.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(mapped.c_str(), X_OK) == 0;
}

bool SameFolder(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    // A path that cannot be examined makes the answer false. Testing only the first for being a
    // folder is enough, because equal device and inode numbers mean both are the same object.
    return ::stat(MappedPath(first).c_str(), &a) == 0 &&
           ::stat(MappedPath(second).c_str(), &b) == 0 && S_ISDIR(a.st_mode) &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string FolderOfPath(const std::string& path) {
    // The separator is kept: "C:\out\alice.eid" gives "C:\out\", and "alice.eid" gives an empty
    // string.
    const size_t last = path.find_last_of("\\/");
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::string GetCredentialFolders() {
    const std::string profile = ProfileFolder();
    if (profile.empty()) {
        QVT_LOG_ERROR(kLogTag, "GetCredentialFolders: the user's profile folder is unknown");
        return {};
    }
    std::string folder = profile;
    if (!EndsWithSeparator(folder)) folder += '\\';
    folder += kCredentialsName;
    // Asking for "Others" covers the parent folder as well. A failure is only logged and the path
    // is still returned, so a non-empty result does not prove that the folders exist.
    const DWORD made = win::MakeFolders(MappedPath(folder + "\\" + kOthersName));
    if (made != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag,
                      "GetCredentialFolders: the credential folders could not be made: %lu",
                      static_cast<unsigned long>(made));
    }
    return folder;
}

bool InCredentialFolders(const std::string& path) {
    // This also creates the folders when they are missing, so a question about a path can write to
    // the disk.
    const std::string credentials = GetCredentialFolders();
    if (credentials.empty()) return false;
    const std::string folder = FolderOfPath(path);
    const std::string target = folder.empty() ? std::string(".") : folder;
    return SameFolder(target, credentials) || SameFolder(target, credentials + "\\" + kOthersName);
}

CString GetMyDocumentPath() {
    char path[MAX_PATH] = {};
    if (SHGetFolderPath(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) {
        QVT_LOG_ERROR(kLogTag, "GetMyDocumentPath: the documents folder is unknown");
        return CString();
    }
    return CString(path);
}

CString ReadFolderSetting(int index) {
    const char* name = FolderSettingName(index);
    win::RegKey key;
    // The name is tested first, so an index outside the table never touches the registry.
    if (name == nullptr ||
        key.Create(HKEY_CURRENT_USER, kFolderSettingsKey, KEY_ALL_ACCESS) != ERROR_SUCCESS) {
        return CString();
    }
    const auto value = key.ReadString(name);
    // The limit counts the terminator, so 259 characters is the longest value accepted; a longer,
    // empty or missing one falls back to the documents folder.
    if (!value || value->empty() || value->size() >= kMaxFolderValue) return GetMyDocumentPath();
    return CString(*value);
}

void WriteFolderSetting(const CString& path, int index) {
    const char* name = FolderSettingName(index);
    win::RegKey key;
    if (name == nullptr ||
        key.Create(HKEY_CURRENT_USER, kFolderSettingsKey, KEY_WRITE) != ERROR_SUCCESS) {
        return;
    }
    // A bare file name stores an empty value, which ReadFolderSetting later turns into the
    // documents folder.
    key.WriteString(name, FolderOfPath(path.str()));
}

BOOL CheckChosenPath(BOOL isFolder, const CString& path, const CString& caption, int index) {
    const std::string& chosen = path.str();
    if (!isFolder) {
        if (!FileExists(chosen)) {
            MessageBox(nullptr, Formatted(IDS_FILE_NOT_FOUND, chosen), caption, MB_OK);
            return FALSE;
        }
    } else {
        // isFolder does not mean that the path is a folder: it is still a file's path, and only
        // the part up to its last separator is checked.
        const std::string folder = FolderOfPath(chosen);
        if (!FolderExists(folder)) {
            MessageBox(nullptr, Formatted(IDS_FOLDER_NOT_FOUND, folder), caption,
                       MB_OK | MB_ICONEXCLAMATION);
            return FALSE;
        }
        if (win::IsDirectoryReadOnly(folder.empty() ? std::string(".") : folder)) {
            MessageBox(nullptr, Formatted(IDS_FOLDER_READ_ONLY, folder), caption,
                       MB_OK | MB_ICONEXCLAMATION);
            return FALSE;
        }
    }
    // Reached only when the checks have passed, so a refused path does not replace the remembered
    // folder.
    WriteFolderSetting(path, index);
    return TRUE;
}

}  // namespace qvt::stampor
