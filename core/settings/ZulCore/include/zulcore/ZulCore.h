// ZulCore: the core settings pages for the configuration manager (basic settings,
// validation, signature appearance), given through the settings-page provider contract
// (settings/PageProvider.h). The pages read their values under HKEY_CURRENT_USER
// "Software\Quenda Technologies\quenda QVT" when first shown and write them when the host's
// sheet is applied.
#pragma once

#include "settings/PageProvider.h"
#include "win/types.h"

#define ZULCORE_API extern "C" __attribute__((visibility("default")))

// Appends the basic settings page and, on an installation with public-key infrastructure,
// the validation and signature appearance pages; 1.
ZULCORE_API BYTE CreatePages(qvt::settings::PageList* pages);
// Deletes every page of the list (the nodes stay the host's); 1.
ZULCORE_API BYTE DestroyPages(qvt::settings::PageList* pages);
// Opens the help topic of the page or dialog that set the help context last ("qvt.CHM" in
// the install directory); nothing before any did.
ZULCORE_API void HelpDisplay();
