// The one rule of the host programs' command lines for help: "--help" or "-h" as the only
// argument prints the usage on standard output and ends with 0; a wrong command line prints
// it on standard error and ends with the program's usage status.
#pragma once

#include <string_view>

namespace qvt::hosts {

inline bool AsksForHelp(int argc, char** argv) {
    if (argc != 2) return false;
    const std::string_view argument = argv[1];
    return argument == "--help" || argument == "-h";
}

}  // namespace qvt::hosts
