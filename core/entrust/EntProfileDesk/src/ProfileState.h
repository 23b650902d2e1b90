// The state that the profile manager's operations share: the result codes, the process-wide
// list of logged-in toolkit objects, the last toolkit error, the judging of toolkit codes,
// the profile entries the operations pass among themselves, and the library's own log lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "EntProfileDesk/CertNames.h"
#include "EntProfileDesk/EntProfileDesk.h"
#include "entrust/entapi.h"
#include "log/DirectLog.h"

namespace qvt::entprofile {

// Result codes (negative 32-bit values; ENT_E_OUTOFMEMORY is in CertNames.h).
inline constexpr long ENT_E_INVALIDARG = static_cast<int32_t>(0x83FF0501u);
inline constexpr long ENT_E_REGISTRY = static_cast<int32_t>(0x83FF0502u);
inline constexpr long ENT_E_LOGIN = static_cast<int32_t>(0x83FF0505u);  // a chosen profile failed
inline constexpr long ENT_E_NOTFOUND = static_cast<int32_t>(0x83FF0506u);
inline constexpr long ENT_E_TOOLKIT = static_cast<int32_t>(0x83FF0507u);  // see the last error

// The tag of the library's log lines, and its trace and error lines (the older log form).
inline constexpr char kEntLogTag[] = "Entrust Profile Manager";
#define ENT_TRACE(...) QVT_DIRECT_TRACE(::qvt::entprofile::kEntLogTag, __VA_ARGS__)
#define ENT_ERROR(...) QVT_DIRECT_ERROR(::qvt::entprofile::kEntLogTag, __VA_ARGS__)
// Reads the log mask once per process.
void StartEntLog();

// A profile as the operations pass it among themselves: INI file and profile file.
struct ProfileEntry {
    std::string iniFile;
    std::string profile;
};
// A record view of an entry (no password), valid while the entry lives.
EntrustProfile ViewOf(const ProfileEntry& entry);
// A record's text; NULL reads as the empty text.
inline const char* TextOf(const char* text) { return text != nullptr ? text : ""; }

// The logged-in objects of the process, in the order of their logins.
using LoggedInList = std::vector<std::unique_ptr<EntFile>>;
LoggedInList& LoggedInObjects();

// The last toolkit error: set by every judged call, read and cleared in one step.
void SetLastToolkitError(short code);
short TakeLastToolkitError();
short PeekLastToolkitError();

// Judges a toolkit code: true for success (0 once RemoveWarning has taken the warnings away,
// or one of the codes that count as success), which clears the last toolkit error; false
// otherwise, with the code (warnings removed) stored as the last toolkit error.
bool JudgeToolkitCode(short code);

// A new toolkit object in the login form (flag 0) or the query form (flag 1); null when
// memory runs out.
std::unique_ptr<EntFile> MakeEntFile(const char* profile, const char* password, const char* iniFile,
                                     int form);

}  // namespace qvt::entprofile
