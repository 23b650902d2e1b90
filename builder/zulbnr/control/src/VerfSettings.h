// CVerfSettings: the verification options a host presets on the signing control.
#pragma once

#include <string>

#include "win/types.h"

namespace qvt::zulbnr {

class CVerfSettings {
public:
    CVerfSettings() { Reset(); }
    virtual ~CVerfSettings() = default;
    CVerfSettings(const CVerfSettings&) = default;
    CVerfSettings& operator=(const CVerfSettings&) = default;

    void Reset() {
        provName.clear();
        provType = 0;
        revCheck = FALSE;
        revServer.clear();
        checkRoot = TRUE;
        provTypeSet = 0;
    }
    // A provider name, and a revocation server when revocation checking is on.
    bool IsComplete() const { return !provName.empty() && (!revCheck || !revServer.empty()); }

    std::string provName;
    DWORD provType = 0;
    BOOL revCheck = FALSE;
    std::string revServer;
    BOOL checkRoot = TRUE;
    DWORD provTypeSet = 0;  // 1 once the host set the provider type
};

}  // namespace qvt::zulbnr
