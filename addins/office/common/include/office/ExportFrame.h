// The frame around the exports of the Office add-ins (ZulOffice and KqOffice): the guard
// codes that do not depend on the add-in, the traced call, the module entry, the product's
// install directories, the help and settings launchers and the release of the settings
// pages. Each add-in keeps its own log tag (the template argument) and its own codes for
// int exports.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "com/variant.h"
#include "log/QvtLog.h"
#include "settings/PageProvider.h"
#include "ui/afxwin.h"
#include "win/guard.h"
#include "win/module.h"
#include "win/types.h"

struct IDispatch;

namespace qvt::office {

// The registry keys whose value InstallDirectory names the add-in's and the product's
// folders.
inline constexpr char kOfficeKey[] = "Software\\Quenda Technologies\\Tarvisk Office";
inline constexpr char kProductKey[] = "Software\\Quenda Technologies\\quenda QVT";

// An empty VARIANT: what a VARIANT export answers on failure.
VARIANT EmptyVariant() noexcept;

// The guard codes of the exports by result type, reported under the add-in's log tag.
template <const char* Tag>
struct ExportGuards {
    static constexpr win::GuardCodes<BOOL> kBool{FALSE, FALSE, LogGuardFailure<Tag>};
    static constexpr win::GuardCodes<BYTE> kByte{0, 0, LogGuardFailure<Tag>};
    static constexpr win::GuardCodes<HRESULT> kHResult = win::HResultGuard(LogGuardFailure<Tag>);
    static constexpr win::GuardCodes<IDispatch*> kDispatch{nullptr, nullptr, LogGuardFailure<Tag>};
    static constexpr win::GuardCodes<HMODULE> kModule{nullptr, nullptr, LogGuardFailure<Tag>};
    static inline const win::GuardCodes<VARIANT> kVariant{EmptyVariant(), EmptyVariant(),
                                                          LogGuardFailure<Tag>};
};

// An export's call: its entry and exit at trace level under the add-in's tag and, unless the
// export works without texts of its own, the calling add-in's resources current for the call
// (the module state is the one of the module this header is compiled into).
template <const char* Tag>
class TracedExport {
public:
    enum Resources { Own, Callers };
    explicit TracedExport(const char* name, Resources resources = Own) : name_(name) {
        if (resources == Own) state_.emplace(AfxGetStaticModuleState());
        QVT_LOG_TRACE(Tag, "Entered %s", name_);
    }
    ~TracedExport() { QVT_LOG_TRACE(Tag, "Exiting %s", name_); }
    TracedExport(const TracedExport&) = delete;
    TracedExport& operator=(const TracedExport&) = delete;

private:
    std::optional<AFX_MAINTAIN_STATE2> state_;
    const char* name_;
};

// The module entry of an add-in whose application object `app` answers: on attach the
// instance is recorded and the application set up, on detach a live application ends.
template <class App>
BOOL ModuleEntry(App& (*app)(), bool (*alive)(), HINSTANCE instance, DWORD reason) {
    if (reason == DLL_PROCESS_ATTACH) {
        app().m_hInstance = instance;
        return app().InitInstance();
    }
    if (reason == DLL_PROCESS_DETACH && alive()) app().ExitInstance();
    return TRUE;
}

// The value InstallDirectory under HKEY_LOCAL_MACHINE\<key>; "" when the key or the value is
// missing.
std::string InstallDirectory(const char* key);

// The add-in's help file (in the add-in's install directory) and the product's help (in the
// product's one, shown at its global topic).
std::string OfficeHelpFile();
void ShowOfficeHelp(const std::string& helpFile);
void ShowProductHelp();

// Starts the configuration manager of the product's install directory on the Office page
// and waits for it while the caller's windows keep their messages. False, with the error of
// the start in *error, when the manager could not be started; false with
// kSettingsManagerEnded and its status in *error when it ended with a status other than 0.
inline constexpr DWORD kSettingsManagerEnded = 0x20000000;  // an application's own code
bool RunSettingsManager(DWORD* error);

// Destroys the settings pages that an add-in's CreatePages made; the host keeps the list's
// entries. A missing list is nothing to do.
void DestroyPages(settings::PageList* pages);

}  // namespace qvt::office
