#include "NameParts.h"

#include <cstring>
#include <string_view>

#include "Utf.h"

namespace asnkit {
namespace {

namespace inf = schema::InformationFramework;

struct PartType {
    const char* oid;
    NamePart part;
    uint32_t flag;
};

// The attribute types a Name is split into, compared by exact dotted text.
constexpr PartType kPartTypes[] = {
    {"2.5.4.3", NamePart::CN, 0x0001},
    {"1.2.840.113549.1.9.1", NamePart::E, 0x0004},
    {"2.5.4.42", NamePart::G, 0x0008},
    {"2.5.4.12", NamePart::T, 0x0010},
    {"2.5.4.11", NamePart::OU, 0x0020},
    {"2.5.4.10", NamePart::O, 0x0040},
    {"2.5.4.9", NamePart::STREET, 0x0080},
    {"2.5.4.7", NamePart::L, 0x0100},
    {"2.5.4.8", NamePart::P, 0x0200},
    {"2.5.4.17", NamePart::PostalCode, 0x0400},
    {"1.2.840.113549.1.9.2", NamePart::UnstructuredName, 0x0800},
    {"1.2.840.113549.1.9.8", NamePart::UnstructuredAddress, 0x1000},
    {"2.5.4.6", NamePart::C, 0x0002},
    {"2.5.4.5", NamePart::SERIAL, 0x2000},
    {"2.5.4.4", NamePart::SN, 0x4000},
};
constexpr uint32_t kOtherFlag = 0x8000;

uint32_t FlagOf(NamePart part) {
    if (part == NamePart::Other) return kOtherFlag;
    for (const PartType& row : kPartTypes)
        if (row.part == part) return row.flag;
    return 0;
}

// Zero-terminated UTF-16 units as the system's narrow text (UTF-8); a unit that stands for
// no character (a lone surrogate) shows as the replacement character.
std::string NarrowText(const std::u16string& units) {
    DWORD size = 0;
    if (Utf16ToUtf8(units.c_str(), nullptr, &size) != ERROR_INSUFFICIENT_BUFFER) return {};
    std::string out(size, '\0');
    if (Utf16ToUtf8(units.c_str(), out.data(), &size) != 0) return {};
    out.resize(std::strlen(out.c_str()));
    return out;
}

// An attribute value as text, by the tag of its element: BMPString is big-endian UTF-16,
// UTF8String is checked by a round trip through UTF-16 (text that is not UTF-8 gives the
// empty text), anything else is taken as it stands up to its first zero byte.
std::string ValueText(asn1rt::PE* value) {
    if (value == nullptr) return {};
    uint32_t length = 0;
    MallocPtr<char> contents(asn1rt::prim2str(value, &length));
    if (!contents) return {};
    switch (value->tag) {
        case 30: {
            std::u16string units;
            for (uint32_t i = 0; i + 1 < length; i += 2) {
                const auto high = static_cast<unsigned char>(contents.get()[i]);
                const auto low = static_cast<unsigned char>(contents.get()[i + 1]);
                units.push_back(static_cast<char16_t>(high << 8 | low));
            }
            return NarrowText(units);
        }
        case 12: {
            DWORD size = 0;
            if (Utf8ToUtf16(contents.get(), nullptr, &size) != ERROR_INSUFFICIENT_BUFFER) return {};
            std::u16string units(size / sizeof(char16_t), u'\0');
            if (Utf8ToUtf16(contents.get(), units.data(), &size) != 0) return {};
            units.resize(std::char_traits<char16_t>::length(units.c_str()));
            return NarrowText(units);
        }
        default:
            return std::string(contents.get());
    }
}

// The parts a preferred name is chosen from, in order; PostalCode and other types never.
constexpr NamePart kPreferredOrder[] = {
    NamePart::CN,
    NamePart::G,
    NamePart::SN,
    NamePart::T,
    NamePart::SERIAL,
    NamePart::OU,
    NamePart::O,
    NamePart::STREET,
    NamePart::L,
    NamePart::P,
    NamePart::UnstructuredName,
    NamePart::UnstructuredAddress,
    NamePart::E,
    NamePart::C,
};

struct LabelledPart {
    NamePart part;
    const char* label;
};

// The lines of the multi-line name text, in order. The organisation's label is "ON = "; the
// unstructured parts and the other slot (whose text carries its own "type = value" pairs)
// have none.
constexpr LabelledPart kTextOrder[] = {
    {NamePart::CN, "CN = "},
    {NamePart::G, "G = "},
    {NamePart::T, "T = "},
    {NamePart::SERIAL, "SERIAL = "},
    {NamePart::OU, "OU = "},
    {NamePart::O, "ON = "},
    {NamePart::STREET, "STREET = "},
    {NamePart::L, "L = "},
    {NamePart::P, "P = "},
    {NamePart::PostalCode, "PostalCode = "},
    {NamePart::UnstructuredName, ""},
    {NamePart::UnstructuredAddress, ""},
    {NamePart::E, "E = "},
    {NamePart::C, "C = "},
    {NamePart::SN, "SN = "},
    {NamePart::Other, ""},
};

}  // namespace

bool AU_NAME_PARTS::Has(NamePart part) const { return (flags & FlagOf(part)) != 0; }

AU_NAME_PARTS SplitNameAttributes(const X501Name* name) {
    AU_NAME_PARTS parts;
    if (name == nullptr || name->choice != X501Name::alt_rdnSeq) return parts;
    for (const inf::RDNSeq* rdn = name->rdnSeq; rdn != nullptr; rdn = rdn->next) {
        for (const inf::RelDName* entry = rdn->element; entry != nullptr; entry = entry->next) {
            const inf::AttrTypeVal* attribute = entry->element;
            if (attribute == nullptr) continue;
            const std::string type = asn1rt::sprintoid(attribute->type);
            std::string value = ValueText(attribute->value);
            const PartType* known = nullptr;
            for (const PartType& row : kPartTypes)
                if (type == row.oid) known = &row;
            if (known != nullptr) {
                parts.flags |= known->flag;
                parts.slots[static_cast<size_t>(known->part)] = std::move(value);
            } else {
                parts.flags |= kOtherFlag;
                parts.slots[static_cast<size_t>(NamePart::Other)] += type + " = " + value;
            }
        }
    }
    return parts;
}

std::optional<std::string> PreferredName(const AU_NAME_PARTS& parts) {
    for (NamePart part : kPreferredOrder)
        if (parts.Has(part)) return parts.Text(part);
    return std::nullopt;
}

std::string FormatNameText(const AU_NAME_PARTS& parts, bool labels) {
    std::string text;
    for (const LabelledPart& entry : kTextOrder) {
        if (!parts.Has(entry.part)) continue;
        if (labels) text += entry.label;
        text += parts.Text(entry.part);
        text += "\r\n";
    }
    return text;
}

}  // namespace asnkit
