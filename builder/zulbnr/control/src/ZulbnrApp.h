// The signing control's module object: what the module reads at start (the install
// directory and the security framework value that chooses the default signature type) and
// the help it opens for its dialogs. One object per process; written once at start, read
// by the controls afterwards.
#pragma once

#include <string>

#include "ui/afxwin.h"

namespace qvt::zulbnr {

inline constexpr char kLogTag[] = "DIDOV";

// The configuration the module reads at start.
inline constexpr char kProductKey[] = "Software\\Quenda Technologies\\quenda QVT";
inline constexpr char kCompanyKey[] = "Software\\Quenda Technologies";
// Sec_Frk 4 marks an installation without a public-key infrastructure.
inline constexpr DWORD kSecFrkWithoutPki = 4;

class CZulbnrApp : public CWinApp {
public:
    // The module's dialogs open this object's help, whichever object the process made first.
    CZulbnrApp();
    ~CZulbnrApp() override;

    BOOL InitInstance() override;
    // Opens the help topic of a dialog's help context; other contexts open nothing.
    void WinHelp(DWORD_PTR data, UINT command = HELP_CONTEXT) override;

    // Reads the logger's settings, "InstallDirectory" and "Sec_Frk"; FALSE when a key cannot
    // be opened or the install directory cannot be read (the module loads all the same).
    BOOL InitLogLevel();
    const std::string& InstallDirectory() const { return installDirectory_; }

private:
    std::string installDirectory_;
};

// The module's one application object.
CZulbnrApp& ZulbnrApp();

// TRUE for an installation with a public-key infrastructure (Sec_Frk absent, unreadable or
// other than 4): it makes "QVT" the default signature type, "NPKI" otherwise.
BOOL IsPkiFramework();

// The HTML Help topic of a dialog's help context, 0 for a context without one.
DWORD HelpTopicOf(DWORD_PTR context);

}  // namespace qvt::zulbnr
