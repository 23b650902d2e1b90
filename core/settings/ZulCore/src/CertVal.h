// "Validation Settings": the page of the user's certificate validation switches. It sets
// its help context when shown; its switches and the dialogs it opens are still to come.
#pragma once

#include "ui/afxdlgs.h"

namespace qvt::zulcore {

class CCertVal : public CPropertyPage {
public:
    CCertVal();

    BOOL OnSetActive() override;
};

}  // namespace qvt::zulcore
