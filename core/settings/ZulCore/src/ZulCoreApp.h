// ZulCore's module object: made when the library is loaded, it reads the logger's settings.
// Dialog templates with ActiveX controls need no switch here: the dialog layer hosts them
// in every module.
#pragma once

#include "ui/afxwin.h"

namespace qvt::zulcore {

class CZulCoreApp : public CWinApp {
public:
    CZulCoreApp();
    ~CZulCoreApp() override;
};

CZulCoreApp& ZulCoreApp();

}  // namespace qvt::zulcore
