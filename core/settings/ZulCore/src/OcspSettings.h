// "OCSP Settings": where the system's OCSP requests go, whether they are signed (never,
// always, if required), the certificate that signs them and the validation URL that limits
// signing, in HKEY_CURRENT_USER
// "Software\Quenda Technologies\quenda QVT\QVT Validation\Signing OCSP Req". The signer is
// one of the certificates of all signing keys of all CryptoAPI providers, stored whole. Saved
// at its own OK.
#pragma once

#include <string>
#include <vector>

#include "com/apartment.h"
#include "com/com_ptr.h"
#include "ui/afxwin.h"
#include "win/types.h"
#include "workbench/IVqWBUtil.h"
#include "workbench/ProviderRecords.h"

namespace qvt::zulcore {

inline constexpr char kSigningOcspKey[] = "QVT Validation\\Signing OCSP Req";

class COCSPSettingsRegEntry {
public:
    // Sets the defaults, creates the certificate utility and lists the signing certificates
    // (either may tell of a failure with a message box).
    COCSPSettingsRegEntry();
    ~COCSPSettingsRegEntry();
    COCSPSettingsRegEntry(const COCSPSettingsRegEntry&) = delete;
    COCSPSettingsRegEntry& operator=(const COCSPSettingsRegEntry&) = delete;

    // Without the key every field keeps its default.
    void ReadRegistry();
    // False, and nothing written after the failing step, when the key or a value cannot be
    // written. Never signing stores an empty signer; otherwise the signer certificate is
    // stored when there is one, and the stored one stays when there is none.
    bool UpdateRegistry() const;

    // The subject name of a certificate; empty when it cannot be had.
    std::string SubjectOf(const ZUL_DATA_BLOB& certificate) const;
    // The display text of a certificate; empty when it cannot be had.
    std::string DescriptionOf(const ZUL_DATA_BLOB& certificate) const;

    const st_VQ_DATA_BLOB_LIST& Certificates() const { return certificates_; }

    DWORD mode = 0;             // EnableSigningOCSPRequest: 0 never, 1 always, 2 if required
    DWORD sendAll = 0;          // UseProxyVAURL
    DWORD useFilter = 0;        // UseFilterVAURL
    std::string proxyUrl;       // ProxyVAURL
    std::string filterUrl;      // VAURL1
    std::string signerSubject;  // the subject name of the signer certificate
    std::vector<BYTE> signerCertificate;  // SignerCertData1

private:
    com::Apartment apartment_;
    com::ComPtr<IVqWBUtil> utility_;
    st_VQ_DATA_BLOB_LIST certificates_{};
};

class COCSPSettingsDlg : public CDialog {
    DECLARE_MESSAGE_MAP()

public:
    explicit COCSPSettingsDlg(CWnd* parent = nullptr);

    BOOL OnInitDialog() override;
    void OnOK() override;

protected:
    void DoDataExchange(CDataExchange* dx) override;

    afx_msg void OnSelectionChange();
    afx_msg void OnMode();
    afx_msg void OnFilter();
    afx_msg void OnSendAll();

private:
    void SendAllRule();
    void ModeRule();
    void FilterRule();
    // Shows the display text of the selected entry's certificate.
    void ShowDetails();
    int CheckedMode() const;
    void Warn(UINT text);

    COCSPSettingsRegEntry entry_;
    CListBox list_;
};

}  // namespace qvt::zulcore
