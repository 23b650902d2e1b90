#include "CertVal.h"

#include "Module.h"
#include "resource.h"

namespace qvt::zulcore {

CCertVal::CCertVal() : CPropertyPage(IDD_VALIDATION_SETTINGS) {}

BOOL CCertVal::OnSetActive() {
    SetHelpContext(kHelpValidationSettings);
    return CPropertyPage::OnSetActive();
}

}  // namespace qvt::zulcore
