// A PKCS#11 session on a driver's module for the length of one call: opened with
// CKF_SERIAL_SESSION when made, closed when it goes unless it was handed over with Release.
#pragma once

#include <p11-kit/pkcs11.h>

#include "token/PKCS11Driver.h"

namespace qvt::token {

class ScopedSession {
public:
    ScopedSession(CPKCS11Driver& driver, CK_SLOT_ID slot) : driver_(driver) {
        opened_ = driver_.C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session_);
    }
    ~ScopedSession() {
        if (opened_ == CKR_OK) {
            driver_.C_CloseSession(session_);
        }
    }
    ScopedSession(const ScopedSession&) = delete;
    ScopedSession& operator=(const ScopedSession&) = delete;

    // The result of C_OpenSession; the session exists only when it is CKR_OK.
    CK_RV Opened() const { return opened_; }
    CK_SESSION_HANDLE Get() const { return session_; }
    // Hands the open session to the caller, who closes it.
    CK_SESSION_HANDLE Release() {
        opened_ = CKR_SESSION_CLOSED;
        return session_;
    }

private:
    CPKCS11Driver& driver_;
    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
    CK_RV opened_ = CKR_OK;
};

}  // namespace qvt::token
