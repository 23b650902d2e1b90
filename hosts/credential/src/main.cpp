// qvt-credential: the program (CredentialCommands.h).
#include <iostream>
#include <string>
#include <vector>

#include "CredentialCommands.h"
#include "log/QvtLog.h"

int main(int argc, char** argv) {
    // The settings are read before the command runs, so its log lines already follow the
    // configured level.
    LogReadSettings();
    return qvt::credential::RunCommand(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                       std::cerr);
}
