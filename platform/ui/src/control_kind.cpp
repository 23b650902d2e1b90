// The window classes of the registered control kinds, and their message handlers as the
// default window procedure calls them.
#include "control_kind.h"

#include "win/strings.h"

namespace qvt::ui::detail {

const ControlKind* FindControlKindOfClass(std::string_view className) {
    for (const ControlKind& k : KindTable<ControlKind>::All())
        for (std::string_view name : k.classNames)
            if (qvt::win::EqualsNoCase(name, className)) return &k;
    return nullptr;
}

LRESULT ControlDefault(HWND hwnd, Window& w, UINT message, WPARAM wParam, LPARAM lParam,
                       bool& handled) {
    handled = false;
    const ControlKind* kind = FindControlKind(w.kind);
    if (!kind || !kind->handle || !w.state) return 0;
    handled = true;
    const LRESULT result = kind->handle(hwnd, w, message, wParam, lParam, handled);
    return handled ? result : 0;
}

}  // namespace qvt::ui::detail
