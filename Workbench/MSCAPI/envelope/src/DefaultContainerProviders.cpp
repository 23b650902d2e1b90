/*
 * Looks a provider name up in a list kept in the registry, walking the values of the key by index
 * until one matches or none is left.
 */
#include "envelope/DefaultContainerProviders.h"

#include <string>

#include "win/strings.h"
#include "win/reg_key.h"
#include "win/registry.h"

namespace qvt::envelope {

bool IsSpecialCSP(std::string_view providerName) {
    win::RegKey settings;
    win::RegKey listed;
    if (settings.Open(HKEY_LOCAL_MACHINE, kQvtSettingsKey, KEY_READ) != ERROR_SUCCESS ||
        listed.Open(settings.Get(), kDefaultContainerProvidersKey, KEY_READ) != ERROR_SUCCESS) {
        // A key that cannot be opened, for whatever reason, counts as an empty list.
        return false;
    }
    // Names and data of up to 260 bytes, as the configuration writes them.
    constexpr DWORD kMaxText = 260;
    for (DWORD index = 0;; ++index) {
        char name[kMaxText + 1] = {};
        BYTE data[kMaxText + 1] = {};
        // RegEnumValue overwrites both lengths with the sizes it found, so they are set afresh for
        // each value.
        DWORD nameLength = kMaxText;
        DWORD dataLength = kMaxText;
        DWORD type = 0;
        const LONG status =
            RegEnumValue(listed.Get(), index, name, &nameLength, nullptr, &type, data, &dataLength);
        if (status == ERROR_NO_MORE_ITEMS) return false;
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
        // The stored size usually counts the terminator: "ABC" may arrive as 4 bytes and is
        // compared as 3.
        std::string_view text(reinterpret_cast<const char*>(data), dataLength);
        while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
        if (win::EqualsNoCase(text, providerName)) return true;
    }
}

}  // namespace qvt::envelope
