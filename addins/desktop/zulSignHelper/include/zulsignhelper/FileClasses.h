// The classes of files every flow of the desktop add-in tells apart, and the registry reads
// they rest on.
//
// - Office document: the last four characters of the name, compared without case, equal an
//   entry of the Word list (a Word document) or, failing that, of the Excel list. The
//   entries carry the dot (".doc"), so longer extensions never match.
// - Container file: the last four characters are ".qvt" (without case).
// - Unsafe extension: the machine's "Unsafe_extensions" text is split at each ";"; a piece
//   counts only when a ";" follows it, and the split stops at an empty piece.
//   A file's extension (from its last "." to the end, or the whole name without one) is
//   unsafe when it equals an entry without case; without any entry every file is unsafe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qvt::zulsignhelper {

inline constexpr char kOfficeKey[] = "Software\\Quenda Technologies\\Tarvisk Office";
inline constexpr char kProductKey[] = "Software\\Quenda Technologies\\quenda QVT";

enum class OfficeKind { None, Word, Excel };

OfficeKind OfficeDocumentKind(std::string_view file, const std::vector<std::string>& word,
                              const std::vector<std::string>& excel);
bool IsContainerFile(std::string_view file);
bool IsUnsafeExtension(std::string_view file, std::string_view unsafeExtensions);

// A string value of HKEY_LOCAL_MACHINE as the add-in reads it (at most 259 bytes), or ""
// when the key or value is missing.
std::string ReadMachineString(const char* key, const char* value);
// The data of every string value under a subkey of the Office key, in the registry's order;
// the reading stops at the first value that cannot be read.
std::vector<std::string> ReadExtensionList(const char* subKey);

}  // namespace qvt::zulsignhelper
