/*
 * Finds the folder that downloads go under, and records signed documents in the current user's
 * registry. DoRegistrySettings returns the stored root when there is one; otherwise it takes a
 * folder from the chooser or the temporary folder, which StoreArchiveRoot extends and stores for
 * the next call. RegisterPath accepts a document only below such a root, so a root must be stored
 * before anything can be registered. Errors go to the shared WfqState, whose protocol version also
 * decides whether the user's archive switch counts.
 */
#include "WfqArchive.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <vector>

#include "PathDialog.h"
#include "WfqRequests.h"
#include "log/DirectLog.h"
#include "resource.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "win/strings.h"

namespace qvt::vqwfqdn {

namespace {

constexpr char kTag[] = "VQWFQDN";
constexpr char kVendorKey[] = "Software\\Quenda Technologies";
constexpr char kArchiveFolder[] = "CLNTARCH";
// The roots are read in 256 bytes with the terminator; CLNTArchive in 4.
constexpr size_t kMaxRoot = 255;
constexpr size_t kMaxArchiveSwitch = 3;
constexpr char kChooserCaption[] = "Quenda Pagewright Archive Folder";
constexpr char kChooserPrompt[] =
    "Do you want to store digitally signed web pages && receipts?\n\rSelect/Create a folder:";

// Opens (creating) the vendor key and the client key for reading and setting values.
LONG CreateClientKey(win::RegKey* key) {
    win::RegKey parent;
    const LONG status = parent.Create(HKEY_CURRENT_USER, kVendorKey, KEY_READ | KEY_SET_VALUE);
    if (status != ERROR_SUCCESS) return status;
    return key->Create(HKEY_CURRENT_USER, kClientKey, KEY_READ | KEY_SET_VALUE);
}

// Keeps the length, so offsets found in a lowered text also fit the original; RegisterPath relies
// on that. The cast to unsigned char is needed because std::tolower is undefined for most negative
// values.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A value longer than `limit` counts as missing, so callers need only one test: with the limit 3,
// "yes" passes and a four-character text does not.
std::optional<std::string> ReadLimited(const win::RegKey& key, const char* name, size_t limit) {
    const auto value = key.ReadString(name);
    if (!value || value->size() > limit) return std::nullopt;
    return *value;
}

// A path with its separators as "/", without a trailing one, lower-cased when it is a drive
// path (drive paths compare without case).
std::string Comparable(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (!IsLinuxPath(path)) path = Lower(path);
    return path;
}

// Keeps empty parts: "a//b" gives "a", "" and "b", and an empty text gives one empty part.
// RegisterPath needs this, since IsPathComponent then refuses doubled separators.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

}  // namespace

std::string CWfqArchive::DoRegistrySettings(LONG* archive) {
    QVT_DIRECT_TRACE(kTag, "Inside function DoRegistrySettings. Archive flag : %ld",
                     static_cast<long>(*archive));
    win::RegKey key;
    if (CreateClientKey(&key) != ERROR_SUCCESS) {
        state_.status.SetStatus(IDS_ARCHIVE_KEY);
        return {};
    }
    const char* name = kValueTempRoot;
    if (*archive == 1) {
        name = kValueRoot;
        // Version 40 ignores the switch. Under any other version a stored "no" turns the caller's
        // flag into 0, so the caller must go on with *archive as it stands after the call.
        if (state_.protocolVersion != WfqState::kOlderVersion) {
            const auto choice = ReadLimited(key, kValueArchive, kMaxArchiveSwitch);
            if (choice && win::EqualsNoCase(*choice, "no")) {
                *archive = 0;
                name = kValueTempRoot;
            }
        }
    }
    if (const auto root = ReadLimited(key, name, kMaxRoot)) return *root;
    // Closed before the chooser may wait for the user; the methods called below open the key
    // themselves.
    key.Close();

    std::string folder;
    if (*archive == 1) {
        if (!GetDirforClientNRInfo(&folder)) name = kValueTempRoot;
    } else {
        folder = GetTempFolder();
    }
    // An empty folder means that a step above failed; storing it would make "\CLNTARCH" the root
    // of later downloads.
    if (folder.empty()) return {};
    if (!StoreArchiveRoot(name, &folder)) return {};
    return folder;
}

// Returns whether the user chose, not whether the folder can be used: the caller must also test
// *folder for empty, because a path that cannot be made or a switch that cannot be saved clears
// it.
bool CWfqArchive::GetDirforClientNRInfo(std::string* folder) {
    CPathDialog dialog(kChooserCaption, kChooserPrompt, "", nullptr, state_.protocolVersion);
    bool chosen = false;
    if (dialog.DoModal() == 1) {
        *folder = dialog.GetPathName();
        if (CPathDialog::MakeSurePathExists(*folder) != 0) {
            QVT_DIRECT_ERROR(kTag, "CPathDialog::MakeSurePathExists FAILED");
            state_.status.SetStatus(IDS_ARCHIVE_PATH);
            folder->clear();
        }
        chosen = true;
    } else {
        *folder = GetTempFolder();
    }
    // Saves the answer as the archive switch, so that after a refusal the next archived call reads
    // "no" and does not ask again. Version 40 saves nothing here.
    if (state_.protocolVersion != WfqState::kOlderVersion && !SetClientArchive(chosen)) {
        QVT_DIRECT_ERROR(kTag, "SetClientArchive() function failed");
        folder->clear();
    }
    return chosen;
}

std::string CWfqArchive::GetTempFolder() {
    char folder[261] = {};
    const DWORD length = GetTempPath(sizeof folder, folder);
    // When the buffer is too small GetTempPath returns the size it needs, so a result of the
    // buffer size or more means that there is no usable text.
    if (length == 0 || length >= sizeof folder) {
        QVT_DIRECT_ERROR(kTag, "GetTempPath() function failed : %d",
                         static_cast<int>(GetLastError()));
        state_.status.SetStatus(IDS_ARCHIVE_KEY);
        return {};
    }
    return folder;
}

bool CWfqArchive::StoreArchiveRoot(const char* name, std::string* folder) {
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kClientKey, KEY_READ | KEY_SET_VALUE) != ERROR_SUCCESS) {
        state_.status.SetStatus(IDS_ARCHIVE_KEY);
        return false;
    }
    // The separator follows the folder's kind: "C:\Docs\" becomes "C:\Docs\CLNTARCH", and "/tmp"
    // becomes "/tmp/CLNTARCH".
    const char separator = IsLinuxPath(*folder) ? '/' : '\\';
    if (!folder->empty() && folder->back() == separator) folder->pop_back();
    *folder += separator;
    *folder += kArchiveFolder;
    if (key.WriteString(name, *folder) != ERROR_SUCCESS) {
        state_.status.SetStatus(IDS_ARCHIVE_KEY);
        return false;
    }
    return true;
}

BOOL CWfqArchive::SetClientArchive(BOOL archive) {
    state_.status.SetText(kSuccess);
    win::RegKey key;
    if (CreateClientKey(&key) != ERROR_SUCCESS ||
        key.WriteString(kValueArchive, archive != 0 ? "yes" : "no") != ERROR_SUCCESS) {
        state_.status.SetStatus(IDS_ARCHIVE_KEY);
        return FALSE;
    }
    return TRUE;
}

// FALSE has several causes: a client key that cannot be opened sets the error status, while a
// missing or overlong value leaves "Success" and writes only a log line.
BOOL CWfqArchive::GetClientArchive() {
    state_.status.SetText(kSuccess);
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kClientKey, KEY_READ) != ERROR_SUCCESS) {
        state_.status.SetStatus(IDS_ARCHIVE_KEY);
        return FALSE;
    }
    const auto choice = ReadLimited(key, kValueArchive, kMaxArchiveSwitch);
    if (!choice) {
        QVT_DIRECT_ERROR(kTag, "The registry key not found for VAL_CLNTARCHIVE");
        return FALSE;
    }
    return win::EqualsNoCase(*choice, "yes") ? TRUE : FALSE;
}

BOOL CWfqArchive::RegisterPath(const std::string& filePath, const std::string& pageType) {
    QVT_DIRECT_TRACE(kTag, "Inside function RegisterPath. Page type : %s", pageType.c_str());
    const bool page = win::EqualsNoCase(pageType, "PAGE");
    if (!page && !win::EqualsNoCase(pageType, "RCPT")) {
        QVT_DIRECT_ERROR(kTag, "RegisterPath: page type refused");
        state_.status.SetStatus(IDS_ARCHIVE_KEY);
        return FALSE;
    }
    std::string path = filePath;
    std::replace(path.begin(), path.end(), '\\', '/');
    const size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    // A file URL: "file:///C:/..." or "file:///C|/..." for a drive, "file:///home/..." for Linux.
    if (win::EqualsNoCase(std::string_view(folder).substr(0, 7), "file://")) {
        folder.erase(0, 7);
        // The order matters, as the second test looks for the colon that the first one puts in:
        // "/C|/docs" becomes "/C:/docs" and then "C:/docs". "/home/x" meets neither test.
        if (folder.size() >= 3 && folder[0] == '/' && folder[2] == '|') folder[2] = ':';
        if (folder.size() >= 3 && folder[0] == '/' && folder[2] == ':') folder.erase(0, 1);
    }

    // The folder must be root/hash/session/signature below a stored root.
    bool inside = false;
    std::string sessionId;
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kClientKey, KEY_READ) == ERROR_SUCCESS) {
        for (const char* name : {kValueRoot, kValueTempRoot}) {
            const auto root = ReadLimited(key, name, kMaxRoot);
            if (!root || root->empty()) continue;
            const std::string base = Comparable(*root);
            const std::string candidate = Comparable(folder);
            // A shared prefix is not enough: with the root "/a/arch", "/a/archive/h/s/1" fails
            // because a "/" must follow the prefix. The root "/" is exempt, since it already ends
            // in one.
            if (candidate.size() <= base.size() + 1 ||
                candidate.compare(0, base.size(), base) != 0 ||
                (base != "/" && candidate[base.size()] != '/')) {
                continue;
            }
            const size_t relative = base == "/" ? 1 : base.size() + 1;
            // Cut from `folder` and not from the lowered copy, so the session id keeps its case.
            // The root "C:\Arch" and the folder "C:/Arch/ab/S1/2" give the offset 8 and the parts
            // "ab", "S1" and "2".
            const std::vector<std::string> parts = Split(folder.substr(relative), '/');
            if (parts.size() == 3 &&
                std::all_of(parts.begin(), parts.end(),
                            [](const std::string& part) { return IsPathComponent(part); })) {
                inside = true;
                sessionId = parts[1];
                break;
            }
        }
    }
    if (!inside) {
        QVT_DIRECT_ERROR(kTag, "RegisterPath: the path is not a document of the archive");
        state_.status.SetStatus(IDS_ARCHIVE_KEY);
        return FALSE;
    }
    // Drive paths are recorded in lower case, as they compare.
    std::string value = IsLinuxPath(folder) ? folder : Lower(folder);
    value += page ? "/ClientSig.txt?ViewArch" : "/rcptsign.txt";
    if (!RegisterPDFPath(value, sessionId, pageType)) {
        QVT_DIRECT_ERROR(kTag, "RegisterPDFPath function failed");
        return FALSE;
    }
    return TRUE;
}

bool CWfqArchive::RegisterPDFPath(const std::string& value, const std::string& sessionId,
                                  const std::string& valueName) {
    state_.status.SetText(kSuccess);
    win::RegKey key;
    const std::string subKey = std::string(kClientKey) + "\\" + sessionId;
    // The id becomes part of a registry path, so it is tested before the key is created; a "\" in
    // it would put the record into a deeper subkey.
    if (!IsPathComponent(sessionId) ||
        key.Create(HKEY_CURRENT_USER, subKey.c_str(), KEY_READ | KEY_SET_VALUE) != ERROR_SUCCESS) {
        state_.status.SetStatus(IDS_ARCHIVE_KEY);
        return false;
    }
    std::string data = value;
    // RegisterPath hands over drive paths with "/", but a "/" in a user agent text belongs to it,
    // as in "Name/1.0".
    if (valueName != "UserAgent" && !IsLinuxPath(data)) {
        std::replace(data.begin(), data.end(), '/', '\\');
    }
    if (key.WriteString(valueName.c_str(), data) != ERROR_SUCCESS) {
        state_.status.SetStatus(IDS_ARCHIVE_KEY);
        return false;
    }
    return true;
}

}  // namespace qvt::vqwfqdn
