// Installing the signing client from the web-form client control: InstallClient fetches the
// client setup over https, checks that a pinned publisher signed it and starts it; the page
// then polls CheckInstallCompletion, which watches the registry values the setup writes
// (plugininstallcompleted, QuendaError) and asks the user every fifth unfinished poll whether
// to go on waiting. An empty setup URL instead marks the files of an older browser plug-in
// for deletion at the next start (RunOnce entries that nothing on this platform runs).
//
// The per-user clean-up after a failed or abandoned installation removes the client's own key
// "Software\Quenda Technologies\Quenda WFQ" of the user, never the vendor key above it, which
// holds the settings of every program of the suite.
#pragma once

#include <string>

#include "WfqStatus.h"
#include "win/types.h"

namespace qvt::vqwfqdn {

class CClientInstall {
public:
    explicit CClientInstall(WfqState& state) : state_(state) {}

    BOOL InstallClient(const std::string& setupUrl);
    BOOL CheckInstallCompletion();
    // TRUE when no other application of the suite is installed (QuendaAppRef 0 or absent), so
    // that the user's client key may go.
    BOOL DeleteRegHKCUEntries();
    // Before the first completion check: an installed client older than the control's
    // protocol version has its completion mark removed, so that the old client's mark is not
    // taken for the new one's.
    void CheckAndPrepareForUpgrade();
    void RemoveFilesOnMachineRestart();

    // The installed version's number in the protocol's scale: major × 10 + the first digit
    // of the minor ("4.0.2" 40, "5.1" 51, "10.0" 100); -1 for a text without a leading number.
    static LONG VersionNumber(const std::string& text);

private:
    void CleanUp();

    WfqState& state_;
    std::string setup_;  // the setup this control started
};

}  // namespace qvt::vqwfqdn
