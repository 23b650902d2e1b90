/*
 * Keeps five validation switches in the registry and shows them as check boxes on a property page.
 * Opening the page moves them from registry to record, to the page's box members and to the
 * controls; applying takes the same path back. The buttons open modal dialogs that save by
 * themselves, so they neither touch the record's switches nor mark the page modified. The record
 * also sets up COM and the certificate utility, which the page lends to the trusted roots dialog.
 */
#include "CertVal.h"

#include <utility>

#include "AdvValidation.h"
#include "CamSettings.h"
#include "Module.h"
#include "OcspSettings.h"
#include "RestrictTrust.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "win/reg_key.h"

namespace qvt::zulcore {
namespace {

// Pairs a registry value with its record field, so reading and writing walk one table and cannot
// disagree about a name.
struct Switch {
    const char* name;
    DWORD CCertValRegEntry::*field;
};
constexpr Switch kSwitches[] = {
    {"ListExpiredCerts", &CCertValRegEntry::listExpired},
    {"DoOnlinePrompt", &CCertValRegEntry::onlinePrompt},
    {"ValidatePolSignerCert", &CCertValRegEntry::policySigner},
    {"FallbackToCRLValidation", &CCertValRegEntry::crlFallback},
    {"ValidateCompleteCertChain", &CCertValRegEntry::completeChain},
};

int Checked(DWORD on) { return on != 0 ? BST_CHECKED : BST_UNCHECKED; }
// Anything but BST_CHECKED is stored as 0. Checked takes every nonzero number as on, so a stored 5
// shows as checked and is saved as 1.
DWORD Flag(int check) { return check == BST_CHECKED ? 1 : 0; }

// Runs a dialog modally, owned by the sheet that holds the page (a dialog owned by a child
// window would stand inside it); the dialog saves its own settings at its OK. The button's
// handler runs from the host's message loop, outside any export: the dialog's template and
// texts come from this module only while its state is the current one.
template <typename Dialog, typename... Args>
void RunDialog(CWnd* page, Args&&... args) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CWnd* owner = page;
    // Climbs from the page to the first window that is not a child. The parent test comes before
    // the step, so owner never becomes null.
    while ((owner->GetStyle() & WS_CHILD) != 0 && owner->GetParent() != nullptr) {
        owner = owner->GetParent();
    }
    // The owner is passed last, so a dialog run this way needs its parent as the final constructor
    // parameter.
    Dialog dialog(std::forward<Args>(args)..., owner);
    dialog.DoModal();
}

}  // namespace

CCertValRegEntry::CCertValRegEntry() {
    if (!apartment_.Initialised()) {
        QVT_LOG_ERROR(kLogTag, "COM could not be initialised");
        ShowInternalError(nullptr);
    }
    // Tried even after a failed initialisation. Neither failure ends the construction, as the
    // switches need only the registry.
    const HRESULT created = CoCreateInstance(CLSID_VqWBUtil, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IVqWBUtil, utility_.OutVoid());
    if (FAILED(created)) {
        QVT_LOG_TRACE(kLogTag, "VqWBUtil could not be created: 0x%08X",
                      static_cast<unsigned>(created));
        ShowInternalError(nullptr);
    }
}

CCertValRegEntry::~CCertValRegEntry() = default;

void CCertValRegEntry::ReadRegistry() {
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kMainKey, KEY_READ) != ERROR_SUCCESS) {
        QVT_LOG_TRACE(kLogTag, "No validation settings stored: the defaults stand");
        return;
    }
    for (const Switch& each : kSwitches)
        this->*each.field = key.ReadDword(each.name).ValueOr(this->*each.field);
}

bool CCertValRegEntry::UpdateRegistry() const {
    win::RegKey key;
    if (CreateUserKey(nullptr, key) != ERROR_SUCCESS) return false;
    LONG error = ERROR_SUCCESS;
    for (const Switch& each : kSwitches) {
        if (error == ERROR_SUCCESS) error = key.WriteDword(each.name, this->*each.field);
    }
    if (error != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "Could not save the validation settings: %ld",
                      static_cast<long>(error));
    }
    return error == ERROR_SUCCESS;
}

BEGIN_MESSAGE_MAP(CCertVal, CPropertyPage)
ON_BN_CLICKED(IDC_LIST_EXPIRED, OnSwitch)
ON_BN_CLICKED(IDC_ONLINE_PROMPT, OnSwitch)
ON_BN_CLICKED(IDC_POLICY_SIGNER, OnSwitch)
ON_BN_CLICKED(IDC_COMPLETE_CHAIN, OnSwitch)
ON_BN_CLICKED(IDC_CRL_FALLBACK, OnSwitch)
ON_BN_CLICKED(IDC_OCSP_SETTINGS, OnOcspSettings)
ON_BN_CLICKED(IDC_CAM_SETTINGS, OnCamSettings)
ON_BN_CLICKED(IDC_RESTRICT_TRUST, OnRestrictTrust)
ON_BN_CLICKED(IDC_ADVANCED_SETTINGS, OnAdvancedSettings)
END_MESSAGE_MAP()

CCertVal::CCertVal() : CPropertyPage(IDD_VALIDATION_SETTINGS) {}

void CCertVal::DoDataExchange(CDataExchange* dx) {
    CPropertyPage::DoDataExchange(dx);
    DDX_Check(dx, IDC_LIST_EXPIRED, listExpired_);
    DDX_Check(dx, IDC_ONLINE_PROMPT, onlinePrompt_);
    DDX_Check(dx, IDC_POLICY_SIGNER, policySigner_);
    DDX_Check(dx, IDC_CRL_FALLBACK, crlFallback_);
    DDX_Check(dx, IDC_COMPLETE_CHAIN, completeChain_);
}

BOOL CCertVal::OnInitDialog() {
    entry_.ReadRegistry();
    // The base class fills the controls from the members, which still hold their defaults here;
    // hence the second transfer, UpdateData(FALSE), once the record is copied.
    CPropertyPage::OnInitDialog();
    listExpired_ = Checked(entry_.listExpired);
    onlinePrompt_ = Checked(entry_.onlinePrompt);
    policySigner_ = Checked(entry_.policySigner);
    crlFallback_ = Checked(entry_.crlFallback);
    completeChain_ = Checked(entry_.completeChain);
    UpdateData(FALSE);
    return TRUE;
}

// MFC's CPropertyPage::OnApply calls OnOK, so the override below must not call its base: the two
// would call each other without end.
void CCertVal::OnOK() { OnApply(); }

BOOL CCertVal::OnApply() {
    UpdateData(TRUE);
    entry_.listExpired = Flag(listExpired_);
    entry_.onlinePrompt = Flag(onlinePrompt_);
    entry_.policySigner = Flag(policySigner_);
    entry_.crlFallback = Flag(crlFallback_);
    entry_.completeChain = Flag(completeChain_);
    if (entry_.UpdateRegistry()) {
        SetModified(FALSE);
        return TRUE;
    }
    // A save that failed is told and the page stays.
    ShowInternalError(this);
    // Keeps the Apply button enabled for another try.
    SetModified();
    return FALSE;
}

BOOL CCertVal::OnSetActive() {
    SetHelpContext(kHelpValidationSettings);
    return CPropertyPage::OnSetActive();
}

// Serves all five boxes. The record and the registry stay unchanged until OnApply.
void CCertVal::OnSwitch() {
    SetModified();
    UpdateData(TRUE);
}

void CCertVal::OnOcspSettings() { RunDialog<COCSPSettingsDlg>(this); }

void CCertVal::OnCamSettings() { RunDialog<CCAMSettingsDlg>(this); }

// The utility stays owned by the record, which outlives the modal dialog; the pointer may be null.
void CCertVal::OnRestrictTrust() { RunDialog<CRestrictTrustDlg>(this, entry_.Utility()); }

void CCertVal::OnAdvancedSettings() { RunDialog<CAdvValidationSettings>(this); }

}  // namespace qvt::zulcore
