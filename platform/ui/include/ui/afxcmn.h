// MFC-style common controls: image lists, list views, tree views, progress bars, sliders,
// spin buttons and rich edits, acting on the control model.
//
// List views keep each item's cells, item data, image index and state bits; selection and
// focus are separate bits. SetItemState and every selection the user makes notify the
// parent with LVN_ITEMCHANGING and LVN_ITEMCHANGED carrying uOldState and uNewState; in a
// single-selection list, selecting an item first takes the selection from the other items
// (each with its own notification), and focusing an item takes the focus from the item that
// had it. A list with LVS_SORTASCENDING or LVS_SORTDESCENDING inserts each item at its place
// by text (compared without regard to case); InsertItem answers where it went.
#pragma once

#include "ui/afxwin.h"

class QVT_UI_API CImageList : public CObject {
public:
    HIMAGELIST m_hImageList = nullptr;
    CImageList() = default;
    ~CImageList() override;
    CImageList(const CImageList&) = delete;
    CImageList& operator=(const CImageList&) = delete;
    BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
    BOOL Create(UINT bitmapId, int cx, int grow, COLORREF mask);
    BOOL DeleteImageList();
    HIMAGELIST GetSafeHandle() const { return m_hImageList; }
    operator HIMAGELIST() const { return m_hImageList; }
    BOOL Attach(HIMAGELIST list);
    HIMAGELIST Detach();
    int GetImageCount() const { return ImageList_GetImageCount(m_hImageList); }
    int Add(HICON icon) { return ImageList_AddIcon(m_hImageList, icon); }
    int Add(CBitmap* bitmap, CBitmap* mask);
    int Add(CBitmap* bitmap, COLORREF mask);
    int Replace(int index, HICON icon) { return ImageList_ReplaceIcon(m_hImageList, index, icon); }
    BOOL Remove(int index) { return ImageList_Remove(m_hImageList, index); }
    HICON ExtractIcon(int index) { return ImageList_GetIcon(m_hImageList, index, ILD_NORMAL); }
    BOOL Draw(CDC* dc, int index, POINT at, UINT style);
    COLORREF SetBkColor(COLORREF color) { return ImageList_SetBkColor(m_hImageList, color); }
    static CImageList* FromHandle(HIMAGELIST list);
};

class QVT_UI_API CListCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    int GetItemCount() const;
    int InsertItem(int index, LPCSTR text);
    int InsertItem(int index, LPCSTR text, int image);
    int InsertItem(const LVITEM* item);
    int InsertItem(UINT mask, int index, LPCSTR text, UINT state, UINT stateMask, int image,
                   LPARAM data);
    BOOL DeleteItem(int index);
    BOOL DeleteAllItems();
    BOOL SetItemText(int index, int subItem, LPCSTR text);
    CString GetItemText(int index, int subItem) const;
    int GetItemText(int index, int subItem, LPSTR buffer, int size) const;
    BOOL SetItemData(int index, DWORD_PTR data);
    DWORD_PTR GetItemData(int index) const;
    BOOL SetItem(const LVITEM* item);
    BOOL SetItem(int index, int subItem, UINT mask, LPCSTR text, int image, UINT state,
                 UINT stateMask, LPARAM data);
    BOOL GetItem(LVITEM* item) const;
    BOOL SetItemState(int index, UINT state, UINT mask);
    UINT GetItemState(int index, UINT mask) const;
    // The check box of a row of a list with LVS_EX_CHECKBOXES (its state image).
    BOOL GetCheck(int index) const;
    BOOL SetCheck(int index, BOOL check = TRUE);
    int GetNextItem(int start, int flags) const;
    int GetSelectedCount() const;
    int GetSelectionMark() const;
    int SetSelectionMark(int index);
    BOOL EnsureVisible(int index, BOOL partialOK);
    BOOL RedrawItems(int first, int last);
    BOOL Update(int index);
    int FindItem(LVFINDINFO* find, int start = -1) const;
    BOOL SortItems(PFNLVCOMPARE compare, DWORD_PTR data);

    int InsertColumn(int index, LPCSTR heading, int format = LVCFMT_LEFT, int width = -1,
                     int subItem = -1);
    int InsertColumn(int index, const LVCOLUMN* column);
    BOOL DeleteColumn(int index);
    int GetColumnWidth(int index) const;
    BOOL SetColumnWidth(int index, int width);
    int GetColumnCount() const;

    CImageList* SetImageList(CImageList* list, int which);
    CImageList* GetImageList(int which) const;
    DWORD SetExtendedStyle(DWORD style);
    DWORD GetExtendedStyle() const;
};

class QVT_UI_API CTreeCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    HTREEITEM InsertItem(LPCSTR text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST);
    HTREEITEM InsertItem(LPCSTR text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT,
                         HTREEITEM after = TVI_LAST);
    HTREEITEM InsertItem(const TVINSERTSTRUCT* insert);
    HTREEITEM InsertItem(UINT mask, LPCSTR text, int image, int selectedImage, UINT state,
                         UINT stateMask, LPARAM data, HTREEITEM parent, HTREEITEM after);
    BOOL DeleteItem(HTREEITEM item);
    BOOL DeleteAllItems();
    CString GetItemText(HTREEITEM item) const;
    BOOL SetItemText(HTREEITEM item, LPCSTR text);
    DWORD_PTR GetItemData(HTREEITEM item) const;
    BOOL SetItemData(HTREEITEM item, DWORD_PTR data);
    BOOL GetItemImage(HTREEITEM item, int& image, int& selectedImage) const;
    BOOL SetItemImage(HTREEITEM item, int image, int selectedImage);
    UINT GetItemState(HTREEITEM item, UINT mask) const;
    BOOL SetItemState(HTREEITEM item, UINT state, UINT mask);
    BOOL GetItem(TVITEM* item) const;
    HTREEITEM GetNextItem(HTREEITEM item, UINT code) const;
    HTREEITEM GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
    HTREEITEM GetChildItem(HTREEITEM item) const { return GetNextItem(item, TVGN_CHILD); }
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_NEXT); }
    HTREEITEM GetPrevSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PREVIOUS); }
    HTREEITEM GetParentItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PARENT); }
    HTREEITEM GetNextVisibleItem(HTREEITEM item) const {
        return GetNextItem(item, TVGN_NEXTVISIBLE);
    }
    HTREEITEM GetSelectedItem() const { return GetNextItem(nullptr, TVGN_CARET); }
    BOOL ItemHasChildren(HTREEITEM item) const;
    UINT GetCount() const;
    BOOL Expand(HTREEITEM item, UINT code);
    // Selects the item (TVN_SELCHANGING, which may refuse, then TVN_SELCHANGED).
    BOOL SelectItem(HTREEITEM item);
    BOOL Select(HTREEITEM item, UINT code) { return code == TVGN_CARET ? SelectItem(item) : FALSE; }
    BOOL EnsureVisible(HTREEITEM item);
    CImageList* SetImageList(CImageList* list, int which);
    CImageList* GetImageList(int which) const;
};

class QVT_UI_API CProgressCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    void SetRange(short lower, short upper) { SetRange32(lower, upper); }
    void SetRange32(int lower, int upper);
    void GetRange(int& lower, int& upper) const;
    int SetPos(int pos);
    int GetPos() const;
    int OffsetPos(int delta);
    int SetStep(int step);
    int StepIt();
};

class QVT_UI_API CSliderCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    void SetRange(int min, int max, BOOL redraw = FALSE);
    void SetRangeMin(int min, BOOL redraw = FALSE);
    void SetRangeMax(int max, BOOL redraw = FALSE);
    void GetRange(int& min, int& max) const;
    int GetRangeMin() const;
    int GetRangeMax() const;
    void SetPos(int pos);
    int GetPos() const;
    void SetTicFreq(int frequency);
    int SetLineSize(int size);
    int SetPageSize(int size);
};

class QVT_UI_API CSpinButtonCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    CWnd* SetBuddy(CWnd* buddy);
    CWnd* GetBuddy() const;
    void SetRange(short lower, short upper) { SetRange32(lower, upper); }
    void SetRange32(int lower, int upper);
    void GetRange32(int& lower, int& upper) const;
    int SetPos(int pos);
    int GetPos() const;
};

// Rich text: the control's text with runs of character formats.
class QVT_UI_API CRichEditCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    void SetSel(long start, long end);
    void SetSel(CHARRANGE range) { SetSel(range.cpMin, range.cpMax); }
    void GetSel(long& start, long& end) const;
    void ReplaceSel(LPCSTR text, BOOL canUndo = FALSE);
    BOOL SetDefaultCharFormat(CHARFORMAT& format);
    BOOL SetSelectionCharFormat(CHARFORMAT& format);
    BOOL SetWordCharFormat(CHARFORMAT& format) { return SetSelectionCharFormat(format); }
    DWORD GetSelectionCharFormat(CHARFORMAT& format) const;
    DWORD GetDefaultCharFormat(CHARFORMAT& format) const;
    COLORREF SetBackgroundColor(BOOL useSystemColor, COLORREF color);
    BOOL SetReadOnly(BOOL readOnly = TRUE);
    DWORD SetEventMask(DWORD mask);
    long GetTextLength() const;
    int GetLineCount() const;
};

// A tab strip: its items (text and item data) and the current one. A person choosing a tab
// sends TCN_SELCHANGING (a non-zero answer keeps the tab) then TCN_SELCHANGE; SetCurSel
// notifies nobody.
class QVT_UI_API CTabCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    LONG InsertItem(int index, LPCSTR text);
    LONG InsertItem(int index, TCITEM* item);
    LONG InsertItem(int index, LPCSTR text, LPARAM data);
    BOOL GetItem(int index, TCITEM* item) const;
    BOOL SetItem(int index, TCITEM* item);
    BOOL DeleteItem(int index);
    BOOL DeleteAllItems();
    int GetItemCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
};

QVT_UI_API BOOL AfxInitRichEdit();
QVT_UI_API BOOL AfxInitRichEdit2();
