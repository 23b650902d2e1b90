// Small helpers on texts and on the parts of paths, the one copy that every module uses:
// a comparison of a text's end, a copy of a text in memory that a C caller frees, the folder
// part of a path, a file name reduced to a bare name, and the next free "(n)" name.
//
// Paths here are texts: nothing is looked up, except where a caller's function is asked
// whether a name is taken. Two rules hold throughout:
// - Separators. A Linux path separates its parts with '/' alone (a '\' is an ordinary
//   character of a Linux file name). Where Separators::Either is asked, '\' separates too:
//   for Windows paths, and for every name that comes from outside (a name recorded in a
//   container or a document, a host's argument), which must never reach another folder
//   through either separator. BareFileName always takes both.
// - A trailing separator. A path that ends in a separator names a folder: its file part is
//   empty (BareFileName gives ""), and its folder part is the path without that last
//   separator ("a/b/" gives "a/b"), or with it where TrailingSeparator::Kept is asked
//   ("a/b/").
// win::FolderOf (win/files.h) is the folder to open for a Linux path: "." for a bare name
// and "/" for a file in the root, where FolderPart gives "".
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "win/types.h"

namespace qvt::win {

// Whether text ends with tail, compared ASCII case-insensitively (the rule of file names'
// extensions).
QVT_WIN_API bool EndsWithNoCase(std::string_view text, std::string_view tail);

// A copy of text with a terminating NUL in memory from malloc, for a C caller that frees it
// with free(); null when no memory is left.
QVT_WIN_API char* MallocCopy(std::string_view text);

// Frees with free() what malloc gave, for memory that C interfaces hand over.
struct MallocRelease {
    void operator()(void* memory) const noexcept { std::free(memory); }
};
template <class T>
using MallocPtr = std::unique_ptr<T, MallocRelease>;

enum class Separators { Slash, Either };
enum class TrailingSeparator { Dropped, Kept };

// The folder part of path: the text before its last separator, or up to and including it
// with TrailingSeparator::Kept; "" when path has no separator.
QVT_WIN_API std::string FolderPart(std::string_view path, Separators separators,
                                   TrailingSeparator trailing);

// The file name of a name from outside, reduced to a bare file name: what follows its last
// '/' or '\'; "" when that is empty, "." or "..".
QVT_WIN_API std::string BareFileName(std::string_view name);

// The name to propose for a file in a folder of the user's, from a name that came from outside
// (the name a container or a document carries for its file, which anyone may have written):
// only ever a suggestion for a leaf name, to be numbered (NextFreeName) where it is taken.
// - The bare file name (BareFileName), a leading drive ("c:") dropped and every other ':'
//   made '_' (a drive or a stream names no file of the folder), control characters made '_'.
// - Never one of the suite's working names (win/files.h: IsWorkingFileName), which the next
//   writer in the folder would remove or rename over the user's file: their leading dots are
//   dropped.
// - A name the desktop would run rather than show (a program, a script, a ".desktop" entry:
//   ".sh", ".py", ".exe" and the like, listed in path_text.cpp) gets ".txt" added.
// - At most kProposedNameBytes bytes, which leaves room for the suite's working names beside
//   it and for a number: a longer name is cut at a character's start before its extension,
//   which is kept when it is at most 32 bytes.
// `fallback` (reduced by the same rules) when `stored` gives no name; "" when neither does.
inline constexpr size_t kProposedNameBytes = 224;
QVT_WIN_API std::string ProposedFileName(std::string_view stored, std::string_view fallback);

// The first free name for a bare file name: name itself when `taken` does not take it;
// otherwise stem + "(" + n + ")" + extension, where the extension is the text from the
// name's last '.', and n counts on from the number of at most nine digits that the rest ends
// with in parentheses ("a(9).doc" gives "a(10).doc"), else from 1. A parenthesized end that
// is no such number is dropped ("b(x).doc" gives "b(1).doc"); a ')' without a '(' before it
// is kept ("d)" gives "d)(1)"). After kNextFreeNameCandidates numbered candidates, all taken,
// it gives up with "".
inline constexpr size_t kNextFreeNameCandidates = 10000;
QVT_WIN_API std::string NextFreeName(const std::string& name,
                                     const std::function<bool(const std::string&)>& taken);

}  // namespace qvt::win
