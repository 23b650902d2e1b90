// Image lists, list views, tree views, progress bars, sliders, spin buttons and rich edits.
#include <algorithm>
#include <cstring>
#include <map>

#include "gdi_internal.h"
#include "model.h"
#include "ui/afxcmn.h"
#include "win/strings.h"

using namespace qvt::ui;
using namespace qvt::ui::detail;

// ---- CImageList ----------------------------------------------------------------------------------------

CImageList::~CImageList() { DeleteImageList(); }
BOOL CImageList::Create(int cx, int cy, UINT flags, int initial, int grow) {
    if (m_hImageList) return FALSE;
    m_hImageList = ImageList_Create(cx, cy, flags, initial, grow);
    return m_hImageList ? TRUE : FALSE;
}
BOOL CImageList::Create(UINT bitmapId, int cx, int grow, COLORREF mask) {
    CBitmap bitmap;
    if (!bitmap.LoadBitmap(bitmapId)) return FALSE;
    BITMAP bm{};
    bitmap.GetBitmap(&bm);
    if (!Create(cx, bm.bmHeight, ILC_COLOR | ILC_MASK, 0, grow)) return FALSE;
    return Add(&bitmap, mask) >= 0;
}
BOOL CImageList::DeleteImageList() {
    if (!m_hImageList) return FALSE;
    ImageList_Destroy(m_hImageList);
    m_hImageList = nullptr;
    return TRUE;
}
BOOL CImageList::Attach(HIMAGELIST list) {
    if (m_hImageList || !list) return FALSE;
    m_hImageList = list;
    return TRUE;
}
HIMAGELIST CImageList::Detach() {
    HIMAGELIST h = m_hImageList;
    m_hImageList = nullptr;
    return h;
}
int CImageList::Add(CBitmap* bitmap, CBitmap* mask) {
    return ImageList_Add(m_hImageList, bitmap ? static_cast<HBITMAP>(*bitmap) : nullptr, mask ? static_cast<HBITMAP>(*mask) : nullptr);
}
int CImageList::Add(CBitmap* bitmap, COLORREF mask) {
    return ImageList_AddMasked(m_hImageList, bitmap ? static_cast<HBITMAP>(*bitmap) : nullptr, mask);
}
BOOL CImageList::Draw(CDC* dc, int index, POINT at, UINT style) {
    return ImageList_Draw(m_hImageList, index, dc ? dc->m_hDC : nullptr, at.x, at.y, style);
}
CImageList* CImageList::FromHandle(HIMAGELIST list) {
    if (!list) return nullptr;
    static std::map<HIMAGELIST, std::unique_ptr<CImageList>> lists;
    auto& slot = lists[list];
    if (!slot) slot = std::make_unique<CImageList>();
    slot->m_hImageList = list;
    return slot.get();
}

// ---- CListCtrl -------------------------------------------------------------------------------------------

namespace {

BOOL CreateControl(CWnd& wnd, LPCSTR className, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return wnd.CWnd::Create(className, "", style | WS_CHILD, rect, parent, id);
}

ListViewItem* Item(HWND list, int index) {
    Window* w = Find(list);
    return w && index >= 0 && index < static_cast<int>(w->items.size()) ? &w->items[static_cast<size_t>(index)] : nullptr;
}

}  // namespace

BOOL CListCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, WC_LISTVIEW, style, rect, parent, id);
}
int CListCtrl::GetItemCount() const {
    Window* w = Find(m_hWnd);
    return w ? static_cast<int>(w->items.size()) : 0;
}
int CListCtrl::InsertItem(int index, LPCSTR text) { return InsertListItem(m_hWnd, index, text ? text : "", 0, -1, 0); }
int CListCtrl::InsertItem(int index, LPCSTR text, int image) { return InsertListItem(m_hWnd, index, text ? text : "", 0, image, 0); }
int CListCtrl::InsertItem(const LVITEM* item) {
    if (!item) return -1;
    return InsertItem(item->mask, item->iItem, item->pszText, item->state, item->stateMask, item->iImage, item->lParam);
}
int CListCtrl::InsertItem(UINT mask, int index, LPCSTR text, UINT state, UINT stateMask, int image, LPARAM data) {
    return InsertListItem(m_hWnd, index, (mask & LVIF_TEXT) && text ? text : "", (mask & LVIF_PARAM) ? data : 0,
                          (mask & LVIF_IMAGE) ? image : -1, (mask & LVIF_STATE) ? (state & stateMask) : 0);
}
BOOL CListCtrl::DeleteItem(int index) {
    return static_cast<BOOL>(SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(index), 0));
}
BOOL CListCtrl::DeleteAllItems() { return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS, 0, 0)); }
BOOL CListCtrl::SetItemText(int index, int subItem, LPCSTR text) {
    ListViewItem* item = Item(m_hWnd, index);
    if (!item || subItem < 0) return FALSE;
    if (static_cast<size_t>(subItem) >= item->cells.size()) item->cells.resize(static_cast<size_t>(subItem) + 1);
    item->cells[static_cast<size_t>(subItem)] = text ? text : "";
    NotifyChanged(m_hWnd, Change::Items);
    return TRUE;
}
CString CListCtrl::GetItemText(int index, int subItem) const {
    ListViewItem* item = Item(m_hWnd, index);
    if (!item || subItem < 0 || static_cast<size_t>(subItem) >= item->cells.size()) return CString();
    return CString(item->cells[static_cast<size_t>(subItem)]);
}
int CListCtrl::GetItemText(int index, int subItem, LPSTR buffer, int size) const {
    const CString text = GetItemText(index, subItem);
    if (!buffer || size <= 0) return 0;
    const int n = std::min(text.GetLength(), size - 1);
    std::memcpy(buffer, text.GetString(), static_cast<size_t>(n));
    buffer[n] = '\0';
    return n;
}
BOOL CListCtrl::SetItemData(int index, DWORD_PTR data) {
    ListViewItem* item = Item(m_hWnd, index);
    if (!item) return FALSE;
    item->data = static_cast<LPARAM>(data);
    return TRUE;
}
DWORD_PTR CListCtrl::GetItemData(int index) const {
    ListViewItem* item = Item(m_hWnd, index);
    return item ? static_cast<DWORD_PTR>(item->data) : 0;
}
BOOL CListCtrl::SetItem(const LVITEM* item) {
    if (!item) return FALSE;
    return SetItem(item->iItem, item->iSubItem, item->mask, item->pszText, item->iImage, item->state, item->stateMask, item->lParam);
}
BOOL CListCtrl::SetItem(int index, int subItem, UINT mask, LPCSTR text, int image, UINT state, UINT stateMask, LPARAM data) {
    ListViewItem* item = Item(m_hWnd, index);
    if (!item) return FALSE;
    if (mask & LVIF_TEXT) SetItemText(index, subItem, text);
    if ((item = Item(m_hWnd, index)) == nullptr) return FALSE;
    if (subItem == 0) {
        if (mask & LVIF_IMAGE) item->image = image;
        if (mask & LVIF_PARAM) item->data = data;
        NotifyChanged(m_hWnd, Change::Items);
        if (mask & LVIF_STATE) return SetListItemState(m_hWnd, index, state, stateMask) ? TRUE : FALSE;
    }
    return TRUE;
}
BOOL CListCtrl::GetItem(LVITEM* out) const {
    ListViewItem* item = out ? Item(m_hWnd, out->iItem) : nullptr;
    if (!item) return FALSE;
    if (out->mask & LVIF_TEXT) GetItemText(out->iItem, out->iSubItem, out->pszText, out->cchTextMax);
    if (out->mask & LVIF_IMAGE) out->iImage = item->image;
    if (out->mask & LVIF_PARAM) out->lParam = item->data;
    if (out->mask & LVIF_STATE) out->state = item->state & out->stateMask;
    return TRUE;
}
BOOL CListCtrl::SetItemState(int index, UINT state, UINT mask) { return SetListItemState(m_hWnd, index, state, mask) ? TRUE : FALSE; }
UINT CListCtrl::GetItemState(int index, UINT mask) const {
    ListViewItem* item = Item(m_hWnd, index);
    return item ? item->state & mask : 0;
}
int CListCtrl::GetNextItem(int start, int flags) const {
    return static_cast<int>(::SendMessage(m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(start), flags));
}
int CListCtrl::GetSelectedCount() const { return static_cast<int>(::SendMessage(m_hWnd, LVM_GETSELECTEDCOUNT, 0, 0)); }
int CListCtrl::GetSelectionMark() const {
    Window* w = Find(m_hWnd);
    return w ? w->selectionMark : -1;
}
int CListCtrl::SetSelectionMark(int index) {
    Window* w = Find(m_hWnd);
    if (!w) return -1;
    const int previous = w->selectionMark;
    w->selectionMark = index;
    return previous;
}
BOOL CListCtrl::EnsureVisible(int index, BOOL) { return Item(m_hWnd, index) ? TRUE : FALSE; }
BOOL CListCtrl::RedrawItems(int, int) {
    NotifyChanged(m_hWnd, Change::Items);
    return TRUE;
}
BOOL CListCtrl::Update(int index) { return RedrawItems(index, index); }
int CListCtrl::FindItem(LVFINDINFO* find, int start) const {
    Window* w = Find(m_hWnd);
    if (!w || !find) return -1;
    for (int i = start + 1; i < static_cast<int>(w->items.size()); ++i) {
        const ListViewItem& item = w->items[static_cast<size_t>(i)];
        if ((find->flags & LVFI_PARAM) && item.data == find->lParam) return i;
        if ((find->flags & LVFI_STRING) && find->psz) {
            const std::string wanted(find->psz);
            const std::string& text = item.cells[0];
            if ((find->flags & LVFI_PARTIAL) ? qvt::win::EqualsNoCase(text.substr(0, wanted.size()), wanted)
                                             : qvt::win::EqualsNoCase(text, wanted))
                return i;
        }
    }
    return -1;
}
BOOL CListCtrl::SortItems(PFNLVCOMPARE compare, DWORD_PTR data) {
    Window* w = Find(m_hWnd);
    if (!w || !compare) return FALSE;
    std::stable_sort(w->items.begin(), w->items.end(), [&](const ListViewItem& a, const ListViewItem& b) {
        return compare(a.data, b.data, static_cast<LPARAM>(data)) < 0;
    });
    NotifyChanged(m_hWnd, Change::Items);
    return TRUE;
}
int CListCtrl::InsertColumn(int index, LPCSTR heading, int format, int width, int) {
    Window* w = Find(m_hWnd);
    if (!w || index < 0) return -1;
    const int at = std::min(index, static_cast<int>(w->columns.size()));
    w->columns.insert(w->columns.begin() + at, ListViewColumn{heading ? heading : "", width < 0 ? 60 : width, format});
    for (ListViewItem& item : w->items)
        if (at > 0 && static_cast<size_t>(at) <= item.cells.size()) item.cells.insert(item.cells.begin() + at, std::string());
    NotifyChanged(m_hWnd, Change::Items);
    return at;
}
int CListCtrl::InsertColumn(int index, const LVCOLUMN* column) {
    if (!column) return -1;
    return InsertColumn(index, (column->mask & LVCF_TEXT) ? column->pszText : "",
                        (column->mask & LVCF_FMT) ? column->fmt : LVCFMT_LEFT, (column->mask & LVCF_WIDTH) ? column->cx : -1);
}
BOOL CListCtrl::DeleteColumn(int index) {
    Window* w = Find(m_hWnd);
    if (!w || index < 0 || index >= static_cast<int>(w->columns.size())) return FALSE;
    w->columns.erase(w->columns.begin() + index);
    for (ListViewItem& item : w->items)
        if (index > 0 && static_cast<size_t>(index) < item.cells.size()) item.cells.erase(item.cells.begin() + index);
    NotifyChanged(m_hWnd, Change::Items);
    return TRUE;
}
int CListCtrl::GetColumnWidth(int index) const {
    Window* w = Find(m_hWnd);
    return w && index >= 0 && index < static_cast<int>(w->columns.size()) ? w->columns[static_cast<size_t>(index)].width : 0;
}
BOOL CListCtrl::SetColumnWidth(int index, int width) {
    Window* w = Find(m_hWnd);
    if (!w || index < 0 || index >= static_cast<int>(w->columns.size())) return FALSE;
    if (width < 0) {
        // Auto size: the widest cell (or heading) of the column.
        HDC dc = ::GetDC(m_hWnd);
        int widest = 0;
        auto measure = [&](const std::string& text) {
            SIZE size{};
            GetTextExtentPoint32(dc, text.c_str(), static_cast<int>(text.size()), &size);
            widest = std::max(widest, static_cast<int>(size.cx) + 12);
        };
        if (width == LVSCW_AUTOSIZE_USEHEADER) measure(w->columns[static_cast<size_t>(index)].text);
        for (const ListViewItem& item : w->items)
            if (static_cast<size_t>(index) < item.cells.size()) measure(item.cells[static_cast<size_t>(index)]);
        ::ReleaseDC(m_hWnd, dc);
        width = widest;
    }
    w->columns[static_cast<size_t>(index)].width = width;
    NotifyChanged(m_hWnd, Change::Items);
    return TRUE;
}
int CListCtrl::GetColumnCount() const {
    Window* w = Find(m_hWnd);
    return w ? static_cast<int>(w->columns.size()) : 0;
}
CImageList* CListCtrl::SetImageList(CImageList* list, int which) {
    Window* w = Find(m_hWnd);
    if (!w || which < 0 || which > 2) return nullptr;
    HIMAGELIST previous = w->imageLists[which];
    w->imageLists[which] = list ? list->m_hImageList : nullptr;
    NotifyChanged(m_hWnd, Change::Items);
    return CImageList::FromHandle(previous);
}
CImageList* CListCtrl::GetImageList(int which) const {
    Window* w = Find(m_hWnd);
    return w && which >= 0 && which <= 2 ? CImageList::FromHandle(w->imageLists[which]) : nullptr;
}
DWORD CListCtrl::SetExtendedStyle(DWORD style) {
    Window* w = Find(m_hWnd);
    if (!w) return 0;
    const DWORD previous = w->listExStyle;
    w->listExStyle = style;
    NotifyChanged(m_hWnd, Change::Style);
    return previous;
}
DWORD CListCtrl::GetExtendedStyle() const {
    Window* w = Find(m_hWnd);
    return w ? w->listExStyle : 0;
}

// ---- CTreeCtrl -------------------------------------------------------------------------------------------

BOOL CTreeCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, WC_TREEVIEW, style, rect, parent, id);
}
HTREEITEM CTreeCtrl::InsertItem(LPCSTR text, HTREEITEM parent, HTREEITEM after) {
    return InsertItem(TVIF_TEXT, text, 0, 0, 0, 0, 0, parent, after);
}
HTREEITEM CTreeCtrl::InsertItem(LPCSTR text, int image, int selectedImage, HTREEITEM parent, HTREEITEM after) {
    return InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, text, image, selectedImage, 0, 0, 0, parent, after);
}
HTREEITEM CTreeCtrl::InsertItem(const TVINSERTSTRUCT* insert) {
    if (!insert) return nullptr;
    const TVITEM& i = insert->item;
    return InsertItem(i.mask, i.pszText, i.iImage, i.iSelectedImage, i.state, i.stateMask, i.lParam, insert->hParent,
                      insert->hInsertAfter);
}
HTREEITEM CTreeCtrl::InsertItem(UINT mask, LPCSTR text, int image, int selectedImage, UINT state, UINT stateMask,
                                LPARAM data, HTREEITEM parent, HTREEITEM after) {
    Window* w = Find(m_hWnd);
    if (!w) return nullptr;
    if (parent == TVI_ROOT) parent = nullptr;
    if (parent && !w->tree.count(parent)) return nullptr;
    TreeNode node;
    node.text = (mask & TVIF_TEXT) && text ? text : "";
    node.image = (mask & TVIF_IMAGE) ? image : 0;
    node.selectedImage = (mask & TVIF_SELECTEDIMAGE) ? selectedImage : node.image;
    node.data = (mask & TVIF_PARAM) ? data : 0;
    node.state = (mask & TVIF_STATE) ? (state & stateMask & ~TVIS_SELECTED) : 0;
    node.parent = parent;
    HTREEITEM handle = ToHandle<HTREEITEM>(NextHandleValue());
    std::vector<HTREEITEM>& siblings = parent ? w->tree[parent].children : w->roots;
    auto at = siblings.end();
    if (after == TVI_FIRST) {
        at = siblings.begin();
    } else if (after == TVI_SORT) {
        at = std::find_if(siblings.begin(), siblings.end(),
                          [&](HTREEITEM s) { return qvt::win::CompareNoCase(node.text, w->tree[s].text) < 0; });
    } else if (after != TVI_LAST) {
        auto it = std::find(siblings.begin(), siblings.end(), after);
        if (it != siblings.end()) at = it + 1;
    }
    siblings.insert(at, handle);
    w->tree.emplace(handle, std::move(node));
    NotifyChanged(m_hWnd, Change::Items);
    return handle;
}
BOOL CTreeCtrl::DeleteItem(HTREEITEM item) {
    Window* w = Find(m_hWnd);
    if (!w) return FALSE;
    if (item == TVI_ROOT || item == nullptr) return DeleteAllItems();
    auto it = w->tree.find(item);
    if (it == w->tree.end()) return FALSE;
    for (HTREEITEM child : std::vector<HTREEITEM>(it->second.children)) DeleteItem(child);
    if ((w = Find(m_hWnd)) == nullptr) return FALSE;
    it = w->tree.find(item);
    if (w->treeSelection == item) w->treeSelection = nullptr;
    std::vector<HTREEITEM>& siblings = it->second.parent ? w->tree[it->second.parent].children : w->roots;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), item), siblings.end());
    w->tree.erase(item);
    NotifyChanged(m_hWnd, Change::Items);
    return TRUE;
}
BOOL CTreeCtrl::DeleteAllItems() {
    Window* w = Find(m_hWnd);
    if (!w) return FALSE;
    w->tree.clear();
    w->roots.clear();
    w->treeSelection = nullptr;
    NotifyChanged(m_hWnd, Change::Items);
    return TRUE;
}
namespace {
TreeNode* Node(HWND tree, HTREEITEM item) {
    Window* w = Find(tree);
    if (!w) return nullptr;
    auto it = w->tree.find(item);
    return it == w->tree.end() ? nullptr : &it->second;
}
}  // namespace
CString CTreeCtrl::GetItemText(HTREEITEM item) const {
    TreeNode* node = Node(m_hWnd, item);
    return node ? CString(node->text) : CString();
}
BOOL CTreeCtrl::SetItemText(HTREEITEM item, LPCSTR text) {
    TreeNode* node = Node(m_hWnd, item);
    if (!node) return FALSE;
    node->text = text ? text : "";
    NotifyChanged(m_hWnd, Change::Items);
    return TRUE;
}
DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM item) const {
    TreeNode* node = Node(m_hWnd, item);
    return node ? static_cast<DWORD_PTR>(node->data) : 0;
}
BOOL CTreeCtrl::SetItemData(HTREEITEM item, DWORD_PTR data) {
    TreeNode* node = Node(m_hWnd, item);
    if (!node) return FALSE;
    node->data = static_cast<LPARAM>(data);
    return TRUE;
}
BOOL CTreeCtrl::GetItemImage(HTREEITEM item, int& image, int& selectedImage) const {
    TreeNode* node = Node(m_hWnd, item);
    if (!node) return FALSE;
    image = node->image;
    selectedImage = node->selectedImage;
    return TRUE;
}
BOOL CTreeCtrl::SetItemImage(HTREEITEM item, int image, int selectedImage) {
    TreeNode* node = Node(m_hWnd, item);
    if (!node) return FALSE;
    node->image = image;
    node->selectedImage = selectedImage;
    NotifyChanged(m_hWnd, Change::Items);
    return TRUE;
}
UINT CTreeCtrl::GetItemState(HTREEITEM item, UINT mask) const {
    TreeNode* node = Node(m_hWnd, item);
    return node ? node->state & mask : 0;
}
BOOL CTreeCtrl::SetItemState(HTREEITEM item, UINT state, UINT mask) {
    TreeNode* node = Node(m_hWnd, item);
    if (!node) return FALSE;
    if ((mask & TVIS_SELECTED) && (state & TVIS_SELECTED)) return SelectItem(item);
    node->state = (node->state & ~mask) | (state & mask & ~TVIS_SELECTED);
    NotifyChanged(m_hWnd, Change::Items);
    return TRUE;
}
BOOL CTreeCtrl::GetItem(TVITEM* out) const {
    TreeNode* node = out ? Node(m_hWnd, out->hItem) : nullptr;
    if (!node) return FALSE;
    if ((out->mask & TVIF_TEXT) && out->pszText && out->cchTextMax > 0) {
        const int n = std::min(static_cast<int>(node->text.size()), out->cchTextMax - 1);
        std::memcpy(out->pszText, node->text.data(), static_cast<size_t>(n));
        out->pszText[n] = '\0';
    }
    if (out->mask & TVIF_IMAGE) out->iImage = node->image;
    if (out->mask & TVIF_SELECTEDIMAGE) out->iSelectedImage = node->selectedImage;
    if (out->mask & TVIF_PARAM) out->lParam = node->data;
    if (out->mask & TVIF_STATE) out->state = node->state & out->stateMask;
    return TRUE;
}
HTREEITEM CTreeCtrl::GetNextItem(HTREEITEM item, UINT code) const {
    Window* w = Find(m_hWnd);
    if (!w) return nullptr;
    if (code == TVGN_ROOT) return w->roots.empty() ? nullptr : w->roots.front();
    if (code == TVGN_CARET) return w->treeSelection;
    TreeNode* node = Node(m_hWnd, item);
    if (!node) return nullptr;
    const std::vector<HTREEITEM>& siblings = node->parent ? w->tree[node->parent].children : w->roots;
    auto it = std::find(siblings.begin(), siblings.end(), item);
    switch (code) {
    case TVGN_NEXT: return it != siblings.end() && it + 1 != siblings.end() ? *(it + 1) : nullptr;
    case TVGN_PREVIOUS: return it != siblings.begin() && it != siblings.end() ? *(it - 1) : nullptr;
    case TVGN_PARENT: return node->parent;
    case TVGN_CHILD: return node->children.empty() ? nullptr : node->children.front();
    case TVGN_NEXTVISIBLE:
    case TVGN_PREVIOUSVISIBLE: {
        const std::vector<HTREEITEM> visible = VisibleTreeItems(*w);
        auto v = std::find(visible.begin(), visible.end(), item);
        if (v == visible.end()) return nullptr;
        if (code == TVGN_NEXTVISIBLE) return v + 1 != visible.end() ? *(v + 1) : nullptr;
        return v != visible.begin() ? *(v - 1) : nullptr;
    }
    default: return nullptr;
    }
}
BOOL CTreeCtrl::ItemHasChildren(HTREEITEM item) const {
    TreeNode* node = Node(m_hWnd, item);
    return node && !node->children.empty() ? TRUE : FALSE;
}
UINT CTreeCtrl::GetCount() const {
    Window* w = Find(m_hWnd);
    return w ? static_cast<UINT>(w->tree.size()) : 0;
}
BOOL CTreeCtrl::Expand(HTREEITEM item, UINT code) {
    TreeNode* node = Node(m_hWnd, item);
    if (!node) return FALSE;
    const bool expand = code == TVE_EXPAND || (code == TVE_TOGGLE && !(node->state & TVIS_EXPANDED));
    if (expand) node->state |= TVIS_EXPANDED;
    else node->state &= ~TVIS_EXPANDED;
    NotifyChanged(m_hWnd, Change::Items);
    return TRUE;
}
BOOL CTreeCtrl::SelectItem(HTREEITEM item) { return qvt::ui::detail::SelectTreeItem(m_hWnd, item, TVC_UNKNOWN) ? TRUE : FALSE; }
BOOL CTreeCtrl::EnsureVisible(HTREEITEM item) {
    TreeNode* node = Node(m_hWnd, item);
    if (!node) return FALSE;
    for (HTREEITEM p = node->parent; p; p = Node(m_hWnd, p)->parent) Node(m_hWnd, p)->state |= TVIS_EXPANDED;
    NotifyChanged(m_hWnd, Change::Items);
    return TRUE;
}
CImageList* CTreeCtrl::SetImageList(CImageList* list, int which) {
    Window* w = Find(m_hWnd);
    if (!w || (which != TVSIL_NORMAL && which != TVSIL_STATE)) return nullptr;
    HIMAGELIST previous = w->imageLists[which];
    w->imageLists[which] = list ? list->m_hImageList : nullptr;
    NotifyChanged(m_hWnd, Change::Items);
    return CImageList::FromHandle(previous);
}
CImageList* CTreeCtrl::GetImageList(int which) const {
    Window* w = Find(m_hWnd);
    return w && (which == TVSIL_NORMAL || which == TVSIL_STATE) ? CImageList::FromHandle(w->imageLists[which]) : nullptr;
}

// ---- Progress, slider, spin ---------------------------------------------------------------------------------

BOOL CProgressCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, PROGRESS_CLASS, style, rect, parent, id);
}
void CProgressCtrl::SetRange32(int lower, int upper) {
    SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), static_cast<LPARAM>(upper));
}
void CProgressCtrl::GetRange(int& lower, int& upper) const {
    PBRANGE range{0, 0};
    ::SendMessage(m_hWnd, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
    lower = range.iLow;
    upper = range.iHigh;
}
int CProgressCtrl::SetPos(int pos) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos), 0)); }
int CProgressCtrl::GetPos() const { return static_cast<int>(::SendMessage(m_hWnd, PBM_GETPOS, 0, 0)); }
int CProgressCtrl::OffsetPos(int delta) { return static_cast<int>(SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(delta), 0)); }
int CProgressCtrl::SetStep(int step) { return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step), 0)); }
int CProgressCtrl::StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT, 0, 0)); }

BOOL CSliderCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, TRACKBAR_CLASS, style, rect, parent, id);
}
void CSliderCtrl::SetRange(int min, int max, BOOL redraw) {
    SetRangeMin(min, redraw);
    SetRangeMax(max, redraw);
}
void CSliderCtrl::SetRangeMin(int min, BOOL redraw) { SendMessage(TBM_SETRANGEMIN, static_cast<WPARAM>(redraw), min); }
void CSliderCtrl::SetRangeMax(int max, BOOL redraw) { SendMessage(TBM_SETRANGEMAX, static_cast<WPARAM>(redraw), max); }
void CSliderCtrl::GetRange(int& min, int& max) const {
    min = GetRangeMin();
    max = GetRangeMax();
}
int CSliderCtrl::GetRangeMin() const { return static_cast<int>(::SendMessage(m_hWnd, TBM_GETRANGEMIN, 0, 0)); }
int CSliderCtrl::GetRangeMax() const { return static_cast<int>(::SendMessage(m_hWnd, TBM_GETRANGEMAX, 0, 0)); }
void CSliderCtrl::SetPos(int pos) { SendMessage(TBM_SETPOS, TRUE, pos); }
int CSliderCtrl::GetPos() const { return static_cast<int>(::SendMessage(m_hWnd, TBM_GETPOS, 0, 0)); }
void CSliderCtrl::SetTicFreq(int) {}  // tick marks are drawing only; the views draw none
int CSliderCtrl::SetLineSize(int size) { return static_cast<int>(SendMessage(TBM_SETLINESIZE, 0, size)); }
int CSliderCtrl::SetPageSize(int size) { return static_cast<int>(SendMessage(TBM_SETPAGESIZE, 0, size)); }

BOOL CSpinButtonCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, UPDOWN_CLASS, style, rect, parent, id);
}
CWnd* CSpinButtonCtrl::SetBuddy(CWnd* buddy) {
    const auto previous = SendMessage(UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy ? buddy->m_hWnd : nullptr), 0);
    return CWnd::FromHandle(reinterpret_cast<HWND>(previous));
}
CWnd* CSpinButtonCtrl::GetBuddy() const {
    return CWnd::FromHandle(reinterpret_cast<HWND>(::SendMessage(m_hWnd, UDM_GETBUDDY, 0, 0)));
}
void CSpinButtonCtrl::SetRange32(int lower, int upper) {
    SendMessage(UDM_SETRANGE32, static_cast<WPARAM>(lower), static_cast<LPARAM>(upper));
}
void CSpinButtonCtrl::GetRange32(int& lower, int& upper) const {
    lower = upper = 0;
    ::SendMessage(m_hWnd, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lower), reinterpret_cast<LPARAM>(&upper));
}
int CSpinButtonCtrl::SetPos(int pos) { return static_cast<int>(SendMessage(UDM_SETPOS32, 0, pos)); }
int CSpinButtonCtrl::GetPos() const { return static_cast<int>(::SendMessage(m_hWnd, UDM_GETPOS32, 0, 0)); }

// ---- CRichEditCtrl ------------------------------------------------------------------------------------------

BOOL CRichEditCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, RICHEDIT_CLASS, style, rect, parent, id);
}
void CRichEditCtrl::SetSel(long start, long end) { SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end); }
void CRichEditCtrl::GetSel(long& start, long& end) const {
    DWORD s = 0;
    DWORD e = 0;
    ::SendMessage(m_hWnd, EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
    start = static_cast<long>(s);
    end = static_cast<long>(e);
}
void CRichEditCtrl::ReplaceSel(LPCSTR text, BOOL) { SendMessage(EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text)); }
BOOL CRichEditCtrl::SetDefaultCharFormat(CHARFORMAT& format) {
    return static_cast<BOOL>(SendMessage(EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format)));
}
BOOL CRichEditCtrl::SetSelectionCharFormat(CHARFORMAT& format) {
    return static_cast<BOOL>(SendMessage(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format)));
}
DWORD CRichEditCtrl::GetSelectionCharFormat(CHARFORMAT& format) const {
    return static_cast<DWORD>(::SendMessage(m_hWnd, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format)));
}
DWORD CRichEditCtrl::GetDefaultCharFormat(CHARFORMAT& format) const {
    return static_cast<DWORD>(::SendMessage(m_hWnd, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format)));
}
COLORREF CRichEditCtrl::SetBackgroundColor(BOOL useSystemColor, COLORREF color) {
    return static_cast<COLORREF>(SendMessage(EM_SETBKGNDCOLOR, static_cast<WPARAM>(useSystemColor), static_cast<LPARAM>(color)));
}
BOOL CRichEditCtrl::SetReadOnly(BOOL readOnly) { return static_cast<BOOL>(SendMessage(EM_SETREADONLY, readOnly, 0)); }
DWORD CRichEditCtrl::SetEventMask(DWORD mask) { return static_cast<DWORD>(SendMessage(EM_SETEVENTMASK, 0, static_cast<LPARAM>(mask))); }
long CRichEditCtrl::GetTextLength() const { return static_cast<long>(::SendMessage(m_hWnd, WM_GETTEXTLENGTH, 0, 0)); }
int CRichEditCtrl::GetLineCount() const { return static_cast<int>(::SendMessage(m_hWnd, EM_GETLINECOUNT, 0, 0)); }

BOOL AfxInitRichEdit() { return TRUE; }
BOOL AfxInitRichEdit2() { return TRUE; }

// ---- CTabCtrl --------------------------------------------------------------------------------------

BOOL CTabCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create("SysTabControl32", "", style | WS_CHILD, rect, parent, id);
}
LONG CTabCtrl::InsertItem(int index, TCITEM* item) {
    return static_cast<LONG>(SendMessage(TCM_INSERTITEM, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(item)));
}
LONG CTabCtrl::InsertItem(int index, LPCSTR text, LPARAM data) {
    TCITEM item{};
    item.mask = TCIF_TEXT | TCIF_PARAM;
    item.pszText = const_cast<LPSTR>(text);
    item.lParam = data;
    return InsertItem(index, &item);
}
LONG CTabCtrl::InsertItem(int index, LPCSTR text) { return InsertItem(index, text, 0); }
BOOL CTabCtrl::GetItem(int index, TCITEM* item) const {
    return static_cast<BOOL>(::SendMessage(m_hWnd, TCM_GETITEM, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(item)));
}
BOOL CTabCtrl::SetItem(int index, TCITEM* item) {
    return static_cast<BOOL>(SendMessage(TCM_SETITEM, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(item)));
}
BOOL CTabCtrl::DeleteItem(int index) { return static_cast<BOOL>(SendMessage(TCM_DELETEITEM, static_cast<WPARAM>(index), 0)); }
BOOL CTabCtrl::DeleteAllItems() { return static_cast<BOOL>(SendMessage(TCM_DELETEALLITEMS, 0, 0)); }
int CTabCtrl::GetItemCount() const { return static_cast<int>(::SendMessage(m_hWnd, TCM_GETITEMCOUNT, 0, 0)); }
int CTabCtrl::GetCurSel() const { return static_cast<int>(::SendMessage(m_hWnd, TCM_GETCURSEL, 0, 0)); }
int CTabCtrl::SetCurSel(int index) { return static_cast<int>(SendMessage(TCM_SETCURSEL, static_cast<WPARAM>(index), 0)); }
