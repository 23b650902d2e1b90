// "CAM Certificate Validation Settings": the connection to the CAM validation server and
// whether ACES certificates are validated through it, in HKEY_CURRENT_USER
// "Software\Quenda Technologies\quenda QVT\QVT Validation\CAM". Saved at its own OK.
#pragma once

#include <string>

#include "ui/afxwin.h"
#include "win/types.h"

namespace qvt::zulcore {

inline constexpr char kCamKey[] = "QVT Validation\\CAM";

class CCAMSettingsRegEntry {
public:
    // Without the key every field keeps its default; with it, a missing or empty text is
    // empty (the port too).
    void ReadRegistry();
    // Trims the texts (the record keeps them trimmed) and writes every value; false, and
    // nothing written after the failing step, when the key or a value cannot be written.
    bool UpdateRegistry();

    std::string agencyId;       // AA_ID
    std::string port = "7777";  // PortNo, stored as typed
    std::string server;         // ServerName
    DWORD acesCheck = 0;        // ACESCertCheck
};

class CCAMSettingsDlg : public CDialog {
public:
    explicit CCAMSettingsDlg(CWnd* parent = nullptr);

    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    CCAMSettingsRegEntry entry_;
};

}  // namespace qvt::zulcore
