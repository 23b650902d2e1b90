// The lookup of a result code's text: group selection by facility, the search inside one
// group, and the order in which the table and the system are asked.
#include <cstdio>

#include "workbench/ErrorMessageTable.h"

namespace qvt::workbench {
namespace {

constexpr DWORD kFacilityQvt = 0x004;   // 0x8004MMxx: the module number selects
constexpr DWORD kFacilityUtil = 0x3ff;  // 0x83ffCCxx: the component byte selects
constexpr DWORD kNoSuchKeySet = 0x80090016;

// Bits 16 to 26; the severity and flag bits above take no part.
DWORD Facility(DWORD code) { return (code >> 16) & 0x7ff; }
DWORD ModuleNumber(DWORD code) { return (code >> 11) & 0x1f; }
DWORD ComponentByte(DWORD code) { return (code >> 8) & 0xff; }

// The code that gives a group its keys: its first one that is not 0.
DWORD KeyCode(const ErrorMessageGroup& group) {
    for (DWORD i = 0; i < group.count; ++i) {
        if (group.entries[i].code != 0) {
            return group.entries[i].code;
        }
    }
    return 0;
}

std::string Printf(const char* format, DWORD code) {
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(code));
    return text;
}

std::optional<std::string> TableText(DWORD code, MissingCodeStyle style) {
    const ErrorMessageGroup* group = SelectErrorMessageGroup(code);
    if (group == nullptr) {
        return std::nullopt;
    }
    return AddfnVQFormatError(code, *group, style);
}

std::string LastResort(DWORD code) {
    if (code == kNoSuchKeySet) {
        return "KeySet does not exist.\n";
    }
    return Printf("Unknown error, error code::0x%x\n", code);
}

}  // namespace

DWORD GroupModuleNumber(const ErrorMessageGroup& group) { return ModuleNumber(KeyCode(group)); }
DWORD GroupComponentByte(const ErrorMessageGroup& group) { return ComponentByte(KeyCode(group)); }

const ErrorMessageGroup* SelectErrorMessageGroup(DWORD code) {
    const DWORD facility = Facility(code);
    if (facility != kFacilityQvt && facility != kFacilityUtil) {
        return nullptr;
    }
    for (const ErrorMessageGroup& group : ErrorMessageTable) {
        const bool selected = facility == kFacilityQvt
                                  ? GroupModuleNumber(group) == ModuleNumber(code)
                                  : GroupComponentByte(group) == ComponentByte(code);
        if (selected) {
            return &group;
        }
    }
    return nullptr;
}

std::string AddfnVQFormatError(DWORD code, const ErrorMessageGroup& group, MissingCodeStyle style) {
    for (DWORD i = 0; i < group.count; ++i) {
        if (group.entries[i].code == code) {
            return group.entries[i].text;
        }
    }
    return Printf(style == MissingCodeStyle::Spaced ? "Unknown error, QVT error code :: 0x%x\n"
                                                    : "Unknown error, QVT error code::0x%x\n",
                  code);
}

std::string FormatErrorMessage(DWORD code, MessageOrder order) {
    if (order == MessageOrder::TableFirst) {
        if (auto text = TableText(code, MissingCodeStyle::Spaced)) {
            return *text;
        }
        return SystemMessageText(code).value_or(LastResort(code));
    }
    if (auto text = SystemMessageText(code)) {
        return *text;
    }
    return TableText(code, MissingCodeStyle::Compact).value_or(LastResort(code));
}

}  // namespace qvt::workbench
