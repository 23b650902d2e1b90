/*
 * Turns registry values into typed validation settings. Two helpers open a key, read one value and
 * answer nullopt when either step fails, so callers cannot tell a missing key from a missing
 * value. The public functions decide what absence means: a fallback number, an empty field with a
 * logged warning, a skipped entry, or nullopt passed on.
 */
#include "ValidationSettings.h"

#include <cstdlib>

#include "log/QvtLog.h"
#include "win/reg_key.h"

namespace qvt::certval {

namespace {

// Both strings are built at start-up in the order written; kPolicyKey copies kCamKey, so it has to
// stay below it.
const std::string kCamKey = std::string(kValidationKey) + "\\CAM";
const std::string kPolicyKey = kCamKey + "\\PolicyOIDs";
// What the settings reader answers for a DWORD it cannot read: compared with 1 it is "off"
// (ACESCertCheck), and as a count it still tries eleven names (NumOfPolicyIds).
constexpr DWORD kUnreadDword = 11;
constexpr size_t kProviderPathSize = 260;

std::optional<DWORD> ReadDword(HKEY root, const std::string& key, const char* value) {
    win::RegKey opened;
    if (opened.Open(root, key.c_str(), KEY_READ) != ERROR_SUCCESS) return std::nullopt;
    const auto read = opened.ReadDword(value);
    return read ? std::optional<DWORD>(*read) : std::nullopt;
}

std::optional<std::string> ReadString(HKEY root, const std::string& key, const char* value) {
    win::RegKey opened;
    if (opened.Open(root, key.c_str(), KEY_READ) != ERROR_SUCCESS) return std::nullopt;
    auto read = opened.ReadString(value);
    return read ? std::optional<std::string>(std::move(read.value)) : std::nullopt;
}

}  // namespace

std::optional<std::string> ProviderLibraryPath(const std::string& provider) {
    std::optional<std::string> path =
        ReadString(HKEY_LOCAL_MACHINE, kValidationKey, provider.c_str());
    // The limit leaves room for the terminating zero: a path of 259 characters passes, one of 260
    // is refused like a missing value.
    if (!path || path->size() >= kProviderPathSize) return std::nullopt;
    return path;
}

bool CamCheckingOn() {
    return ReadDword(HKEY_CURRENT_USER, kCamKey, "ACESCertCheck").value_or(kUnreadDword) == 1;
}

std::vector<std::string> ListedPolicies() {
    const DWORD count =
        ReadDword(HKEY_LOCAL_MACHINE, kPolicyKey, "NumOfPolicyIds").value_or(kUnreadDword);
    std::vector<std::string> policies;
    win::RegKey opened;
    if (opened.Open(HKEY_LOCAL_MACHINE, kPolicyKey.c_str(), KEY_READ) != ERROR_SUCCESS) {
        return policies;
    }
    for (DWORD i = 1; i <= count; ++i) {
        // Numbering starts at 1: with a count of 3 and no PolicyIdentifier2, the result holds
        // entries 1 and 3.
        const std::string name = "PolicyIdentifier" + std::to_string(i);
        auto read = opened.ReadString(name.c_str());
        if (read) policies.push_back(std::move(read.value));
    }
    return policies;
}

CamServerSettings ReadCamServerSettings() {
    CamServerSettings settings;
    if (auto name = ReadString(HKEY_CURRENT_USER, kCamKey, "ServerName")) {
        settings.serverName = std::move(*name);
    } else {
        QVT_LOG_WARNING(QVT_LOG_TAG, "CAM ServerName not set");
    }
    if (auto port = ReadString(HKEY_CURRENT_USER, kCamKey, "PortNo")) {
        // Base 10 is explicit, so a leading zero does not mean octal: "0389" gives 389.
        settings.port = static_cast<LONG>(std::strtol(port->c_str(), nullptr, 10));
    } else {
        QVT_LOG_WARNING(QVT_LOG_TAG, "CAM PortNo not set");
    }
    if (auto agency = ReadString(HKEY_CURRENT_USER, kCamKey, "AA_ID")) {
        settings.agencyId = std::move(*agency);
    } else {
        QVT_LOG_WARNING(QVT_LOG_TAG, "CAM AA_ID not set");
    }
    return settings;
}

std::optional<DWORD> ValidateCompleteCertChain() {
    return ReadDword(HKEY_CURRENT_USER, kProductKey, "ValidateCompleteCertChain");
}

std::chrono::seconds OcspMaxAgeWithoutNextUpdate() {
    // The fallback covers an unreadable value; a stored 0 is kept. The return converts hours to
    // seconds, 24 to 86400.
    const DWORD hours = ReadDword(HKEY_CURRENT_USER, kProductKey, "OCSPMaxAgeWithoutNextUpdate")
                            .value_or(kDefaultOcspMaxAgeHours);
    return std::chrono::hours(hours);
}

}  // namespace qvt::certval
