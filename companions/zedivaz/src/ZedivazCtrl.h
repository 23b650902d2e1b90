// CZedivazCtrl: the encryption control. It never shows itself and has no events or
// persistent properties; hosts create it by ProgID (policy enforcement too, when it needs
// encryption details and holds no control of the caller's) and drive it through _DZedivaz.
// The class is a thin front: its dispatch table binds each DISPID to a member of its
// settings area or of its file area (which works with the settings).
//
// Trust: the control reads local files named by its caller (recipient certificates) and is
// not marked safe for scripting: IObjectSafety offers no option.
//
// One control lives on the thread of the apartment that created it and takes no locks.
#pragma once

#include <span>

#include "ContainerCrypto.h"
#include "EncryptionSettings.h"
#include "activex/afxctl.h"
#include "zedivaz/Zedivaz.h"

namespace qvt::zedivaz {

extern const com::ControlClassInfo kZedivazClass;

class CZedivazCtrl : public COleControlImpl<CZedivazCtrl, DIID__DZedivaz> {
public:
    CZedivazCtrl();

    static std::span<const com::DispatchEntry<CZedivazCtrl>> DispatchMap();

    // Every member may be called without a site: components create the control by ProgID.
    BOOL IsInvokeAllowed(DISPID) override { return TRUE; }

    const CEncryptionSettings& Settings() const { return settings_; }

private:
    CEncryptionSettings settings_;
    CContainerCrypto files_{settings_, this};
};

}  // namespace qvt::zedivaz
