// Which security framework the client works with, and whether a PDF viewer of Adobe is
// installed: answers for the server's page, read from the registry only.
#pragma once

#include "WfqStatus.h"
#include "win/types.h"

namespace qvt::vqwfqdn {

namespace secfrk {
inline constexpr LONG kNone = 0;
inline constexpr LONG kInternetExplorer = 1;
inline constexpr LONG kNetscape = 2;
inline constexpr LONG kEntrust = 3;
}  // namespace secfrk

// The stored framework (Sec_Frk of HKEY_LOCAL_MACHINE "Software\Quenda Technologies"), or
// when there is none a choice from the browser the page runs in (0 Internet Explorer, 1
// Netscape), the frameworks the site offers the client for, and the software installed.
// 0 sets status 217.
LONG DetermineSecfrk(WfqStatus& status, LONG browserType, BOOL ieDownload, BOOL nsDownload,
                     BOOL enDownload);
// Whether the browser counts as installed: Internet Explorer always, Netscape when its key
// holds a "CurrentVersion" value.
BOOL GetBrowserVersion(LONG browser);
// Whether Acrobat Reader or Acrobat is installed (their App Paths keys).
BOOL IsAcrobatPresent();

}  // namespace qvt::vqwfqdn
