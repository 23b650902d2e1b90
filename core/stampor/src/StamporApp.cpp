// The application object: start-up in its steps, the command line, help and the texts of
// the credential control's result codes.
#include "StamporApp.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "CounterSignDialog.h"
#include "Folders.h"
#include "ManagerDialog.h"
#include "StamporSheet.h"
#include "com/runtime.h"
#include "log/QvtLog.h"
#include "res/resources.h"
#include "resource.h"
#include "ui/gdi.h"
#include "ui/user.h"
#include "vqcreds/Vqcreds.h"
#include "win/reg_key.h"

namespace qvt::stampor {
namespace {

// The constructor sets this and the destructor clears it. TheApp() dereferences it without a test,
// so it may be called only while a CStamporApp exists.
CStamporApp* g_theApp = nullptr;

constexpr char kProgramCaption[] = "Stampel";
constexpr char kInstallKey[] = "Software\\Quenda Technologies\\quenda QVT";
// Appended straight to the install folder, hence the leading backslash. In HtmlHelp's syntax the
// part after ">" names the help window to use.
constexpr char kHelpFile[] = "\\qvt.chm>$global_show";

// The palette of an 8-bit (or smaller) bitmap resource, from its colour table in order;
// none for a deeper bitmap.
HPALETTE PaletteOf(UINT bitmapId) {
    // The resource starts directly with its BITMAPINFOHEADER, with no file header before it, so
    // the colour table begins biSize bytes in.
    const std::span<const unsigned char> dib = res::FindBitmap(AfxGetResourceHandle(), bitmapId);
    if (dib.size() < sizeof(BITMAPINFOHEADER)) return nullptr;
    BITMAPINFOHEADER header{};
    std::memcpy(&header, dib.data(), sizeof header);
    if (header.biBitCount > 8) return nullptr;
    // A full table is required: 8 bits give 256 colours, so with a 40-byte header the resource
    // must hold at least 40 + 4 * 256 = 1064 bytes, or no palette is made.
    const size_t colours = size_t{1} << header.biBitCount;
    if (dib.size() < header.biSize + 4 * colours) return nullptr;
    // LOGPALETTE already contains one PALETTEENTRY, so the block has room for one entry more than
    // is filled.
    std::vector<unsigned char> block(sizeof(LOGPALETTE) + colours * sizeof(PALETTEENTRY));
    auto* palette = reinterpret_cast<LOGPALETTE*>(block.data());
    palette->palVersion = 0x300;
    palette->palNumEntries = static_cast<WORD>(colours);
    for (size_t i = 0; i < colours; ++i) {
        const unsigned char* quad = dib.data() + header.biSize + 4 * i;
        // The colour table stores blue, green, red; PALETTEENTRY wants red first, so the bytes are
        // swapped round.
        palette->palPalEntry[i] = PALETTEENTRY{quad[2], quad[1], quad[0], 0};
    }
    return CreatePalette(palette);
}

// Runs the wizard sheet of the mode with the program's pictures; *created (when asked)
// names the credential it made.
INT_PTR RunSheet(const CString& title, int mode, CString* created) {
    // The sheet is handed bare handles, so the owners are declared before it and outlive it. The
    // palette has no owner object and is deleted by hand, which must wait until DoModal has
    // returned.
    ui::BitmapOwner watermark(LoadBitmap(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDB_WATERMARK)));
    ui::BitmapOwner header(LoadBitmap(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDB_HEADER)));
    HPALETTE palette = PaletteOf(IDB_WATERMARK);
    CStamporSheet sheet(title, mode, nullptr, 0, watermark.Get(), palette, header.Get());
    const INT_PTR result = sheet.DoModal();
    if (palette != nullptr) DeleteObject(palette);
    if (created != nullptr) *created = sheet.m_strCreatedCredential;
    return result;
}

}  // namespace

CStamporApp& TheApp() { return *g_theApp; }

// ---- Command line --------------------------------------------------------------------------

void CStamporCommandLineInfo::ParseParam(const char* param, BOOL flag, BOOL) {
    // The cases below see only the character after the mark. A lone "/" arrives as an empty text,
    // whose terminating zero falls to the default case.
    if (!flag || param == nullptr) return;
    switch (std::toupper(static_cast<unsigned char>(param[0]))) {
        case '?':
            // The mode is left alone and the run goes on: "/? /c" shows the usage text and then
            // opens the counter-sign dialog.
            MessageBox(nullptr, LoadText(IDS_USAGE), kProgramCaption, MB_OK);
            break;
        case 'C':
            m_nStartMode = kCounterSignMode;
            break;
        case 'I':
            m_nStartMode = kCaptureMode;
            break;
        case 'K':
            m_nStartMode = kKioskMode;
            break;
        default:
            break;
    }
}

void ParseStamporCommandLine(int argc, const char* const* argv, CStamporCommandLineInfo& info) {
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        const bool flag = argument[0] == '/' || argument[0] == '-';
        info.ParseParam(flag ? argument + 1 : argument, flag ? TRUE : FALSE, i + 1 == argc);
    }
}

// Only examines the arguments and stops at the first one it refuses. ParseStamporCommandLine does
// not call it and skips over what it does not know, so a caller that wants strictness has to ask
// here first.
std::string RefusedStamporCommandLine(int argc, const char* const* argv) {
    char window = 0;  // the letter of the switch that picks the window, once one does
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        // The length test comes first: it catches an empty argument and a lone "/" before
        // argument[1] is read as the letter.
        if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-')) {
            return "\"" + argument + "\" is not a switch";
        }
        const char letter =
            static_cast<char>(std::toupper(static_cast<unsigned char>(argument[1])));
        // "?" picks no window, so it may stand beside any one of the others.
        if (letter == '?') continue;
        if (letter != 'C' && letter != 'I' && letter != 'K') {
            return "the switch \"" + argument + "\" is not known";
        }
        // "/c /C" passes, as both give the letter C. "/c /k" is refused with "the switches /c and
        // /k start different windows: give one".
        if (window != 0 && window != letter) {
            return std::string("the switches /") +
                   static_cast<char>(std::tolower(static_cast<unsigned char>(window))) + " and " +
                   argument + " start different windows: give one";
        }
        window = letter;
    }
    return {};
}

// ---- Application ---------------------------------------------------------------------------

CStamporApp::CStamporApp(int argc, const char* const* argv) : CWinApp("Stampor") {
    g_theApp = this;
    // Copied into strings of its own, so argv need not outlive the constructor.
    arguments_.assign(argv, argv + argc);
}

CStamporApp::~CStamporApp() {
    // The test leaves the pointer alone when another application object has registered itself
    // since.
    if (g_theApp == this) g_theApp = nullptr;
}

BOOL CStamporApp::InitInstance() {
    LogReadSettings();
    // These pointers borrow from arguments_, which must not change until the parsing is done.
    std::vector<const char*> arguments;
    for (const std::string& argument : arguments_) arguments.push_back(argument.c_str());
    ParseStamporCommandLine(static_cast<int>(arguments.size()), arguments.data(), m_cmdInfo);
    const int mode = m_cmdInfo.m_nStartMode;

    bool com = false;
    // The capture wizard runs without COM and the credential control; in that mode both folder
    // strings stay empty.
    if (mode != kCaptureMode) {
        // Remembers whether CoInitialize succeeded, since only a successful call (S_FALSE
        // included) may be balanced by CoUninitialize.
        com = SUCCEEDED(CoInitialize(nullptr));
        // Without the control no window opens: the run ends here with a log entry and no message
        // to the user.
        if (FAILED(m_vqcreds.CreateDispatch(vqcreds::kVqcredsProgId))) {
            QVT_LOG_ERROR(kLogTag, "InitInstance: CreateDispatch failed of VqCreds");
            if (com) CoUninitialize();
            return FALSE;
        }
        m_strCredentialFolder = CString(GetCredentialFolders());
        m_strOthersFolder = m_strCredentialFolder + "\\Others";
    }

    // Each branch sets the title before its window opens, because windows read it through Title().
    // DoModal blocks, so the clean-up below runs only after the window has closed.
    if (mode == kManagerMode) {
        m_strTitle = LoadText(IDS_MANAGER_TITLE);
        CDlgManagerCtrls manager;
        manager.DoModal();
    } else if (mode == kCounterSignMode) {
        m_strTitle = LoadText(IDS_COUNTER_SIGN_TITLE);
        CDlgCounterSign counterSign;
        counterSign.DoModal();
    } else if (mode == kKioskMode) {
        m_strTitle = LoadText(IDS_NEW_CREDENTIAL_TITLE);
        RunCredentialWizard(mode, nullptr);
    } else {
        m_strTitle = LoadText(IDS_CAPTURE_TITLE);
        RunSheet(m_strTitle, mode, nullptr);
    }

    if (mode != kCaptureMode) {
        // The control's interface must be released before COM is shut down.
        m_vqcreds.ReleaseDispatch();
        if (com) CoUninitialize();
    }
    QVT_LOG_TRACE(kLogTag, "InitInstance : Exiting Stampel");
    return FALSE;
}

INT_PTR CStamporApp::RunCredentialWizard(int mode, CString* created) {
    return RunSheet(LoadText(IDS_NEW_CREDENTIAL_TITLE), mode, created);
}

void CStamporApp::WinHelp(DWORD_PTR data, UINT) {
    std::string folder;
    win::RegKey key;
    // When the key or its value is missing, the folder stays empty and the help file's name is
    // used without one.
    if (key.Open(HKEY_LOCAL_MACHINE, kInstallKey, KEY_READ) == ERROR_SUCCESS) {
        if (const auto value = key.ReadString("InstallDirectory")) folder = *value;
    }
    // The help file's name brings its own separator: "C:\QVT\" becomes "C:\QVT" and then
    // "C:\QVT\qvt.chm>$global_show".
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    ::HtmlHelp(GetDesktopWindow(), (folder + kHelpFile).c_str(), HH_HELP_CONTEXT, data);
}

BOOL CStamporApp::ShowCredentialError(LONG code) {
    namespace result = vqcreds::result;
    // Code 0 is in the table too and shows the not-a-credential text, so a caller must not pass it
    // a plain success expecting silence.
    UINT text = 0;
    switch (code) {
        case 0:
        case result::kNoCounterSigner:
        case result::kUnreadable:
            text = IDS_NOT_A_CREDENTIAL;
            break;
        case result::kInvalidInput:
            text = IDS_INVALID_PARAMETER;
            break;
        case result::kOutOfMemory:
            text = IDS_OUT_OF_MEMORY;
            break;
        case result::kWriteFailed:
            text = IDS_CREATING_CREDENTIAL;
            break;
        case result::kInvalidPassword:
            text = IDS_INVALID_PASSWORD;
            break;
        case result::kNotSupported:
            text = IDS_UNSUPPORTED;
            break;
        default:
            // Nothing has been shown for this code; the caller has to report it in its own way.
            return FALSE;
    }
    // The message box takes its caption from m_strTitle. The manager's title is loaded afresh
    // here; the other modes keep the one InitInstance set.
    if (m_cmdInfo.m_nStartMode == kManagerMode) m_strTitle = LoadText(IDS_MANAGER_TITLE);
    MessageBox(nullptr, LoadText(text), m_strTitle, MB_OK | MB_ICONEXCLAMATION);
    return TRUE;
}

}  // namespace qvt::stampor
