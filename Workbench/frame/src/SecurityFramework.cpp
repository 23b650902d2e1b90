/*
 * Reads a number from the machine-wide registry and compares it with the one a caller wants,
 * answering 0 for a match within 0 to 4 and 1 otherwise.
 */
#include "workbench/SecurityFramework.h"

#include <cstring>

#include "win/reg_key.h"

namespace qvt::workbench {
namespace {

constexpr char kVendorKey[] = "Software\\Quenda Technologies";
constexpr char kValueName[] = "Sec_Frk";

bool InRange(LONG value) { return value >= 0 && value <= 4; }

}  // namespace

LONG ReadSecurityFramework() {
    qvt::win::RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kVendorKey, KEY_READ) != ERROR_SUCCESS) {
        return kSecurityFrameworkUnset;
    }
    const auto data = key.ReadData(kValueName);
    LONG value = kSecurityFrameworkUnset;
    // Data longer than a LONG counts as unset, because the copy below would otherwise write past
    // value.
    if (!data || data->size() > sizeof value) {
        return kSecurityFrameworkUnset;
    }
    if (!data->empty()) {
        std::memcpy(&value, data->data(), data->size());
    }
    return value;
}

int CheckSecurityFramework(LONG wanted) {
    const LONG value = ReadSecurityFramework();
    return value == wanted && InRange(value) && InRange(wanted) ? 0 : 1;
}

}  // namespace qvt::workbench
