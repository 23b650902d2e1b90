// The private temporary folder, checked before a host runs anything: every flow keeps its
// scratch files there, and one that finds it refused would fail later with a message that
// does not say why.
#pragma once

#include <iostream>
#include <string_view>

#include "win/paths.h"

namespace qvt::hosts {

// Whether the private temporary folder can be used. When not, the folder's check has said why
// on standard error, and this adds what it means for the program.
inline bool PrivateTempFolderUsable(std::string_view program) {
    if (!win::TempFolder().empty()) return true;
    std::cerr << program << ": the private temporary folder " << win::PrivateTempFolderName()
              << " cannot be used; nothing was done (remove what is there, or set TMPDIR to "
                 "another folder)\n";
    return false;
}

}  // namespace qvt::hosts
