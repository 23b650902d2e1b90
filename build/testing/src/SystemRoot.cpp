/*
 * Points the registry roots, temporary folder and data home at a fresh folder, and drops the
 * registry cache at both ends so that nothing cached under one root is used under another.
 */
#include "testing/SystemRoot.h"

#include "win/registry.h"

namespace fs = std::filesystem;

namespace qvt::test {

namespace {
fs::path MachineFolder(const fs::path& root, SystemRoot::Machine machine) {
    return machine == SystemRoot::Machine::Separate ? root / "machine" : root;
}
}  // namespace

// The later initializers read folder_ and machine_, so these must be declared first.
SystemRoot::SystemRoot(Machine machine)
    : folder_("qvt_root"),
      machine_(MachineFolder(folder_.Path(), machine)),
      root_("QVT_ROOT", folder_.Path().string()),
      machineRoot_("QVT_MACHINE_ROOT", machine_.string()),
      tmpdir_("TMPDIR", folder_.Path().string()),
      dataHome_("XDG_DATA_HOME", (folder_.Path() / "data").string()),
      sessionBus_("DBUS_SESSION_BUS_ADDRESS", std::nullopt) {
    qvt::win::RegDropCache();
}

SystemRoot::~SystemRoot() { qvt::win::RegDropCache(); }

}  // namespace qvt::test
