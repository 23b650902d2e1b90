// Edits and rich edits: the selection, the typing limit and the modification flag; a rich
// edit adds runs of character formats, its background and its event mask. The text itself
// is every window's (model.h: TextOf, which keeps a password edit's text in a secret).
#pragma once

#include <vector>

#include "../control_kind.h"

namespace qvt::ui::detail {

struct TextRun {  // a rich edit's characters [start, end) with one format
    LONG start = 0;
    LONG end = 0;
    CHARFORMAT format{};
};

struct EditState : ControlState {
    LONG selStart = 0;
    LONG selEnd = 0;
    LONG limit = 0;         // characters a person may type; 0 for no limit
    bool modified = false;  // typed into since EM_SETMODIFY cleared it
};

struct RichEditState : EditState {
    RichEditState();
    std::vector<TextRun> runs;  // formats of parts of the text; the default format elsewhere
    CHARFORMAT defaultFormat{};
    COLORREF background = CLR_DEFAULT;
    DWORD eventMask = 0;
};

// The messages every edit answers: EM_SETSEL, EM_GETSEL, EM_REPLACESEL, EM_LIMITTEXT,
// EM_GETLIMITTEXT, EM_GETMODIFY, EM_SETMODIFY, EM_SETREADONLY, EM_GETLINECOUNT.
LRESULT EditMessage(HWND hwnd, Window& w, EditState& edit, UINT message, WPARAM wParam,
                    LPARAM lParam, bool& handled);

}  // namespace qvt::ui::detail
