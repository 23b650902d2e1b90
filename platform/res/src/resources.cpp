// The process's table of module resources and the lookups over it.
#include "res/resources.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "win/module.h"
#include "win/strings.h"

namespace {

struct Registry {
    std::mutex mutex;
    std::map<HMODULE, std::vector<const qvt::res::ModuleResources*>> modules;
};

Registry& Modules() {
    static Registry* registry = new Registry;  // lives until the process ends
    return *registry;
}

HMODULE Normalise(HMODULE module) { return module != nullptr ? module : GetModuleHandle(nullptr); }

// The tables of a module, copied out so that no lock is held while they are searched (they
// stay valid while the module is loaded, which the caller guarantees by using it).
std::vector<const qvt::res::ModuleResources*> TablesOf(HMODULE module) {
    Registry& registry = Modules();
    std::lock_guard lock(registry.mutex);
    auto it = registry.modules.find(Normalise(module));
    return it != registry.modules.end() ? it->second
                                        : std::vector<const qvt::res::ModuleResources*>();
}

bool MatchesName(const char* actual, std::string_view wanted) {
    return !wanted.empty() && qvt::win::EqualsNoCase(actual, wanted);
}

// Splits a Windows resource name or type: an integer resource, "#123", or a text.
void SplitName(LPCSTR value, UINT& id, std::string_view& name) {
    id = 0;
    name = {};
    if (value == nullptr) {
        return;
    }
    if (IS_INTRESOURCE(value)) {
        id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(value));
        return;
    }
    if (value[0] == '#') {
        char* end = nullptr;
        const unsigned long number = std::strtoul(value + 1, &end, 10);
        if (end != value + 1 && *end == '\0' && number <= 0xFFFF) {
            id = static_cast<UINT>(number);
            return;
        }
    }
    name = value;
}

struct BinaryHit {
    const qvt::res::BinaryResource* resource = nullptr;
    size_t table = 0;
    size_t index = 0;
};

BinaryHit SearchBinary(HMODULE module, UINT typeId, std::string_view typeName, UINT id,
                       std::string_view name) {
    const auto tables = TablesOf(module);
    for (size_t t = 0; t < tables.size(); ++t) {
        for (size_t i = 0; i < tables[t]->binaryCount; ++i) {
            const qvt::res::BinaryResource& r = tables[t]->binaries[i];
            const bool typeMatches =
                typeId != 0 ? r.typeId == typeId : MatchesName(r.typeName, typeName);
            const bool nameMatches = id != 0 ? r.id == id : MatchesName(r.name, name);
            if (typeMatches && nameMatches) {
                return {&r, t, i};
            }
        }
    }
    return {};
}

// An HRSRC is the position of the resource among its module's tables, plus one.
HRSRC ToHandle(const BinaryHit& hit) {
    return reinterpret_cast<HRSRC>(static_cast<ULONG_PTR>((hit.table << 20 | hit.index) + 1));
}

const qvt::res::BinaryResource* FromHandle(HMODULE module, HRSRC handle) {
    const auto value = reinterpret_cast<ULONG_PTR>(handle);
    if (value == 0) {
        return nullptr;
    }
    const size_t table = (value - 1) >> 20;
    const size_t index = (value - 1) & 0xFFFFF;
    const auto tables = TablesOf(module);
    if (table >= tables.size() || index >= tables[table]->binaryCount) {
        return nullptr;
    }
    return &tables[table]->binaries[index];
}

}  // namespace

namespace qvt::res {

void RegisterModuleResources(HMODULE module, const ModuleResources* resources) {
    if (resources == nullptr) {
        return;
    }
    Registry& registry = Modules();
    std::lock_guard lock(registry.mutex);
    registry.modules[Normalise(module)].push_back(resources);
}

void UnregisterModuleResources(HMODULE module, const ModuleResources* resources) {
    Registry& registry = Modules();
    std::lock_guard lock(registry.mutex);
    auto it = registry.modules.find(Normalise(module));
    if (it == registry.modules.end()) {
        return;
    }
    std::erase(it->second, resources);
    if (it->second.empty()) {
        registry.modules.erase(it);
    }
}

const StringResource* FindString(HMODULE module, UINT id) {
    for (const ModuleResources* table : TablesOf(module)) {
        const StringResource* begin = table->strings;
        const StringResource* end = begin + table->stringCount;
        const StringResource* it = std::lower_bound(
            begin, end, id, [](const StringResource& s, UINT wanted) { return s.id < wanted; });
        if (it != end && it->id == id) {
            return it;
        }
    }
    return nullptr;
}

const DialogTemplate* FindDialog(HMODULE module, UINT id) {
    for (const ModuleResources* table : TablesOf(module)) {
        for (size_t i = 0; i < table->dialogCount; ++i) {
            if (table->dialogs[i].id == id && id != 0) {
                return &table->dialogs[i];
            }
        }
    }
    return nullptr;
}

const DialogTemplate* FindDialog(HMODULE module, std::string_view name) {
    for (const ModuleResources* table : TablesOf(module)) {
        for (size_t i = 0; i < table->dialogCount; ++i) {
            if (MatchesName(table->dialogs[i].name, name)) {
                return &table->dialogs[i];
            }
        }
    }
    return nullptr;
}

const BinaryResource* FindBinary(HMODULE module, UINT typeId, std::string_view typeName, UINT id,
                                 std::string_view name) {
    return SearchBinary(module, typeId, typeName, id, name).resource;
}

namespace {
std::span<const unsigned char> DataOf(const BinaryResource* resource) {
    return resource != nullptr ? std::span<const unsigned char>(resource->data, resource->size)
                               : std::span<const unsigned char>();
}
}  // namespace

std::span<const unsigned char> FindBitmap(HMODULE module, UINT id) {
    return DataOf(FindBinary(module, 2, {}, id));
}

std::span<const unsigned char> FindIcon(HMODULE module, UINT id) {
    return DataOf(FindBinary(module, 14, {}, id));
}

std::string_view FindRegistryScript(HMODULE module, UINT id) {
    const auto data = DataOf(FindBinary(module, 0, "REGISTRY", id));
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

const TypeLibrary* FindTypeLibrary(HMODULE module, UINT id) {
    for (const ModuleResources* table : TablesOf(module)) {
        for (size_t i = 0; i < table->typeLibraryCount; ++i) {
            if (table->typeLibraries[i].id == id) {
                return &table->typeLibraries[i];
            }
        }
    }
    return nullptr;
}

const VersionInfo* FindVersionInfo(HMODULE module) {
    for (const ModuleResources* table : TablesOf(module)) {
        if (table->version != nullptr) {
            return table->version;
        }
    }
    return nullptr;
}

}  // namespace qvt::res

int LoadString(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
    if (lpBuffer == nullptr || cchBufferMax <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const qvt::res::StringResource* found = qvt::res::FindString(hInstance, uID);
    if (found == nullptr) {
        lpBuffer[0] = '\0';
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    size_t length = std::strlen(found->text);
    if (length > static_cast<size_t>(cchBufferMax - 1)) {
        length = static_cast<size_t>(cchBufferMax - 1);
        // Back off to the start of a character.
        while (length > 0 && (static_cast<unsigned char>(found->text[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    std::memcpy(lpBuffer, found->text, length);
    lpBuffer[length] = '\0';
    return static_cast<int>(length);
}

int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
    return LoadString(hInstance, uID, lpBuffer, cchBufferMax);
}

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
    if (lpBuffer == nullptr || cchBufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const qvt::res::StringResource* found = qvt::res::FindString(hInstance, uID);
    if (cchBufferMax == 0) {
        // The buffer receives a pointer to the string itself.
        *reinterpret_cast<const char16_t**>(lpBuffer) = found != nullptr ? found->wide : nullptr;
        return found != nullptr ? static_cast<int>(found->wideLength) : 0;
    }
    if (found == nullptr) {
        lpBuffer[0] = 0;
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    size_t length = std::min<size_t>(found->wideLength, static_cast<size_t>(cchBufferMax - 1));
    // Do not end on the first half of a surrogate pair.
    if (length > 0 && length < found->wideLength && found->wide[length - 1] >= 0xD800 &&
        found->wide[length - 1] <= 0xDBFF) {
        --length;
    }
    std::memcpy(lpBuffer, found->wide, length * sizeof(char16_t));
    lpBuffer[length] = 0;
    return static_cast<int>(length);
}

HRSRC FindResource(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
    UINT typeId = 0;
    std::string_view typeName;
    UINT id = 0;
    std::string_view name;
    SplitName(lpType, typeId, typeName);
    SplitName(lpName, id, name);
    const BinaryHit hit = SearchBinary(hModule, typeId, typeName, id, name);
    if (hit.resource == nullptr) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return ToHandle(hit);
}

HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo) {
    const qvt::res::BinaryResource* resource = FromHandle(hModule, hResInfo);
    if (resource == nullptr) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // As on Windows, the "global" of a resource is its data in the module.
    return const_cast<unsigned char*>(resource->data);
}

LPVOID LockResource(HGLOBAL hResData) { return hResData; }

DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo) {
    const qvt::res::BinaryResource* resource = FromHandle(hModule, hResInfo);
    if (resource == nullptr) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    return static_cast<DWORD>(resource->size);
}

BOOL FreeResource(HGLOBAL) { return FALSE; }
