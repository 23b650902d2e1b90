// The profile selection dialog (the user picks an INI file and one or more profiles: files
// from disk, hardware token profiles, or stored profiles) and the token profiles dialog.
// The dialog returns the chosen profiles; logging them in and storing them is the caller's.
#pragma once

#include <string>
#include <vector>

#include "ProfileState.h"
#include "ui/afxcmn.h"
#include "ui/afxwin.h"

namespace qvt::entprofile {

// The operations the dialog names.
inline constexpr DWORD kOperationSigning = 1;
inline constexpr DWORD kOperationEncryption = 2;
inline constexpr DWORD kOperationVerification = 3;
inline constexpr DWORD kOperationDecryption = 4;

// The caption of the module's message boxes.
std::string EntMessageCaption();

// Opens the help file of the install directory at a context: false (nothing opened) when
// `InstallDirectory` cannot be read.
bool OpenEntHelp(DWORD context);

class CEntProfileDlg : public CDialog {
    DECLARE_MESSAGE_MAP()

public:
    // singleProfile: one profile only; operation 1 to 4 or none; the certificate identities
    // to list; listStored: offer the stored profiles.
    CEntProfileDlg(int singleProfile, DWORD operation, DWORD certCount, const Cert_ID* certIds,
                   int listStored, CWnd* parent = nullptr);

    BOOL OnInitDialog() override;

    // The selected texts of the INI list (IDC_ENT_INI_LIST) or of the visible profile list
    // (any other id): false only when memory runs out.
    bool GetListSelection(int listId, std::vector<std::string>& texts) const;
    // Replaces `profiles` with copies of the profiles chosen with Finish.
    void GetSelectedProfiles(std::vector<ProfileEntry>& profiles) const;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    // Finish.
    void OnOK() override;

    afx_msg void OnAddIni();
    afx_msg void OnAddProfile();
    afx_msg void OnAddToken();
    afx_msg void OnDelete();
    afx_msg void OnHelpButton();
    afx_msg BOOL OnHelpInfo(HELPINFO* info);
    afx_msg void OnPaint();
    afx_msg BOOL OnQueryNewPalette();
    afx_msg void OnPaletteChanged(CWnd* focus);

private:
    CListBox& ProfileList() { return singleProfile_ ? profileSingle_ : profileMulti_; }
    const CListBox& ProfileList() const { return singleProfile_ ? profileSingle_ : profileMulti_; }
    void ListCertificates();
    void UseRoomOfCertificates();
    void OfferStoredProfiles();
    // Lists a profile of the selected INI file (once) and selects it.
    void AddAndSelect(const std::string& iniFile, const std::string& profile);
    // The first stored record whose profile is `text` (case ignored), or none.
    std::vector<ProfileEntry>::iterator RecordOf(const std::string& text);
    bool RealizeHeader(BOOL background);

    bool singleProfile_;
    DWORD operation_;
    std::vector<std::pair<std::string, std::string>> certIds_;  // serial, issuer
    bool listStored_;
    std::vector<ProfileEntry> stored_;
    std::vector<ProfileEntry> selected_;

    CStatic header_;
    CStatic operationText_;
    CStatic certLabel_;
    CListCtrl certList_;
    CStatic iniLabel_;
    CListBox iniList_;
    CButton addIni_;
    CStatic profileLabel_;
    CListBox profileSingle_;
    CListBox profileMulti_;
    CButton addProfile_;
    CButton addToken_;
    CButton delete_;
};

class CTokenProfilesDlg : public CDialog {
public:
    CTokenProfilesDlg(std::vector<std::string> names, CWnd* parent = nullptr);

    BOOL OnInitDialog() override;
    // Replaces `names` with the names chosen with OK.
    void GetSelectedTokens(std::vector<std::string>& names) const { names = chosen_; }

protected:
    void OnOK() override;

private:
    std::vector<std::string> names_;
    std::vector<std::string> chosen_;
};

}  // namespace qvt::entprofile
