// The "Select Recipients" dialog (resource 202) of the token certificate utility: the public
// credentials on the token, each with the subject of the certificate that counter-signed it,
// from which the user selects the recipients to encrypt for.
#pragma once

#include <vector>

#include "ui/afxcmn.h"
#include "workbench/IVqWBUtil.h"
#include "workbench/ProviderRecords.h"

namespace qvt::token {

class CSelectRecipientsDlg : public CDialog {
public:
    // At most this many selected rows are taken.
    static constexpr size_t kMaxSelections = 100;

    // `owner` (may be null) reads each credential's counter-signature; `recipients` are the
    // rows shown. Both stay the caller's and must outlive the dialog.
    CSelectRecipientsDlg(IVqWBUtil* owner, const ENCKEYINFO_ARR& recipients,
                         CWnd* parent = nullptr);

    // After OK: the indices of the selected rows, in list order, and S_OK; or no indices and
    // WBU_E_INVALID_ARG when more than kMaxSelections rows were selected.
    const std::vector<DWORD>& Selection() const { return selection_; }
    HRESULT SelectionResult() const { return selectionResult_; }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;
    DECLARE_MESSAGE_MAP()

private:
    // The subject of the counter-signer of a credential's certificate, or "".
    CString CounterSigner(const ENCKEYINFO& recipient) const;

    IVqWBUtil* owner_;
    const ENCKEYINFO_ARR& recipients_;
    CListCtrl list_;
    std::vector<DWORD> selection_;
    HRESULT selectionResult_ = S_OK;
};

}  // namespace qvt::token
