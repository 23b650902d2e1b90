#include "ZulbnrApp.h"

#include <atomic>
#include <iterator>

#include "certview/CertView.h"
#include "dialogs/HelpOwner.h"
#include "log/QvtLog.h"
#include "ui/user.h"
#include "win/reg_key.h"

namespace qvt::zulbnr {
namespace {

std::atomic<BOOL> g_pkiFramework{TRUE};

constexpr size_t kMaxInstallDirectory = 260;

// The dialogs' help contexts and their topics in "qvt.chm".
struct HelpTopic {
    DWORD_PTR context;
    DWORD topic;
};
constexpr HelpTopic kHelpMap[] = {
    {202, 1700},  // signing preferences page
    {203, 1702}, {205, 1703}, {243, 1704}, {250, 1705},
};

// HTML Help's command that shows the topic of a context number.
constexpr UINT kHelpDisplayContext = 15;

}  // namespace

CZulbnrApp::CZulbnrApp() { SetHelpOwner(this); }
CZulbnrApp::~CZulbnrApp() { SetHelpOwner(nullptr); }

CZulbnrApp& ZulbnrApp() {
    static CZulbnrApp app;
    return app;
}

BOOL IsPkiFramework() { return g_pkiFramework.load(); }

DWORD HelpTopicOf(DWORD_PTR context) {
    for (const HelpTopic& entry : kHelpMap) {
        if (entry.context == context) return entry.topic;
    }
    return 0;
}

BOOL CZulbnrApp::InitInstance() {
    QVT_LOG_TRACE(kLogTag, "Entered InitInstance()");
    if (!InitLogLevel()) {
        QVT_LOG_ERROR(kLogTag, "Failed to InitLogLevel()");
    }
    QVT_LOG_TRACE(kLogTag, "Exited InitInstance()");
    return CWinApp::InitInstance();
}

BOOL CZulbnrApp::InitLogLevel() {
    LogReadSettings();
    BOOL ok = FALSE;
    win::RegKey product;
    if (product.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ) == ERROR_SUCCESS) {
        const auto directory = product.ReadString("InstallDirectory");
        if (directory && directory->size() < kMaxInstallDirectory) {
            installDirectory_ = *directory;
            ok = TRUE;
        }
    }
    // A value that cannot be read leaves the installation a public-key one.
    BOOL pki = TRUE;
    win::RegKey company;
    if (company.Open(HKEY_LOCAL_MACHINE, kCompanyKey, KEY_READ) != ERROR_SUCCESS) {
        ok = FALSE;
    } else if (const auto secFrk = company.ReadDword("Sec_Frk")) {
        pki = *secFrk != kSecFrkWithoutPki ? TRUE : FALSE;
    }
    g_pkiFramework.store(pki);
    return ok;
}

void CZulbnrApp::WinHelp(DWORD_PTR data, UINT) {
    const DWORD topic = HelpTopicOf(data);
    if (topic == 0) return;
    // The same file the certificate viewer opens, found whatever its letter case.
    const std::string file = certview::HelpFileIn(installDirectory_) + ">$global_show";
    ::HtmlHelp(GetDesktopWindow(), file.c_str(), kHelpDisplayContext, topic);
}

}  // namespace qvt::zulbnr
