/*
 * Holds the process-wide state behind the toolkit operations: the list of logged-in objects and
 * the code of the last failed call. A toolkit code goes through JudgeToolkitCode, which sets or
 * clears the stored code; callers then peek at it for a log line or take it, which also clears it.
 */
#include "ProfileState.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <new>
#include <utility>

namespace qvt::entprofile {

namespace {

// Toolkit codes that count as success although RemoveWarning keeps them.
constexpr short kIgnorable[] = {-1075, -1089, -1090, -1263, -3979};

short g_lastToolkitError = 0;

}  // namespace

void StartEntLog() {
    static std::once_flag once;
    std::call_once(once, [] { DirectLogSetLevel(kDirectLogEntrust); });
}

EntrustProfile ViewOf(const ProfileEntry& entry) {
    // The casts only satisfy the record's field types; the text still belongs to the entry and
    // must not be written through.
    return EntrustProfile{const_cast<char*>(entry.iniFile.c_str()),
                          const_cast<char*>(entry.profile.c_str()), nullptr};
}

LoggedInList& LoggedInObjects() {
    // Never destroyed: objects left at the unloading stay undeleted, as the toolkit's own
    // state may be gone by then.
    static LoggedInList* const list = std::make_unique<LoggedInList>().release();
    return *list;
}

void SetLastToolkitError(short code) { g_lastToolkitError = code; }

short TakeLastToolkitError() { return std::exchange(g_lastToolkitError, short{0}); }

short PeekLastToolkitError() { return g_lastToolkitError; }

bool JudgeToolkitCode(short code) {
    const short judged = RemoveWarning(code);
    // Example: when RemoveWarning leaves -1075, the call counts as success and the stored error
    // becomes 0, while -498 is stored and false comes back.
    if (judged == 0 ||
        std::find(std::begin(kIgnorable), std::end(kIgnorable), judged) != std::end(kIgnorable)) {
        g_lastToolkitError = 0;
        return true;
    }
    g_lastToolkitError = judged;
    return false;
}

std::unique_ptr<EntFile> MakeEntFile(const char* profile, const char* password, const char* iniFile,
                                     int form) {
    try {
        return std::make_unique<EntFile>(TextOf(profile), TextOf(password), TextOf(iniFile), form);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace qvt::entprofile
