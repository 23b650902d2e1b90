// The names the result dialog gives the files it opens and saves.
//
// - A container records the name of the file that was signed or encrypted; that name is
//   outside input, so it is only a proposal for a leaf name (win::ProposedFileName: no folder
//   parts, drive or stream, never "." or "..", never empty, never one of the suite's working
//   names, never a name the desktop would run, short enough to fit) before it is joined to a
//   folder.
// - A name that is taken in a folder is numbered: "report.txt" becomes "report(1).txt",
//   "report(1).txt" becomes "report(2).txt", until a free name is found.
#pragma once

#include <string>
#include <string_view>

namespace qvt::zulsignhelper {

// The name to propose for `original` in a folder (win::ProposedFileName); when `original`
// gives no name, the name of `file` (the container or signed file the line is about, never the
// decryption's working copy), made the same way and without a ".qvt" of a container; "" when
// neither gives a name.
std::string ProposedFileName(std::string_view original, std::string_view file);

// `name` itself when nothing of that name is in `folder`; otherwise the next free name by
// the shared rule (win::NextFreeName: "report.txt" gives "report(1).txt"). "" when the name
// has no title (GetFileTitle refuses it).
std::string MakeUniqueFileName(const std::string& folder, const std::string& name);

// Whether `file` is a copy that a decryption made for its caller, to be shredded once it is
// no longer wanted: a ".tmp" file of the private temporary folder, or the working file beside
// the container that the decryption handed out (win/files.h: WorkingFile). Never the user's own
// file (a document verified in place is handed out under its own name).
bool IsDecryptedCopy(std::string_view file);

}  // namespace qvt::zulsignhelper
