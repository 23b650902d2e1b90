/*
 * Keeps the add-in's single module object and ties the controls, locks and temporary files to its
 * life. InitInstance must create the locks before the library counts as loaded, while the controls
 * wait for the first Controls::Create. ExitInstance drops the controls without leaving COM, closes
 * the locks and then shreds the temporary files. A flag outside the object records its
 * destruction, so late code can ask ZulOfficeAppAlive before touching it.
 */
#include "ZulOfficeApp.h"

#include <strings.h>

#include <string>

#include "Messages.h"
#include "State.h"
#include "com/apartment.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "comres/QvtComRes.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "win/paths.h"
#include "workbench/IVqWBUtil.h"
#include "zedivaz/Zedivaz.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zuloffice {

bool Controls::Create() {
    if (created_) return true;
    // S_FALSE, for a thread already initialised, counts as success too and still needs its own
    // CoUninitialize, which Release or the failure path below makes.
    if (FAILED(CoInitialize(nullptr))) {
        QVT_LOG_ERROR(kLogTag, "CoInitialize failed");
        ShowString(IDS_CONTROLS_FAILED);
        return false;
    }
    const HRESULT signing = signing_.CreateDispatch(zulbnr::kDidovProgId);
    const HRESULT encryption = encryption_.CreateDispatch(zedivaz::kZedivazProgId);
    if (FAILED(signing) || FAILED(encryption)) {
        QVT_LOG_ERROR(kLogTag, "Could not create the controls: 0x%08X, 0x%08X",
                      static_cast<unsigned>(signing), static_cast<unsigned>(encryption));
        signing_.ReleaseDispatch();
        encryption_.ReleaseDispatch();
        CoUninitialize();
        ShowString(IDS_CONTROLS_FAILED);
        return false;
    }
    created_ = true;
    return true;
}

void Controls::Release() {
    if (!created_) return;
    // The interfaces go before COM does; releasing them after CoUninitialize could call into an
    // unloaded server.
    Drop();
    CoUninitialize();
}

void Controls::Drop() {
    if (created_) {
        signing_.ReleaseDispatch();
        encryption_.ReleaseDispatch();
        created_ = false;
    }
}

namespace {

// Trivially destructible, so it stays readable until the library is unmapped.
bool g_appDestroyed = false;

}  // namespace

CZulOfficeApp::~CZulOfficeApp() { g_appDestroyed = true; }

bool ZulOfficeAppAlive() { return !g_appDestroyed; }

CZulOfficeApp& ZulOfficeApp() {
    static CZulOfficeApp app;
    return app;
}

BOOL CZulOfficeApp::InitInstance() {
    if (!locks_.Create()) {
        QVT_LOG_ERROR(kLogTag, "Could not create the operation locks");
        return FALSE;
    }
    LogReadSettings();
    resources_ = ComResGetModuleHandle();
    return CWinApp::InitInstance();
}

int CZulOfficeApp::ExitInstance() {
    controls_.Drop();
    locks_.Close();
    ShredTemporaryFiles();
    return CWinApp::ExitInstance();
}

bool HostIsExcel() {
    char image[MAX_PATH] = {};
    if (GetModuleFileName(nullptr, image, sizeof image) == 0) return false;
    std::string name(image);
    // Without a separator npos + 1 wraps to 0 and the whole name stays. "C:\Office\EXCEL.EXE"
    // becomes "EXCEL.EXE", then "EXCEL", which matches.
    name = name.substr(name.find_last_of("\\/") + 1);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
    return strcasecmp(name.c_str(), "excel") == 0;
}

bool ShredFile(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    // Declared before the utility pointer so that it is destroyed after it.
    const com::Apartment apartment;
    com::ComPtr<IVqWBUtil> utility;
    if (FAILED(CoCreateInstance(CLSID_VqWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                                utility.OutVoid()))) {
        QVT_LOG_ERROR(kLogTag, "Could not create VqWBUtil to shred a file");
        return false;
    }
    return SUCCEEDED(utility->ShredFile(path));
}

}  // namespace qvt::zuloffice
