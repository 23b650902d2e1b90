/*
 * Builds the module's single application object on first use, which reads log settings.
 */
#include "ZulCoreApp.h"

#include "log/QvtLog.h"

namespace qvt::zulcore {

CZulCoreApp::CZulCoreApp() { LogReadSettings(); }

CZulCoreApp::~CZulCoreApp() = default;

CZulCoreApp& ZulCoreApp() {
    static CZulCoreApp app;
    return app;
}

}  // namespace qvt::zulcore
