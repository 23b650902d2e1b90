#include "test_dialog.h"

BEGIN_MESSAGE_MAP(CTestDialog, CDialog)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_LIST, OnItemChanged)
ON_NOTIFY(NM_DBLCLK, IDC_LIST, OnDoubleClick)
ON_BN_CLICKED(IDC_ENABLE_VIEW, OnEnableView)
ON_BN_CLICKED(IDC_VIEW, OnView)
ON_CBN_SELCHANGE(IDC_COMBO, OnComboChange)
ON_WM_PAINT()
ON_WM_CTLCOLOR()
ON_WM_HELPINFO()
END_MESSAGE_MAP()

HICON MakeIcon(COLORREF color) {
    CBitmap image;
    CBitmap mask;
    std::vector<uint8_t> zeros(16 * 2, 0);
    image.CreateBitmap(16, 16, 1, 32, nullptr);
    mask.CreateBitmap(16, 16, 1, 1, zeros.data());
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    CBitmap* old = dc.SelectObject(&image);
    dc.FillSolidRect(0, 0, 16, 16, color);
    dc.SelectObject(old);
    ICONINFO info{TRUE, 0, 0, mask, image};
    return CreateIconIndirect(&info);
}

void CTestDialog::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_LIST, m_list);
    DDX_Control(dx, IDC_COMBO, m_combo);
    DDX_Text(dx, IDC_NAME, name);
}

BOOL CTestDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    m_images.Create(16, 16, ILC_COLOR24 | ILC_MASK, 0, 4);
    for (COLORREF color : {RGB(0, 160, 0), RGB(200, 0, 0)}) {
        HICON icon = MakeIcon(color);
        m_images.Add(icon);
        DestroyIcon(icon);
    }
    m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT);
    m_list.SetImageList(&m_images, LVSIL_SMALL);
    CRect client;
    m_list.GetClientRect(&client);
    m_list.InsertColumn(0, "Signer", LVCFMT_LEFT, client.Width() / 2);
    m_list.InsertColumn(1, "Reason", LVCFMT_LEFT, client.Width() / 2);
    for (size_t i = 0; i < signers.size(); ++i) {
        // The list sorts itself: the row a signer lands on is not its index.
        const int row =
            m_list.InsertItem(static_cast<int>(i), signers[i].c_str(), static_cast<int>(i % 2));
        m_list.SetItemData(row, i);
        m_list.SetItemText(row, 1, ("reason " + std::to_string(i)).c_str());
    }
    for (const char* kind : {"SHA-1", "SHA-256", "MD5"}) m_combo.AddString(kind);
    m_combo.SetCurSel(0);
    GetDlgItem(IDC_ENABLE_VIEW)->SetFocus();
    return FALSE;
}

void CTestDialog::OnItemChanged(NMHDR* header, LRESULT* result) {
    auto* nm = reinterpret_cast<NMLISTVIEW*>(header);
    changes.push_back(ItemChange{nm->iItem, nm->uOldState, nm->uNewState, nm->lParam,
                                 m_list.GetNextItem(-1, LVNI_SELECTED)});
    *result = 0;
}

void CTestDialog::OnDoubleClick(NMHDR* header, LRESULT* result) {
    auto* nm = reinterpret_cast<NMITEMACTIVATE*>(header);
    if (nm->iItem >= 0) {
        chosen = static_cast<LPARAM>(m_list.GetItemData(nm->iItem));
        EndDialog(IDOK);
    }
    *result = 0;
}

void CTestDialog::OnEnableView() {
    GetDlgItem(IDC_VIEW)->EnableWindow(IsDlgButtonChecked(IDC_ENABLE_VIEW) == BST_CHECKED);
}

void CTestDialog::OnView() {
    const int row = m_list.GetNextItem(-1, LVNI_SELECTED);
    CString text;
    if (row < 0) {
        text = "Nothing selected.";
    } else {
        text.Format("You chose %s (data %d)", m_list.GetItemText(row, 0).GetString(),
                    static_cast<int>(m_list.GetItemData(row)));
    }
    MessageBox(text, "View", MB_OK | MB_ICONINFORMATION);
}

void CTestDialog::OnComboChange() { ++comboChanges; }

void CTestDialog::OnOK() {
    const int row = m_list.GetNextItem(-1, LVNI_SELECTED);
    if (row < 0) {
        AfxMessageBox("No row selected.", MB_ICONEXCLAMATION);
        return;
    }
    chosen = static_cast<LPARAM>(m_list.GetItemData(row));
    CDialog::OnOK();
}

// The header band: white, with a dark blue bar at its left.
void CTestDialog::OnPaint() {
    CPaintDC dc(this);
    CRect band;
    GetDlgItem(IDC_BAND)->GetWindowRect(&band);
    ScreenToClient(&band);
    dc.FillSolidRect(&band, RGB(255, 255, 255));
    dc.FillSolidRect(band.left, band.top, 8, band.Height(), RGB(0, 0, 128));
}

// The note is red on white.
HBRUSH CTestDialog::OnCtlColor(CDC* dc, CWnd* wnd, UINT type) {
    HBRUSH brush = CDialog::OnCtlColor(dc, wnd, type);
    if (wnd && wnd->GetDlgCtrlID() == IDC_NOTE) {
        dc->SetTextColor(RGB(200, 0, 0));
        return static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    }
    return brush;
}

BOOL CTestDialog::OnHelpInfo(HELPINFO* info) {
    ::WinHelp(m_hWnd, "signers.hlp", HELP_CONTEXT, static_cast<ULONG_PTR>(1000 + info->iCtrlId));
    return TRUE;
}
