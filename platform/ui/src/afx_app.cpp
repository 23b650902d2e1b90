// The application object, the resource module and AfxMessageBox.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include "afx_internal.h"
#include "backend.h"
#include "gdi_internal.h"
#include "model.h"
#include "res/resources.h"
#include "ui/afxcmn.h"
#include "ui/afxdlgs.h"
#include "win/strings.h"

using namespace qvt::ui;
using namespace qvt::ui::detail;

// ---- Application
// ---------------------------------------------------------------------------------------------

std::string qvt::ui::detail::ApplicationName() {
    // An application object with an empty name counts as unnamed, so the caption then comes from
    // the executable's short name, as it does when no application object exists.
    if (CWinApp* app = AfxGetApp(); app && !app->m_pszAppName.IsEmpty())
        return app->m_pszAppName.str();
    return program_invocation_short_name;
}

namespace {
CWinApp* g_app = nullptr;
HINSTANCE g_resourceModule = nullptr;
}  // namespace

CWinApp::CWinApp(LPCSTR appName) : m_pszAppName(appName ? appName : "") {
    // The first object constructed becomes the one AfxGetApp returns; a later one does not
    // displace it.
    if (!g_app) g_app = this;
}
CWinApp::~CWinApp() {
    // Only the registered object clears the pointer, so destroying a second instance leaves the
    // first in place. Afterwards AfxGetApp returns null until another CWinApp is constructed.
    if (g_app == this) g_app = nullptr;
}
void CWinApp::WinHelp(DWORD_PTR data, UINT command) {
    ::WinHelp(nullptr, m_pszHelpFilePath, command, data);
}
void CWinApp::HtmlHelp(DWORD_PTR data, UINT command) {
    ::HtmlHelp(nullptr, m_pszHelpFilePath, command, data);
}

CWinApp* AfxGetApp() { return g_app; }
HINSTANCE AfxGetResourceHandle() { return g_resourceModule; }
void AfxSetResourceHandle(HINSTANCE module) { g_resourceModule = module; }
// Null both before an application object exists and after the registered one is destroyed.
HINSTANCE AfxGetInstanceHandle() { return g_app ? g_app->m_hInstance : nullptr; }

int AfxMessageBox(LPCSTR text, UINT type, UINT) {
    const std::string caption = ApplicationName();
    return ::MessageBox(GetActiveWindow(), text, caption.c_str(), type);
}

// Loads the text and hands it to the overload above, so caption and owner window are chosen in one
// place; that overload ignores the help id.
int AfxMessageBox(UINT stringId, UINT type, UINT helpId) {
    CString text;
    text.LoadString(stringId);
    return AfxMessageBox(text, type, helpId);
}
