// A stand-in for simple MAPI, put in the platform's place by the mail test: it checks the
// message the add-in built and answers the result named by ZULSH_MAPI_RESULT.
#include <cstdlib>
#include <cstring>

#include "mapi/mapi.h"

namespace {

// A message as the add-in builds it: no text, one attachment per file with the position
// -1 and the full name as both its path and its name; the flags ask for the logon UI and
// the composer's dialog.
bool WellFormed(const MapiMessage* message, FLAGS flags) {
    if (message == nullptr || flags != (MAPI_LOGON_UI | MAPI_DIALOG)) return false;
    if (message->lpszSubject != nullptr || message->lpszNoteText != nullptr ||
        message->nRecipCount != 0 || message->nFileCount == 0 || message->lpFiles == nullptr) {
        return false;
    }
    for (ULONG index = 0; index < message->nFileCount; ++index) {
        const MapiFileDesc& file = message->lpFiles[index];
        if (file.nPosition != 0xFFFFFFFF || file.lpszPathName == nullptr ||
            file.lpszFileName == nullptr ||
            std::strcmp(file.lpszPathName, file.lpszFileName) != 0 || file.lpszPathName[0] != '/') {
            return false;
        }
    }
    return true;
}

}  // namespace

// Answers 99 for a message the add-in should not have built.
extern "C" QVT_MAPI_API ULONG MAPISendMail(LHANDLE, ULONG_PTR, MapiMessage* message, FLAGS flags,
                                           ULONG) {
    if (!WellFormed(message, flags)) return 99;
    const char* result = std::getenv("ZULSH_MAPI_RESULT");
    return result != nullptr ? static_cast<ULONG>(std::strtoul(result, nullptr, 10)) : 0;
}
