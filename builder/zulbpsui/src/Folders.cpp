// Where the server's policies, profiles and credential files live, the user's last choice,
// and the installation's default profile (zulbpsui/Stores.h).
#include <string>
#include <vector>

#include "Texts.h"
#include "log/QvtLog.h"
#include "ui/cstring.h"
#include "win/files.h"
#include "win/find.h"
#include "win/paths.h"
#include "win/profile.h"
#include "win/reg_key.h"
#include "win/sync.h"
#include "zulbpsui/Stores.h"

namespace qvt::psui {
namespace {

// Finds the folders and files for policies, profiles and credentials from the registry and the
// user's profile directory, lists what they hold, and keeps the user's selection settings. Machine
// settings are read from kProductKey under HKEY_LOCAL_MACHINE, user settings from the same subkey
// under HKEY_CURRENT_USER. The listing functions first resolve their folder, then let ListInto
// search it. CheckIfDisabled reads the values that SaveLastChoice writes, so the two must agree on
// names and meaning. Each function opens its own key; the registry is the only state they share.
constexpr const char* kLogTag = QVT_LOG_TAG;

// Registry strings are read into buffers of this size; a longer value is not a folder.
constexpr size_t kMaxRegistryText = 260;

// CheckIfDisabled writes missing values and SaveLastChoice sets and deletes them through keys
// opened with this mask, so read access alone would make those steps fail.
constexpr REGSAM kUserKeyAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

bool EndsWithSeparator(const std::string& path) {
    return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

// folder + a backslash when it lacks one + name.
std::string Join(const std::string& folder, const std::string& name) {
    // "C:\A" and "C:\A\" with "b" both give "C:\A\b". An empty folder has no separator at its end,
    // so it gives "\b", a path from the root of the current drive.
    return EndsWithSeparator(folder) ? folder + name : folder + "\\" + name;
}

// A string value of the key that fits the registry buffers.
win::RegValue<std::string> ReadText(const win::RegKey& key, const char* name) {
    win::RegValue<std::string> value = key.ReadString(name);
    // A text of 259 bytes is the longest that passes. At 260 the text is emptied and the status
    // becomes ERROR_MORE_DATA, which GetInstallDir hands on to its caller.
    if (value.Found() && value.value.size() >= kMaxRegistryText) {
        value.status = ERROR_MORE_DATA;
        value.value.clear();
    }
    return value;
}

// CheckIfDisabled and SaveLastChoice take their value names from this function and DefaultValue,
// which keeps the profile and the policy settings apart and the reader in step with the writer.
const char* EnableValue(bool profiles) {
    return profiles ? "EnableProfileSelection" : "EnablePolicySelection";
}
const char* DefaultValue(bool profiles) { return profiles ? "DefaultProfile" : "DefaultPolicy"; }

// Every name the pattern matches, each put at the front: the reverse of the search order.
void ListInto(const std::string& folder, const std::string& pattern,
              std::vector<std::string>& files) {
    WIN32_FIND_DATA found{};
    HANDLE search = FindFirstFile(Join(folder, pattern).c_str(), &found);
    // A missing folder and a folder without a match end alike: the list stays as it was and the
    // caller still reports S_OK.
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        // In a do-while loop this continue goes to the condition, so FindNextFile still moves the
        // search past the directory.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        // Names found as a, b end up as b, a, and in front of whatever the caller's list already
        // held.
        files.insert(files.begin(), Join(folder, found.cFileName));
    } while (FindNextFile(search, &found));
    FindClose(search);
}

}  // namespace

// 0 only when Sec_Frk is present and equals 4. An unopened key or a missing value gives 1, the
// answer that lets GetDefaultProfile go on.
BOOL CheckNPKI() {
    win::RegKey vendor;
    if (vendor.Open(HKEY_LOCAL_MACHINE, kVendorKey, KEY_READ) != ERROR_SUCCESS) return 1;
    const auto framework = vendor.ReadDword("Sec_Frk");
    return framework.Found() && *framework == 4 ? 0 : 1;
}

// Asks for the thread's own token first, so that a thread impersonating a user gets that user's
// folder; the process token serves when there is none. `home` is set only on success.
BOOL GetNTHome(std::string& home) {
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY | READ_CONTROL, FALSE, &token) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | READ_CONTROL, &token)) {
        QVT_LOG_ERROR(kLogTag, "No access token for the user's profile folder");
        return 0;
    }
    char folder[MAX_PATH] = {};
    DWORD size = sizeof folder;
    const BOOL found = GetUserProfileDirectory(token, folder, &size);
    CloseHandle(token);
    if (!found) {
        QVT_LOG_ERROR(kLogTag, "GetUserProfileDirectory failed. Error = %lu",
                      static_cast<unsigned long>(GetLastError()));
        return 0;
    }
    home = folder;
    return 1;
}

// PolicyDirectory wins when it is set; otherwise the folder is "QVT Policies" below
// InstallDirectory.
HRESULT GetDirectoryForPolicies(std::string& folder) {
    win::RegKey product;
    if (product.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ) != ERROR_SUCCESS) {
        return PSUI_E_REGISTRY;
    }
    if (const auto policies = ReadText(product, "PolicyDirectory"); policies.Found()) {
        folder = *policies;
        return S_OK;
    }
    const auto install = ReadText(product, "InstallDirectory");
    // 2 is not negative, so FAILED() does not catch it. Callers have to compare with S_OK, as
    // EnumeratePolicyFiles does.
    if (!install.Found()) return 2;
    folder = Join(*install, "QVT Policies");
    return S_OK;
}

// Only builds the path, with a backslash at its end, and does not create the folder.
HRESULT GetDirectoryForProfiles(std::string& folder) {
    std::string home;
    if (!GetNTHome(home)) return PSUI_E_REGISTRY;
    folder = Join(home, "QVT Profiles\\");
    return S_OK;
}

HRESULT GetDirectoryForCredentials(std::string& folder) {
    std::string home;
    if (!GetNTHome(home)) return PSUI_E_REGISTRY;
    folder = Join(home, texts::Load(texts::kCredentialFolder));
    const std::string mapped = win::MapPath(folder);
    // Failing to make the folder is no error for the caller: the path is returned with S_OK, and a
    // later listing simply finds nothing there.
    if (mapped.empty() || win::MakeFolders(mapped) != ERROR_SUCCESS) {
        QVT_LOG_WARNING(kLogTag, "The credential folder %s cannot be made", folder.c_str());
    }
    return S_OK;
}

// The result is the full path of prefdesk.exe, not a folder. As in GetDirectoryForPolicies, 2
// means that InstallDirectory could not be read.
HRESULT GetProfileMgrDirectory(std::string& program) {
    win::RegKey product;
    if (product.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ) != ERROR_SUCCESS) {
        return PSUI_E_REGISTRY;
    }
    const auto install = ReadText(product, "InstallDirectory");
    if (!install.Found()) return 2;
    program = Join(*install, "prefdesk.exe");
    return S_OK;
}

// Returns 1 when the key cannot be opened, else the status of the read. `folder` keeps its old
// content unless the value was found.
LONG GetInstallDir(std::string& folder) {
    win::RegKey product;
    if (product.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ) != ERROR_SUCCESS) return 1;
    const auto install = ReadText(product, "InstallDirectory");
    if (install.Found()) folder = *install;
    return install.status;
}

HRESULT EnumeratePolicyFiles(const std::string& subfolder, std::vector<std::string>& files) {
    std::string folder;
    if (GetDirectoryForPolicies(folder) != S_OK) return 1;
    // An empty subfolder works too: "C:\P" joined with "" gives "C:\P\", and ListInto then
    // searches "C:\P\*.pol".
    ListInto(Join(folder, subfolder), "*.pol", files);
    return S_OK;
}

HRESULT EnumerateProfileFiles(std::vector<std::string>& files) {
    std::string folder;
    if (GetDirectoryForProfiles(folder) != S_OK) return 1;
    ListInto(folder, "*.pol", files);
    return S_OK;
}

// Asking for the list also creates the credential folder when it is missing, through
// GetDirectoryForCredentials.
HRESULT EnumerateCredentialFiles(std::vector<std::string>& files) {
    std::string folder;
    if (GetDirectoryForCredentials(folder) != S_OK) return PSUI_E_NO_CREDENTIAL_FOLDER;
    ListInto(folder, "*.eid", files);
    return S_OK;
}

HRESULT EnsureUserKey() {
    win::RegKey user;
    if (user.Open(HKEY_CURRENT_USER, kProductKey, kUserKeyAccess) == ERROR_SUCCESS) return S_OK;
    const LONG made = user.Create(HKEY_CURRENT_USER, kProductKey, kUserKeyAccess);
    return made == ERROR_SUCCESS ? S_OK : PSUI_E_REGISTRY;
}

// `disabled` and `path` are left alone when selection is enabled, so the caller must set
// `disabled` beforehand.
HRESULT CheckIfDisabled(bool profiles, BOOL& disabled, std::string& path) {
    // The result can be dropped because the open that follows reports the same trouble.
    EnsureUserKey();
    win::RegKey user;
    if (user.Open(HKEY_CURRENT_USER, kProductKey, kUserKeyAccess) != ERROR_SUCCESS) {
        return PSUI_E_REGISTRY;
    }
    // A new user asks for no page until a setting enables selection. Only a missing value is
    // written: one that cannot be read as a number is left for its owner to mend.
    if (user.ReadDword("EnableProfileSelection").Absent()) {
        user.WriteDword("EnableProfileSelection", 0);
    }
    // No value is read from this key. It only has to open: without the machine's product key the
    // function fails whatever the user's settings say.
    win::RegKey machine;
    if (machine.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ) != ERROR_SUCCESS) {
        return PSUI_E_REGISTRY;
    }
    if (user.ReadDword("EnablePolicySelection").Absent()) {
        user.WriteDword("EnablePolicySelection", 0);
    }
    // A setting that yields no number counts as 0, which means selection is disabled.
    if (user.ReadDword(EnableValue(profiles)).ValueOr(0) != 0) return kSelectionEnabled;
    disabled = 1;
    const auto stored = ReadText(user, DefaultValue(profiles));
    // An empty text, or one of 260 bytes or more, which ReadText rejects, counts as no stored
    // choice.
    if (stored.Found() && !stored->empty()) {
        path = *stored;
        return kDisabledStoredFile;
    }
    path.clear();
    return kDisabledNoChoice;
}

// Switches selection off for every kind. kChoiceFile also stores the path and kChoiceNone also
// removes the stored one; another kind leaves the stored path in place.
HRESULT SaveLastChoice(const std::string& path, int kind, bool profiles) {
    win::RegKey user;
    if (user.Open(HKEY_CURRENT_USER, kProductKey, kUserKeyAccess) != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "The user's settings key cannot be opened");
        return PSUI_E_REGISTRY;
    }
    // A file replaces the stored one in one write, before selection is switched off: when the
    // write fails, the earlier choice and setting stay as they were.
    if (kind == kChoiceFile) {
        if (const LONG stored = user.WriteString(DefaultValue(profiles), path);
            stored != ERROR_SUCCESS) {
            QVT_LOG_ERROR(kLogTag, "The chosen file cannot be stored. Error = %ld",
                          static_cast<long>(stored));
            return PSUI_E_REGISTRY;
        }
    }
    if (const LONG set = user.WriteDword(EnableValue(profiles), 0); set != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "The selection setting cannot be written. Error = %ld",
                      static_cast<long>(set));
        return PSUI_E_REGISTRY;
    }
    if (kind == kChoiceNone) {
        const LONG removed = user.DeleteValue(DefaultValue(profiles));
        // A value that was not there to begin with already is the wanted state.
        if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) {
            QVT_LOG_ERROR(kLogTag, "The stored choice cannot be removed. Error = %ld",
                          static_cast<long>(removed));
            return PSUI_E_REGISTRY;
        }
    }
    return S_OK;
}

HRESULT GetDefaultProfile(std::vector<uint8_t>& profile) {
    // A CheckNPKI answer of 0 means there is no default profile to use, whatever the registry
    // names.
    if (!CheckNPKI()) return 1;
    win::RegKey product;
    if (product.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ) != ERROR_SUCCESS) {
        return PSUI_E_REGISTRY;
    }
    std::string folder;
    // SystemProfileDirectory takes precedence; only without it is the folder derived from
    // InstallDirectory.
    if (const auto system = ReadText(product, "SystemProfileDirectory"); system.Found()) {
        folder = *system;
    } else if (const auto install = ReadText(product, "InstallDirectory"); install.Found()) {
        folder = Join(*install, "Qvt Profiles\\");
    } else {
        return 1;
    }
    const auto name = ReadText(product, "DefaultSystemProfile");
    if (!name.Found()) return 1;
    // The registry holds the name without its extension: "corp" becomes "corp.pol" in the folder.
    const std::string file = Join(folder, *name + ".pol");
    const std::string mapped = win::MapPath(file);
    // An unreadable file is only traced and answered with 1, since ApplyDefaultProfile goes on
    // without a default profile on any result but S_OK.
    if (mapped.empty() || win::ReadRegularFile(mapped, kMaxProfileSize, profile) != ERROR_SUCCESS) {
        QVT_LOG_TRACE(kLogTag, "No default profile %s", file.c_str());
        return 1;
    }
    return S_OK;
}

}  // namespace qvt::psui
