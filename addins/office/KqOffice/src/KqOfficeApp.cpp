/*
 * Creates the operation locks when the module starts and, when it ends, closes them before the
 * thread records are released. The module object is a function-local static; its destructor raises
 * a flag kept outside the object, so the alive check never touches a destroyed object.
 */
#include "KqOfficeApp.h"

#include "Messages.h"
#include "ThreadData.h"
#include "log/QvtLog.h"

namespace qvt::kqoffice {
namespace {

// Trivially destructible, so it stays readable until the library is unmapped.
bool g_appDestroyed = false;

}  // namespace

CKqOfficeApp::~CKqOfficeApp() { g_appDestroyed = true; }

bool KqOfficeAppAlive() { return !g_appDestroyed; }

CKqOfficeApp& KqOfficeApp() {
    static CKqOfficeApp app;
    return app;
}

BOOL CKqOfficeApp::InitInstance() {
    if (!locks_.Create()) {
        QVT_LOG_ERROR(kLogTag, "Could not create the operation locks");
        return FALSE;
    }
    LogReadSettings();
    return CWinApp::InitInstance();
}

int CKqOfficeApp::ExitInstance() {
    locks_.Close();
    ThreadData().Clear();
    return CWinApp::ExitInstance();
}

}  // namespace qvt::kqoffice
