// Module loading over the dynamic linker, with Windows' entry-point protocol.
//
// An HMODULE is the loaded object's link map entry: unique while the object is loaded and
// the same whether it was reached by LoadLibrary, as a link dependency or by an address.
// The module table records the entry point's answer to DLL_PROCESS_ATTACH, which the
// object's constructor (QVT_DLLMAIN) reports while the dynamic linker loads it.
#include "win/module.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "win/paths.h"

namespace {

struct ModuleRecord {
    bool hasEntry = false;     // the object declared an entry point
    bool attached = false;     // the entry point accepted DLL_PROCESS_ATTACH
    std::vector<void*> loads;  // dlopen handles taken by LoadLibrary, one per call
};

struct ModuleTable {
    std::recursive_mutex mutex;
    std::map<const link_map*, ModuleRecord> modules;
};

ModuleTable& Table() {
    static ModuleTable* table = new ModuleTable;  // lives until the process ends
    return *table;
}

HMODULE ToHandle(const link_map* map) {
    return reinterpret_cast<HMODULE>(const_cast<link_map*>(map));
}

const link_map* FromHandle(HMODULE module) { return reinterpret_cast<const link_map*>(module); }

const link_map* MapOfAddress(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
        return nullptr;
    }
    return map;
}

const link_map* MapOfHandle(void* handle) {
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) {
        return nullptr;
    }
    return map;
}

// Whether an HMODULE names an object that is loaded now.
bool IsLoaded(const link_map* wanted) {
    void* self = dlopen(nullptr, RTLD_LAZY);
    const link_map* map = self != nullptr ? MapOfHandle(self) : nullptr;
    while (map != nullptr && map->l_prev != nullptr) {
        map = map->l_prev;
    }
    bool found = false;
    for (; map != nullptr; map = map->l_next) {
        if (map == wanted) {
            found = true;
            break;
        }
    }
    if (self != nullptr) {
        dlclose(self);
    }
    return found;
}

std::string FileNameOf(const link_map* map) {
    if (map->l_name == nullptr || map->l_name[0] == '\0') {
        char path[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
    }
    char resolved[PATH_MAX];
    if (realpath(map->l_name, resolved) != nullptr) {
        return resolved;
    }
    return map->l_name;
}

// A temporary dlopen handle for a loaded object, for dlsym.
void* HandleFor(const link_map* map) {
    if (map->l_name == nullptr || map->l_name[0] == '\0') {
        return dlopen(nullptr, RTLD_LAZY);
    }
    return dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD);
}

// A symbol defined by the module itself: dlsym also searches the objects the module
// depends on, and what they define is not the module's.
void* OwnSymbol(const link_map* map, const char* name) {
    void* handle = HandleFor(map);
    if (handle == nullptr) {
        return nullptr;
    }
    void* symbol = dlsym(handle, name);
    dlclose(handle);
    return symbol != nullptr && MapOfAddress(symbol) == map ? symbol : nullptr;
}

// The export an ordinal names in the module's ordinal table.
void* SymbolOfOrdinal(const link_map* map, WORD ordinal) {
    const auto* table =
        static_cast<const qvt::win::OrdinalExport*>(OwnSymbol(map, qvt::win::kOrdinalTableSymbol));
    if (table == nullptr) {
        return nullptr;
    }
    for (; table->name != nullptr; ++table) {
        if (table->ordinal == ordinal) {
            return OwnSymbol(map, table->name);
        }
    }
    return nullptr;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A name with a folder part that is neither absolute nor on a drive ("sub\x.dll",
// ".\x.dll", "../x.so").
bool IsRelativeWithFolder(const std::string& name) {
    if (name.empty() || IsSeparator(name[0]) || (name.size() >= 2 && name[1] == ':')) {
        return false;
    }
    return name.find_first_of("/\\") != std::string::npos;
}

// The Windows system libraries that the system loads by bare name, and the platform's
// modules that stand in for them, which lie beside this library.
struct SystemLibrary {
    const char* windowsName;
    const char* module;
};
constexpr SystemLibrary kSystemLibraries[] = {
    {"MAPI32.DLL", "libqvt_mapi.so"},
};

// The platform module for a Windows system library's bare name (compared without case), or
// "".
std::string SystemLibraryPath(const std::string& name) {
    for (const SystemLibrary& library : kSystemLibraries) {
        if (strcasecmp(name.c_str(), library.windowsName) != 0) continue;
        Dl_info self{};
        if (dladdr(reinterpret_cast<const void*>(&SystemLibraryPath), &self) == 0 ||
            self.dli_fname == nullptr) {
            return {};
        }
        std::string folder = self.dli_fname;
        const size_t slash = folder.find_last_of('/');
        folder.resize(slash == std::string::npos ? 0 : slash);
        return (folder.empty() ? std::string(".") : folder) + "/" + library.module;
    }
    return {};
}

// The file dlopen is given for a library name, or "" (last error set) if refused. A
// relative name with a folder part is taken from the folder of the module that asks (the
// caller of LoadLibrary), never from the process's current folder, and cannot climb out of
// it; a bare name is searched for as the dynamic linker does (never in the current folder),
// except the names of the Windows system libraries the platform stands in for.
std::string LibraryPath(const std::string& name, const void* caller) {
    if (std::string system = SystemLibraryPath(name); !system.empty()) return system;
    std::string mapped = qvt::win::MapPath(name);
    if (mapped.empty() || !IsRelativeWithFolder(name)) {
        return mapped;
    }
    // A relative path climbs where it asks (MapPath); a library name stays in the folder.
    size_t start = 0;
    while (mapped.compare(start, 3, "../") == 0) {
        start += 3;
    }
    if (mapped.compare(start, std::string::npos, "..") == 0 || start == mapped.size()) {
        mapped = ".";
    } else if (start != 0) {
        mapped = mapped.substr(start);
    }
    const link_map* map = MapOfAddress(caller);
    std::string folder = map != nullptr ? FileNameOf(map) : std::string();
    const size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return {};
    }
    folder.resize(slash);
    return mapped == "." ? folder : folder + "/" + mapped;
}

// Whether the file starts as a shared object for this process: an ELF header of the same
// class, byte order and machine as this library's own (mapped at its load address).
bool IsLibraryForThisMachine(int fd) {
    ElfW(Ehdr) header{};
    if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        return false;
    }
    Dl_info self{};
    if (dladdr(reinterpret_cast<const void*>(&IsLibraryForThisMachine), &self) == 0 ||
        self.dli_fbase == nullptr) {
        return false;
    }
    const auto* own = static_cast<const ElfW(Ehdr)*>(self.dli_fbase);
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
           header.e_ident[EI_CLASS] == own->e_ident[EI_CLASS] &&
           header.e_ident[EI_DATA] == own->e_ident[EI_DATA] && header.e_machine == own->e_machine &&
           header.e_type == ET_DYN;
}

// The Win32 error for a failed dlopen: the file is missing (or a library it needs is), it
// is not a library this process can load, or a symbol it imports is not to be found.
DWORD LoadFailure(const std::string& path, const std::string& reason) {
    if (path.find('/') != std::string::npos) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_MOD_NOT_FOUND;
        }
        struct stat st {};
        const bool library =
            fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && IsLibraryForThisMachine(fd);
        close(fd);
        if (!library) {
            return ERROR_BAD_EXE_FORMAT;
        }
    }
    if (reason.find("undefined symbol") != std::string::npos ||
        reason.find("not defined in file") != std::string::npos) {
        return ERROR_PROC_NOT_FOUND;
    }
    if (reason.find("cannot open shared object file") != std::string::npos) {
        return ERROR_MOD_NOT_FOUND;
    }
    return ERROR_BAD_EXE_FORMAT;
}

}  // namespace

namespace qvt::win {

void AttachModule(const void* anchor, DllMainFunction entry) {
    const link_map* map = MapOfAddress(anchor);
    if (map == nullptr) {
        return;
    }
    const BOOL accepted = entry(ToHandle(map), DLL_PROCESS_ATTACH, nullptr);
    std::lock_guard lock(Table().mutex);
    auto& record = Table().modules[map];
    record.hasEntry = true;
    record.attached = accepted != FALSE;
}

void DetachModule(const void* anchor, DllMainFunction entry) {
    const link_map* map = MapOfAddress(anchor);
    if (map == nullptr) {
        return;
    }
    bool attached = false;
    {
        std::lock_guard lock(Table().mutex);
        auto it = Table().modules.find(map);
        if (it != Table().modules.end()) {
            attached = it->second.attached;
            Table().modules.erase(it);
        }
    }
    if (attached) {
        entry(ToHandle(map), DLL_PROCESS_DETACH, nullptr);
    }
}

HMODULE ModuleFromAddress(const void* address) {
    const link_map* map = MapOfAddress(address);
    return map != nullptr ? ToHandle(map) : nullptr;
}

}  // namespace qvt::win

// The module table's lock is never held across dlopen or dlclose: the dynamic linker takes
// its own lock and runs constructors that report to the table.
HMODULE LoadLibrary(LPCSTR lpLibFileName) {
    if (lpLibFileName == nullptr || *lpLibFileName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string path = LibraryPath(lpLibFileName, __builtin_return_address(0));
    if (path.empty()) {
        return nullptr;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        const std::string reason = error != nullptr ? error : "";
        if (std::getenv("QVT_TRACE_LOADS") != nullptr) {
            std::fprintf(stderr, "LoadLibrary(%s): %s\n", path.c_str(), reason.c_str());
        }
        SetLastError(LoadFailure(path, reason));
        return nullptr;
    }
    const link_map* map = MapOfHandle(handle);
    {
        std::lock_guard lock(Table().mutex);
        auto& record = Table().modules[map];
        if (!record.hasEntry || record.attached) {
            // An object without an entry point counts as attached.
            record.attached = true;
            record.loads.push_back(handle);
            return ToHandle(map);
        }
    }
    // The entry point refused the process: unload again (its detach is not called).
    dlclose(handle);
    SetLastError(ERROR_DLL_INIT_FAILED);
    return nullptr;
}

BOOL FreeLibrary(HMODULE hLibModule) {
    void* handle = nullptr;
    {
        std::lock_guard lock(Table().mutex);
        auto it = Table().modules.find(FromHandle(hLibModule));
        if (it == Table().modules.end() || it->second.loads.empty()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        handle = it->second.loads.back();
        it->second.loads.pop_back();
        // A record with an entry point goes when the object's destructor detaches it.
        if (it->second.loads.empty() && !it->second.hasEntry) {
            Table().modules.erase(it);
        }
    }
    return dlclose(handle) == 0 ? TRUE : FALSE;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    if (hModule == nullptr || lpProcName == nullptr) {
        SetLastError(hModule == nullptr ? ERROR_INVALID_HANDLE : ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    const link_map* map = FromHandle(hModule);
    if (!IsLoaded(map)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A "name" below 0x10000 is an ordinal (MAKEINTRESOURCEA).
    const auto value = reinterpret_cast<uintptr_t>(lpProcName);
    if (value < 0x10000) {
        void* symbol = SymbolOfOrdinal(map, static_cast<WORD>(value));
        if (symbol == nullptr) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        return reinterpret_cast<FARPROC>(symbol);
    }
    void* handle = HandleFor(map);
    if (handle == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* symbol = dlsym(handle, lpProcName);
    dlclose(handle);
    if (symbol == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

HMODULE GetModuleHandle(LPCSTR lpModuleName) {
    void* handle = lpModuleName == nullptr
                       ? dlopen(nullptr, RTLD_LAZY)
                       : dlopen(qvt::win::MapPath(lpModuleName).c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    const link_map* map = MapOfHandle(handle);
    dlclose(handle);
    return map != nullptr ? ToHandle(map) : nullptr;
}

namespace {

struct ImageName {
    std::mutex lock;
    std::string name;  // empty: the executable's own
};
ImageName& TheImageName() {
    static ImageName image;
    return image;
}

}  // namespace

bool qvt::win::SetProcessImageName(std::string_view name) {
    if (name.find_first_of("/\\") != std::string_view::npos || name == "." || name == "..") {
        return false;
    }
    ImageName& image = TheImageName();
    std::lock_guard guard(image.lock);
    image.name = name;
    return true;
}

DWORD GetModuleFileName(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    const link_map* map = nullptr;
    if (hModule == nullptr) {
        void* self = dlopen(nullptr, RTLD_LAZY);
        map = self != nullptr ? MapOfHandle(self) : nullptr;
        if (self != nullptr) {
            dlclose(self);
        }
    } else if (IsLoaded(FromHandle(hModule))) {
        map = FromHandle(hModule);
    }
    if (map == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::string name = FileNameOf(map);
    if (hModule == nullptr) {
        ImageName& image = TheImageName();
        std::lock_guard guard(image.lock);
        if (!image.name.empty()) {
            name = std::filesystem::path(name).parent_path() / image.name;
        }
    }
    if (lpFilename == nullptr || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // As on Windows: a short buffer gets the truncated, terminated name and the result is
    // nSize with ERROR_INSUFFICIENT_BUFFER.
    if (name.size() >= nSize) {
        std::memcpy(lpFilename, name.data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, name.c_str(), name.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(name.size());
}

namespace qvt::win {

BOOL KeepDependenciesLoaded(HMODULE module) {
    const link_map* map = FromHandle(module);
    if (module == nullptr || !IsLoaded(map) || map->l_ld == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The dynamic section: the string table's address (the dynamic linker has relocated
    // it where the section is writable; else it is still relative to the load address),
    // then each needed library's name in it.
    const char* strings = nullptr;
    for (const ElfW(Dyn)* entry = map->l_ld; entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag != DT_STRTAB) continue;
        ElfW(Addr) address = entry->d_un.d_ptr;
        if (address < map->l_addr) address += map->l_addr;
        strings = reinterpret_cast<const char*>(address);
    }
    if (strings == nullptr) return TRUE;
    for (const ElfW(Dyn)* entry = map->l_ld; entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag != DT_NEEDED) continue;
        // Already loaded (it is a dependency): RTLD_NODELETE pins it.
        if (void* handle =
                dlopen(strings + entry->d_un.d_val, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) {
            dlclose(handle);
        }
    }
    return TRUE;
}

}  // namespace qvt::win
