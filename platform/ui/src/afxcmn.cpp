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

// ---- CImageList
// ----------------------------------------------------------------------------------------

CImageList::~CImageList() { DeleteImageList(); }
// Fails if a list is already held, so an existing one must be deleted or detached first.
BOOL CImageList::Create(int cx, int cy, UINT flags, int initial, int grow) {
    if (m_hImageList) return FALSE;
    m_hImageList = ImageList_Create(cx, cy, flags, initial, grow);
    return m_hImageList ? TRUE : FALSE;
}
// Makes a list from a strip of images in one bitmap resource. The caller gives the width of one
// image and the bitmap gives the height: with cx = 16, a bitmap of 64 by 16 holds four images.
BOOL CImageList::Create(UINT bitmapId, int cx, int grow, COLORREF mask) {
    CBitmap bitmap;
    if (!bitmap.LoadBitmap(bitmapId)) return FALSE;
    BITMAP bm{};
    bitmap.GetBitmap(&bm);
    if (!Create(cx, bm.bmHeight, ILC_COLOR | ILC_MASK, 0, grow)) return FALSE;
    // Add returns the index of the first new image, so 0 is success and a negative number is
    // failure.
    return Add(&bitmap, mask) >= 0;
}
// Clearing the member makes a second call harmless: it returns FALSE, and the destructor, which
// calls this too, then does nothing.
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
// Hands the list to the caller, who must destroy it from now on.
HIMAGELIST CImageList::Detach() {
    HIMAGELIST h = m_hImageList;
    m_hImageList = nullptr;
    return h;
}
// Transparency comes from a second bitmap here; the overload below takes it from one colour of the
// image itself.
int CImageList::Add(CBitmap* bitmap, CBitmap* mask) {
    return ImageList_Add(m_hImageList, bitmap ? static_cast<HBITMAP>(*bitmap) : nullptr,
                         mask ? static_cast<HBITMAP>(*mask) : nullptr);
}
int CImageList::Add(CBitmap* bitmap, COLORREF mask) {
    return ImageList_AddMasked(m_hImageList, bitmap ? static_cast<HBITMAP>(*bitmap) : nullptr,
                               mask);
}
BOOL CImageList::Draw(CDC* dc, int index, POINT at, UINT style) {
    return ImageList_Draw(m_hImageList, index, dc ? dc->m_hDC : nullptr, at.x, at.y, style);
}
// Gives one lasting wrapper for each list handle, kept in a static map. Callers share it and don't
// delete it.
CImageList* CImageList::FromHandle(HIMAGELIST list) {
    if (!list) return nullptr;
    static std::map<HIMAGELIST, std::unique_ptr<CImageList>> lists;
    auto& slot = lists[list];
    if (!slot) slot = std::make_unique<CImageList>();
    // Set on each call and not just on creation, because Detach or DeleteImageList on the shared
    // wrapper clears it.
    slot->m_hImageList = list;
    return slot.get();
}

// ---- CListCtrl
// -------------------------------------------------------------------------------------------

namespace {

// The create step shared by most controls here. It names CWnd::Create in full because the
// controls' own Create, with other arguments, hides it. WS_CHILD is added whatever the caller
// passes, since a control lives inside a parent.
BOOL CreateControl(CWnd& wnd, LPCSTR className, DWORD style, const RECT& rect, CWnd* parent,
                   UINT id) {
    return wnd.CWnd::Create(className, "", style | WS_CHILD, rect, parent, id);
}

}  // namespace

BOOL CListCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, WC_LISTVIEW, style, rect, parent, id);
}
int CListCtrl::GetItemCount() const {
    // The const methods call the global SendMessage with m_hWnd, because CWnd::SendMessage isn't
    // const. This pattern repeats in the controls below.
    return static_cast<int>(::SendMessage(m_hWnd, LVM_GETITEMCOUNT, 0, 0));
}
// The short forms fill in the missing values and meet in the form that takes an LVITEM. The mask
// names the fields that count, so the image of -1 is ignored here.
int CListCtrl::InsertItem(int index, LPCSTR text) {
    return InsertItem(LVIF_TEXT, index, text, 0, 0, -1, 0);
}
int CListCtrl::InsertItem(int index, LPCSTR text, int image) {
    return InsertItem(LVIF_TEXT | LVIF_IMAGE, index, text, 0, 0, image, 0);
}
int CListCtrl::InsertItem(const LVITEM* item) {
    // A null item gives -1, the same answer as a failed insertion, without sending anything.
    return static_cast<int>(item ? SendMessage(LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(item))
                                 : -1);
}
int CListCtrl::InsertItem(UINT mask, int index, LPCSTR text, UINT state, UINT stateMask, int image,
                          LPARAM data) {
    // The values follow the order of the LVITEM fields: the first 0 is the subitem, the second the
    // text size, the last the indent. The const_cast is there because the structure is also used
    // to read text back.
    LVITEM item{mask, index, 0, state, stateMask, const_cast<LPSTR>(text), 0, image, data, 0};
    return InsertItem(&item);
}
BOOL CListCtrl::DeleteItem(int index) {
    return static_cast<BOOL>(SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(index), 0));
}
BOOL CListCtrl::DeleteAllItems() {
    return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS, 0, 0));
}
BOOL CListCtrl::SetItemText(int index, int subItem, LPCSTR text) {
    // The row travels in wParam, so the structure needs just the column and the text; no mask is
    // set for this message.
    LVITEM item{};
    item.iSubItem = subItem;
    item.pszText = const_cast<LPSTR>(text);
    return static_cast<BOOL>(
        SendMessage(LVM_SETITEMTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
}
// Tries buffers of 256, 1024, 4096 bytes and so on, with a fresh one each time.
CString CListCtrl::GetItemText(int index, int subItem) const {
    // The text in a buffer that grows until the text fits.
    for (size_t size = 256;; size *= 4) {
        std::string text(size, '\0');
        const int length = GetItemText(index, subItem, text.data(), static_cast<int>(size));
        // The test is strict because a text that just fills the buffer can't be told from one that
        // was cut. At 256 bytes a length of 254 is accepted, while 255 leads to another try with
        // 1024.
        if (static_cast<size_t>(length) + 1 < size) return CString(text.c_str());
    }
}
// Returns the length the control reports, which the growing loop above depends on. cchTextMax
// counts the terminator as well.
int CListCtrl::GetItemText(int index, int subItem, LPSTR buffer, int size) const {
    LVITEM item{};
    item.iSubItem = subItem;
    item.pszText = buffer;
    item.cchTextMax = size;
    return static_cast<int>(::SendMessage(m_hWnd, LVM_GETITEMTEXT, static_cast<WPARAM>(index),
                                          reinterpret_cast<LPARAM>(&item)));
}
BOOL CListCtrl::SetItemData(int index, DWORD_PTR data) {
    // The mask names the data field alone, so the null text and the zero image and state don't
    // overwrite anything.
    return SetItem(index, 0, LVIF_PARAM, nullptr, 0, 0, 0, static_cast<LPARAM>(data));
}
DWORD_PTR CListCtrl::GetItemData(int index) const {
    LVITEM item{};
    item.mask = LVIF_PARAM;
    item.iItem = index;
    // 0 is returned when the row doesn't exist and also when 0 was stored, so callers that need to
    // know must check the row another way.
    return GetItem(&item) ? static_cast<DWORD_PTR>(item.lParam) : 0;
}
BOOL CListCtrl::SetItem(const LVITEM* item) {
    return static_cast<BOOL>(item ? SendMessage(LVM_SETITEM, 0, reinterpret_cast<LPARAM>(item))
                                  : FALSE);
}
// Column 0 is the item itself and higher numbers are its further columns. Fields whose bit is
// missing from the mask are ignored.
BOOL CListCtrl::SetItem(int index, int subItem, UINT mask, LPCSTR text, int image, UINT state,
                        UINT stateMask, LPARAM data) {
    LVITEM item{mask, index, subItem, state, stateMask, const_cast<LPSTR>(text), 0, image, data, 0};
    return SetItem(&item);
}
BOOL CListCtrl::GetItem(LVITEM* item) const {
    return static_cast<BOOL>(
        item ? ::SendMessage(m_hWnd, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(item)) : FALSE);
}
// Only the state bits named in the mask change. To clear a bit, name it in the mask and leave it
// out of the state.
BOOL CListCtrl::SetItemState(int index, UINT state, UINT mask) {
    LVITEM item{};
    item.state = state;
    item.stateMask = mask;
    return static_cast<BOOL>(
        SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
}
UINT CListCtrl::GetItemState(int index, UINT mask) const {
    return static_cast<UINT>(::SendMessage(m_hWnd, LVM_GETITEMSTATE, static_cast<WPARAM>(index),
                                           static_cast<LPARAM>(mask)));
}
// The check mark is the row's state image: number 1 is the empty box and 2 the ticked one, shifted
// into bits 12 to 15. Ticked is therefore 0x2000. A row without a box has 0 there and counts as
// not checked.
BOOL CListCtrl::GetCheck(int index) const {
    return GetItemState(index, LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2) ? TRUE : FALSE;
}
BOOL CListCtrl::SetCheck(int index, BOOL check) {
    // The mask limits the change to the state image, so ticking a row doesn't alter its selection
    // or focus.
    return SetItemState(index, INDEXTOSTATEIMAGEMASK(check ? 2 : 1), LVIS_STATEIMAGEMASK);
}
// The search starts after the given row; -1 starts at the top. To visit all selected rows, pass
// each result in as the next start until -1 comes back.
int CListCtrl::GetNextItem(int start, int flags) const {
    return static_cast<int>(
        ::SendMessage(m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(start), flags));
}
int CListCtrl::GetSelectedCount() const {
    return static_cast<int>(::SendMessage(m_hWnd, LVM_GETSELECTEDCOUNT, 0, 0));
}
// Asks for the window first, so a control that isn't created or is already gone answers -1, the
// same value as having no mark.
int CListCtrl::GetSelectionMark() const {
    return ::IsWindow(m_hWnd) ? static_cast<int>(::SendMessage(m_hWnd, LVM_GETSELECTIONMARK, 0, 0))
                              : -1;
}
int CListCtrl::SetSelectionMark(int index) {
    return ::IsWindow(m_hWnd) ? static_cast<int>(SendMessage(LVM_SETSELECTIONMARK, 0, index)) : -1;
}
BOOL CListCtrl::EnsureVisible(int index, BOOL partialOK) {
    return static_cast<BOOL>(SendMessage(LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), partialOK));
}
BOOL CListCtrl::RedrawItems(int first, int last) {
    return static_cast<BOOL>(SendMessage(LVM_REDRAWITEMS, static_cast<WPARAM>(first), last));
}
BOOL CListCtrl::Update(int index) {
    return static_cast<BOOL>(SendMessage(LVM_UPDATE, static_cast<WPARAM>(index), 0));
}
// As with GetNextItem, start is the row before the first one looked at, and -1 searches from the
// top.
int CListCtrl::FindItem(LVFINDINFO* find, int start) const {
    return static_cast<int>(::SendMessage(m_hWnd, LVM_FINDITEM, static_cast<WPARAM>(start),
                                          reinterpret_cast<LPARAM>(find)));
}
// The order of the arguments turns round in the message: the caller's value goes in wParam and the
// function in lParam. The function is given the items' data values, not their row numbers, so the
// data must be set before sorting.
BOOL CListCtrl::SortItems(PFNLVCOMPARE compare, DWORD_PTR data) {
    return static_cast<BOOL>(
        SendMessage(LVM_SORTITEMS, static_cast<WPARAM>(data), reinterpret_cast<LPARAM>(compare)));
}
int CListCtrl::InsertColumn(int index, LPCSTR heading, int format, int width, int) {
    // A null heading becomes an empty text, so the text bit in the mask has a string to point to.
    // The subitem argument isn't used.
    LVCOLUMN column{LVCF_TEXT | LVCF_FMT | LVCF_WIDTH,         format, width,
                    const_cast<LPSTR>(heading ? heading : ""), 0,      0};
    return InsertColumn(index, &column);
}
int CListCtrl::InsertColumn(int index, const LVCOLUMN* column) {
    return static_cast<int>(column ? SendMessage(LVM_INSERTCOLUMN, static_cast<WPARAM>(index),
                                                 reinterpret_cast<LPARAM>(column))
                                   : -1);
}
BOOL CListCtrl::DeleteColumn(int index) {
    return static_cast<BOOL>(SendMessage(LVM_DELETECOLUMN, static_cast<WPARAM>(index), 0));
}
int CListCtrl::GetColumnWidth(int index) const {
    return static_cast<int>(
        ::SendMessage(m_hWnd, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(index), 0));
}
BOOL CListCtrl::SetColumnWidth(int index, int width) {
    return static_cast<BOOL>(SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(index), width));
}
// Counts by asking for column 0, 1, 2 and so on until one is missing. With three columns, the
// request for number 3 fails and 3 is the count. The empty mask means no field is wanted, just
// whether the column exists.
int CListCtrl::GetColumnCount() const {
    LVCOLUMN column{};
    int count = 0;
    while (::SendMessage(m_hWnd, LVM_GETCOLUMN, static_cast<WPARAM>(count),
                         reinterpret_cast<LPARAM>(&column)))
        ++count;
    return count;
}
CImageList* CListCtrl::SetImageList(CImageList* list, int which) {
    // The numbers are the normal, small and state lists (0, 1 and 2); another number sends
    // nothing. A null list takes the current one away.
    if (which < 0 || which > 2) return nullptr;
    const auto previous =
        SendMessage(LVM_SETIMAGELIST, static_cast<WPARAM>(which),
                    reinterpret_cast<LPARAM>(list ? list->m_hImageList : nullptr));
    // Returns the list that was set before through the shared wrapper, or null if there was none.
    return CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(previous));
}
CImageList* CListCtrl::GetImageList(int which) const {
    return CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(
        ::SendMessage(m_hWnd, LVM_GETIMAGELIST, static_cast<WPARAM>(which), 0)));
}
DWORD CListCtrl::SetExtendedStyle(DWORD style) {
    // The zero in wParam means no mask, so the given style replaces the whole extended style. To
    // add one bit, combine it with GetExtendedStyle first.
    return static_cast<DWORD>(
        SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(style)));
}
DWORD CListCtrl::GetExtendedStyle() const {
    return static_cast<DWORD>(::SendMessage(m_hWnd, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
}

// ---- CTreeCtrl
// -------------------------------------------------------------------------------------------

BOOL CTreeCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, WC_TREEVIEW, style, rect, parent, id);
}
// Like the list's overloads, the tree's short forms end in the longest one, and the mask says
// which values count.
HTREEITEM CTreeCtrl::InsertItem(LPCSTR text, HTREEITEM parent, HTREEITEM after) {
    return InsertItem(TVIF_TEXT, text, 0, 0, 0, 0, 0, parent, after);
}
HTREEITEM CTreeCtrl::InsertItem(LPCSTR text, int image, int selectedImage, HTREEITEM parent,
                                HTREEITEM after) {
    return InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, text, image, selectedImage, 0, 0,
                      0, parent, after);
}
HTREEITEM CTreeCtrl::InsertItem(const TVINSERTSTRUCT* insert) {
    // Only the fields read here are passed on; the structure is then built anew in the longest
    // form. The caller's own structure isn't changed.
    if (!insert) return nullptr;
    const TVITEM& i = insert->item;
    return InsertItem(i.mask, i.pszText, i.iImage, i.iSelectedImage, i.state, i.stateMask, i.lParam,
                      insert->hParent, insert->hInsertAfter);
}
HTREEITEM CTreeCtrl::InsertItem(UINT mask, LPCSTR text, int image, int selectedImage, UINT state,
                                UINT stateMask, LPARAM data, HTREEITEM parent, HTREEITEM after) {
    TVINSERTSTRUCT insert{};
    insert.hParent = parent;
    insert.hInsertAfter = after;
    // The values follow the order of the TVITEM fields. The item handle is null because the tree
    // gives out a new one, which is the return value; null there means failure.
    insert.item = TVITEM{mask, nullptr, state,         stateMask, const_cast<LPSTR>(text),
                         0,    image,   selectedImage, 0,         data};
    return reinterpret_cast<HTREEITEM>(
        SendMessage(TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&insert)));
}
BOOL CTreeCtrl::DeleteItem(HTREEITEM item) {
    return static_cast<BOOL>(SendMessage(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item)));
}
// Deleting the root pseudo-item removes all the items beneath it, so the tree needs no separate
// message.
BOOL CTreeCtrl::DeleteAllItems() { return DeleteItem(TVI_ROOT); }
namespace {
// One item's fields, as TVM_GETITEM answers for the mask; false when there is no such item.
bool ItemOf(HWND tree, HTREEITEM item, UINT mask, TVITEM& out) {
    // The structure is cleared first, so fields the tree doesn't fill read as zero. Asking for all
    // state bits leaves the choice to the caller, which GetItemState makes with its own mask.
    out = TVITEM{};
    out.mask = mask | TVIF_HANDLE;
    out.hItem = item;
    out.stateMask = ~0u;
    return ::SendMessage(tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&out)) != FALSE;
}
// The item is passed by value, so adding the handle bit changes a copy. The setters below can
// therefore name just the field they set.
BOOL SetItemOf(HWND tree, TVITEM item) {
    item.mask |= TVIF_HANDLE;
    return static_cast<BOOL>(::SendMessage(tree, TVM_SETITEM, 0, reinterpret_cast<LPARAM>(&item)));
}
}  // namespace
CString CTreeCtrl::GetItemText(HTREEITEM item) const {
    // The text in a buffer that grows until the text fits.
    for (size_t size = 256;; size *= 4) {
        std::string text(size, '\0');
        TVITEM tv{};
        tv.mask = TVIF_TEXT | TVIF_HANDLE;
        tv.hItem = item;
        tv.pszText = text.data();
        tv.cchTextMax = static_cast<int>(size);
        // A missing item ends the loop here with an empty text; without this exit the buffer would
        // go on growing.
        if (!::SendMessage(m_hWnd, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&tv))) return CString();
        // The message tells just success or failure, so the length is measured from the text. The
        // strict test works as in CListCtrl: 254 characters fit the first buffer, and 255 cause
        // another try.
        const size_t length = std::strlen(text.c_str());
        if (length + 1 < size) return CString(text.c_str());
    }
}
BOOL CTreeCtrl::SetItemText(HTREEITEM item, LPCSTR text) {
    TVITEM tv{};
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = const_cast<LPSTR>(text);
    return SetItemOf(m_hWnd, tv);
}
DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM item) const {
    TVITEM tv{};
    // As in the list, 0 stands both for a missing item and for a stored 0.
    return ItemOf(m_hWnd, item, TVIF_PARAM, tv) ? static_cast<DWORD_PTR>(tv.lParam) : 0;
}
BOOL CTreeCtrl::SetItemData(HTREEITEM item, DWORD_PTR data) {
    TVITEM tv{};
    tv.mask = TVIF_PARAM;
    tv.hItem = item;
    tv.lParam = static_cast<LPARAM>(data);
    return SetItemOf(m_hWnd, tv);
}
BOOL CTreeCtrl::GetItemImage(HTREEITEM item, int& image, int& selectedImage) const {
    TVITEM tv{};
    // On failure both of the caller's variables keep their values.
    if (!ItemOf(m_hWnd, item, TVIF_IMAGE | TVIF_SELECTEDIMAGE, tv)) return FALSE;
    image = tv.iImage;
    selectedImage = tv.iSelectedImage;
    return TRUE;
}
// A tree item has two images, one for its usual look and one for when it is selected. Both are set
// together, so pass the same number twice if they shouldn't differ.
BOOL CTreeCtrl::SetItemImage(HTREEITEM item, int image, int selectedImage) {
    TVITEM tv{};
    tv.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    tv.hItem = item;
    tv.iImage = image;
    tv.iSelectedImage = selectedImage;
    return SetItemOf(m_hWnd, tv);
}
UINT CTreeCtrl::GetItemState(HTREEITEM item, UINT mask) const {
    TVITEM tv{};
    // The tree answers with the full state and the mask is applied here: state 0x22 with mask 0x20
    // gives 0x20. A missing item gives 0, like an item without those bits.
    return ItemOf(m_hWnd, item, TVIF_STATE, tv) ? tv.state & mask : 0;
}
BOOL CTreeCtrl::SetItemState(HTREEITEM item, UINT state, UINT mask) {
    TVITEM tv{};
    tv.mask = TVIF_STATE;
    tv.hItem = item;
    tv.state = state;
    // Bits outside the mask keep their value in the tree, so a caller can change one without
    // reading the state first.
    tv.stateMask = mask;
    return SetItemOf(m_hWnd, tv);
}
// The caller must set the item handle and the mask beforehand, with a buffer and its size if the
// text is wanted.
BOOL CTreeCtrl::GetItem(TVITEM* out) const {
    return static_cast<BOOL>(::SendMessage(m_hWnd, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(out)));
}
// The code chooses the direction, such as first child, next sibling or parent. Null means there is
// nothing that way.
HTREEITEM CTreeCtrl::GetNextItem(HTREEITEM item, UINT code) const {
    return reinterpret_cast<HTREEITEM>(
        ::SendMessage(m_hWnd, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}
// Looks for a first child, so it tells what the tree holds now.
BOOL CTreeCtrl::ItemHasChildren(HTREEITEM item) const { return GetChildItem(item) ? TRUE : FALSE; }
UINT CTreeCtrl::GetCount() const {
    return static_cast<UINT>(::SendMessage(m_hWnd, TVM_GETCOUNT, 0, 0));
}
// The code says whether to open, close or toggle the branch.
BOOL CTreeCtrl::Expand(HTREEITEM item, UINT code) {
    return static_cast<BOOL>(SendMessage(TVM_EXPAND, code, reinterpret_cast<LPARAM>(item)));
}
BOOL CTreeCtrl::SelectItem(HTREEITEM item) {
    // TVGN_CARET makes the item the selected one; a null item leaves nothing selected.
    return static_cast<BOOL>(
        SendMessage(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)));
}
BOOL CTreeCtrl::EnsureVisible(HTREEITEM item) {
    return static_cast<BOOL>(SendMessage(TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item)));
}
CImageList* CTreeCtrl::SetImageList(CImageList* list, int which) {
    // A tree takes a normal and a state list, without the small one that a list view has. Other
    // numbers send nothing and return null.
    if (which != TVSIL_NORMAL && which != TVSIL_STATE) return nullptr;
    const auto previous =
        SendMessage(TVM_SETIMAGELIST, static_cast<WPARAM>(which),
                    reinterpret_cast<LPARAM>(list ? list->m_hImageList : nullptr));
    return CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(previous));
}
CImageList* CTreeCtrl::GetImageList(int which) const {
    return CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(
        ::SendMessage(m_hWnd, TVM_GETIMAGELIST, static_cast<WPARAM>(which), 0)));
}

// ---- Progress, slider, spin
// ---------------------------------------------------------------------------------

BOOL CProgressCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, PROGRESS_CLASS, style, rect, parent, id);
}
void CProgressCtrl::SetRange32(int lower, int upper) {
    // Each limit has a parameter to itself, so the range isn't held to 16 bits as it would be with
    // both packed into one.
    SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), static_cast<LPARAM>(upper));
}
void CProgressCtrl::GetRange(int& lower, int& upper) const {
    // The limits come back through the structure, and TRUE asks for the low one as the return
    // value, which isn't used. The zeros stay if no window answers.
    PBRANGE range{0, 0};
    ::SendMessage(m_hWnd, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
    lower = range.iLow;
    upper = range.iHigh;
}
int CProgressCtrl::SetPos(int pos) {
    // The message answers with the position before the change, and that is what callers get.
    return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos), 0));
}
int CProgressCtrl::GetPos() const {
    return static_cast<int>(::SendMessage(m_hWnd, PBM_GETPOS, 0, 0));
}
// Moves by an amount from the current position, which may be negative, where StepIt moves by the
// amount set with SetStep.
int CProgressCtrl::OffsetPos(int delta) {
    return static_cast<int>(SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(delta), 0));
}
int CProgressCtrl::SetStep(int step) {
    return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step), 0));
}
int CProgressCtrl::StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT, 0, 0)); }

BOOL CSliderCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, TRACKBAR_CLASS, style, rect, parent, id);
}
// Sends two messages, so for a moment the new lower limit stands beside the old upper one. The
// redraw flag goes to both.
void CSliderCtrl::SetRange(int min, int max, BOOL redraw) {
    SetRangeMin(min, redraw);
    SetRangeMax(max, redraw);
}
void CSliderCtrl::SetRangeMin(int min, BOOL redraw) {
    SendMessage(TBM_SETRANGEMIN, static_cast<WPARAM>(redraw), min);
}
void CSliderCtrl::SetRangeMax(int max, BOOL redraw) {
    SendMessage(TBM_SETRANGEMAX, static_cast<WPARAM>(redraw), max);
}
void CSliderCtrl::GetRange(int& min, int& max) const {
    min = GetRangeMin();
    max = GetRangeMax();
}
int CSliderCtrl::GetRangeMin() const {
    return static_cast<int>(::SendMessage(m_hWnd, TBM_GETRANGEMIN, 0, 0));
}
int CSliderCtrl::GetRangeMax() const {
    return static_cast<int>(::SendMessage(m_hWnd, TBM_GETRANGEMAX, 0, 0));
}
// TRUE asks the control to redraw at the new position; without it the thumb could lag behind the
// value.
void CSliderCtrl::SetPos(int pos) { SendMessage(TBM_SETPOS, TRUE, pos); }
int CSliderCtrl::GetPos() const {
    return static_cast<int>(::SendMessage(m_hWnd, TBM_GETPOS, 0, 0));
}
void CSliderCtrl::SetTicFreq(int) {}  // tick marks are drawing only; the views draw none
// The line size is how far an arrow key moves the slider, and the page size below how far a page
// key does. Both return the former value.
int CSliderCtrl::SetLineSize(int size) {
    return static_cast<int>(SendMessage(TBM_SETLINESIZE, 0, size));
}
int CSliderCtrl::SetPageSize(int size) {
    return static_cast<int>(SendMessage(TBM_SETPAGESIZE, 0, size));
}

BOOL CSpinButtonCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, UPDOWN_CLASS, style, rect, parent, id);
}
// The buddy is the control whose text shows the spin button's value. A null argument removes it,
// and the former buddy is returned, or null.
CWnd* CSpinButtonCtrl::SetBuddy(CWnd* buddy) {
    const auto previous =
        SendMessage(UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy ? buddy->m_hWnd : nullptr), 0);
    return CWnd::FromHandle(reinterpret_cast<HWND>(previous));
}
CWnd* CSpinButtonCtrl::GetBuddy() const {
    return CWnd::FromHandle(reinterpret_cast<HWND>(::SendMessage(m_hWnd, UDM_GETBUDDY, 0, 0)));
}
void CSpinButtonCtrl::SetRange32(int lower, int upper) {
    SendMessage(UDM_SETRANGE32, static_cast<WPARAM>(lower), static_cast<LPARAM>(upper));
}
void CSpinButtonCtrl::GetRange32(int& lower, int& upper) const {
    // The control writes through the two pointers, so both are set to 0 first in case no window
    // answers.
    lower = upper = 0;
    ::SendMessage(m_hWnd, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lower),
                  reinterpret_cast<LPARAM>(&upper));
}
// The 32-bit message takes the position in lParam, so values beyond 16 bits are kept whole.
int CSpinButtonCtrl::SetPos(int pos) { return static_cast<int>(SendMessage(UDM_SETPOS32, 0, pos)); }
int CSpinButtonCtrl::GetPos() const {
    return static_cast<int>(::SendMessage(m_hWnd, UDM_GETPOS32, 0, 0));
}

// ---- CRichEditCtrl
// ------------------------------------------------------------------------------------------

BOOL CRichEditCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, RICHEDIT_CLASS, style, rect, parent, id);
}
// Positions count characters. A start of 0 with an end of -1 selects the whole text, and equal
// values just place the caret.
void CRichEditCtrl::SetSel(long start, long end) {
    SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end);
}
void CRichEditCtrl::GetSel(long& start, long& end) const {
    // The message writes 32 bits through each pointer, while long has 64 bits on some platforms.
    // Reading into DWORDs and converting afterwards keeps the upper half of the caller's variables
    // correct.
    DWORD s = 0;
    DWORD e = 0;
    ::SendMessage(m_hWnd, EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
    start = static_cast<long>(s);
    end = static_cast<long>(e);
}
// Replaces the selected text, or inserts at the caret when nothing is selected. The undo argument
// isn't passed on; wParam is 0 in each case.
void CRichEditCtrl::ReplaceSel(LPCSTR text, BOOL) {
    SendMessage(EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text));
}
// Sets the format for the control's text in general, where the next method changes the selected
// text alone. The mask inside the format says which of its fields apply.
BOOL CRichEditCtrl::SetDefaultCharFormat(CHARFORMAT& format) {
    return static_cast<BOOL>(
        SendMessage(EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format)));
}
BOOL CRichEditCtrl::SetSelectionCharFormat(CHARFORMAT& format) {
    return static_cast<BOOL>(
        SendMessage(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format)));
}
// The return value is the mask of attributes that are the same all through the selection. A field
// whose bit is missing varies within it and shouldn't be relied on.
DWORD CRichEditCtrl::GetSelectionCharFormat(CHARFORMAT& format) const {
    return static_cast<DWORD>(
        ::SendMessage(m_hWnd, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format)));
}
DWORD CRichEditCtrl::GetDefaultCharFormat(CHARFORMAT& format) const {
    return static_cast<DWORD>(
        ::SendMessage(m_hWnd, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format)));
}
// When the first argument is nonzero the system's window colour is used and the given colour is
// ignored. The former background colour is returned.
COLORREF CRichEditCtrl::SetBackgroundColor(BOOL useSystemColor, COLORREF color) {
    return static_cast<COLORREF>(SendMessage(EM_SETBKGNDCOLOR, static_cast<WPARAM>(useSystemColor),
                                             static_cast<LPARAM>(color)));
}
BOOL CRichEditCtrl::SetReadOnly(BOOL readOnly) {
    return static_cast<BOOL>(SendMessage(EM_SETREADONLY, readOnly, 0));
}
// The mask chooses which notifications the control sends to its parent, and the former mask is
// returned so that it can be put back.
DWORD CRichEditCtrl::SetEventMask(DWORD mask) {
    return static_cast<DWORD>(SendMessage(EM_SETEVENTMASK, 0, static_cast<LPARAM>(mask)));
}
long CRichEditCtrl::GetTextLength() const {
    return static_cast<long>(::SendMessage(m_hWnd, WM_GETTEXTLENGTH, 0, 0));
}
int CRichEditCtrl::GetLineCount() const {
    return static_cast<int>(::SendMessage(m_hWnd, EM_GETLINECOUNT, 0, 0));
}

// Nothing is loaded here, and both functions report success so that callers which test the result
// go on.
BOOL AfxInitRichEdit() { return TRUE; }
BOOL AfxInitRichEdit2() { return TRUE; }

// ---- CTabCtrl
// --------------------------------------------------------------------------------------

BOOL CTabCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    // Names the class directly and repeats what CreateControl does, including the added WS_CHILD.
    return CWnd::Create("SysTabControl32", "", style | WS_CHILD, rect, parent, id);
}
// Returns the position of the new tab, or -1 on failure. The item's mask must name the fields that
// are set.
LONG CTabCtrl::InsertItem(int index, TCITEM* item) {
    return static_cast<LONG>(
        SendMessage(TCM_INSERTITEM, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(item)));
}
LONG CTabCtrl::InsertItem(int index, LPCSTR text, LPARAM data) {
    TCITEM item{};
    // Both bits are set, so the data is stored even when it is 0, which is what the shortest form
    // passes.
    item.mask = TCIF_TEXT | TCIF_PARAM;
    item.pszText = const_cast<LPSTR>(text);
    item.lParam = data;
    return InsertItem(index, &item);
}
LONG CTabCtrl::InsertItem(int index, LPCSTR text) { return InsertItem(index, text, 0); }
// The caller sets the mask first, and also a buffer with its size when the text is wanted.
BOOL CTabCtrl::GetItem(int index, TCITEM* item) const {
    return static_cast<BOOL>(::SendMessage(m_hWnd, TCM_GETITEM, static_cast<WPARAM>(index),
                                           reinterpret_cast<LPARAM>(item)));
}
BOOL CTabCtrl::SetItem(int index, TCITEM* item) {
    return static_cast<BOOL>(
        SendMessage(TCM_SETITEM, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(item)));
}
// Later tabs move down by one, so a loop that deletes several should run from the end.
BOOL CTabCtrl::DeleteItem(int index) {
    return static_cast<BOOL>(SendMessage(TCM_DELETEITEM, static_cast<WPARAM>(index), 0));
}
BOOL CTabCtrl::DeleteAllItems() { return static_cast<BOOL>(SendMessage(TCM_DELETEALLITEMS, 0, 0)); }
int CTabCtrl::GetItemCount() const {
    return static_cast<int>(::SendMessage(m_hWnd, TCM_GETITEMCOUNT, 0, 0));
}
// -1 means that no tab is selected, so check it before using it as an index.
int CTabCtrl::GetCurSel() const {
    return static_cast<int>(::SendMessage(m_hWnd, TCM_GETCURSEL, 0, 0));
}
// Returns the tab that was selected before, or -1 if there was none.
int CTabCtrl::SetCurSel(int index) {
    return static_cast<int>(SendMessage(TCM_SETCURSEL, static_cast<WPARAM>(index), 0));
}
