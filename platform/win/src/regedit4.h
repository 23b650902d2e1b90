// REGEDIT4 text: the form of the hive files and of registry imports and exports.
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Vendor]         a key (created with its parents on import)
//   "Name"="text"                               REG_SZ; \\ and \" are the only escapes
//   @="text"                                    the key's default value
//   "Count"=dword:0000002a                      REG_DWORD of exactly four bytes
//   "Blob"=hex:00,01,ff,\                       REG_BINARY; a line ending in a backslash
//     10,20                                       continues on the next one
//   "Path"=hex(2):25,00                         any other type (or odd size) as hex(type)
//   "Old"=-                                     removes a value (import only)
//   [-HKEY_CURRENT_USER\Software\Gone]          removes a key and its tree (import only)
//   ; a comment
//
// A REG_SZ is written as a quoted string only when that gives back exactly its bytes: it
// ends with its one terminator and holds no other NUL, CR or LF; otherwise it is hex(1).
// A hive file written by the registry ends with the trailer line "; end of hive", which the
// hive reader requires, so that a file cut short anywhere (even at a line boundary) is
// recognised as damaged. Text imported from elsewhere needs no trailer.
//
// Everything here is pure computation on memory, usable from any thread; the fuzz target
// and the registry share it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hive_key.h"

namespace qvt::win::reg {

// The roots that REGEDIT4 sections may name (also as HKLM, HKCU, HKCR on input).
enum class RegRoot { ClassesRoot, CurrentUser, LocalMachine };
std::string_view RootName(RegRoot root);

struct Regedit4Entry {
    unsigned line = 0;
    std::string name;     // empty for the default value
    bool remove = false;  // "name"=-
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct Regedit4Section {
    unsigned line = 0;
    RegRoot root = RegRoot::LocalMachine;
    std::vector<std::string> path;  // below the root
    bool remove = false;            // [-key]; its entries are ignored, as regedit does
    std::vector<Regedit4Entry> entries;
};

struct Regedit4Document {
    std::vector<Regedit4Section> sections;
};

struct Regedit4Error {
    unsigned line = 0;  // 1-based; the line after the last for a missing trailer
    std::string message;
};

inline constexpr std::string_view kHiveTrailer = "; end of hive";

// Parses REGEDIT4 text. requireTrailer demands the hive trailer as the text's last line.
bool ParseRegedit4(std::string_view text, bool requireTrailer, Regedit4Document& document,
                   Regedit4Error& error);

// Appends "[fullName]", the key's values and then its subkeys, recursively, each section
// followed by a blank line.
void AppendRegedit4Key(std::string& out, const std::string& fullName, const HiveKey& key);
// Appends one value line (with continuation lines for long hex data).
void AppendRegedit4Value(std::string& out, const HiveValue& value);
inline constexpr std::string_view kRegedit4Header = "REGEDIT4\n\n";

// A hive file: the text of a whole root, and back. ParseHive accepts only sections of that
// root and requires the trailer; it applies removals too, in order.
bool ParseHive(std::string_view text, RegRoot root, HiveKey& tree, Regedit4Error& error);
std::string FormatHive(const HiveKey& tree, RegRoot root);

}  // namespace qvt::win::reg
