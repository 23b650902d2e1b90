// A signing rule of a Word document (the value of a NORPELRULE<n> variable), taken apart:
// fields separated by "|":
//   1. the sections: the rule's replacement phrase (a text of the document), optionally a
//      token beginning with "##" (the macros' own), then section numbers and ranges "a-b"
//      (both ends included), comma-separated;
//   2. the identifier of the signature over these sections;
//   3. a field of the macros' own;
//   4. the data version of the sections' to-be-signed data (missing: the empty version).
// Further fields are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvt::kqoffice {

// Section numbers are 16-bit in the Word reader's section lists.
inline constexpr uint32_t kLastSectionNumber = 65535;

struct SigningRule {
    std::vector<uint32_t> sections;  // in the order the field lists them
    std::string sectionId;
    std::string dataVersion;
};

// The rule, or nullopt when it is not usable: fewer than two "|", an empty identifier, no
// section number greater than 0, or a range whose end is above kLastSectionNumber or below
// its start.
std::optional<SigningRule> ParseSigningRule(std::string_view value);

}  // namespace qvt::kqoffice
