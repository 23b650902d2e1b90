// The "Entrust Settings" page of the configuration manager and the settings it edits: whether
// several profiles may be used at once, the silent mode, the default INI file and profile,
// and the directory server of the default INI file as the server of revocation list lookups.
// Also the user's setup from the machine's default INI file and the module's help.
#pragma once

#include <memory>
#include <string>

#include "ui/afxdlgs.h"
#include "win/types.h"

namespace qvt::entprofile {

// The crl key that holds the revocation list server (`ServerName`, `PortNumber`).
inline constexpr char kCrlKey[] = "Software\\Quenda Technologies\\quenda QVT\\QVT Validation\\crl";
inline constexpr char kValidationKey[] =
    "Software\\Quenda Technologies\\quenda QVT\\QVT Validation";

// The values carried between the page and the settings record.
struct EntrustSettingsValues {
    std::string defaultProfile;
    std::string defaultIni;
    int silentMode = 1;
    int multipleProfiles = 0;
    std::string server;  // empty: no server is recorded
    DWORD port = 0;
};

// The settings under HKEY_CURRENT_USER's main key and the crl key.
class CEntrustSettings {
public:
    virtual ~CEntrustSettings() = default;

    // 0, or the Win32 error of opening the main key (the record keeps its values). Values of
    // another type, and texts that are empty or longer than 259 characters, are ignored.
    long ReadRegistry();
    // 0, or the Win32 error of opening the main key (nothing saved) or the crl key (the main
    // key's values saved); either is made when missing, the crl key only for a server.
    // `EntINIFile` is written only when not empty; `ServerName` and `PortNumber` only
    // together, when a server is set.
    long UpdateRegistry() const;
    void GetSettings(EntrustSettingsValues& values) const { values = values_; }
    void SetSettings(const EntrustSettingsValues& values) { values_ = values; }

private:
    EntrustSettingsValues values_;
};

// The directory server of an INI file's `Server` entry in the form "host+port": false (both
// untouched) when the file, the entry or the '+' is missing.
bool ReadIniServer(const std::string& iniFile, std::string& server, DWORD& port);

class CEntrustConfig : public CPropertyPage {
    DECLARE_MESSAGE_MAP()

public:
    CEntrustConfig();
    ~CEntrustConfig() override;

    BOOL OnInitDialog() override;
    void OnOK() override;

protected:
    void DoDataExchange(CDataExchange* dx) override;

    afx_msg void OnBrowseProfile();
    afx_msg void OnBrowseIni();
    afx_msg void OnPaint();
    afx_msg BOOL OnQueryNewPalette();
    afx_msg void OnPaletteChanged(CWnd* focus);

private:
    bool RealizeHeader(BOOL background);

    CString defaultIni_;
    int multipleProfiles_ = 0;
    int silentMode_ = 1;
    CString defaultProfile_;
    std::string lastProfileFolder_;
    std::string lastIniFolder_;
    std::unique_ptr<CEntrustSettings> settings_;
};

// The user's setup at the module's start, when the machine names a default INI file: the
// user's keys, the machine's INI file as the user's when the user has none, the INI's
// directory server, and silent and single-profile mode where the user has no choice yet.
void SetUpUserSettings();

// Opens help context 8000 of the install directory's help file; the help path is made once
// per process. Without `InstallDirectory`: message 30, and nothing is kept.
void EntHelpDisplay();

}  // namespace qvt::entprofile
