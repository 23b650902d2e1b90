// The display names of the algorithm and content-type identifiers the suite meets: one
// process-wide table from dotted text to name, filled on the first lookup.
#pragma once

#include <optional>
#include <string_view>

namespace asnkit {

inline constexpr size_t kOidNameCount = 68;

// The name of a dotted text that is a key of the table (exact, byte-wise match).
std::optional<std::string_view> OidDisplayName(std::string_view oidText);
// The dotted text of the entry whose name is exactly `name`.
std::optional<std::string_view> OidForDisplayName(std::string_view name);

}  // namespace asnkit
