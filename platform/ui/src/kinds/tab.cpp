// Tab controls: items of text and data, and the current item; a tab chosen as a person
// chooses it notifies the parent (TCN_SELCHANGING, which may refuse, then TCN_SELCHANGE).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "items.h"
#include "ui/script.h"

namespace qvt::ui::detail {

namespace {

using TabState = ItemsState;

LRESULT TabMessage(HWND hwnd, Window& w, UINT message, WPARAM wParam, LPARAM lParam,
                   bool& handled) {
    auto& tab = *StateOf<TabState>(w);
    const auto count = static_cast<int>(tab.items.size());
    // A position of -1 passed as WPARAM turns back into -1 here and so fails the range check
    // below.
    const auto index = static_cast<int>(wParam);
    const bool inRange = index >= 0 && index < count;
    // Meaningful just for the messages that carry a TCITEM; the others leave it unread.
    auto* item = reinterpret_cast<TCITEM*>(lParam);
    switch (message) {
        case TCM_GETITEMCOUNT:
            return count;
        case TCM_GETCURSEL:
            return tab.current;
        case TCM_SETCURSEL: {
            const int previous = tab.current;
            // The current tab stays as it was. Since -1 also stands for no current tab, a
            // successful first selection can return -1 too.
            if (!inRange) return -1;
            tab.current = index;
            // Tells the views but not the parent; the parent's notifications come from SelectTab.
            NotifyChanged(hwnd, Change::Items);
            return previous;
        }
        case TCM_INSERTITEM: {
            if (!item || index < 0) return -1;
            // A position past the end appends: 9 among 3 tabs inserts at 3, and 3 is returned.
            const int at = std::min(index, count);
            TextItem entry;
            if ((item->mask & TCIF_TEXT) && item->pszText) entry.text = item->pszText;
            if (item->mask & TCIF_PARAM) entry.data = item->lParam;
            // The current index must follow its tab: with 1 current, an insertion at 0 or 1 makes
            // it 2, while one at 2 leaves it.
            tab.items.insert(tab.items.begin() + at, std::move(entry));
            // The first item becomes the current one.
            tab.current = tab.current < 0 ? 0 : AfterInsertion(tab.current, at);
            NotifyChanged(hwnd, Change::Items);
            return at;
        }
        case TCM_GETITEM: {
            if (!inRange || !item) return FALSE;
            const TextItem& e = tab.items[static_cast<size_t>(index)];
            if ((item->mask & TCIF_TEXT) && item->pszText && item->cchTextMax > 0) {
                // Leaves room for the terminator: with cchTextMax 4, "General" is copied as "Gen".
                const size_t n = std::min(e.text.size(), static_cast<size_t>(item->cchTextMax - 1));
                std::memcpy(item->pszText, e.text.data(), n);
                item->pszText[n] = '\0';
            }
            if (item->mask & TCIF_PARAM) item->lParam = e.data;
            return TRUE;
        }
        case TCM_SETITEM: {
            if (!inRange || !item) return FALSE;
            TextItem& e = tab.items[static_cast<size_t>(index)];
            // A null text leaves the old one in place, even when the mask names it.
            if ((item->mask & TCIF_TEXT) && item->pszText) e.text = item->pszText;
            if (item->mask & TCIF_PARAM) e.data = item->lParam;
            NotifyChanged(hwnd, Change::Items);
            return TRUE;
        }
        case TCM_DELETEITEM:
            if (!inRange) return FALSE;
            // Keeps the current index on its tab: with 2 current, removing 0 makes it 1. Removing
            // the current tab itself leaves none current (-1); no neighbour is chosen.
            RemoveItems(hwnd, tab.items, tab.current, index);
            return TRUE;
        case TCM_DELETEALLITEMS:
            RemoveItems(hwnd, tab.items, tab.current, -1);
            return TRUE;
        default:
            handled = false;
            return 0;
    }
}

// Texts go out in tab order, so curSel is an index into the entries, or -1 for none.
void SnapshotTab(const Window& w, WindowSnapshot& s) {
    const auto& tab = *StateOf<TabState>(w);
    for (const TextItem& item : tab.items) s.entries.push_back(item.text);
    s.curSel = tab.current;
}

const KindRegistration kTab{
    {Kind::Tab, {"SysTabControl32"}, MakeState<TabState>, TabMessage, SnapshotTab}};

}  // namespace

bool SelectTab(HWND tab, int index) {
    const auto count = static_cast<int>(SendMessage(tab, TCM_GETITEMCOUNT, 0, 0));
    if (index < 0 || index >= count) return false;
    // Choosing the current tab again succeeds without any notification.
    if (SendMessage(tab, TCM_GETCURSEL, 0, 0) == index) return true;
    NMHDR nm{};
    nm.code = TCN_SELCHANGING;
    // A nonzero answer refuses the change; nothing has been altered yet, so there is nothing to
    // undo.
    if (NotifyParent(tab, nm) != 0) return false;
    // The parent's handler may have destroyed the tab control while it was being asked.
    if (!Find(tab)) return false;
    SendMessage(tab, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    nm.code = TCN_SELCHANGE;
    // Sent after the change, so a handler that asks for the current tab gets the new one; its
    // answer is ignored.
    NotifyParent(tab, nm);
    return true;
}

}  // namespace qvt::ui::detail
