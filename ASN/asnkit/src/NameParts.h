// AU_NAME_PARTS: an X.501 Name split into the attribute types the suite shows, and the
// texts made from it (the preferred single name, the multi-line name text).
//
// Callers hold the library lock: splitting reads runtime-owned identifier texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "Certificate.h"

namespace asnkit {

// The slots of a split Name, each with its attribute type and flag bit.
enum class NamePart {
    CN,
    E,
    G,
    T,
    OU,
    O,
    STREET,
    L,
    P,
    PostalCode,
    UnstructuredName,
    UnstructuredAddress,
    C,
    SERIAL,
    SN,
    Other,  // every other type: "type = value" entries run together
};
inline constexpr size_t kNamePartCount = 16;

struct AU_NAME_PARTS {
    uint32_t flags = 0;
    std::array<std::string, kNamePartCount> slots;

    bool Has(NamePart part) const;
    const std::string& Text(NamePart part) const { return slots[static_cast<size_t>(part)]; }
};

// Reads every attribute of every relative distinguished name, in order. A known type
// replaces its slot (the last value wins); others append to the Other slot.
AU_NAME_PARTS SplitNameAttributes(const X501Name* name);

// The first present part of CN, G, SN, T, SERIAL, OU, O, STREET, L, P, the unstructured
// name and address, E, C; nullopt when none is present.
std::optional<std::string> PreferredName(const AU_NAME_PARTS& parts);

// Every present part on its own line (ended by CR LF), with or without its label.
std::string FormatNameText(const AU_NAME_PARTS& parts, bool labels);

}  // namespace asnkit
