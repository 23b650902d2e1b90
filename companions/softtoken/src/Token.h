// The token's state for the process: whether the library is initialized, its sessions and
// its objects. One lock serialises every call into the token (the system's callers are
// single-threaded apartments; the lock makes other callers safe too).
//
// Token objects (those presented for credentials) belong to the process, not to an
// initialization: C_Finalize closes every session and drops the session objects, and the
// next C_Initialize finds the credentials as they were. The library is linked so that it
// stays loaded once loaded (-z nodelete), so a credential made temporary lives exactly as
// long as the process.
#pragma once

#include <memory>
#include <mutex>

#include "CredentialStore.h"
#include "ObjectTable.h"
#include "Session.h"
#include "win/handle_table.h"

namespace qvt::softtoken {

class Token {
public:
    static Token& Instance();

    std::mutex& Mutex() { return mutex_; }
    bool initialized = false;
    qvt::win::HandleTable<Session, CK_SESSION_HANDLE> sessions;
    ObjectTable objects;
    CredentialStore credentials{objects};

    // Closes every session and drops its objects.
    void CloseAllSessions();

private:
    std::mutex mutex_;
};

}  // namespace qvt::softtoken
