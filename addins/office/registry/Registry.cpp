#include "office/Registry.h"

#include <cstring>
#include <exception>
#include <vector>

#include "log/QvtLog.h"
#include "win/reg_key.h"

namespace {

constexpr char kLogTag[] = "vqpdfsec";

// The value under one hive, with the log lines of the routine named `routine`.
bool ReadUnder(HKEY hive, const char* routine, LPCSTR subKey, LPCSTR valueName, DWORD* value) {
    QVT_LOG_TRACE(kLogTag, "entering %s(%s,%s)", routine, subKey != nullptr ? subKey : "",
                  valueName != nullptr ? valueName : "");
    bool found = false;
    try {
        qvt::win::RegKey key;
        if (subKey == nullptr || value == nullptr ||
            key.Open(hive, subKey, KEY_READ) != ERROR_SUCCESS) {
            QVT_LOG_ERROR(kLogTag, "Could not open key");
        } else {
            // Data of another size than a DWORD's is not read: a shorter value would fill
            // only part of the caller's buffer.
            const auto data = key.ReadData(valueName);
            if (!data || data.value.size() != sizeof(DWORD)) {
                QVT_LOG_ERROR(kLogTag, "Could not query key value");
            } else {
                std::memcpy(value, data.value.data(), sizeof(DWORD));
                found = true;
            }
        }
    } catch (const std::exception&) {
        QVT_LOG_ERROR(kLogTag, "unexpected exception occured");
        found = false;
    }
    QVT_LOG_TRACE(kLogTag, "leaving %s: return %s", routine, found ? "TRUE" : "FALSE");
    return found;
}

}  // namespace

bool CRegistry::GetKeyValue(LPCSTR subKey, LPCSTR valueName, DWORD* value) {
    QVT_LOG_TRACE(kLogTag, "entering GetKeyValue(%s,%s)", subKey != nullptr ? subKey : "",
                  valueName != nullptr ? valueName : "");
    // A level changed since the last call applies at once.
    LogReadSettings();
    if (CheckCurrentUser(subKey, valueName, value)) {
        QVT_LOG_TRACE(kLogTag, "leaving GetKeyValue - true");
        return true;
    }
    if (CheckLocalMachine(subKey, valueName, value)) {
        QVT_LOG_TRACE(kLogTag, "leaving GetKeyValue - true");
        return true;
    }
    QVT_LOG_TRACE(kLogTag, "leaving GetKeyValue - false");
    return false;
}

bool CRegistry::CheckCurrentUser(LPCSTR subKey, LPCSTR valueName, DWORD* value) {
    return ReadUnder(HKEY_CURRENT_USER, "CheckCurrentUser", subKey, valueName, value);
}

bool CRegistry::CheckLocalMachine(LPCSTR subKey, LPCSTR valueName, DWORD* value) {
    return ReadUnder(HKEY_LOCAL_MACHINE, "CheckLocalMachine", subKey, valueName, value);
}
