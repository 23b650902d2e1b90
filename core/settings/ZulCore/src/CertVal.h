// "Validation Settings": the user's certificate validation switches, in HKEY_CURRENT_USER
// "Software\Quenda Technologies\quenda QVT", and the buttons that open the OCSP, CAM,
// trusted roots and advanced validation dialogs (each of which saves at its own OK).
#pragma once

#include "com/apartment.h"
#include "com/com_ptr.h"
#include "ui/afxdlgs.h"
#include "win/types.h"
#include "workbench/IVqWBUtil.h"

namespace qvt::zulcore {

// The page's settings record. It also holds the certificate utility that the trusted roots
// dialog lists and names certificates with; null when it could not be created.
class CCertValRegEntry {
public:
    // Sets the defaults and creates the utility ("Internal error." when that fails).
    CCertValRegEntry();
    ~CCertValRegEntry();
    CCertValRegEntry(const CCertValRegEntry&) = delete;
    CCertValRegEntry& operator=(const CCertValRegEntry&) = delete;

    // Every field keeps its default when the main key cannot be opened or a value is absent.
    void ReadRegistry();
    // False, and nothing written after the failing step, when the key or a value cannot be
    // written.
    bool UpdateRegistry() const;

    IVqWBUtil* Utility() const { return utility_.get(); }

    DWORD crlFallback = 1;    // FallbackToCRLValidation
    DWORD listExpired = 0;    // ListExpiredCerts
    DWORD onlinePrompt = 1;   // DoOnlinePrompt
    DWORD policySigner = 0;   // ValidatePolSignerCert
    DWORD completeChain = 1;  // ValidateCompleteCertChain

private:
    // The apartment outlives the utility made in it.
    com::Apartment apartment_;
    com::ComPtr<IVqWBUtil> utility_;
};

class CCertVal : public CPropertyPage {
    DECLARE_MESSAGE_MAP()

public:
    CCertVal();

    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnApply() override;
    BOOL OnSetActive() override;

protected:
    void DoDataExchange(CDataExchange* dx) override;

    afx_msg void OnSwitch();
    afx_msg void OnOcspSettings();
    afx_msg void OnCamSettings();
    afx_msg void OnRestrictTrust();
    afx_msg void OnAdvancedSettings();

private:
    CCertValRegEntry entry_;
    int listExpired_ = BST_UNCHECKED;
    int onlinePrompt_ = BST_CHECKED;
    int policySigner_ = BST_UNCHECKED;
    int crlFallback_ = BST_CHECKED;
    int completeChain_ = BST_CHECKED;
};

}  // namespace qvt::zulcore
