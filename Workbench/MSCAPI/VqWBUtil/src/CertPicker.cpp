// The certificate picker.

#include "CertPicker.h"

#include "AddrBookCerts.h"
#include "VqWBUtilIds.h"

namespace vqwbutil {

BEGIN_MESSAGE_MAP(CCertPicker, CDialog)
ON_LBN_SELCHANGE(IDC_CERTLIST, OnSelchangeCertlist)
ON_BN_CLICKED(IDC_CERTPICKER_HELP, OnHelp)
ON_WM_HELPINFO()
END_MESSAGE_MAP()

CCertPicker::CCertPicker(CWabRecip recipient, CWnd* parent)
    : CDialog(IDD_CERTPICKER, parent), recipient_(std::move(recipient)) {}

// Binds list_ to the list box; until this has run, list_ has no control behind it.
void CCertPicker::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_CERTLIST, list_);
}

BOOL CCertPicker::OnInitDialog() {
    // Comes first because the base class triggers the data exchange that list_ depends on.
    CDialog::OnInitDialog();
    CString prompt;
    prompt.Format(LoadText(IDS_MORE_THAN_ONE_CERT).c_str(), recipient_.m_name.c_str());
    SetDlgItemText(IDC_CERTPICKER_PROMPT, prompt);
    // The list sorts by text; each entry's item data is its thumbprint's index.
    for (size_t i = 0; i < recipient_.m_thumbprints.size(); ++i) {
        // AddString returns the sorted position, and an item's data moves with it. With names
        // "Zoe" and "Ann", Zoe gets position 0 and data 0; Ann then takes position 0 with data 1,
        // and Zoe moves to 1, still with data 0.
        const int item = list_.AddString(AddfnGetWABBestName(recipient_.m_thumbprints[i]).c_str());
        list_.SetItemData(item, i);
    }
    SetDlgItemText(IDC_CERTDESCRIPTION, "");
    list_.SetCurSel(0);
    // Selecting by code sends no change notification, so the first description is filled in by
    // hand.
    OnSelchangeCertlist();
    return TRUE;
}

void CCertPicker::OnSelchangeCertlist() {
    const int item = list_.GetCurSel();
    if (item < 0) {
        return;
    }
    const std::string& thumbprint = recipient_.m_thumbprints[list_.GetItemData(item)];
    SetDlgItemText(IDC_CERTDESCRIPTION, AddfnGetWABCertString(thumbprint).c_str());
}

// Without a selection the dialog still closes with OK, and choices_ stays empty.
void CCertPicker::OnOK() {
    const int item = list_.GetCurSel();
    if (item >= 0) {
        CString text;
        list_.GetText(item, text);
        choices_.push_back({recipient_.m_name + " (" + static_cast<LPCSTR>(text) + ")",
                            recipient_.m_thumbprints[list_.GetItemData(item)]});
    }
    CDialog::OnOK();
}

// Help does nothing here.
BOOL CCertPicker::OnHelpInfo(HELPINFO*) { return TRUE; }
void CCertPicker::OnHelp() {}

}  // namespace vqwbutil
