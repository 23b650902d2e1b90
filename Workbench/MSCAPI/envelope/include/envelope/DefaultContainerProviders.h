// Providers opened on their default key container: those the machine's configuration lists
// under HKEY_LOCAL_MACHINE "Software\Quenda Technologies\quenda QVT\Special CSPs" (the data
// of every value is a provider name; value names do not matter). The CryptoAPI encryption
// and decryption providers open a listed provider on its default key container instead of
// a verification-only context.
#pragma once

#include <string_view>

namespace qvt::envelope {

inline constexpr char kQvtSettingsKey[] = "Software\\Quenda Technologies\\quenda QVT";
inline constexpr char kDefaultContainerProvidersKey[] = "Special CSPs";

// Whether the configuration lists the provider (compared without regard to case). A
// missing key names none.
bool IsSpecialCSP(std::string_view providerName);

}  // namespace qvt::envelope
