/*
 * Starts from the defaults that CamLimits carries and replaces a bound only when the user's
 * registry key holds a usable value, so a key that cannot be opened leaves both as they were.
 */
#include "CamSettings.h"

#include <climits>

#include "log/QvtLog.h"
#include "win/reg_key.h"

namespace qvt::vqqndvsp {

namespace {

constexpr char kProductKey[] = "Software\\Quenda Technologies\\quenda QVT";
constexpr DWORD kMillisecondsPerSecond = 1000;

// A bound: a DWORD above 0, else the default.
DWORD ReadBound(const win::RegKey& key, const char* name, DWORD fallback) {
    const DWORD value = key.ReadDword(name).ValueOr(0);
    return value != 0 ? value : fallback;
}

}  // namespace

camwire::CamLimits ReadCamLimits() {
    camwire::CamLimits limits;
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kProductKey, KEY_READ) == ERROR_SUCCESS) {
        const DWORD seconds =
            ReadBound(key, "ValidationTimeout", limits.timeoutMs / kMillisecondsPerSecond);
        // Saturates instead of multiplying past 32 bits: 4294967 seconds still fit as 4294967000
        // ms, while 4294968 would wrap to a very short timeout, so from there on it is UINT32_MAX.
        limits.timeoutMs = seconds > UINT32_MAX / kMillisecondsPerSecond
                               ? UINT32_MAX
                               : seconds * kMillisecondsPerSecond;
        limits.maxReplyLength = ReadBound(key, "MaxCAMResponseSize", limits.maxReplyLength);
    }
    QVT_LOG_TRACE(QVT_LOG_TAG, "CAM exchange: %u ms at most, replies up to %u bytes",
                  limits.timeoutMs, limits.maxReplyLength);
    return limits;
}

}  // namespace qvt::vqqndvsp
