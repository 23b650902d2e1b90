// List views: LVM_ messages insert, delete, read and change rows and columns, sort and find
// rows and keep the image lists and extended styles. Each state change of a row notifies the
// parent (LVN_ITEMCHANGING, which may refuse, then LVN_ITEMCHANGED) with the old and new
// states; selection and focus change separately, each with its own notification; the parent
// hears of insertions (LVN_INSERTITEM) and, before they happen, removals (LVN_DELETEITEM,
// LVN_DELETEALLITEMS). Sorted styles insert rows at their sorted place.
#include "list_view.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "ui/script.h"
#include "win/strings.h"

namespace qvt::ui::detail {

namespace {

// Turns an index from a message into a row, null for -1 and for anything past the end. The pointer
// goes into the vector, so inserting or deleting a row can make it stale; the functions that
// notify the parent look the row up again afterwards.
ListViewItem* Row(ListViewState& list, int index) {
    return index >= 0 && index < static_cast<int>(list.items.size())
               ? &list.items[static_cast<size_t>(index)]
               : nullptr;
}

// One state change of one row, with its two notifications; false when refused.
bool ChangeState(HWND hwnd, int index, UINT newState) {
    // The state and the row are looked up from handle and index, not passed in, because both
    // lookups have to be repeated once the parent has run.
    auto* list = StateOf<ListViewState>(hwnd);
    ListViewItem* row = list ? Row(*list, index) : nullptr;
    if (!row) return false;
    const UINT oldState = row->state;
    // Setting the state a row already has succeeds silently; neither the parent nor the views hear
    // of it.
    if (oldState == newState) return true;
    NMLISTVIEW nm{};
    nm.hdr.code = LVN_ITEMCHANGING;
    nm.iItem = index;
    nm.uOldState = oldState;
    nm.uNewState = newState;
    nm.uChanged = LVIF_STATE;
    nm.lParam = row->data;
    // A nonzero answer to LVN_ITEMCHANGING refuses the change. Nothing has been written yet, so
    // there is nothing to undo.
    if (NotifyParent(hwnd, nm.hdr) != 0) return false;
    // The parent's handler may have destroyed the window or deleted rows, which leaves both
    // pointers dangling. They are fetched again before the write.
    if ((list = StateOf<ListViewState>(hwnd)) == nullptr || (row = Row(*list, index)) == nullptr)
        return false;
    row->state = newState;
    // A change that leaves the row selected moves the mark here, even one that only alters its
    // focus; deselecting a row leaves the mark alone.
    if (newState & LVIS_SELECTED) list->selectionMark = index;
    nm.hdr.code = LVN_ITEMCHANGED;
    // Read again because the handler may have given the row other data. Nothing touches the row
    // after the last notification, so that handler may delete it.
    nm.lParam = row->data;
    NotifyChanged(hwnd, Change::Items);
    NotifyParent(hwnd, nm.hdr);
    return true;
}

// The state bits of each row, for the rule below.
UINT StateAt(HWND hwnd, int index) {
    // A row or window that has gone reads as 0, no bits set, so the loop in SetListItemState
    // passes over it when a handler has removed rows meanwhile.
    auto* list = StateOf<ListViewState>(hwnd);
    ListViewItem* row = list ? Row(*list, index) : nullptr;
    return row ? row->state : 0;
}

// Builds the row from the parts the mask names, places it, and only then sets the requested state
// through SetListItemState, so an initial selection notifies the parent and clears other rows just
// as a later one would. Returns the index used, or -1 when the given one is negative.
int Insert(HWND hwnd, const Window& w, ListViewState& list, const LVITEM& in) {
    if (in.iItem < 0) return -1;
    const std::string text = (in.mask & LVIF_TEXT) && in.pszText ? in.pszText : "";
    const LPARAM data = (in.mask & LVIF_PARAM) ? in.lParam : 0;
    const UINT state = (in.mask & LVIF_STATE) ? (in.state & in.stateMask) : 0;
    // An index past the end appends: 10 in a list of three rows becomes 3. A sorted style replaces
    // it with the place found from the text.
    int at = std::min(in.iItem, static_cast<int>(list.items.size()));
    if (w.style & (LVS_SORTASCENDING | LVS_SORTDESCENDING))
        at = SortedPosition(
            list.items, [](const ListViewItem& i) -> const std::string& { return i.cells[0]; },
            text, (w.style & LVS_SORTDESCENDING) != 0);
    ListViewItem item;
    // A row needs a cell 0 even before the first column exists, because sorting and FindRow read
    // cells[0] without a test. With three columns it starts with three empty cells.
    item.cells.assign(std::max<size_t>(1, list.columns.size()), std::string());
    item.cells[0] = text;
    item.data = data;
    item.image = (in.mask & LVIF_IMAGE) ? in.iImage : -1;
    // A row of a list with check boxes starts with its box clear.
    if (list.exStyle & LVS_EX_CHECKBOXES) item.state = INDEXTOSTATEIMAGEMASK(1);
    list.items.insert(list.items.begin() + at, std::move(item));
    // The mark is an index, so it has to be adjusted when a row goes in before the marked one.
    list.selectionMark = AfterInsertion(list.selectionMark, at);
    NotifyChanged(hwnd, Change::Items);
    NMLISTVIEW nm{};
    nm.hdr.code = LVN_INSERTITEM;
    nm.iItem = at;
    nm.lParam = data;
    NotifyParent(hwnd, nm.hdr);
    // The list reference may be dead once the parent has handled LVN_INSERTITEM, so only the
    // handle is used from here. The place of insertion is returned even if the parent refuses the
    // state.
    if (state) SetListItemState(hwnd, at, state, state);
    return at;
}

bool SetCellText(HWND hwnd, ListViewState& list, int index, int subItem, LPCSTR text) {
    ListViewItem* row = Row(list, index);
    if (!row || subItem < 0) return false;
    // A row with too few cells grows by empty ones: one cell and sub-item 3 give four cells. The
    // index is not held against the number of columns.
    if (static_cast<size_t>(subItem) >= row->cells.size())
        row->cells.resize(static_cast<size_t>(subItem) + 1);
    row->cells[static_cast<size_t>(subItem)] = text ? text : "";
    NotifyChanged(hwnd, Change::Items);
    return true;
}

// A cell's text into the caller's buffer (cut to fit); its length.
int CopyCellText(ListViewState& list, int index, const LVITEM& out) {
    ListViewItem* row = Row(list, index);
    std::string_view text;
    // A row or cell that doesn't exist counts as empty text, so the caller's buffer still gets its
    // terminator.
    if (row && out.iSubItem >= 0 && static_cast<size_t>(out.iSubItem) < row->cells.size())
        text = row->cells[static_cast<size_t>(out.iSubItem)];
    if (!out.pszText || out.cchTextMax <= 0) return 0;
    // One place is kept for the terminator, which the returned length leaves out: "Hello" into a
    // buffer of 5 gives "Hell" and 4.
    const int n = std::min(static_cast<int>(text.size()), out.cchTextMax - 1);
    std::memcpy(out.pszText, text.data(), static_cast<size_t>(n));
    out.pszText[n] = '\0';
    return n;
}

BOOL SetItem(HWND hwnd, ListViewState& list, const LVITEM& in) {
    if (!Row(list, in.iItem)) return FALSE;
    if (in.mask & LVIF_TEXT) SetCellText(hwnd, list, in.iItem, in.iSubItem, in.pszText);
    // Image, data and state belong to the whole row, so a call for another column ends after the
    // text.
    if (in.iSubItem != 0) return TRUE;
    ListViewItem* row = Row(list, in.iItem);
    if (in.mask & LVIF_IMAGE) row->image = in.iImage;
    if (in.mask & LVIF_PARAM) row->data = in.lParam;
    NotifyChanged(hwnd, Change::Items);
    // The state comes last because setting it runs the parent's handlers, which may delete the
    // row; the row pointer isn't used after it. A refusal answers FALSE although the other parts
    // are already set.
    if (in.mask & LVIF_STATE)
        return SetListItemState(hwnd, in.iItem, in.state, in.stateMask) ? TRUE : FALSE;
    return TRUE;
}

// Fills in only the fields the mask names; text goes into the caller's buffer and the pointer
// stays. Image, data and state are the row's, whatever iSubItem says.
BOOL GetItem(ListViewState& list, LVITEM& out) {
    ListViewItem* row = Row(list, out.iItem);
    if (!row) return FALSE;
    if (out.mask & LVIF_TEXT) CopyCellText(list, out.iItem, out);
    if (out.mask & LVIF_IMAGE) out.iImage = row->image;
    if (out.mask & LVIF_PARAM) out.lParam = row->data;
    if (out.mask & LVIF_STATE) out.state = row->state & out.stateMask;
    return TRUE;
}

// Searches the rows after start, so -1 begins at the top and passing the last hit finds the next
// one; it doesn't wrap around. With both flags set, a match of either the data or the text is
// enough.
int FindRow(const ListViewState& list, int start, const LVFINDINFO& find) {
    for (int i = start + 1; i < static_cast<int>(list.items.size()); ++i) {
        const ListViewItem& item = list.items[static_cast<size_t>(i)];
        if ((find.flags & LVFI_PARAM) && item.data == find.lParam) return i;
        if ((find.flags & LVFI_STRING) && find.psz) {
            const std::string wanted(find.psz);
            const std::string& text = item.cells[0];
            // A partial search compares only as many leading characters as the wanted text has:
            // "Al" is held against the first two of "Alpha".
            if ((find.flags & LVFI_PARTIAL)
                    ? qvt::win::EqualsNoCase(text.substr(0, wanted.size()), wanted)
                    : qvt::win::EqualsNoCase(text, wanted))
                return i;
        }
    }
    return -1;
}

int InsertColumn(HWND hwnd, ListViewState& list, int index, const LVCOLUMN& column) {
    if (index < 0) return -1;
    const int at = std::min(index, static_cast<int>(list.columns.size()));
    const std::string heading = (column.mask & LVCF_TEXT) && column.pszText ? column.pszText : "";
    // A missing or negative width becomes 60.
    const int width = (column.mask & LVCF_WIDTH) && column.cx >= 0 ? column.cx : 60;
    list.columns.insert(
        list.columns.begin() + at,
        ListViewColumn{heading, width, (column.mask & LVCF_FMT) ? column.fmt : LVCFMT_LEFT});
    // Cells shift with their columns: A, B with a new column at 1 become A, empty, B. Cell 0
    // remains the row's text even when a column goes in at 0, and a row too short to reach the new
    // column needs no cell, since missing ones read as empty.
    for (ListViewItem& item : list.items)
        if (at > 0 && static_cast<size_t>(at) <= item.cells.size())
            item.cells.insert(item.cells.begin() + at, std::string());
    NotifyChanged(hwnd, Change::Items);
    return at;
}

bool DeleteColumn(HWND hwnd, ListViewState& list, int index) {
    if (index < 0 || index >= static_cast<int>(list.columns.size())) return false;
    list.columns.erase(list.columns.begin() + index);
    // The counterpart of the insertion: deleting column 0 removes its heading but leaves cell 0,
    // so a row keeps the text cell that sorting and searching read.
    for (ListViewItem& item : list.items)
        if (index > 0 && static_cast<size_t>(index) < item.cells.size())
            item.cells.erase(item.cells.begin() + index);
    NotifyChanged(hwnd, Change::Items);
    return true;
}

// A column's width; LVSCW_AUTOSIZE fits the widest cell, LVSCW_AUTOSIZE_USEHEADER the heading too.
bool SetColumnWidth(HWND hwnd, ListViewState& list, int index, int width) {
    if (index < 0 || index >= static_cast<int>(list.columns.size())) return false;
    // The autosize constants are negative, and any negative width leads to measuring. The result
    // is the widest text plus 12: texts 40 and 55 wide give 67. With nothing to measure it is 0.
    if (width < 0) {
        HDC dc = GetDC(hwnd);
        int widest = 0;
        auto measure = [&](const std::string& text) {
            SIZE size{};
            GetTextExtentPoint32(dc, text.c_str(), static_cast<int>(text.size()), &size);
            widest = std::max(widest, static_cast<int>(size.cx) + 12);
        };
        if (width == LVSCW_AUTOSIZE_USEHEADER)
            measure(list.columns[static_cast<size_t>(index)].text);
        for (const ListViewItem& item : list.items)
            if (static_cast<size_t>(index) < item.cells.size())
                measure(item.cells[static_cast<size_t>(index)]);
        ReleaseDC(hwnd, dc);
        width = widest;
    }
    list.columns[static_cast<size_t>(index)].width = width;
    NotifyChanged(hwnd, Change::Items);
    return true;
}

// Removes a row (all rows for -1) after telling the parent; false when there is no such row.
bool Delete(HWND hwnd, int index) {
    auto* list = StateOf<ListViewState>(hwnd);
    // A negative index passes without a row, so emptying an empty list succeeds too and still
    // notifies the parent.
    if (!list || (index >= 0 && !Row(*list, index))) return false;
    NMLISTVIEW nm{};
    nm.hdr.code = index < 0 ? LVN_DELETEALLITEMS : LVN_DELETEITEM;
    nm.iItem = index;
    if (index >= 0) nm.lParam = Row(*list, index)->data;
    // The parent hears while the rows can still be read, for example to release what their data
    // points to. Its answer isn't used, but its handler may close the window or remove rows
    // itself, hence the second lookup.
    NotifyParent(hwnd, nm.hdr);
    if ((list = StateOf<ListViewState>(hwnd)) == nullptr || (index >= 0 && !Row(*list, index)))
        return false;
    RemoveItems(hwnd, list->items, list->selectionMark, index);
    return true;
}

// Stores a value and returns the old one, which is what the setting messages answer. Pointers and
// integers need different casts to LRESULT, hence the choice at compile time; both arguments must
// have the same type, or T can't be deduced.
template <class T>
LRESULT Swap(T& field, T value) {
    const T previous = field;
    field = value;
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<LRESULT>(previous);
    else
        return static_cast<LRESULT>(previous);
}

LRESULT ListViewMessage(HWND hwnd, Window& w, UINT message, WPARAM wParam, LPARAM lParam,
                        bool& handled) {
    auto& list = *StateOf<ListViewState>(w);
    // The parameters are cast once for all messages, but item and column mean something only where
    // the message passes such a structure, and those cases test them for null. An index of -1 sent
    // as WPARAM is -1 again after the cast.
    const auto index = static_cast<int>(wParam);
    auto* item = reinterpret_cast<LVITEM*>(lParam);
    auto* column = reinterpret_cast<LVCOLUMN*>(lParam);
    switch (message) {
        case LVM_GETITEMCOUNT:
            return static_cast<LRESULT>(list.items.size());
        case LVM_GETSELECTEDCOUNT:
            return std::count_if(list.items.begin(), list.items.end(),
                                 [](const ListViewItem& i) { return i.state & LVIS_SELECTED; });
        case LVM_GETNEXTITEM: {
            // The state flags in the low byte have the values of the LVIS_ bits and are compared
            // with them directly; a row must have all those asked for. LVNI_ALL is 0 and so
            // matches any row, and -1 in wParam starts at the top.
            const UINT flags = static_cast<UINT>(lParam) & 0xFF;
            for (int i = index + 1; i < static_cast<int>(list.items.size()); ++i)
                if ((list.items[static_cast<size_t>(i)].state & flags) == flags) return i;
            return -1;
        }
        case LVM_GETITEMSTATE: {
            const ListViewItem* row = Row(list, index);
            return row ? static_cast<LRESULT>(row->state & static_cast<UINT>(lParam)) : 0;
        }
        case LVM_SETITEMSTATE:
            return item && SetListItemState(hwnd, index, item->state, item->stateMask) ? TRUE
                                                                                       : FALSE;
        case LVM_INSERTITEM:
            return item ? Insert(hwnd, w, list, *item) : -1;
        case LVM_DELETEITEM:
            // Delete takes a negative index as all rows, so one must not get through from this
            // message.
            return index >= 0 && Delete(hwnd, index) ? TRUE : FALSE;
        case LVM_DELETEALLITEMS:
            return Delete(hwnd, -1) ? TRUE : FALSE;
        case LVM_SETITEMTEXT:
            return item && SetCellText(hwnd, list, index, item->iSubItem, item->pszText) ? TRUE
                                                                                         : FALSE;
        case LVM_GETITEMTEXT:
            return item ? CopyCellText(list, index, *item) : 0;
        case LVM_SETITEM:
            return item ? SetItem(hwnd, list, *item) : FALSE;
        case LVM_GETITEM:
            return item ? GetItem(list, *item) : FALSE;
        case LVM_GETSELECTIONMARK:
            return list.selectionMark;
        case LVM_SETSELECTIONMARK:
            return Swap(list.selectionMark, static_cast<int>(lParam));
        case LVM_FINDITEM: {
            const auto* find = reinterpret_cast<const LVFINDINFO*>(lParam);
            return find ? FindRow(list, index, *find) : -1;
        }
        case LVM_SORTITEMS: {
            // The rows in the order the caller's comparison gives their data.
            const auto compare = reinterpret_cast<PFNLVCOMPARE>(lParam);
            if (!compare) return FALSE;
            // Rows that compare equal keep their earlier order, so a sort by one key and then
            // another leaves the first order within ties. The comparison gets the data of two rows
            // and wParam, not their indices.
            std::stable_sort(list.items.begin(), list.items.end(),
                             [&](const ListViewItem& a, const ListViewItem& b) {
                                 return compare(a.data, b.data, static_cast<LPARAM>(wParam)) < 0;
                             });
            NotifyChanged(hwnd, Change::Items);
            return TRUE;
        }
        case LVM_INSERTCOLUMN:
            return column ? InsertColumn(hwnd, list, index, *column) : -1;
        case LVM_DELETECOLUMN:
            return DeleteColumn(hwnd, list, index) ? TRUE : FALSE;
        case LVM_GETCOLUMN: {
            if (!column || index < 0 || index >= static_cast<int>(list.columns.size()))
                return FALSE;
            const ListViewColumn& c = list.columns[static_cast<size_t>(index)];
            if (column->mask & LVCF_FMT) column->fmt = c.format;
            if (column->mask & LVCF_WIDTH) column->cx = c.width;
            if ((column->mask & LVCF_TEXT) && column->pszText && column->cchTextMax > 0) {
                // Leaves room for the terminator: the heading "Filename" with cchTextMax 5 arrives
                // as "File".
                const size_t n =
                    std::min(c.text.size(), static_cast<size_t>(column->cchTextMax - 1));
                std::memcpy(column->pszText, c.text.data(), n);
                column->pszText[n] = '\0';
            }
            return TRUE;
        }
        case LVM_GETCOLUMNWIDTH:
            return index >= 0 && index < static_cast<int>(list.columns.size())
                       ? list.columns[static_cast<size_t>(index)].width
                       : 0;
        case LVM_SETCOLUMNWIDTH:
            return SetColumnWidth(hwnd, list, index, static_cast<int>(lParam)) ? TRUE : FALSE;
        case LVM_SETIMAGELIST: {
            if (index < 0 || index > 2) return 0;
            // The old list goes back to the caller; nothing here destroys it.
            const LRESULT previous =
                Swap(list.imageLists[index], reinterpret_cast<HIMAGELIST>(lParam));
            NotifyChanged(hwnd, Change::Items);
            return previous;
        }
        case LVM_GETIMAGELIST:
            return index >= 0 && index <= 2 ? reinterpret_cast<LRESULT>(list.imageLists[index]) : 0;
        case LVM_SETEXTENDEDLISTVIEWSTYLE: {
            // wParam names the bits that change; 0 all of them.
            const DWORD mask = wParam ? static_cast<DWORD>(wParam) : ~0u;
            // Bits outside the mask stay as they are: 0x04 with mask and value 0x20 becomes 0x24.
            const LRESULT previous =
                Swap(list.exStyle, (list.exStyle & ~mask) | (static_cast<DWORD>(lParam) & mask));
            // Check boxes turned on give every row a clear box; turned off, the boxes go.
            if ((static_cast<DWORD>(previous) ^ list.exStyle) & LVS_EX_CHECKBOXES) {
                // Only the state image bits are replaced, so selection and focus survive. The rows
                // are written directly, not through ChangeState, so the parent is neither asked
                // nor told.
                const UINT box = (list.exStyle & LVS_EX_CHECKBOXES) ? INDEXTOSTATEIMAGEMASK(1) : 0;
                for (ListViewItem& row : list.items)
                    row.state = (row.state & ~LVIS_STATEIMAGEMASK) | box;
                NotifyChanged(hwnd, Change::Items);
            }
            NotifyChanged(hwnd, Change::Style);
            return previous;
        }
        case LVM_GETEXTENDEDLISTVIEWSTYLE:
            return static_cast<LRESULT>(list.exStyle);
        case LVM_ENSUREVISIBLE:
            return Row(list, index) ? TRUE : FALSE;
        case LVM_REDRAWITEMS:
        case LVM_UPDATE:
            NotifyChanged(hwnd, Change::Items);
            return TRUE;
        default:
            handled = false;
            return 0;
    }
}

void SnapshotListView(const Window& w, WindowSnapshot& s) {
    const auto& list = *StateOf<ListViewState>(w);
    for (const ListViewColumn& c : list.columns) s.columns.push_back(c.text);
    for (const ListViewItem& i : list.items)
        s.items.push_back(ItemSnapshot{i.cells, i.data, i.image, i.state});
}

// MakeState must make the type that the two functions ask StateOf for, as both dereference the
// result without a test.
const KindRegistration kListView{{Kind::ListView,
                                  {"SysListView32"},
                                  MakeState<ListViewState>,
                                  ListViewMessage,
                                  SnapshotListView}};

}  // namespace

// Changes the bits in mask to those in state, for one row or, with -1, for each row in turn. In a
// single-selection list with row 2 selected and focused (state 3), selecting and focusing row 5
// takes row 2 from 3 to 1, then to 0, and last row 5 from 0 to 3: three changes, each of which the
// parent may refuse.
bool SetListItemState(HWND hwnd, int index, UINT state, UINT mask) {
    auto* list = StateOf<ListViewState>(hwnd);
    if (!list) return false;
    const auto count = static_cast<int>(list->items.size());
    if (index < -1 || index >= count) return false;
    if (index == -1) {
        bool all = true;
        // The call stands before the && so that a refusal by one row doesn't keep the rest from
        // being tried.
        for (int i = 0; i < count; ++i) all = SetListItemState(hwnd, i, state, mask) && all;
        return all;
    }
    // Other rows are touched only when a bit is being turned on; clearing selection or focus
    // concerns the target row alone.
    const bool select = (mask & LVIS_SELECTED) && (state & LVIS_SELECTED);
    const bool focus = (mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED);
    const bool single = (GetWindowLong(hwnd, GWL_STYLE) & LVS_SINGLESEL) != 0;
    // Selection first leaves the other rows of a single-selection list, then focus leaves the
    // row that had it; each step is its own notification.
    for (const auto& [leaves, bit] :
         {std::pair{select && single, LVIS_SELECTED}, std::pair{focus, LVIS_FOCUSED}}) {
        if (!leaves) continue;
        for (int i = 0; i < count; ++i) {
            // A handler may close the window between two rows. That, or a refusal by a row that
            // should give up its bit, ends the call before the target row changes.
            if (!StateOf<ListViewState>(hwnd)) return false;
            const UINT other = StateAt(hwnd, i);
            if (i != index && (other & bit) && !ChangeState(hwnd, i, other & ~bit)) return false;
        }
    }
    if ((list = StateOf<ListViewState>(hwnd)) == nullptr || !Row(*list, index)) return false;
    // Read only now, since the handlers above may have changed the row. Bits outside the mask
    // survive: state 3 with mask LVIS_SELECTED (2) and new state 0 gives 1, still focused.
    const UINT old = Row(*list, index)->state;
    return ChangeState(hwnd, index, (old & ~mask) | (state & mask));
}

}  // namespace qvt::ui::detail
