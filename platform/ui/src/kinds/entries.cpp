// Combo boxes and list boxes: entries of text and data, and the current entry; a combo box
// shows its current entry's text. Sorted styles insert added entries at their sorted place;
// the current entry follows its entry through insertions and removals. Both answer CB_ERR
// (= LB_ERR) for an index outside their entries, and keep the typing limit of the edit a
// combo box holds.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "items.h"
#include "ui/script.h"
#include "win/strings.h"

namespace qvt::ui::detail {

namespace {

struct EntryState : ItemsState {
    LONG limit = 0;  // characters a person may type into a combo box; 0 for no limit
    int extent = 0;  // a list box's horizontal scroll extent, pixels
};

// A list box in which several entries may be selected at once: each entry keeps its own
// selection, and the current entry is the caret only.
bool SeveralSelections(const Window& w) {
    return w.kind == Kind::ListBox && (w.style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
}

void Select(HWND hwnd, Window& w, EntryState& box, int index) {
    box.current = index >= 0 && index < static_cast<int>(box.items.size()) ? index : -1;
    if (w.kind == Kind::ComboBox)
        w.text =
            box.current >= 0 ? box.items[static_cast<size_t>(box.current)].text : std::string();
    NotifyChanged(hwnd, Change::Items);
}

// The entry searched for by CB_FINDSTRING(EXACT) and LB_FINDSTRING(EXACT): from the one after
// 'startAfter' round to it, the whole text or its beginning, case ignored.
int FindEntry(const EntryState& box, int startAfter, LPCSTR text, bool exact) {
    if (!text || box.items.empty()) return CB_ERR;
    const int n = static_cast<int>(box.items.size());
    const std::string t(text);
    for (int k = 1; k <= n; ++k) {
        const int i = ((startAfter + k) % n + n) % n;
        const std::string& e = box.items[static_cast<size_t>(i)].text;
        if (exact ? qvt::win::EqualsNoCase(e, t) : qvt::win::EqualsNoCase(e.substr(0, t.size()), t))
            return i;
    }
    return CB_ERR;
}

LRESULT EntryMessage(HWND hwnd, Window& w, UINT message, WPARAM wParam, LPARAM lParam,
                     bool& handled) {
    auto& box = *StateOf<EntryState>(w);
    const auto count = static_cast<int>(box.items.size());
    const auto index = static_cast<int>(wParam);
    const bool inRange = index >= 0 && index < count;
    switch (message) {
        case CB_GETCOUNT:
        case LB_GETCOUNT:
            return count;
        case CB_GETCURSEL:
        case LB_GETCURSEL:
            return box.current;
        case CB_SETCURSEL:
        case LB_SETCURSEL:
            Select(hwnd, w, box, index);
            return box.current;
        case CB_RESETCONTENT:
        case LB_RESETCONTENT:
            RemoveItems(hwnd, box.items, box.current, -1);
            return 0;
        case CB_ADDSTRING:
        case LB_ADDSTRING:
        case CB_INSERTSTRING:
        case LB_INSERTSTRING: {
            const std::string text = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
            int at = count;
            if (message == CB_INSERTSTRING || message == LB_INSERTSTRING) {
                if (index >= 0 && index <= count) at = index;
            } else if (w.style & (w.kind == Kind::ComboBox ? CBS_SORT : LBS_SORT)) {
                at = SortedPosition(
                    box.items, [](const TextItem& e) -> const std::string& { return e.text; }, text,
                    false);
            }
            box.items.insert(box.items.begin() + at, TextItem{text, 0});
            box.current = AfterInsertion(box.current, at);
            NotifyChanged(hwnd, Change::Items);
            return at;
        }
        case CB_DELETESTRING:
        case LB_DELETESTRING:
            if (!inRange) return CB_ERR;
            RemoveItems(hwnd, box.items, box.current, index);
            return count - 1;
        case CB_GETLBTEXT:
        case LB_GETTEXT: {
            if (!inRange) return CB_ERR;
            const std::string& text = box.items[static_cast<size_t>(index)].text;
            if (lParam) std::memcpy(reinterpret_cast<char*>(lParam), text.c_str(), text.size() + 1);
            return static_cast<LRESULT>(text.size());
        }
        case CB_GETLBTEXTLEN:
        case LB_GETTEXTLEN:
            return inRange ? static_cast<LRESULT>(box.items[static_cast<size_t>(index)].text.size())
                           : CB_ERR;
        case CB_GETITEMDATA:
        case LB_GETITEMDATA:
            return inRange ? static_cast<LRESULT>(box.items[static_cast<size_t>(index)].data)
                           : CB_ERR;
        case CB_SETITEMDATA:
        case LB_SETITEMDATA:
            if (!inRange) return CB_ERR;
            box.items[static_cast<size_t>(index)].data = lParam;
            return 0;
        case CB_FINDSTRING:
        case LB_FINDSTRING:
            return FindEntry(box, index, reinterpret_cast<LPCSTR>(lParam), false);
        case CB_FINDSTRINGEXACT:
        case LB_FINDSTRINGEXACT:
            return FindEntry(box, index, reinterpret_cast<LPCSTR>(lParam), true);
        case CB_SELECTSTRING:
        case LB_SELECTSTRING: {
            const int found = FindEntry(box, index, reinterpret_cast<LPCSTR>(lParam), false);
            if (found != CB_ERR) Select(hwnd, w, box, found);
            return found;
        }
        // The typing limit: CB_LIMITTEXT, or the edit messages that DDV_MaxChars sends to the
        // control it checked.
        case CB_LIMITTEXT:
            box.limit = static_cast<LONG>(wParam);
            return TRUE;
        case EM_LIMITTEXT:
            box.limit = static_cast<LONG>(wParam);
            return 0;
        case EM_GETLIMITTEXT:
            return box.limit;
        // Selections: a list box of one selection answers LB_GETSEL for its current entry and
        // LB_ERR for the messages of several selections.
        case LB_GETSEL:
            if (!inRange || w.kind != Kind::ListBox) return LB_ERR;
            return SeveralSelections(w) ? (box.items[static_cast<size_t>(index)].selected ? 1 : 0)
                                        : (index == box.current ? 1 : 0);
        case LB_SETSEL: {
            const auto at = static_cast<int>(lParam);
            if (!SeveralSelections(w) || at < -1 || at >= count) return LB_ERR;
            for (int i = 0; i < count; ++i) {
                if (at == -1 || i == at) box.items[static_cast<size_t>(i)].selected = wParam != 0;
            }
            if (at >= 0) box.current = at;
            NotifyChanged(hwnd, Change::Items);
            return 0;
        }
        case LB_GETSELCOUNT:
            if (!SeveralSelections(w)) return LB_ERR;
            return std::count_if(box.items.begin(), box.items.end(),
                                 [](const TextItem& e) { return e.selected; });
        case LB_GETSELITEMS: {
            if (!SeveralSelections(w)) return LB_ERR;
            auto* out = reinterpret_cast<int*>(lParam);
            int n = 0;
            for (int i = 0; i < count && out && n < index; ++i) {
                if (box.items[static_cast<size_t>(i)].selected) out[n++] = i;
            }
            return n;
        }
        case LB_GETHORIZONTALEXTENT:
            return box.extent;
        case LB_SETHORIZONTALEXTENT:
            box.extent = index;
            return 0;
        default:
            handled = false;
            return 0;
    }
}

void SnapshotEntries(const Window& w, WindowSnapshot& s) {
    const auto& box = *StateOf<EntryState>(w);
    for (const TextItem& e : box.items) s.entries.push_back(e.text);
    s.curSel = box.current;
    if (SeveralSelections(w)) {
        for (size_t i = 0; i < box.items.size(); ++i) {
            if (box.items[i].selected) s.selectedEntries.push_back(static_cast<int>(i));
        }
    }
}

const KindRegistration kCombo{
    {Kind::ComboBox, {"ComboBox"}, MakeState<EntryState>, EntryMessage, SnapshotEntries}};
const KindRegistration kList{
    {Kind::ListBox, {"ListBox"}, MakeState<EntryState>, EntryMessage, SnapshotEntries}};

}  // namespace

}  // namespace qvt::ui::detail
