// The recipient dialog.

#include "RecipientDialog.h"

#include <algorithm>

namespace qvt::wab {
namespace {

// Runs the choice of recipients with two list boxes, replacing missing captions with defaults.
// Both boxes store an index into entries_ as item data, so an entry is identified by that index
// and not by its position or name. Add copies the index into the well, and OnOK turns the well's
// indexes back into entries for the caller.
std::string TextOr(LPCSTR text, const char* fallback) {
    return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

BEGIN_MESSAGE_MAP(RecipientDialog, CDialog)
ON_BN_CLICKED(IDC_WAB_ADD, OnAdd)
ON_BN_CLICKED(IDC_WAB_REMOVE, OnRemove)
END_MESSAGE_MAP()

RecipientDialog::RecipientDialog(std::vector<EntryRow> entries, const ADRPARM& parameters,
                                 CWnd* parent)
    : CDialog(IDD_WAB_RECIPIENTS, parent),
      entries_(std::move(entries)),
      caption_(TextOr(parameters.lpszCaption, "Select Recipients")),
      newEntryTitle_(TextOr(parameters.lpszNewEntryTitle, "")),
      wellTitle_(TextOr(parameters.lpszDestWellsTitle, "")),
      destinationTitle_(parameters.lppszDestTitles != nullptr
                            ? TextOr(parameters.lppszDestTitles[0], "To")
                            : std::string("To")) {}

void RecipientDialog::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_WAB_ENTRIES, list_);
    DDX_Control(dx, IDC_WAB_WELL, well_);
}

BOOL RecipientDialog::OnInitDialog() {
    // The base call runs DoDataExchange, which attaches list_ and well_ to their controls; they
    // cannot be filled before it.
    CDialog::OnInitDialog();
    SetWindowText(caption_.c_str());
    SetDlgItemText(IDC_WAB_NEW_ENTRY, newEntryTitle_.c_str());
    SetDlgItemText(IDC_WAB_WELL_TITLE, wellTitle_.c_str());
    SetDlgItemText(IDC_WAB_ADD, (destinationTitle_ + " ->").c_str());
    for (size_t i = 0; i < entries_.size(); ++i) {
        const int item = list_.AddString(entries_[i].name.c_str());
        list_.SetItemData(item, i);
    }
    if (!entries_.empty()) {
        list_.SetCurSel(0);
    }
    return TRUE;
}

void RecipientDialog::OnAdd() {
    const int item = list_.GetCurSel();
    if (item < 0) {
        return;
    }
    const DWORD_PTR index = list_.GetItemData(item);
    // Indexes are compared, so two different entries with the same name can both be chosen.
    for (int i = 0; i < well_.GetCount(); ++i) {
        if (well_.GetItemData(i) == index) {
            return;  // an entry is chosen once
        }
    }
    const int added = well_.AddString(entries_[index].name.c_str());
    well_.SetItemData(added, index);
}

void RecipientDialog::OnRemove() {
    const int item = well_.GetCurSel();
    if (item >= 0) {
        // The entry never left the left-hand list, so it can be added again.
        well_.DeleteString(static_cast<UINT>(item));
    }
}

void RecipientDialog::OnOK() {
    chosen_.clear();
    for (int i = 0; i < well_.GetCount(); ++i) {
        // Copied before the base call ends the dialog, because the well's control is gone once
        // DoModal returns. entries_ must not change while the dialog runs, or the stored indexes
        // would point elsewhere.
        chosen_.push_back(entries_[well_.GetItemData(i)]);
    }
    CDialog::OnOK();
}

}  // namespace qvt::wab
