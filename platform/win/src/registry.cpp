// The registry functions: key handles, the HKEY_CLASSES_ROOT view, and the Win32 buffer
// protocol, over the hive files of hive_file.h.
//
// A key handle is a number in the process's key table, naming a root and a path below it
// (never a pointer). Every call reads the current hive (cached while the file is unchanged)
// and walks the path, so a handle sees other processes' changes; a handle whose key has
// been deleted answers ERROR_KEY_DELETED. HKEY_CLASSES_ROOT is the user's
// HKCU\Software\Classes laid over HKLM\Software\Classes: a value is read from the user's
// key first, enumerations list the union (subkeys in name order, the user's values first),
// writes go to the machine's keys, and deletions remove the key or value from both.
#include <algorithm>
#include <cstring>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "hive_file.h"
#include "hive_key.h"
#include "regedit4.h"
#include "win/files.h"
#include "win/guard.h"
#include "win/handle_table.h"
#include "win/paths.h"
#include "win/registry.h"

namespace qvt::win::reg {
namespace {

// Access rights beyond those in registry.h, and the generic rights that map onto them.
constexpr REGSAM kDelete = 0x00010000;
constexpr REGSAM kMaximumAllowed = 0x02000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericRead = 0x80000000;

constexpr size_t kMaxValueNameLength = 16383;

REGSAM GrantedAccess(REGSAM desired) {
    REGSAM access = desired & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    if ((access & (kMaximumAllowed | kGenericAll)) != 0) {
        access |= KEY_ALL_ACCESS;
    }
    if ((access & kGenericRead) != 0) {
        access |= KEY_READ;
    }
    if ((access & kGenericWrite) != 0) {
        access |= KEY_WRITE;
    }
    if ((access & kGenericExecute) != 0) {
        access |= KEY_EXECUTE;
    }
    return access;
}

struct KeyRef {
    RegRoot root = RegRoot::LocalMachine;
    std::vector<std::string> path;  // below the root, as the caller spelled it
    REGSAM access = KEY_ALL_ACCESS | kDelete;
};

// The open key handles of the process. Their numbers come from the process's one handle
// number space (win/handle_table.h), shared with kernel and other handles, and are never
// reused, so a closed handle stays invalid for the life of the process. The table is never
// destroyed: a key may still be closed from another module's static destructor.
using KeyTable = HandleTable<KeyRef, HKEY>;

KeyTable& Keys() {
    static KeyTable* table = new KeyTable;
    return *table;
}

bool PredefinedRoot(HKEY key, RegRoot& root) {
    if (key == HKEY_CLASSES_ROOT) {
        root = RegRoot::ClassesRoot;
    } else if (key == HKEY_CURRENT_USER) {
        root = RegRoot::CurrentUser;
    } else if (key == HKEY_LOCAL_MACHINE) {
        root = RegRoot::LocalMachine;
    } else {
        return false;
    }
    return true;
}

LONG Resolve(HKEY key, KeyRef& ref) {
    RegRoot root;
    if (PredefinedRoot(key, root)) {
        ref = KeyRef{root, {}, KEY_ALL_ACCESS | kDelete};
        return ERROR_SUCCESS;
    }
    const std::shared_ptr<KeyRef> open = Keys().Find(key);
    if (open == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    ref = *open;
    return ERROR_SUCCESS;
}

// RegOpenKey and RegCreateKey without a subkey answer the key they were given.
LONG SameKey(HKEY key, PHKEY result) {
    RegRoot root;
    const bool known = PredefinedRoot(key, root) || Keys().Find(key) != nullptr;
    *result = known ? key : nullptr;
    return static_cast<LONG>(known ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
}

// Splits "a\b\c" (a single trailing backslash is allowed) into its names.
LONG SplitPath(LPCSTR subKey, std::vector<std::string>& names) {
    names.clear();
    if (subKey == nullptr || *subKey == '\0') {
        return ERROR_SUCCESS;
    }
    std::string_view rest(subKey);
    if (rest.back() == '\\') {
        rest.remove_suffix(1);
    }
    while (true) {
        const size_t slash = rest.find('\\');
        const std::string_view name = rest.substr(0, slash);
        if (name.empty()) {
            return ERROR_BAD_PATHNAME;
        }
        names.emplace_back(name);
        if (slash == std::string_view::npos) {
            return ERROR_SUCCESS;
        }
        rest.remove_prefix(slash + 1);
    }
}

std::vector<std::string> Join(const std::vector<std::string>& a,
                              const std::vector<std::string>& b) {
    std::vector<std::string> joined(a);
    joined.insert(joined.end(), b.begin(), b.end());
    return joined;
}

// Names that a hive file can hold: no line breaks, and within Windows's lengths and depth.
LONG CheckNewKeyPath(const std::vector<std::string>& names, size_t depth) {
    if (depth > kMaxKeyDepth) {
        return ERROR_INVALID_PARAMETER;
    }
    for (const auto& name : names) {
        if (name.size() > kMaxKeyNameLength || name.find_first_of("\r\n") != std::string::npos) {
            return ERROR_INVALID_PARAMETER;
        }
    }
    return ERROR_SUCCESS;
}

// A hive, and the path of a key in it.
struct HiveTarget {
    RegRoot hive;
    std::vector<std::string> path;
};

std::vector<std::string> PathInHive(RegRoot root, const std::vector<std::string>& path) {
    return root == RegRoot::ClassesRoot ? Join({"Software", "Classes"}, path) : path;
}

// Where a change of a key of root lands: HKEY_CLASSES_ROOT writes to the machine's keys.
HiveTarget WriteTarget(RegRoot root, const std::vector<std::string>& path) {
    const RegRoot hive =
        root == RegRoot::CurrentUser ? RegRoot::CurrentUser : RegRoot::LocalMachine;
    return HiveTarget{hive, PathInHive(root, path)};
}

// Where a deletion lands: both layers of HKEY_CLASSES_ROOT.
std::vector<HiveTarget> DeleteTargets(RegRoot root, const std::vector<std::string>& path) {
    if (root != RegRoot::ClassesRoot) {
        return {WriteTarget(root, path)};
    }
    return {HiveTarget{RegRoot::LocalMachine, PathInHive(root, path)},
            HiveTarget{RegRoot::CurrentUser, PathInHive(root, path)}};
}

// A key as one handle sees it: one layer, or for HKEY_CLASSES_ROOT the user's layer over the
// machine's. Each layer holds the snapshot its key lives in.
struct Layer {
    HiveSnapshot snapshot;
    const HiveKey* key = nullptr;
};

class KeyView {
public:
    std::vector<Layer> layers;  // the first one wins

    bool Exists() const {
        for (const auto& layer : layers) {
            if (layer.key != nullptr) {
                return true;
            }
        }
        return false;
    }

    const HiveValue* FindValue(std::string_view name) const {
        for (const auto& layer : layers) {
            if (layer.key != nullptr) {
                if (const HiveValue* value = layer.key->FindValue(name)) {
                    return value;
                }
            }
        }
        return nullptr;
    }

    std::vector<const HiveValue*> Values() const {
        std::vector<const HiveValue*> values;
        for (size_t i = 0; i < layers.size(); ++i) {
            if (layers[i].key == nullptr) {
                continue;
            }
            for (const auto& value : layers[i].key->Values()) {
                if (!Shadowed(i, value.name)) {
                    values.push_back(&value);
                }
            }
        }
        return values;
    }

    // The union of the layers' subkeys in name order; the first layer's wins a tie.
    std::vector<const HiveKey*> Subkeys() const {
        std::vector<const HiveKey*> merged;
        for (const auto& layer : layers) {
            if (layer.key == nullptr) {
                continue;
            }
            std::vector<const HiveKey*> next;
            next.reserve(merged.size() + layer.key->Subkeys().size());
            auto a = merged.begin();
            auto b = layer.key->Subkeys().begin();
            const auto bEnd = layer.key->Subkeys().end();
            while (a != merged.end() || b != bEnd) {
                if (b == bEnd) {
                    next.push_back(*a++);
                } else if (a == merged.end()) {
                    next.push_back(&*b++);
                } else {
                    const int order = CompareRegistryNames((*a)->Name(), b->Name());
                    if (order <= 0) {
                        next.push_back(*a++);
                        if (order == 0) {
                            ++b;
                        }
                    } else {
                        next.push_back(&*b++);
                    }
                }
            }
            merged = std::move(next);
        }
        return merged;
    }

    FILETIME LastWrite() const {
        FILETIME latest{};
        for (const auto& layer : layers) {
            if (layer.key != nullptr && CompareTicks(layer.snapshot.lastWrite, latest) > 0) {
                latest = layer.snapshot.lastWrite;
            }
        }
        return latest;
    }

private:
    static int CompareTicks(const FILETIME& a, const FILETIME& b) {
        const uint64_t x = (static_cast<uint64_t>(a.dwHighDateTime) << 32) | a.dwLowDateTime;
        const uint64_t y = (static_cast<uint64_t>(b.dwHighDateTime) << 32) | b.dwLowDateTime;
        return x < y ? -1 : (x > y ? 1 : 0);
    }

    bool Shadowed(size_t layer, std::string_view name) const {
        for (size_t i = 0; i < layer; ++i) {
            if (layers[i].key != nullptr && layers[i].key->FindValue(name) != nullptr) {
                return true;
            }
        }
        return false;
    }
};

LONG ReadLayer(RegRoot hive, const std::vector<std::string>& path, Layer& layer) {
    const LONG status = HiveFile::ForRoot(hive).Read(layer.snapshot);
    if (status == ERROR_SUCCESS) {
        layer.key = layer.snapshot.tree->Find(path);
    }
    return status;
}

LONG OpenView(RegRoot root, const std::vector<std::string>& path, KeyView& view) {
    view.layers.clear();
    if (root == RegRoot::ClassesRoot) {
        view.layers.resize(2);
        const std::vector<std::string> inHive = PathInHive(root, path);
        LONG status = ReadLayer(RegRoot::CurrentUser, inHive, view.layers[0]);
        if (status == ERROR_SUCCESS) {
            status = ReadLayer(RegRoot::LocalMachine, inHive, view.layers[1]);
        }
        return status;
    }
    view.layers.resize(1);
    return ReadLayer(root, path, view.layers[0]);
}

// Resolves a handle and a subkey path below it to an existing key: `names` is the subkey
// path as given, `path` the whole path below the root. A subkey that is missing answers
// ERROR_FILE_NOT_FOUND, the handle's own key that has gone ERROR_KEY_DELETED.
LONG OpenSubkey(HKEY hKey, LPCSTR subKey, KeyRef& ref, std::vector<std::string>& names,
                std::vector<std::string>& path, KeyView& view) {
    LONG status = Resolve(hKey, ref);
    if (status == ERROR_SUCCESS) {
        status = SplitPath(subKey, names);
    }
    if (status != ERROR_SUCCESS) {
        return status;
    }
    path = Join(ref.path, names);
    status = OpenView(ref.root, path, view);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (!path.empty() && !view.Exists()) {
        return static_cast<LONG>(names.empty() ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND);
    }
    return ERROR_SUCCESS;
}

// Resolves a handle, checks its access and reads its key. A root always exists (empty when
// its hive is); any other key that has gone answers ERROR_KEY_DELETED.
LONG OpenHandle(HKEY hKey, REGSAM needed, KeyRef& ref, KeyView& view) {
    LONG status = Resolve(hKey, ref);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if ((ref.access & needed) != needed) {
        return ERROR_ACCESS_DENIED;
    }
    status = OpenView(ref.root, ref.path, view);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (!ref.path.empty() && !view.Exists()) {
        return ERROR_KEY_DELETED;
    }
    return ERROR_SUCCESS;
}

// Changes the key at target.path under the hive's lock. With create, a missing key is
// made (with its parents); without, a missing key answers ERROR_KEY_DELETED.
LONG ModifyKey(const HiveTarget& target, bool create,
               const std::function<LONG(HiveKey&, bool&)>& change) {
    return HiveFile::ForRoot(target.hive).Update([&](HiveKey& tree, bool& changed) {
        HiveKey* key = tree.Find(target.path);
        if (key == nullptr) {
            if (!create) {
                return static_cast<LONG>(ERROR_KEY_DELETED);
            }
            key = &tree.Create(target.path);
            changed = true;
        }
        return change(*key, changed);
    });
}

// Runs a removal on the key at `path` in every layer that may hold it (both layers of
// HKEY_CLASSES_ROOT); a layer where the key is missing is skipped. *removed tells whether
// any layer changed.
LONG RemoveInEachLayer(RegRoot root, const std::vector<std::string>& path, bool* removed,
                       const std::function<LONG(HiveKey&, bool&)>& change) {
    for (const auto& target : DeleteTargets(root, path)) {
        const LONG status = ModifyKey(target, false, [&](HiveKey& key, bool& changed) -> LONG {
            const LONG result = change(key, changed);
            *removed = *removed || changed;
            return result;
        });
        if (status != ERROR_SUCCESS && status != ERROR_KEY_DELETED) {
            return status;
        }
    }
    return ERROR_SUCCESS;
}

// The Win32 data protocol shared by RegQueryValueEx and RegEnumValue.
LONG CopyData(const HiveValue& value, LPBYTE data, LPDWORD size) {
    if (size == nullptr) {
        return ERROR_SUCCESS;
    }
    const auto needed = static_cast<DWORD>(value.data.size());
    if (data == nullptr) {
        *size = needed;
        return ERROR_SUCCESS;
    }
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (needed != 0) {
        std::memcpy(data, value.data.data(), needed);
    }
    *size = needed;
    return ERROR_SUCCESS;
}

// Copies a name with its terminator; a short buffer answers ERROR_MORE_DATA with the
// characters needed (terminator included) in *size.
LONG CopyName(const std::string& name, LPSTR buffer, LPDWORD size) {
    if (*size < name.size() + 1) {
        *size = static_cast<DWORD>(name.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// The class of a key is not kept: it reads as an empty text.
LONG CopyEmptyClass(LPSTR buffer, LPDWORD size) {
    if (buffer != nullptr) {
        if (size == nullptr) {
            return ERROR_INVALID_PARAMETER;
        }
        if (*size < 1) {
            *size = 1;
            return ERROR_MORE_DATA;
        }
        buffer[0] = '\0';
    }
    if (size != nullptr) {
        *size = 0;
    }
    return ERROR_SUCCESS;
}

// The codes of a registry function for what escapes its body; the text goes to the
// standard error stream, as the platform's other diagnostics do.
constexpr GuardCodes<LONG> kGuard{ERROR_NOT_ENOUGH_MEMORY, ERROR_INTERNAL_ERROR,
                                  ReportToStandardError};

// A copy of the key of a view with all its subkeys, layers merged as the view reads them.
HiveKey MergedCopy(const std::string& name, const std::vector<const HiveKey*>& layers) {
    HiveKey result(name);
    for (size_t i = 0; i < layers.size(); ++i) {
        if (layers[i] == nullptr) {
            continue;
        }
        for (const auto& value : layers[i]->Values()) {
            if (result.FindValue(value.name) == nullptr) {
                result.SetValue(value.name, value.type, value.data);
            }
        }
        for (const auto& subkey : layers[i]->Subkeys()) {
            if (result.FindSubkey(subkey.Name()) != nullptr) {
                continue;
            }
            std::vector<const HiveKey*> below;
            below.reserve(layers.size());
            for (const HiveKey* layer : layers) {
                below.push_back(layer != nullptr ? layer->FindSubkey(subkey.Name()) : nullptr);
            }
            result.CreateSubkey(subkey.Name()) = MergedCopy(subkey.Name(), below);
        }
    }
    return result;
}

// The names of path as the hives spell them (the first layer that has each step).
std::string StoredName(RegRoot root, const std::vector<std::string>& path, const KeyView& view) {
    std::string name(RootName(root));
    std::vector<const HiveKey*> at;
    for (const auto& layer : view.layers) {
        at.push_back(layer.snapshot.tree->Find(PathInHive(root, {})));
    }
    for (const auto& step : path) {
        std::string spelled = step;
        bool found = false;
        for (auto& key : at) {
            key = key != nullptr ? key->FindSubkey(step) : nullptr;
            if (key != nullptr && !found) {
                spelled = key->Name();
                found = true;
            }
        }
        name += '\\';
        name += spelled;
    }
    return name;
}

}  // namespace
}  // namespace qvt::win::reg

using namespace qvt::win::reg;

LONG RegOpenKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired,
                  PHKEY phkResult) {
    return qvt::win::Guard(kGuard, [&]() -> LONG {
        if (phkResult == nullptr) {
            return ERROR_INVALID_PARAMETER;
        }
        *phkResult = nullptr;
        KeyRef ref;
        LONG status = Resolve(hKey, ref);
        std::vector<std::string> names;
        if (status == ERROR_SUCCESS) {
            status = SplitPath(lpSubKey, names);
        }
        if (status != ERROR_SUCCESS) {
            return status;
        }
        KeyRef opened{ref.root, Join(ref.path, names), GrantedAccess(samDesired)};
        KeyView view;
        status = OpenView(opened.root, opened.path, view);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        if (!opened.path.empty() && !view.Exists()) {
            return ERROR_FILE_NOT_FOUND;
        }
        *phkResult = Keys().Add(std::make_shared<KeyRef>(std::move(opened)));
        return static_cast<LONG>(*phkResult != nullptr ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY);
    });
}

LONG RegOpenKey(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    if (phkResult != nullptr && (lpSubKey == nullptr || *lpSubKey == '\0')) {
        return qvt::win::Guard(kGuard, [&] { return SameKey(hKey, phkResult); });
    }
    return RegOpenKeyEx(hKey, lpSubKey, 0, kMaximumAllowed, phkResult);
}

LONG RegCreateKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD /*Reserved*/, LPSTR /*lpClass*/,
                    DWORD /*dwOptions*/, REGSAM samDesired,
                    const SECURITY_ATTRIBUTES* /*lpSecurityAttributes*/, PHKEY phkResult,
                    LPDWORD lpdwDisposition) {
    return qvt::win::Guard(kGuard, [&]() -> LONG {
        if (phkResult == nullptr) {
            return ERROR_INVALID_PARAMETER;
        }
        *phkResult = nullptr;
        KeyRef ref;
        KeyView parent;
        LONG status = OpenHandle(hKey, 0, ref, parent);
        std::vector<std::string> names;
        if (status == ERROR_SUCCESS) {
            status = SplitPath(lpSubKey, names);
        }
        if (status != ERROR_SUCCESS) {
            return status;
        }
        KeyRef created{ref.root, Join(ref.path, names), GrantedAccess(samDesired)};
        status = CheckNewKeyPath(names, created.path.size());
        if (status != ERROR_SUCCESS) {
            return status;
        }
        KeyView view;
        status = OpenView(created.root, created.path, view);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        DWORD disposition = REG_OPENED_EXISTING_KEY;
        if (!view.Exists() && !created.path.empty()) {
            if ((ref.access & KEY_CREATE_SUB_KEY) == 0) {
                return ERROR_ACCESS_DENIED;
            }
            // The parent exists in the view (checked above); for HKEY_CLASSES_ROOT it may
            // exist in the user's layer only, so the machine's path is made as needed.
            status = ModifyKey(WriteTarget(ref.root, ref.path), ref.root == RegRoot::ClassesRoot,
                               [&](HiveKey& key, bool& changed) -> LONG {
                                   bool made = false;
                                   key.Create(names, &made);
                                   if (made) {
                                       changed = true;
                                       disposition = REG_CREATED_NEW_KEY;
                                   }
                                   return ERROR_SUCCESS;
                               });
            if (status != ERROR_SUCCESS) {
                return status;
            }
        }
        *phkResult = Keys().Add(std::make_shared<KeyRef>(std::move(created)));
        if (*phkResult == nullptr) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        if (lpdwDisposition != nullptr) {
            *lpdwDisposition = disposition;
        }
        return ERROR_SUCCESS;
    });
}

LONG RegCreateKey(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    if (phkResult != nullptr && (lpSubKey == nullptr || *lpSubKey == '\0')) {
        return qvt::win::Guard(kGuard, [&] { return SameKey(hKey, phkResult); });
    }
    return RegCreateKeyEx(hKey, lpSubKey, 0, nullptr, REG_OPTION_NON_VOLATILE, kMaximumAllowed,
                          nullptr, phkResult, nullptr);
}

LONG RegCloseKey(HKEY hKey) {
    RegRoot root;
    if (PredefinedRoot(hKey, root)) {
        return ERROR_SUCCESS;
    }
    return qvt::win::Guard(kGuard, [&]() -> LONG {
        return static_cast<LONG>(Keys().Remove(hKey) != nullptr ? ERROR_SUCCESS
                                                                : ERROR_INVALID_HANDLE);
    });
}

LONG RegQueryValueEx(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                     LPBYTE lpData, LPDWORD lpcbData) {
    return qvt::win::Guard(kGuard, [&]() -> LONG {
        if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) {
            return ERROR_INVALID_PARAMETER;
        }
        KeyRef ref;
        KeyView view;
        const LONG status = OpenHandle(hKey, KEY_QUERY_VALUE, ref, view);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        const HiveValue* value = view.FindValue(lpValueName != nullptr ? lpValueName : "");
        if (value == nullptr) {
            return ERROR_FILE_NOT_FOUND;
        }
        if (lpType != nullptr) {
            *lpType = value->type;
        }
        return CopyData(*value, lpData, lpcbData);
    });
}

LONG RegQueryMultipleValues(HKEY hKey, PVALENT val_list, DWORD num_vals, LPSTR lpValueBuf,
                            LPDWORD ldwTotsize) {
    return qvt::win::Guard(kGuard, [&]() -> LONG {
        if (ldwTotsize == nullptr || (val_list == nullptr && num_vals != 0)) {
            return ERROR_INVALID_PARAMETER;
        }
        KeyRef ref;
        KeyView view;
        const LONG status = OpenHandle(hKey, KEY_QUERY_VALUE, ref, view);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        // One view of the key serves every value, so they all come from one state.
        std::vector<const HiveValue*> values(num_vals);
        size_t needed = 0;
        for (DWORD i = 0; i < num_vals; ++i) {
            const char* name = val_list[i].ve_valuename;
            values[i] = view.FindValue(name != nullptr ? name : "");
            if (values[i] == nullptr) {
                return ERROR_FILE_NOT_FOUND;
            }
            needed += values[i]->data.size();
        }
        if (needed > 0xFFFFFFFFu) {
            return ERROR_MORE_DATA;
        }
        if (lpValueBuf == nullptr || *ldwTotsize < needed) {
            *ldwTotsize = static_cast<DWORD>(needed);
            return ERROR_MORE_DATA;
        }
        size_t offset = 0;
        for (DWORD i = 0; i < num_vals; ++i) {
            const std::vector<BYTE>& data = values[i]->data;
            if (!data.empty()) {
                std::memcpy(lpValueBuf + offset, data.data(), data.size());
            }
            val_list[i].ve_valuelen = static_cast<DWORD>(data.size());
            val_list[i].ve_valueptr = reinterpret_cast<DWORD_PTR>(lpValueBuf + offset);
            val_list[i].ve_type = values[i]->type;
            offset += data.size();
        }
        *ldwTotsize = static_cast<DWORD>(needed);
        return ERROR_SUCCESS;
    });
}

LONG RegSetValueEx(HKEY hKey, LPCSTR lpValueName, DWORD /*Reserved*/, DWORD dwType,
                   const BYTE* lpData, DWORD cbData) {
    return qvt::win::Guard(kGuard, [&]() -> LONG {
        if (lpData == nullptr && cbData != 0) {
            return ERROR_NOACCESS;
        }
        const std::string_view name = lpValueName != nullptr ? lpValueName : "";
        if (name.size() > kMaxValueNameLength || name.find_first_of("\r\n") != name.npos) {
            return ERROR_INVALID_PARAMETER;
        }
        KeyRef ref;
        KeyView view;
        const LONG status = OpenHandle(hKey, KEY_SET_VALUE, ref, view);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        std::vector<BYTE> data(lpData, lpData + cbData);
        return ModifyKey(WriteTarget(ref.root, ref.path), ref.root == RegRoot::ClassesRoot,
                         [&](HiveKey& key, bool& changed) -> LONG {
                             const HiveValue* old = key.FindValue(name);
                             if (old == nullptr || old->type != dwType || old->data != data) {
                                 key.SetValue(name, dwType, std::move(data));
                                 changed = true;
                             }
                             return ERROR_SUCCESS;
                         });
    });
}

LONG RegDeleteValue(HKEY hKey, LPCSTR lpValueName) {
    return qvt::win::Guard(kGuard, [&]() -> LONG {
        KeyRef ref;
        KeyView view;
        LONG status = OpenHandle(hKey, KEY_SET_VALUE, ref, view);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        const std::string_view name = lpValueName != nullptr ? lpValueName : "";
        if (view.FindValue(name) == nullptr) {
            return ERROR_FILE_NOT_FOUND;
        }
        bool found = false;
        status = RemoveInEachLayer(ref.root, ref.path, &found, [&](HiveKey& key, bool& changed) {
            changed = key.RemoveValue(name);
            return static_cast<LONG>(ERROR_SUCCESS);
        });
        if (status != ERROR_SUCCESS) {
            return status;
        }
        return static_cast<LONG>(found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    });
}

LONG RegDeleteKey(HKEY hKey, LPCSTR lpSubKey) {
    return qvt::win::Guard(kGuard, [&]() -> LONG {
        if (lpSubKey == nullptr) {
            return ERROR_INVALID_PARAMETER;
        }
        KeyRef ref;
        LONG status = Resolve(hKey, ref);
        std::vector<std::string> names;
        if (status == ERROR_SUCCESS) {
            status = SplitPath(lpSubKey, names);
        }
        if (status != ERROR_SUCCESS) {
            return status;
        }
        const std::vector<std::string> path = Join(ref.path, names);
        if (path.empty()) {
            return ERROR_ACCESS_DENIED;  // a root cannot be deleted
        }
        KeyView view;
        status = OpenView(ref.root, path, view);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        if (!view.Exists()) {
            return static_cast<LONG>(names.empty() ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND);
        }
        if (!view.Subkeys().empty()) {
            return ERROR_ACCESS_DENIED;
        }
        bool found = false;
        const std::vector<std::string> parentPath(path.begin(), path.end() - 1);
        status = RemoveInEachLayer(ref.root, parentPath, &found,
                                   [&](HiveKey& parent, bool& changed) -> LONG {
                                       const HiveKey* key = parent.FindSubkey(path.back());
                                       if (key == nullptr) {
                                           return ERROR_SUCCESS;
                                       }
                                       if (!key->Subkeys().empty()) {  // gained a subkey meanwhile
                                           return ERROR_ACCESS_DENIED;
                                       }
                                       parent.RemoveSubkey(path.back());
                                       changed = true;
                                       return ERROR_SUCCESS;
                                   });
        if (status != ERROR_SUCCESS) {
            return status;
        }
        return static_cast<LONG>(found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    });
}

LONG RegDeleteTree(HKEY hKey, LPCSTR lpSubKey) {
    return qvt::win::Guard(kGuard, [&]() -> LONG {
        KeyRef ref;
        std::vector<std::string> names;
        std::vector<std::string> path;
        KeyView view;
        LONG status = OpenSubkey(hKey, lpSubKey, ref, names, path, view);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        const bool emptyOnly = names.empty();
        const std::vector<std::string> at =
            emptyOnly ? path : std::vector<std::string>(path.begin(), path.end() - 1);
        bool removed = false;
        return RemoveInEachLayer(ref.root, at, &removed, [&](HiveKey& key, bool& changed) {
            if (emptyOnly) {
                if (!key.Values().empty() || !key.Subkeys().empty()) {
                    key.Clear();
                    changed = true;
                }
            } else {
                changed = key.RemoveSubkey(path.back());
            }
            return static_cast<LONG>(ERROR_SUCCESS);
        });
    });
}

LONG RegEnumKeyEx(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                  LPSTR lpClass, LPDWORD lpcchClass, FILETIME* lpftLastWriteTime) {
    return qvt::win::Guard(kGuard, [&]() -> LONG {
        if (lpName == nullptr || lpcchName == nullptr || lpReserved != nullptr ||
            (lpClass != nullptr && lpcchClass == nullptr)) {
            return ERROR_INVALID_PARAMETER;
        }
        KeyRef ref;
        KeyView view;
        LONG status = OpenHandle(hKey, KEY_ENUMERATE_SUB_KEYS, ref, view);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        const std::vector<const HiveKey*> subkeys = view.Subkeys();
        if (dwIndex >= subkeys.size()) {
            return ERROR_NO_MORE_ITEMS;
        }
        status = CopyName(subkeys[dwIndex]->Name(), lpName, lpcchName);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        status = CopyEmptyClass(lpClass, lpcchClass);
        if (lpftLastWriteTime != nullptr) {
            *lpftLastWriteTime = view.LastWrite();
        }
        return status;
    });
}

LONG RegEnumValue(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                  LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    return qvt::win::Guard(kGuard, [&]() -> LONG {
        if (lpValueName == nullptr || lpcchValueName == nullptr || lpReserved != nullptr ||
            (lpData != nullptr && lpcbData == nullptr)) {
            return ERROR_INVALID_PARAMETER;
        }
        KeyRef ref;
        KeyView view;
        LONG status = OpenHandle(hKey, KEY_QUERY_VALUE, ref, view);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        const std::vector<const HiveValue*> values = view.Values();
        if (dwIndex >= values.size()) {
            return ERROR_NO_MORE_ITEMS;
        }
        const HiveValue& value = *values[dwIndex];
        if (lpType != nullptr) {
            *lpType = value.type;
        }
        status = CopyName(value.name, lpValueName, lpcchValueName);
        if (status != ERROR_SUCCESS) {
            if (lpcbData != nullptr) {
                *lpcbData = static_cast<DWORD>(value.data.size());
            }
            return status;
        }
        return CopyData(value, lpData, lpcbData);
    });
}

LONG RegQueryInfoKey(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                     LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                     LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                     LPDWORD lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime) {
    return qvt::win::Guard(kGuard, [&]() -> LONG {
        if (lpReserved != nullptr || (lpClass != nullptr && lpcchClass == nullptr)) {
            return ERROR_INVALID_PARAMETER;
        }
        KeyRef ref;
        KeyView view;
        LONG status = OpenHandle(hKey, KEY_QUERY_VALUE, ref, view);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        const std::vector<const HiveKey*> subkeys = view.Subkeys();
        const std::vector<const HiveValue*> values = view.Values();
        size_t maxSubkey = 0;
        size_t maxName = 0;
        size_t maxData = 0;
        for (const HiveKey* key : subkeys) {
            maxSubkey = std::max(maxSubkey, key->Name().size());
        }
        for (const HiveValue* value : values) {
            maxName = std::max(maxName, value->name.size());
            maxData = std::max(maxData, value->data.size());
        }
        auto put = [](LPDWORD out, size_t number) {
            if (out != nullptr) {
                *out = static_cast<DWORD>(number);
            }
        };
        put(lpcSubKeys, subkeys.size());
        put(lpcbMaxSubKeyLen, maxSubkey);
        put(lpcbMaxClassLen, 0);
        put(lpcValues, values.size());
        put(lpcbMaxValueNameLen, maxName);
        put(lpcbMaxValueLen, maxData);
        put(lpcbSecurityDescriptor, 0);
        if (lpftLastWriteTime != nullptr) {
            *lpftLastWriteTime = view.LastWrite();
        }
        return CopyEmptyClass(lpClass, lpcchClass);
    });
}

namespace qvt::win {

LONG RegImportText(std::string_view text, unsigned* errorLine) {
    return qvt::win::Guard(kGuard, [&]() -> LONG {
        if (errorLine != nullptr) {
            *errorLine = 0;
        }
        Regedit4Document document;
        Regedit4Error error;
        if (!ParseRegedit4(text, false, document, error)) {
            if (errorLine != nullptr) {
                *errorLine = error.line;
            }
            return ERROR_BADDB;
        }
        // Which hives the text changes; a root cannot be removed.
        bool touches[2] = {false, false};  // machine, user
        for (const auto& section : document.sections) {
            if (section.remove && section.path.empty()) {
                if (errorLine != nullptr) {
                    *errorLine = section.line;
                }
                return ERROR_ACCESS_DENIED;
            }
            const bool removes =
                section.remove || std::any_of(section.entries.begin(), section.entries.end(),
                                              [](const Regedit4Entry& e) { return e.remove; });
            touches[0] |= section.root != RegRoot::CurrentUser;
            touches[1] |= section.root == RegRoot::CurrentUser ||
                          (section.root == RegRoot::ClassesRoot && removes);
        }
        // Locks are always taken machine first, then user, so that importers never wait on
        // each other in a circle; both hives are read before either is written.
        const RegRoot hives[2] = {RegRoot::LocalMachine, RegRoot::CurrentUser};
        std::optional<HiveFile> files[2];
        std::unique_ptr<HiveLock> locks[2];
        HiveKey trees[2];
        bool changed[2] = {false, false};
        for (int i = 0; i < 2; ++i) {
            if (!touches[i]) {
                continue;
            }
            files[i].emplace(HiveFile::ForRoot(hives[i]));
            locks[i] = std::make_unique<HiveLock>(files[i]->Path());
            LONG status = locks[i]->Status();
            if (status == ERROR_SUCCESS) {
                status = files[i]->ReadLocked(trees[i]);
            }
            if (status != ERROR_SUCCESS) {
                return status;
            }
        }
        auto treeOf = [&](RegRoot hive) -> int { return hive == RegRoot::LocalMachine ? 0 : 1; };
        for (const auto& section : document.sections) {
            if (section.remove) {
                const std::vector<std::string> parent(section.path.begin(), section.path.end() - 1);
                for (const auto& target : DeleteTargets(section.root, parent)) {
                    const int t = treeOf(target.hive);
                    if (HiveKey* key = trees[t].Find(target.path)) {
                        changed[t] |= key->RemoveSubkey(section.path.back());
                    }
                }
                continue;
            }
            const auto removeValue = [&](const std::string& name) {
                for (const auto& place : DeleteTargets(section.root, section.path)) {
                    const int p = treeOf(place.hive);
                    if (HiveKey* holder = trees[p].Find(place.path)) {
                        changed[p] |= holder->RemoveValue(name);
                    }
                }
            };
            // A section that only removes values makes no key: where the key is not, its
            // values are gone already.
            if (!section.entries.empty() &&
                std::all_of(section.entries.begin(), section.entries.end(),
                            [](const Regedit4Entry& e) { return e.remove; })) {
                for (const auto& entry : section.entries) removeValue(entry.name);
                continue;
            }
            const HiveTarget target = WriteTarget(section.root, section.path);
            const int t = treeOf(target.hive);
            bool made = trees[t].Find(target.path) == nullptr;
            HiveKey& key = trees[t].Create(target.path);
            changed[t] |= made;
            for (const auto& entry : section.entries) {
                if (entry.remove) {
                    removeValue(entry.name);
                    continue;
                }
                const HiveValue* old = key.FindValue(entry.name);
                if (old == nullptr || old->type != entry.type || old->data != entry.data) {
                    key.SetValue(entry.name, entry.type, entry.data);
                    changed[t] = true;
                }
            }
        }
        for (int i = 0; i < 2; ++i) {
            if (changed[i]) {
                const LONG status = files[i]->WriteLocked(std::move(trees[i]));
                if (status != ERROR_SUCCESS) {
                    return status;
                }
            }
        }
        return ERROR_SUCCESS;
    });
}

LONG RegExportText(HKEY root, LPCSTR subKey, std::string& text) {
    return qvt::win::Guard(kGuard, [&]() -> LONG {
        KeyRef ref;
        std::vector<std::string> names;
        std::vector<std::string> path;
        KeyView view;
        LONG status = OpenSubkey(root, subKey, ref, names, path, view);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        std::vector<const HiveKey*> layers;
        for (const auto& layer : view.layers) {
            layers.push_back(layer.key);
        }
        const std::string fullName = StoredName(ref.root, path, view);
        const HiveKey merged = MergedCopy(path.empty() ? std::string() : path.back(), layers);
        std::string out(kRegedit4Header);
        AppendRegedit4Key(out, fullName, merged);
        text = std::move(out);
        return ERROR_SUCCESS;
    });
}

LONG RegImportFile(const std::string& path, unsigned* errorLine) {
    return qvt::win::Guard(kGuard, [&]() -> LONG {
        // REGEDIT4 text: a regular file of at most 256 MiB (a folder is refused).
        constexpr size_t kLargestFile = 256u << 20;
        std::vector<uint8_t> bytes;
        if (const DWORD error = ReadRegularFile(MapPath(path), kLargestFile, bytes);
            error != ERROR_SUCCESS) {
            return static_cast<LONG>(error);
        }
        return RegImportText(std::string(bytes.begin(), bytes.end()), errorLine);
    });
}

LONG RegExportFile(HKEY root, LPCSTR subKey, const std::string& path) {
    return qvt::win::Guard(kGuard, [&]() -> LONG {
        std::string text;
        const LONG status = RegExportText(root, subKey, text);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        const std::string file = MapPath(path);
        MakeFolders(FolderOf(file), 0700);
        return static_cast<LONG>(ReplaceFile(file, text));
    });
}

void RegDropCache() { HiveFile::DropCache(); }

}  // namespace qvt::win
