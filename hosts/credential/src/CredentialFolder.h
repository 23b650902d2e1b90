// The user's credential folder and how a new credential file goes into it.
//
// The folder is "QVT Credentials" in the user's profile folder, where the policy selection
// server lists the user's credentials; it is made (mode 0700) when missing.
//
// A new credential never replaces a file: a name that is taken gets "(1)", "(2)", ... before
// its extension. The bytes are first written whole under a hidden name of this process in
// the same folder (ReplaceFile: flushed, renamed, the folder flushed), then renamed to the
// free name by a rename that refuses an existing target. A reader or a crash sees no new
// credential or the whole one, and a file of the same name that appears meanwhile is kept.
#pragma once

#include <string>
#include <string_view>

#include "win/types.h"

namespace qvt::credential {

// The folder as a Linux path; empty when the profile folder cannot be had or the folder
// cannot be made.
std::string CredentialFolder();

// The name of try `n`: the name itself for 0, else "(n)" before the extension (the part from
// the last '.', when that is not the first character): "Ann Lee(2).eid".
std::string NumberedName(std::string_view name, unsigned n);

// Writes `bytes` as a new file (mode 0600) of `folder` under `name` or its first free
// numbered name, and gives its full path in *placed. ERROR_SUCCESS, or the Win32 error of
// the step that failed (ERROR_FILE_EXISTS when no numbered name is free); nothing is left
// behind on failure.
DWORD PlaceNewFile(const std::string& folder, std::string_view name, std::string_view bytes,
                   std::string* placed);

}  // namespace qvt::credential
