// The address book's recipient dialog: the entries of the address book on the left, the
// destination well on the right; the user moves entries into the well and confirms.
#pragma once

#include <string>
#include <vector>

#include "ui/afxwin.h"
#include "wab/wabapi.h"

namespace qvt::wab {

// An entry as the dialog and the contents tables show it.
struct EntryRow {
    std::string entryId;
    std::string name;
    ULONG objectType = 0;
};

class RecipientDialog : public CDialog {
public:
    RecipientDialog(std::vector<EntryRow> entries, const ADRPARM& parameters, CWnd* parent);

    // After IDOK: the entries of the well, in the order chosen.
    const std::vector<EntryRow>& Chosen() const { return chosen_; }

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnAdd();
    afx_msg void OnRemove();
    DECLARE_MESSAGE_MAP()

private:
    std::vector<EntryRow> entries_;
    std::string caption_;
    std::string newEntryTitle_;
    std::string wellTitle_;
    std::string destinationTitle_;
    std::vector<EntryRow> chosen_;
    CListBox list_;
    CListBox well_;
};

}  // namespace qvt::wab
