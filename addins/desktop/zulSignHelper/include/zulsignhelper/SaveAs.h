// The Save As step that the result dialog and the shell extension's status page share: the
// file dialog for a decrypted or verified file's content, proposed under its original name
// in a folder, and the name the user chose.
#pragma once

#include <optional>
#include <string>

class CWnd;

namespace qvt::zulsignhelper {

// Asks where to save the content of `original` (a bare file name), starting in `folder`,
// under `title`. A name with an extension offers that extension as the filter, and a chosen
// name without an extension of its own gets it appended; a file that is there is replaced
// only when the user says so (the dialog asks). A name that is a link to nothing is refused in
// words (the dialog, finding nothing there, would not ask, and the file would land wherever
// the link leads). Nothing when the user cancels or the name is refused.
std::optional<std::string> ChooseSaveAsPath(CWnd* owner, const char* title,
                                            const std::string& original, const std::string& folder);

}  // namespace qvt::zulsignhelper
