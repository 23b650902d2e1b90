#include "SecurityFramework.h"

#include <optional>

#include "log/DirectLog.h"
#include "resource.h"
#include "win/reg_key.h"

namespace qvt::vqwfqdn {

namespace {

constexpr char kTag[] = "VQWFQDN";
constexpr char kFrameworkKey[] = "Software\\Quenda Technologies";
constexpr char kEntrustKey[] = "software\\entrust technologies\\entelligence\\install";
constexpr char kNetscapeKey[] = "SOFTWARE\\Netscape\\Netscape Navigator";
constexpr char kReaderKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\AcroRd32.exe";
constexpr char kAcrobatKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Acrobat.exe";
constexpr size_t kMaxVersionText = 255;

bool KeyExists(const char* path) {
    win::RegKey key;
    return key.Open(HKEY_LOCAL_MACHINE, path, KEY_READ) == ERROR_SUCCESS;
}

const char* NameOf(LONG framework) {
    switch (framework) {
        case secfrk::kInternetExplorer:
            return "IE";
        case secfrk::kNetscape:
            return "NETSCAPE";
        case secfrk::kEntrust:
            return "ENTRUST";
        default:
            return "Unable to determine security frk";
    }
}

// The stored setting: 4 (no public-key infrastructure) works as Internet Explorer's.
LONG FromStored(DWORD stored) {
    switch (stored) {
        case 1:
        case 4:
            return secfrk::kInternetExplorer;
        case 2:
            return secfrk::kNetscape;
        case 3:
            return secfrk::kEntrust;
        default:
            return secfrk::kNone;
    }
}

// The decision tables, first matching row.
LONG Choose(LONG browser, bool ie, bool ns, bool en) {
    const bool inNetscape = browser == 1;
    const bool inExplorer = browser == 0;
    if (KeyExists(kEntrustKey)) {
        if (en) return secfrk::kEntrust;
        if (ns && inNetscape) return secfrk::kNetscape;
        if (ie && inExplorer) return secfrk::kInternetExplorer;
        if (inNetscape) return secfrk::kInternetExplorer;
        if (GetBrowserVersion(1)) return secfrk::kNetscape;
        return secfrk::kNone;
    }
    if (ns && inNetscape) return secfrk::kNetscape;
    if (ie && inExplorer) return secfrk::kInternetExplorer;
    if ((ie || ns) && inNetscape) return secfrk::kInternetExplorer;
    if ((ie || ns) && GetBrowserVersion(1)) return secfrk::kNetscape;
    if (ie || ns) return secfrk::kNone;
    return inNetscape ? secfrk::kNetscape : secfrk::kInternetExplorer;
}

}  // namespace

BOOL GetBrowserVersion(LONG browser) {
    if (browser == 0) return TRUE;
    if (browser != 1) return FALSE;
    win::RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kNetscapeKey, KEY_READ) != ERROR_SUCCESS) return FALSE;
    const auto version = key.ReadData("CurrentVersion");
    return version && version->size() <= kMaxVersionText ? TRUE : FALSE;
}

LONG DetermineSecfrk(WfqStatus& status, LONG browserType, BOOL ieDownload, BOOL nsDownload,
                     BOOL enDownload) {
    QVT_DIRECT_TRACE(kTag, "Inside function DetermineSecfrk");
    status.SetText(kSuccess);
    LONG framework = secfrk::kNone;
    win::RegKey key;
    std::optional<DWORD> stored;
    if (key.Open(HKEY_LOCAL_MACHINE, kFrameworkKey, KEY_READ) == ERROR_SUCCESS) {
        if (const auto value = key.ReadDword("Sec_Frk")) stored = *value;
    }
    if (stored) {
        framework = FromStored(*stored);
    } else if (ieDownload || nsDownload || enDownload) {
        framework =
            Choose(browserType, ieDownload != FALSE, nsDownload != FALSE, enDownload != FALSE);
    }
    if (framework == secfrk::kNone) status.SetStatus(IDS_SECFRK);
    QVT_DIRECT_TRACE(kTag, "The Security framework is %s", NameOf(framework));
    QVT_DIRECT_TRACE(kTag, "Leaving function DetermineSecfrk");
    return framework;
}

BOOL IsAcrobatPresent() {
    if (KeyExists(kReaderKey)) {
        QVT_DIRECT_TRACE(kTag, "Acrobat Reader present");
        return TRUE;
    }
    if (KeyExists(kAcrobatKey)) {
        QVT_DIRECT_TRACE(kTag, "Acrobat Exchamge present");
        return TRUE;
    }
    QVT_DIRECT_ERROR(kTag, "Acrobat Not present");
    return FALSE;
}

}  // namespace qvt::vqwfqdn
