// Edits: the selection, replacing it, the typing limit, read-only and the modification flag.
#include "edit.h"

#include <algorithm>

namespace qvt::ui::detail {

// A message answered here leaves handled as the caller set it; only an unknown one clears it.
LRESULT EditMessage(HWND hwnd, Window& w, EditState& edit, UINT message, WPARAM wParam,
                    LPARAM lParam, bool& handled) {
    switch (message) {
        case EM_SETSEL: {
            // -1 as the start takes the selection away (to the end); an end past the text or
            // below zero is the end of the text; the two may come in either order.
            const auto length = static_cast<LONG>(TextOf(w).size());
            LONG start = static_cast<LONG>(wParam);
            LONG end = static_cast<LONG>(lParam);
            // The start stays negative until the end is settled, so that it can then take the
            // end's value. With 10 characters, (-1, 5) gives 10 to 10, (0, -1) gives 0 to 10, and
            // (8, 3) gives 3 to 8.
            if (start < 0) start = end = -1;
            if (end < 0 || end > length) end = length;
            if (start < 0) start = end;
            if (start > length) start = length;
            edit.selStart = std::min(start, end);
            edit.selEnd = std::max(start, end);
            NotifyChanged(hwnd, Change::State);
            return 0;
        }
        case EM_GETSEL:
            if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(edit.selStart);
            if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(edit.selEnd);
            // The packed answer holds 16 bits for each position, so 70000 comes back as 4464; the
            // pointers above receive the full values.
            return MAKELONG(static_cast<WORD>(edit.selStart), static_cast<WORD>(edit.selEnd));
        case EM_REPLACESEL: {
            // A null text counts as empty, which deletes the selection.
            const std::string_view text = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
            const auto length = static_cast<LONG>(TextOf(w).size());
            // The stored selection may reach past the present text, so it is cut to fit: 5 to 9 in
            // a text of 6 becomes 5 to 6. Clamping the end from start upwards keeps the length
            // passed on from being negative.
            const LONG start = std::clamp<LONG>(edit.selStart, 0, length);
            const LONG end = std::clamp<LONG>(edit.selEnd, start, length);
            ReplaceTextOf(w, static_cast<size_t>(start), static_cast<size_t>(end - start), text);
            // The selection collapses to a caret just after the inserted text.
            edit.selStart = edit.selEnd = start + static_cast<LONG>(text.size());
            NotifyChanged(hwnd, Change::Text);
            return 0;
        }
        case EM_LIMITTEXT:
            edit.limit = static_cast<LONG>(wParam);
            return 0;
        case EM_GETLIMITTEXT:
            return edit.limit;
        case EM_GETMODIFY:
            return edit.modified ? TRUE : FALSE;
        case EM_SETMODIFY:
            edit.modified = wParam != 0;
            return 0;
        case EM_SETREADONLY:
            if (wParam)
                w.style |= ES_READONLY;
            else
                w.style &= ~ES_READONLY;
            NotifyChanged(hwnd, Change::Style);
            return TRUE;
        case EM_GETLINECOUNT: {
            const std::string_view text = TextOf(w);
            // Only line feeds count, not wrapped lines: an empty text has 1 line and "a\n" has 2.
            return 1 + static_cast<LRESULT>(std::count(text.begin(), text.end(), '\n'));
        }
        default:
            handled = false;
            return 0;
    }
}

namespace {

LRESULT EditKindMessage(HWND hwnd, Window& w, UINT message, WPARAM wParam, LPARAM lParam,
                        bool& handled) {
    return EditMessage(hwnd, w, *StateOf<EditState>(w), message, wParam, lParam, handled);
}

// The state made here has to be an EditState, because EditKindMessage fetches it as that type.
const KindRegistration kEdit{
    {Kind::Edit, {"Edit"}, MakeState<EditState>, EditKindMessage, nullptr}};

}  // namespace

}  // namespace qvt::ui::detail
