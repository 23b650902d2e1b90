// The process's PKCS#11 modules: each module is loaded once per process and initialised once,
// however many provider objects (of however many provider servers) use it, and finalised and
// unloaded when the last of them lets go. So one provider object never finalises a module
// under another.
//
// This lives in a shared library of its own (libqvt_pkcs11.so): the driver layer is compiled
// into each token provider server, and only one library per process can hold the count.
//
// A module is one loaded object (the same file reached by two paths is one module). The first
// use calls C_Initialize with no arguments; CKR_CRYPTOKI_ALREADY_INITIALIZED means that code
// outside this manager initialised it, and the manager then never finalises it. A failing
// C_Initialize is tried again by the next use. C_Finalize runs at the last release of a
// module this manager initialised, then the module is unloaded.
//
// Thread-safe: one lock serialises opening and releasing (C_Initialize and C_Finalize run
// under it).
#pragma once

#include <p11-kit/pkcs11.h>

#include <string>

#include "win/types.h"

#define QVT_PKCS11_API __attribute__((visibility("default")))

namespace qvt::token {

// How far opening a module got.
enum class ModuleOpenStage {
    Opened,              // loaded and bound; `initialize` holds the C_Initialize outcome
    LoadFailed,          // the library did not load; `loadError` holds the platform's error
    NoFunctionList,      // it exports no C_GetFunctionList
    FunctionListFailed,  // C_GetFunctionList answered `functionList` or gave no list
};

struct ModuleOpenResult {
    ModuleOpenStage stage = ModuleOpenStage::LoadFailed;
    DWORD loadError = 0;
    CK_RV functionList = CKR_OK;
    // The outcome of the process's C_Initialize of this module: CKR_OK when this manager
    // initialised it (now or for an earlier user), CKR_CRYPTOKI_ALREADY_INITIALIZED when code
    // outside the manager had, or the failure of this attempt.
    CK_RV initialize = CKR_OK;
};

// One use of a module; releasing it (destruction or Reset) gives the use back.
class QVT_PKCS11_API Pkcs11ModuleRef {
public:
    Pkcs11ModuleRef() = default;
    ~Pkcs11ModuleRef() { Reset(); }
    Pkcs11ModuleRef(Pkcs11ModuleRef&& other) noexcept;
    Pkcs11ModuleRef& operator=(Pkcs11ModuleRef&& other) noexcept;
    Pkcs11ModuleRef(const Pkcs11ModuleRef&) = delete;
    Pkcs11ModuleRef& operator=(const Pkcs11ModuleRef&) = delete;

    // Loads (once) and initialises (once) the module at `path`; an empty reference unless
    // the result's stage is Opened. The path is used as given (no search).
    static Pkcs11ModuleRef Open(const std::string& path, ModuleOpenResult& result);

    CK_FUNCTION_LIST* Functions() const noexcept { return functions_; }
    explicit operator bool() const noexcept { return functions_ != nullptr; }
    void Reset() noexcept;

private:
    HMODULE module_ = nullptr;
    CK_FUNCTION_LIST* functions_ = nullptr;
};

}  // namespace qvt::token
