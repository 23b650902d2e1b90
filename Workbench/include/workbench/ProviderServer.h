// The frame of the ten provider servers (VqWBUtil, VqSign, VqVerf, VqEncr, VqDecr over
// CryptoAPI; KQWBUtil, KQSign, KQVerf, KQEncr, KQDecr over tokens): one apartment-threaded
// class each, its registry script (resource "REGISTRY" 102) and type library ("TYPELIB" 1)
// in the server's resources, and the four exports, each run inside the boundary guard:
//
//   DllGetClassObject    the class factory of the one class; CLASS_E_CLASSNOTAVAILABLE else
//   DllCanUnloadNow      S_OK when no object and no factory lock is alive, else S_FALSE
//   DllRegisterServer    runs the registry script (%MODULE%: the server's path), then
//                        registers the type library
//   DllUnregisterServer  runs the script in removal mode, unregisters the type library
//
// Start-up (the library's entry point when it is loaded): the logger's settings are read
// and, for the CryptoAPI servers, the security-framework gate runs: unless `Sec_Frk` is 1 or
// 4 the entry point refuses the process, so the library is not loaded at all. Creating its
// class then fails as for a library that cannot be loaded, and it can be neither registered
// nor unregistered, since its exports cannot be reached. A change of `Sec_Frk` takes effect
// when the library is loaded again. The token servers have no gate and always load.
//
// A server is written as its class plus one line:
//
//   QVT_PROVIDER_SERVER(vqsign::CVqSign, CLSID_VqSign, qvt::workbench::SecurityGate::Checked,
//                       qvt::workbench::LogSettingsRead::AfterGate)
//
// in a library made with qvt_add_provider_server (Workbench/CMakeLists.txt), which also
// writes the registry script and the type library from the class's identifiers.
#pragma once

#include "com/server.h"
#include "log/QvtLog.h"
#include "win/guard.h"
#include "win/module.h"

namespace qvt::workbench {

enum class SecurityGate {
    Checked,  // the CryptoAPI servers: loaded only under security framework 1 or 4
    None,     // the token servers
};

// When a server reads the logger's settings.
enum class LogSettingsRead {
    BeforeGate,  // at start-up, before the gate runs (so a refusal can be logged)
    AfterGate,   // at start-up, once the gate has passed
    PerObject,   // at every creation of an object (the class's constructor reads them)
};

inline constexpr UINT kProviderRegistryScript = 102;
inline constexpr UINT kProviderTypeLibrary = 1;

// The start-up of a server: whether its library may stay loaded. `tag` names the server in
// the log.
BOOL ProviderServerAttach(SecurityGate gate, LogSettingsRead logSettings, const char* tag);

}  // namespace qvt::workbench

// The object map, module, entry point and four guarded exports of a provider server whose
// one class is `Class`. Needs QVT_LOG_TAG (qvt_add_library's LOG_TAG).
#define QVT_PROVIDER_SERVER(Class, clsid, gate, logSettings)                                     \
    namespace {                                                                                  \
    constexpr char kProviderLogTag[] = QVT_LOG_TAG;                                              \
    constexpr ::qvt::win::GuardCodes<HRESULT> kProviderGuard =                                   \
        ::qvt::win::HResultGuard(LogGuardFailure<kProviderLogTag>);                              \
    const ::qvt::com::ObjectEntry kProviderObjectMap[] = {                                       \
        ::qvt::com::ObjectMapEntry<Class>(clsid, ::qvt::workbench::kProviderRegistryScript),     \
    };                                                                                           \
    const ::qvt::com::ServerModule g_providerModule(kProviderObjectMap,                          \
                                                    ::qvt::workbench::kProviderTypeLibrary);     \
    BOOL ProviderMain(HINSTANCE, DWORD reason, LPVOID) {                                         \
        return reason != DLL_PROCESS_ATTACH ||                                                   \
               ::qvt::workbench::ProviderServerAttach((gate), (logSettings), kProviderLogTag);   \
    }                                                                                            \
    }                                                                                            \
    QVT_DLLMAIN(ProviderMain)                                                                    \
    STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {                        \
        return ::qvt::win::Guard(                                                                \
            kProviderGuard, [&] { return g_providerModule.GetClassObject(rclsid, riid, ppv); }); \
    }                                                                                            \
    STDAPI DllCanUnloadNow() { return g_providerModule.CanUnloadNow(); }                         \
    STDAPI DllRegisterServer() {                                                                 \
        return ::qvt::win::Guard(kProviderGuard,                                                 \
                                 [] { return g_providerModule.RegisterServer(); });              \
    }                                                                                            \
    STDAPI DllUnregisterServer() {                                                               \
        return ::qvt::win::Guard(kProviderGuard,                                                 \
                                 [] { return g_providerModule.UnregisterServer(); });            \
    }
