// Control kinds: each kind of control is one descriptor, registered once, that brings its
// own state (beyond what every window has), the messages it answers, and what a snapshot
// shows of it. The Qt view of a kind registers beside it (qt/control_view.h).
//
// A kind's file defines its state type, its handler and its snapshot, and registers the
// descriptor with a KindRegistration at namespace scope. The state is made when a window of
// the kind is made and changes only in the kind's handler; everything else (the MFC-style
// wrappers, the script player, the views) sends messages or reads.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "model.h"

namespace qvt::ui {
struct WindowSnapshot;
}

namespace qvt::ui::detail {

// A table of entries that name their kind (`Entry::kind`), filled at load time: the kinds
// here, their views in qt/control_view.h.
template <class Entry>
class KindTable {
public:
    static void Add(Entry entry) { Entries().push_back(std::move(entry)); }
    static const Entry* Find(Kind kind) {
        for (const Entry& e : Entries())
            if (e.kind == kind) return &e;
        return nullptr;
    }
    static const std::vector<Entry>& All() { return Entries(); }

private:
    static std::vector<Entry>& Entries() {
        static std::vector<Entry> entries;
        return entries;
    }
};

// A kind's message handler: sets `handled` to false for messages it does not answer. It sees
// every message that reaches the default window procedure before the procedure's own
// handling, and may act on one and still pass it on (handled false).
using KindHandler = LRESULT (*)(HWND hwnd, Window& w, UINT message, WPARAM wParam, LPARAM lParam,
                                bool& handled);
using KindSnapshot = void (*)(const Window& w, WindowSnapshot& s);

struct ControlKind {
    Kind kind = Kind::Custom;
    std::vector<std::string_view> classNames;  // compared without case
    std::unique_ptr<ControlState> (*makeState)() = nullptr;
    KindHandler handle = nullptr;
    KindSnapshot snapshot = nullptr;
};

template <class State>
std::unique_ptr<ControlState> MakeState() {
    return std::make_unique<State>();
}

// Registers a kind; a namespace-scope object of this type does it at load time.
struct KindRegistration {
    KindRegistration(ControlKind kind) { KindTable<ControlKind>::Add(std::move(kind)); }
};

// The descriptor of a kind or of a window class, or null when none is registered.
inline const ControlKind* FindControlKind(Kind kind) { return KindTable<ControlKind>::Find(kind); }
const ControlKind* FindControlKindOfClass(std::string_view className);

// Runs the handler of the window's kind, when its kind is registered (`handled` false when
// there is none or it does not answer the message).
LRESULT ControlDefault(HWND hwnd, Window& w, UINT message, WPARAM wParam, LPARAM lParam,
                       bool& handled);

// A window's state as its kind keeps it; null for a window of another kind.
template <class State>
State* StateOf(Window& w) {
    return dynamic_cast<State*>(w.state.get());
}
template <class State>
const State* StateOf(const Window& w) {
    return dynamic_cast<const State*>(w.state.get());
}
template <class State>
State* StateOf(HWND hwnd) {
    Window* w = Find(hwnd);
    return w ? StateOf<State>(*w) : nullptr;
}

}  // namespace qvt::ui::detail
