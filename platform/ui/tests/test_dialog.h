// The dialog the tests drive: a sorted report list of signers with item data, a combo, two
// check boxes, a painted header band and buttons, written as the system's dialogs are.
#pragma once

#include <string>
#include <vector>

#include "dialog_ids.h"
#include "ui/afxcmn.h"

struct ItemChange {
    int item;
    UINT oldState;
    UINT newState;
    LPARAM data;
    int selectedRow;  // the selected row when the notification came
};

class CTestDialog : public CDialog {
public:
    CTestDialog() : CDialog(IDD_TEST) {}

    // Inputs: the signers, in the order given (rows sort by name).
    std::vector<std::string> signers{"Carol", "Alice", "Bob"};
    // Outputs.
    std::vector<ItemChange> changes;
    LPARAM chosen = -1;
    int comboChanges = 0;
    CString name;

    CListCtrl m_list;
    CComboBox m_combo;
    CImageList m_images;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;
    afx_msg void OnItemChanged(NMHDR* header, LRESULT* result);
    afx_msg void OnDoubleClick(NMHDR* header, LRESULT* result);
    afx_msg void OnEnableView();
    afx_msg void OnView();
    afx_msg void OnComboChange();
    afx_msg void OnPaint();
    afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT type);
    afx_msg BOOL OnHelpInfo(HELPINFO* info);
    DECLARE_MESSAGE_MAP()
};

// A 16x16 icon of one colour.
HICON MakeIcon(COLORREF color);
