// The results of KQWBUtil's methods (the utility family 0x83ff04xx) and the one boundary
// guard its methods run under, with their entry and exit logged.
#pragma once

#include <utility>

#include "log/QvtLog.h"
#include "win/guard.h"
#include "win/types.h"

namespace kqwbutil {

inline constexpr char kLogTag[] = QVT_LOG_TAG;
inline constexpr qvt::win::GuardCodes<HRESULT> kGuard =
    qvt::win::HResultGuard(LogGuardFailure<kLogTag>);

// Runs a method's body inside the boundary guard, with its entry and exit logged.
template <class Body>
HRESULT Run(const char* method, Body&& body) {
    QVT_LOG_TRACE(kLogTag, "Entering %s", method);
    const HRESULT hr = qvt::win::Guard(kGuard, std::forward<Body>(body));
    QVT_LOG_TRACE(kLogTag, "Exiting %s, 0x%08x", method, static_cast<unsigned>(hr));
    return hr;
}

inline constexpr HRESULT KQWB_E_INVALID_PARAMETER = static_cast<HRESULT>(0x83ff0401);
inline constexpr HRESULT KQWB_E_NO_CERTIFICATE = static_cast<HRESULT>(0x83ff0402);
inline constexpr HRESULT KQWB_E_TOKEN_OPEN = static_cast<HRESULT>(0x83ff0404);
inline constexpr HRESULT KQWB_E_DECODE = static_cast<HRESULT>(0x83ff0408);
inline constexpr HRESULT KQWB_E_NO_MEMORY = static_cast<HRESULT>(0x83ff040a);
inline constexpr HRESULT KQWB_E_GENERAL = static_cast<HRESULT>(0x83ff040b);
inline constexpr HRESULT KQWB_E_TOKEN = static_cast<HRESULT>(0x83ff040d);
inline constexpr HRESULT KQWB_E_KEY_PAIR = static_cast<HRESULT>(0x83ff0420);
inline constexpr HRESULT KQWB_E_ASN_ENCODE = static_cast<HRESULT>(0x83ff0421);
inline constexpr HRESULT KQWB_E_CERTIFICATE_ENCODE = static_cast<HRESULT>(0x83ff0423);
inline constexpr HRESULT KQWB_E_WRONG_PASSWORD = static_cast<HRESULT>(0x83ff0425);
inline constexpr HRESULT KQWB_E_ELEMENT = static_cast<HRESULT>(0x83ff0426);
inline constexpr HRESULT KQWB_E_DRIVER = static_cast<HRESULT>(0x83ff0427);
inline constexpr HRESULT KQWB_E_OPEN_SESSION = static_cast<HRESULT>(0x83ff0428);
inline constexpr HRESULT KQWB_E_DRIVER_FUNCTION = static_cast<HRESULT>(0x83ff0429);
inline constexpr HRESULT KQWB_E_IMPORT = static_cast<HRESULT>(0x83ff042a);
inline constexpr HRESULT KQWB_E_NO_CREDENTIAL = static_cast<HRESULT>(0x83ff042b);
// HRESULT_FROM_WIN32(ERROR_CANCELLED): the user cancelled the password prompt.
inline constexpr HRESULT KQWB_E_CANCELLED = static_cast<HRESULT>(0x800704C7);

}  // namespace kqwbutil
