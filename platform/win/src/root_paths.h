// The folders SystemRoot and MachineRoot name, without making them: for readers that find
// nothing in a folder that is missing (the registry's hives), which need not make it.
#pragma once

#include <string>

namespace qvt::win {

// The folder SystemRoot() names ($QVT_ROOT, else ~/.local/share/qvt).
std::string SystemRootPath();
// The folder MachineRoot() names ($QVT_MACHINE_ROOT, else the system root).
std::string MachineRootPath();

}  // namespace qvt::win
