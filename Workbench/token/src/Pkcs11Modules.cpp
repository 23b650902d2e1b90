/*
 * Shares loaded PKCS#11 modules between their users. Open loads a module, fetches its function
 * table and initialises it if needed, then hands out a movable reference; Reset gives that use
 * back. One table, guarded by one mutex, counts the uses of each module, so C_Initialize and
 * C_Finalize are called for the module as a whole and not for each reference.
 */
#include "Pkcs11Modules.h"

#include <map>
#include <mutex>
#include <utility>

#include "win/module.h"

namespace qvt::token {
namespace {

struct LoadedModule {
    CK_FUNCTION_LIST* functions = nullptr;
    size_t uses = 0;
    bool initialized = false;  // by this manager: it finalises
    bool usable = false;       // initialised, by the manager or before it
    CK_RV initialize = CKR_OK;
};

struct ModuleTable {
    std::mutex mutex;
    std::map<HMODULE, LoadedModule> modules;
};

ModuleTable& Table() {
    static ModuleTable table;
    return table;
}

// Gives back one use; the last one finalises what the manager initialised and unloads.
void Release(ModuleTable& table, HMODULE module) noexcept {
    std::lock_guard lock(table.mutex);
    const auto it = table.modules.find(module);
    if (it == table.modules.end()) {
        return;
    }
    // The entry goes with the last use. C_Finalize has to run before FreeLibrary, which may unmap
    // the code that functions points to.
    if (--it->second.uses == 0) {
        if (it->second.initialized) {
            it->second.functions->C_Finalize(nullptr);
        }
        table.modules.erase(it);
    }
    FreeLibrary(module);
}

}  // namespace

Pkcs11ModuleRef::Pkcs11ModuleRef(Pkcs11ModuleRef&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)),
      functions_(std::exchange(other.functions_, nullptr)) {}

Pkcs11ModuleRef& Pkcs11ModuleRef::operator=(Pkcs11ModuleRef&& other) noexcept {
    if (this != &other) {
        // The old use is given back first; the self-assignment test keeps this from releasing the
        // very module being moved.
        Reset();
        module_ = std::exchange(other.module_, nullptr);
        functions_ = std::exchange(other.functions_, nullptr);
    }
    return *this;
}

void Pkcs11ModuleRef::Reset() noexcept {
    if (module_ != nullptr) {
        Release(Table(), std::exchange(module_, nullptr));
        functions_ = nullptr;
    }
}

Pkcs11ModuleRef Pkcs11ModuleRef::Open(const std::string& path, ModuleOpenResult& result) {
    result = ModuleOpenResult{};
    ModuleTable& table = Table();
    std::lock_guard lock(table.mutex);
    // Every use holds one reference of the platform's loader, so the module stays loaded
    // exactly as long as some use does.
    const HMODULE module = LoadLibrary(path.c_str());
    if (module == nullptr) {
        result.loadError = GetLastError();
        return {};
    }
    // Keyed by handle, not by path, so two spellings of a path that load the same module share one
    // entry.
    auto [it, added] = table.modules.try_emplace(module);
    LoadedModule& loaded = it->second;
    if (added) {
        const auto getFunctionList =
            reinterpret_cast<CK_C_GetFunctionList>(GetProcAddress(module, "C_GetFunctionList"));
        CK_FUNCTION_LIST* functions = nullptr;
        if (getFunctionList == nullptr) {
            result.stage = ModuleOpenStage::NoFunctionList;
        } else if ((result.functionList = getFunctionList(&functions)) != CKR_OK ||
                   functions == nullptr) {
            result.stage = ModuleOpenStage::FunctionListFailed;
        } else {
            loaded.functions = functions;
        }
        if (loaded.functions == nullptr) {
            // The new entry has no uses yet, so it and the loader's reference are undone here;
            // Release would never see them.
            table.modules.erase(it);
            FreeLibrary(module);
            return {};
        }
    }
    // A module whose C_Initialize failed is tried again at the next Open, even while earlier
    // references to it exist.
    if (!loaded.usable) {
        loaded.initialize = loaded.functions->C_Initialize(nullptr);
        loaded.initialized = loaded.initialize == CKR_OK;
        // A module initialised by someone else is usable, but initialized stays false, so the last
        // Release leaves finalising to them.
        loaded.usable = loaded.initialized || loaded.initialize == CKR_CRYPTOKI_ALREADY_INITIALIZED;
    }
    ++loaded.uses;
    // Opened means loaded with a function table; whether C_Initialize worked is told only by
    // result.initialize.
    result.stage = ModuleOpenStage::Opened;
    result.initialize = loaded.initialize;
    Pkcs11ModuleRef reference;
    reference.module_ = module;
    reference.functions_ = loaded.functions;
    return reference;
}

}  // namespace qvt::token
