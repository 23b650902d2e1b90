/*
 * Shows the recipients in a two-column list, each with the name of whoever counter-signed its
 * certificate, and records the rows the user picks. OnInitDialog fills the list through
 * CounterSigner, and OnOK turns the selected rows into indices. The dialog closes either way, so
 * its user has to read the selection result as well as the selection.
 */
#include "token/SelectRecipientsDlg.h"

#include "asnkit/asnkit.h"
#include "softtoken/cryptoki.h"
#include "token/TokenResources.h"
#include "workbench/WBUtilCommon.h"

namespace qvt::token {
namespace {

// The credential element that holds the counter-signature of the credential's certificate.
constexpr LONG kCounterSignatureElement = 9;
// Both columns are this many dialog units wide.
constexpr int kColumnWidth = 170;

}  // namespace

BEGIN_MESSAGE_MAP(CSelectRecipientsDlg, CDialog)
END_MESSAGE_MAP()

CSelectRecipientsDlg::CSelectRecipientsDlg(IVqWBUtil* owner, const ENCKEYINFO_ARR& recipients,
                                           CWnd* parent)
    : CDialog(IDD_SELECT_RECIPIENTS, parent), owner_(owner), recipients_(recipients) {
    // The template is in the resources of the module the helper is compiled into, whatever
    // module the caller's state names.
    resourceModule_ = AfxGetStaticModuleState()->module;
}

void CSelectRecipientsDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_RECIPIENT_LIST, list_);
}

BOOL CSelectRecipientsDlg::OnInitDialog() {
    // The base call runs DoDataExchange, which binds list_ to its control. The column and item
    // calls below need that binding.
    CDialog::OnInitDialog();
    // MapDialogRect converts the rectangle in place from dialog units to pixels, so width.right is
    // the column width to use afterwards.
    RECT width{0, 0, kColumnWidth, 0};
    MapDialogRect(&width);
    list_.InsertColumn(0, "Credential Name", LVCFMT_LEFT, width.right);
    list_.InsertColumn(1, "Counter signed by", LVCFMT_LEFT, width.right);
    if (recipients_.pkeyinfo != nullptr) {
        for (DWORD i = 0; i < recipients_.nkeys; ++i) {
            const ENCKEYINFO& recipient = recipients_.pkeyinfo[i];
            const int row = list_.InsertItem(static_cast<int>(i),
                                             recipient.szname != nullptr ? recipient.szname : "");
            list_.SetItemText(row, 1, CounterSigner(recipient));
        }
    }
    return TRUE;
}

void CSelectRecipientsDlg::OnOK() {
    selection_.clear();
    selectionResult_ = S_OK;
    // Too many rows leave the selection empty and set an error instead of cutting the list short.
    if (static_cast<size_t>(list_.GetSelectedCount()) > kMaxSelections) {
        selectionResult_ = workbench::WBU_E_INVALID_ARG;
    } else {
        for (int row = list_.GetNextItem(-1, LVNI_SELECTED); row >= 0;
             row = list_.GetNextItem(row, LVNI_SELECTED)) {
            selection_.push_back(static_cast<DWORD>(row));
        }
    }
    CDialog::OnOK();
}

// Gets the counter-signature for the recipient's certificate, then the signer's certificate from
// it, then that certificate's subject name. A failure at any step gives an empty cell, so one bad
// recipient does not stop the list.
CString CSelectRecipientsDlg::CounterSigner(const ENCKEYINFO& recipient) const {
    if (owner_ == nullptr) {
        return CString();
    }
    ZUL_DATA_BLOB certificate = recipient.certblob;
    ZUL_DATA_BLOB signature{};
    if (FAILED(owner_->GetCredentialInformation(kCounterSignatureElement, &certificate,
                                                static_cast<LONG>(CKC_QVT_PUBLIC_CREDENTIAL),
                                                nullptr, &signature))) {
        return CString();
    }
    ZUL_DATA_BLOB signer{};
    const HRESULT found = owner_->GetSignerCertFromSignature(&signature, nullptr, 0, &signer);
    // The signature blob is released before the result is tested, so the failing path gives it
    // back too.
    owner_->VqWBUtilFree(eZULDataBlob, reinterpret_cast<LPSTR>(&signature));
    if (FAILED(found)) {
        return CString();
    }
    AU_BLOB blob{signer.cbData, signer.pbData};
    char* name = nullptr;
    CString text;
    if (AU_GetSignerCertInfoFromCertificate(&blob, AUCV_SUBJECT_NAME, &name) == 0 &&
        name != nullptr) {
        text = name;
    }
    // The text was copied into the CString above, so the name can go now, followed by the
    // certificate it was read from.
    AU_Free(name);
    owner_->VqWBUtilFree(eZULDataBlob, reinterpret_cast<LPSTR>(&signer));
    return text;
}

}  // namespace qvt::token
