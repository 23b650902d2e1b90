// ZulConfig, the configuration manager: one property sheet with the settings pages of the
// modules registered under HKEY_LOCAL_MACHINE
// "Software\Quenda Technologies\quenda QVT\ZulConfig\Providers" (one REG_SZ per module: its
// name, such as "zuloffice.dll", naming its path), asked of each through the settings-page
// provider contract (settings/PageProvider.h).
//
// Each provider gets a list of its own. The sheet shows the pages in provider order and
// starts at the page the command line names; its Help button opens the help of the module
// whose page is active; OK and Apply apply the pages that were shown. When the sheet is
// gone every provider's DestroyPages runs once, then the lists' nodes are freed and the
// modules unloaded. A module that does not load or lacks one of the three exports is left
// out, and the log says why.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win/types.h"

namespace qvt::zulconfig {

inline constexpr char kLogTag[] = "ZULCONFIG";
inline constexpr char kProvidersKey[] =
    "Software\\Quenda Technologies\\quenda QVT\\ZulConfig\\Providers";

struct Options {
    // "-active <module> <page>": page n (from 1) of the module named so (its name under the
    // providers key, compared without regard to case) is the one shown first.
    std::string activeModule;
    int activePage = 0;
};

// The command line's arguments (without the program's name); nothing for an unknown one.
std::optional<Options> ParseCommandLine(const std::vector<std::string>& arguments);

// Shows the sheet: IDOK or IDCANCEL, or 0 when no provider gave a page.
INT_PTR RunConfigManager(const Options& options);

}  // namespace qvt::zulconfig
