/*
 * Keeps a user's Entrust settings in the registry and lets a property page edit them. When the
 * page opens, ReadRegistry fills the settings record, whose values are copied into the page's
 * members and from there to the controls. OnOK takes the reverse path, adding the server it finds
 * in the chosen INI file before UpdateRegistry writes the record. SetUpUserSettings does not use
 * the record: it writes the same registry values through regkit, so both must agree on names and
 * meanings. Two flags are stored as the opposite of what the record holds.
 */
#include "EntrustConfig.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "ProfileDlg.h"
#include "ProfileRegistry.h"
#include "ToolkitOps.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "comres/QvtComRes.h"
#include "regkit/regkit.h"
#include "resource.h"
#include "ui/cstring.h"
#include "ui/user.h"
#include "win/memory.h"
#include "win/path_text.h"
#include "win/paths.h"
#include "win/private_profile.h"
#include "win/registry.h"

namespace qvt::entprofile {

namespace {

// The help topic of the settings page.
constexpr DWORD kSettingsHelpContext = 8000;
// The buffer the texts of the main key are read into: longer values are not read.
constexpr DWORD kTextBufferSize = 260;

// A closed-on-scope registry key.
class OpenKey {
public:
    // The key stays null until an open succeeds. Each object is meant for one Open or Create,
    // since a second call would overwrite the handle without closing the first.
    LONG Open(HKEY root, const char* path, REGSAM access) {
        return RegOpenKeyEx(root, path, 0, access, &key_);
    }
    // Opens the key, making it and the keys above it when missing.
    LONG Create(HKEY root, const char* path, REGSAM access) {
        return RegCreateKeyEx(root, path, 0, nullptr, 0, access, nullptr, &key_, nullptr);
    }
    ~OpenKey() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    // The handle still belongs to this object, so callers must not close it or keep it past the
    // scope.
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

LONG WriteDword(HKEY key, const char* name, DWORD value) {
    return RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                         sizeof value);
}

// A REG_SZ size counts the terminating null, hence the extra byte: "abc" is stored as 4 bytes and
// an empty text as 1.
LONG WriteText(HKEY key, const char* name, const std::string& text) {
    return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.size() + 1));
}

// The Windows folder, asked of the system once per process.
const std::string& WindowsFolder() {
    static const std::string folder = [] {
        char windows[MAX_PATH] = {};
        // If the call fails, the zeroed buffer yields an empty string, which is then kept for the
        // life of the process.
        GetWindowsDirectory(windows, sizeof windows);
        return std::string(windows);
    }();
    return folder;
}

// A text of the main key read through regkit; false when it cannot be read as a text.
bool ReadRegText(HKEY root, const char* name, std::string& text) {
    com::Variant value;
    if (GetAttributeFromReg(root, REGKIT_QVT_KEY, name, &value) < 0 || value.vt != VT_BSTR) {
        return false;
    }
    text = com::BstrToUtf8(value.bstrVal);
    return true;
}

// A 16-bit number, which regkit stores as a REG_DWORD. Ports take the unsigned form, so that
// one above 32767 keeps its value.
long WriteRegShort(const char* keyPath, const char* name, DWORD number, bool isUnsigned = false) {
    VARIANT value{};
    VariantInit(&value);
    // The variant type decides how the bits are widened later: 40000 fits VT_UI2 unchanged, while
    // as VT_I2 it would become -25536.
    if (isUnsigned) {
        value.vt = VT_UI2;
        value.uiVal = static_cast<USHORT>(number);
    } else {
        value.vt = VT_I2;
        value.iVal = static_cast<SHORT>(number);
    }
    return SetAttributeToReg(HKEY_CURRENT_USER, keyPath, name, &value);
}

// The file chooser of a Browse button, kept for the life of the process.
struct BrowseDialog {
    const char* extension;
    const char* filter;
};
constexpr BrowseDialog kProfileBrowse{"epf", "Entrust Profiles (*.epf)|*.epf||"};
constexpr BrowseDialog kIniBrowse{"ini", "Entrust INI Files (*.ini)|*.ini||"};

// The choice is made by address, not by content, so callers must pass one of the two constants
// above; a copy of kProfileBrowse would get the INI chooser. Each dialog object is built on its
// first use and then reused.
CFileDialog& ChooserOf(const BrowseDialog& kind) {
    constexpr DWORD kFlags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_SHAREAWARE;
    if (&kind == &kProfileBrowse) {
        static CFileDialog profile(TRUE, kind.extension, "Entrust", kFlags, kind.filter);
        return profile;
    }
    static CFileDialog ini(TRUE, kind.extension, "Entrust", kFlags, kind.filter);
    return ini;
}

// Lets the user choose a file with a Browse button's chooser: the path, or empty.
std::string Browse(const BrowseDialog& kind, const std::string& title, std::string& lastFolder) {
    CFileDialog& chooser = ChooserOf(kind);
    // The first use starts in the Windows folder, later ones where the last file was chosen. This
    // string must outlive DoModal, because the dialog structure only holds a pointer to its
    // characters.
    const std::string folder = lastFolder.empty() ? WindowsFolder() : lastFolder;
    chooser.m_ofn.lpstrInitialDir = folder.c_str();
    chooser.m_ofn.lpstrTitle = title.c_str();
    const INT_PTR answer = chooser.DoModal();
    // The chooser is static but the folder and title strings are not, so the pointers are cleared
    // before they can dangle.
    chooser.m_ofn.lpstrInitialDir = nullptr;
    chooser.m_ofn.lpstrTitle = nullptr;
    // Cancelling returns an empty path and leaves the remembered folder as it was.
    if (answer != IDOK) return {};
    std::string path = static_cast<const char*>(chooser.GetPathName());
    lastFolder = win::FolderPart(path, win::Separators::Either, win::TrailingSeparator::Dropped);
    return path;
}

}  // namespace

// ---- The settings record --------------------------------------------------------------------

long CEntrustSettings::ReadRegistry() {
    OpenKey key;
    const LONG opened = key.Open(HKEY_CURRENT_USER, kQvtMainKey, KEY_READ);
    if (opened != ERROR_SUCCESS) return opened;
    // Turns a stored flag into its opposite: EnableSingleProfileMode 1 gives multipleProfiles 0,
    // and EnableEntProfileSelection 0 gives silentMode 1. A missing value, or one that is not a
    // REG_DWORD, leaves the record's current value.
    const auto readFlag = [&](const char* name, int& flag) {
        DWORD type = 0;
        DWORD value = 0;
        DWORD size = sizeof value;
        if (RegQueryValueEx(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                            &size) == ERROR_SUCCESS &&
            type == REG_DWORD) {
            flag = value == 0 ? 1 : 0;
        }
    };
    readFlag("EnableSingleProfileMode", values_.multipleProfiles);
    readFlag("EnableEntProfileSelection", values_.silentMode);
    const auto readText = [&](const char* name, std::string& text) {
        char buffer[kTextBufferSize] = {};
        DWORD type = 0;
        DWORD size = sizeof buffer;
        // A value too long for the buffer makes the query fail with ERROR_MORE_DATA, so it is
        // skipped as a whole and never cut short.
        if (RegQueryValueEx(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                            &size) == ERROR_SUCCESS &&
            type == REG_SZ && size != 0) {
            // The registry does not guarantee that a REG_SZ is terminated. The view is bounded by
            // the returned size and cut at the first null; with no null, all the bytes returned
            // are taken.
            const std::string_view stored(buffer, size);
            const std::string value(stored.substr(0, stored.find('\0')));
            if (!value.empty()) text = value;
        }
    };
    readText("EntINIFile", values_.defaultIni);
    readText("EntDefProfile", values_.defaultProfile);
    return 0;
}

long CEntrustSettings::UpdateRegistry() const {
    // A new user has neither the main key nor the validation settings' crl key yet: the page
    // makes them, so that nothing the user chose is dropped.
    OpenKey main;
    const LONG opened = main.Create(HKEY_CURRENT_USER, kQvtMainKey, KEY_SET_VALUE);
    if (opened != ERROR_SUCCESS) {
        ENT_ERROR("UpdateRegistry: the main key cannot be made %ld", static_cast<long>(opened));
        return opened;
    }
    // The inverse of readFlag in ReadRegistry: multipleProfiles 0 is stored as 1, and any other
    // value as 0. Change both sides together or the settings flip on each save.
    WriteDword(main.Get(), "EnableSingleProfileMode", values_.multipleProfiles == 0 ? 1 : 0);
    WriteDword(main.Get(), "EnableEntProfileSelection", values_.silentMode == 0 ? 1 : 0);
    // Emptying the INI field leaves the stored path in place, whereas emptying the profile field
    // does clear the stored profile.
    if (!values_.defaultIni.empty()) WriteText(main.Get(), "EntINIFile", values_.defaultIni);
    WriteText(main.Get(), "EntDefProfile", values_.defaultProfile);

    // The port belongs to the server: without one, the server and port that the validation
    // settings keep for their own server stay.
    if (values_.server.empty()) return 0;
    OpenKey crl;
    const LONG crlOpened = crl.Create(HKEY_CURRENT_USER, kCrlKey, KEY_SET_VALUE);
    if (crlOpened != ERROR_SUCCESS) {
        ENT_ERROR("UpdateRegistry: the crl key cannot be made %ld", static_cast<long>(crlOpened));
        return crlOpened;
    }
    WriteText(crl.Get(), "ServerName", values_.server);
    WriteDword(crl.Get(), "PortNumber", values_.port);
    return 0;
}

bool ReadIniServer(const std::string& iniFile, std::string& server, DWORD& port) {
    if (iniFile.empty()) return false;
    char buffer[kTextBufferSize] = {};
    // A missing file or entry gives the empty default, which has no '+' and so ends in false.
    // Windows looks for a name without a path in the Windows folder.
    GetPrivateProfileString("Entrust Settings", "Server", "", buffer, sizeof buffer,
                            iniFile.c_str());
    const std::string entry = buffer;
    const size_t plus = entry.find('+');
    if (plus == std::string::npos) return false;
    // The first '+' splits the entry: "dirhost+389" gives server "dirhost" and port 389.
    // Conversion stops at the first character that is not a digit, and "dirhost+" gives port 0.
    server = entry.substr(0, plus);
    port = static_cast<DWORD>(std::strtoul(entry.c_str() + plus + 1, nullptr, 10));
    return true;
}

// ---- The page ----------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CEntrustConfig, CPropertyPage)
ON_BN_CLICKED(IDC_ENT_BROWSE_PROFILE, OnBrowseProfile)
ON_BN_CLICKED(IDC_ENT_BROWSE_INI, OnBrowseIni)
ON_WM_PAINT()
ON_WM_QUERYNEWPALETTE()
ON_WM_PALETTECHANGED()
END_MESSAGE_MAP()

CEntrustConfig::CEntrustConfig()
    : CPropertyPage(IDD_ENT_SETTINGS), settings_(std::make_unique<CEntrustSettings>()) {}

CEntrustConfig::~CEntrustConfig() = default;

// Moves the four fields both ways: UpdateData(TRUE) copies controls to members, UpdateData(FALSE)
// members to controls.
void CEntrustConfig::DoDataExchange(CDataExchange* dx) {
    CPropertyPage::DoDataExchange(dx);
    DDX_Text(dx, IDC_ENT_DEFAULT_INI, defaultIni_);
    DDX_Check(dx, IDC_ENT_MULTIPLE, multipleProfiles_);
    DDX_Check(dx, IDC_ENT_SILENT, silentMode_);
    DDX_Text(dx, IDC_ENT_DEFAULT_PROFILE, defaultProfile_);
}

BOOL CEntrustConfig::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // The result is not needed here: if the main key cannot be opened, the record keeps its
    // defaults and the page shows silent mode on and multiple profiles off.
    settings_->ReadRegistry();
    EntrustSettingsValues values;
    settings_->GetSettings(values);
    multipleProfiles_ = values.multipleProfiles != 0 ? 1 : 0;
    silentMode_ = values.silentMode != 0 ? 1 : 0;
    defaultIni_ = values.defaultIni;
    defaultProfile_ = values.defaultProfile;
    UpdateData(FALSE);
    return TRUE;
}

void CEntrustConfig::OnOK() {
    // Switches MFC to this module's state for the rest of the call, so that resources are looked
    // up here and not in the host program.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    UpdateData(TRUE);
    EntrustSettingsValues values;
    values.defaultProfile = static_cast<const char*>(defaultProfile_);
    values.defaultIni = static_cast<const char*>(defaultIni_);
    values.silentMode = silentMode_;
    values.multipleProfiles = multipleProfiles_;
    // When the INI names no server, the server stays empty, and UpdateRegistry then leaves the crl
    // key alone.
    ReadIniServer(values.defaultIni, values.server, values.port);
    settings_->SetSettings(values);
    settings_->UpdateRegistry();
    CPropertyPage::OnOK();
}

// Only the page's field changes here; nothing reaches the registry until OnOK. Cancelling keeps
// the field.
void CEntrustConfig::OnBrowseProfile() {
    const std::string path =
        Browse(kProfileBrowse, LoadEntText(IDS_ENT_BROWSE_PROFILE), lastProfileFolder_);
    if (path.empty()) return;
    defaultProfile_ = path;
    UpdateData(FALSE);
}

void CEntrustConfig::OnBrowseIni() {
    const std::string path = Browse(kIniBrowse, LoadEntText(IDS_ENT_CHOOSE_INI), lastIniFolder_);
    if (path.empty()) return;
    defaultIni_ = path;
    UpdateData(FALSE);
}

void CEntrustConfig::OnPaint() {
    // Must be constructed even when the header control is missing: it validates the update region,
    // without which Windows would keep sending WM_PAINT.
    CPaintDC dc(this);
    CWnd* frame = GetDlgItem(IDC_ENT_PAGE_HEADER);
    if (frame == nullptr) return;
    CClientDC frameDc(frame);
    CRect rect;
    frame->GetClientRect(&rect);
    ComResDrawBitmap(ComResGetModuleHandle(), frameDc, &rect, IDB_QVT_EMBLEM, 1);
}

// Realizes the emblem's palette on the header control and returns whether that changed any
// colours, which tells the two palette handlers if a repaint is needed.
bool CEntrustConfig::RealizeHeader(BOOL background) {
    CWnd* frame = GetDlgItem(IDC_ENT_PAGE_HEADER);
    if (frame == nullptr) return false;
    CClientDC frameDc(frame);
    BOOL changed = FALSE;
    ComResRealizeBitmapPalette(ComResGetModuleHandle(), frameDc, IDB_QVT_EMBLEM, 1, background,
                               &changed);
    return changed != FALSE;
}

BOOL CEntrustConfig::OnQueryNewPalette() {
    if (RealizeHeader(FALSE)) Invalidate(TRUE);
    return TRUE;
}

void CEntrustConfig::OnPaletteChanged(CWnd* focus) {
    // The window that caused the change also gets this message. Ignoring our own avoids an endless
    // round of realizing, and passing TRUE realizes the palette as a background one.
    if (focus != this && RealizeHeader(TRUE)) Invalidate(TRUE);
}

// ---- The user's setup and the help ----------------------------------------------------------

void SetUpUserSettings() {
    std::string machineIni;
    if (!ReadRegText(HKEY_LOCAL_MACHINE, "EntINIFile", machineIni)) return;
    CreateQuendraRegKey(HKEY_CURRENT_USER);
    CreateQVTRegKey(HKEY_CURRENT_USER);
    CreateRegKey("HKEY_CURRENT_USER", kEntProfilesKey);

    com::Variant probe;
    // Only the presence of the value matters here; it decides below whether a default may be
    // written without overriding the user's choice.
    const bool hasSelection = GetAttributeFromReg(HKEY_CURRENT_USER, REGKIT_QVT_KEY,
                                                  "EnableEntProfileSelection", &probe) >= 0;
    DWORD silent = 1;
    if (ReadRegText(HKEY_LOCAL_MACHINE, "EntINIFile", machineIni)) {
        // This number goes into EnableEntProfileSelection, where 0 is what ReadRegistry turns into
        // silentMode 1.
        silent = 0;
        // The user's own choice of INI file stays; the machine's is the user's first one.
        std::string userIni;
        if (!ReadRegText(HKEY_CURRENT_USER, "EntINIFile", userIni) || userIni.empty()) {
            const com::Variant value{std::string_view(machineIni)};
            SetAttributeToReg(HKEY_CURRENT_USER, REGKIT_QVT_KEY, "EntINIFile", &value);
            userIni = machineIni;
        }
        const long validation = CreateRegKey("HKEY_CURRENT_USER", kValidationKey);
        ENT_TRACE("creating KEY_QVT_VALIDATION %lx", static_cast<unsigned long>(validation));
        const long crl = CreateRegKey("HKEY_CURRENT_USER", kCrlKey);
        ENT_TRACE("creating KEY_QVT_VALIDATION_CRL %lx", static_cast<unsigned long>(crl));
        std::string server;
        DWORD port = 0;
        // Reads the file the user ends up with, which may differ from the machine's. A server
        // found there replaces the stored ServerName and PortNumber on each run, unlike the flags
        // below, which are written only when absent.
        if (ReadIniServer(userIni, server, port)) {
            const com::Variant name{std::string_view(server)};
            SetAttributeToReg(HKEY_CURRENT_USER, kCrlKey, "ServerName", &name);
            WriteRegShort(kCrlKey, "PortNumber", port, true);
        }
    }
    if (!hasSelection) WriteRegShort(REGKIT_QVT_KEY, "EnableEntProfileSelection", silent);
    com::Variant single;
    if (GetAttributeFromReg(HKEY_CURRENT_USER, REGKIT_QVT_KEY, "EnableSingleProfileMode", &single) <
        0) {
        // Stored as 1, which ReadRegistry reads back as multipleProfiles 0.
        WriteRegShort(REGKIT_QVT_KEY, "EnableSingleProfileMode", 1);
    }
}

void EntHelpDisplay() {
    ENT_TRACE("Entered HelpDisplay. Heap check returned %d", _heapchk());
    // The install directory and the help path are kept once read.
    static std::string directory;
    // The directory is assigned only after a successful, non-empty read, so a failed call shows
    // the message and the next call tries again.
    if (directory.empty()) {
        std::string read;
        if (!ReadRegText(HKEY_LOCAL_MACHINE, "InstallDirectory", read) || read.empty()) {
            ShowEntrustMessage(IDS_ENT_NO_HELP);
            return;
        }
        directory = read;
    }
    // In an HTML Help path, the part after '>' names the window definition to open the topic in.
    const std::string file = directory + "\\qvt.chm>$global_show";
    HtmlHelp(nullptr, file.c_str(), HH_HELP_CONTEXT, kSettingsHelpContext);
    ENT_TRACE("Exited HelpDisplay. Heap check returned %d", _heapchk());
}

}  // namespace qvt::entprofile
