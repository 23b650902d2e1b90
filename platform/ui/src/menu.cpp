// Menus: a window's system menu (its items live in the window), and menus made in code, which
// hold their items and own their submenus. TrackPopupMenu hands the items to the backend,
// which shows them (Qt) or answers from the script.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "backend.h"
#include "model.h"
#include "ui/afxwin.h"

using namespace qvt::ui;
using namespace qvt::ui::detail;

namespace {

// A set owner decides which list counts: then `items` stays unused and the window's own list is
// read through ItemsOf.
struct MenuObject {
    HWND owner = nullptr;         // a system menu: the window that holds its items
    std::vector<MenuItem> items;  // a menu made in code
};

HandleTable<MenuObject>& Menus() {
    static HandleTable<MenuObject> table;
    return table;
}

// The one way to a menu's items, so the functions below serve both sorts of menu alike. Null for
// an unknown handle or a system menu whose window is gone.
std::vector<MenuItem>* ItemsOf(HMENU menu) {
    MenuObject* m = Menus().Find(menu);
    if (!m) return nullptr;
    if (!m->owner) return &m->items;
    Window* w = Find(m->owner);
    return w ? &w->systemMenu : nullptr;
}

// Searches this menu alone, not its submenus. By command the first match wins, and popups are
// passed over because their id is a submenu's handle and could equal a command by chance. -1 means
// not found.
int MenuIndex(const std::vector<MenuItem>& items, UINT item, UINT flags) {
    if (flags & MF_BYPOSITION) return item < items.size() ? static_cast<int>(item) : -1;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].id == item && !(items[i].flags & (MF_SEPARATOR | MF_POPUP)))
            return static_cast<int>(i);
    return -1;
}

HMENU NewMenu() { return ToHandle<HMENU>(Menus().Add(std::make_unique<MenuObject>())); }

void CopyMenuText(const std::string& text, LPSTR buffer, int size, int& copied) {
    copied = 0;
    if (!buffer || size <= 0) return;
    // Cuts the text to leave room for the terminator, which is not counted: "Close" into 5 bytes
    // gives "Clos" and 4.
    copied = std::min(static_cast<int>(text.size()), size - 1);
    std::memcpy(buffer, text.data(), static_cast<size_t>(copied));
    buffer[copied] = '\0';
}

std::vector<MenuEntry> EntriesOf(HMENU menu, int depth = 0) {
    std::vector<MenuEntry> out;
    const std::vector<MenuItem>* items = ItemsOf(menu);
    // InsertMenu refuses a menu put straight into itself, but A in B in A can still be built; the
    // bound ends that recursion.
    if (!items || depth > 16) return out;  // a menu cannot hold itself deeper than this
    for (const MenuItem& item : *items) {
        MenuEntry e{item.id, item.text, item.flags, {}};
        if (item.flags & MF_POPUP)
            e.children = EntriesOf(reinterpret_cast<HMENU>(item.id), depth + 1);
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

HMENU GetSystemMenu(HWND hwnd, BOOL) {
    Window* w = Find(hwnd);
    if (!w || !(w->style & WS_SYSMENU)) return nullptr;
    // A flag and not a test for an empty list, so a menu whose items the program has removed is
    // not filled again.
    if (!w->systemMenuMade) {
        w->systemMenuMade = true;
        w->systemMenu = {{SC_RESTORE, "&Restore", MF_GRAYED},
                         {0xF010, "&Move", 0},
                         {SC_SIZE, "&Size", MF_GRAYED},
                         {0, "", MF_SEPARATOR},
                         {SC_CLOSE, "&Close\tAlt+F4", 0}};
    }
    static std::map<HWND, HMENU> menus;
    auto it = menus.find(hwnd);
    // Repeated calls for a window give the same handle as long as the table still holds it.
    if (it != menus.end() && Menus().Find(it->second)) return it->second;
    auto object = std::make_unique<MenuObject>();
    object->owner = hwnd;
    HMENU menu = ToHandle<HMENU>(Menus().Add(std::move(object)));
    menus[hwnd] = menu;
    return menu;
}

HMENU CreateMenu() { return NewMenu(); }
HMENU CreatePopupMenu() { return NewMenu(); }

BOOL DestroyMenu(HMENU menu) {
    MenuObject* m = Menus().Find(menu);
    // A system menu belongs to its window and cannot be destroyed through its handle.
    if (!m || m->owner) return FALSE;
    // Moved out first because removing the menu destroys the object that holds them. The menu also
    // leaves the table before its submenus are destroyed, so menus that hold one another end the
    // recursion at a handle no longer found.
    std::vector<MenuItem> items = std::move(m->items);
    Menus().Remove(menu);
    for (const MenuItem& item : items)
        if (item.flags & MF_POPUP) DestroyMenu(reinterpret_cast<HMENU>(item.id));
    return TRUE;
}

BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCSTR text) {
    std::vector<MenuItem>* items = ItemsOf(menu);
    if (!items) return FALSE;
    // For a popup the id is the submenu's handle, which must name a living menu other than this
    // one.
    if ((flags & MF_POPUP) &&
        (!Menus().Find(reinterpret_cast<HMENU>(id)) || reinterpret_cast<HMENU>(id) == menu))
        return FALSE;
    size_t at = items->size();
    if (flags & MF_BYPOSITION) {
        // 0xFFFFFFFF means the end, and a position past it is cut back: 9 in a menu of 3 items
        // inserts at 3.
        if (position != 0xFFFFFFFF) at = std::min<size_t>(position, items->size());
    } else {
        // By command the new item goes before the one named; if there is none, it is appended.
        const int index = MenuIndex(*items, position, MF_BYCOMMAND);
        if (index >= 0) at = static_cast<size_t>(index);
    }
    // MF_BYPOSITION tells how to read `position` and is no property of the item, so it is not
    // stored.
    items->insert(items->begin() + static_cast<ptrdiff_t>(at),
                  MenuItem{id, text ? text : "", flags & ~MF_BYPOSITION});
    return TRUE;
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text) {
    return InsertMenu(menu, 0xFFFFFFFF, flags | MF_BYPOSITION, id, text);
}

namespace {
BOOL Remove(HMENU menu, UINT item, UINT flags, bool destroySubmenu) {
    std::vector<MenuItem>* items = ItemsOf(menu);
    const int index = items ? MenuIndex(*items, item, flags) : -1;
    if (index < 0) return FALSE;
    // Copied because the erase destroys the item, while its flags and submenu handle are needed
    // after it.
    const MenuItem removed = (*items)[static_cast<size_t>(index)];
    items->erase(items->begin() + index);
    if (destroySubmenu && (removed.flags & MF_POPUP))
        DestroyMenu(reinterpret_cast<HMENU>(removed.id));
    return TRUE;
}
}  // namespace

// Leaves a removed submenu alive, so its handle can be used again; DeleteMenu destroys it.
BOOL RemoveMenu(HMENU menu, UINT item, UINT flags) { return Remove(menu, item, flags, false); }
BOOL DeleteMenu(HMENU menu, UINT item, UINT flags) { return Remove(menu, item, flags, true); }

UINT EnableMenuItem(HMENU menu, UINT item, UINT flags) {
    std::vector<MenuItem>* items = ItemsOf(menu);
    const int index = items ? MenuIndex(*items, item, flags) : -1;
    if (index < 0) return 0xFFFFFFFF;
    MenuItem& m = (*items)[static_cast<size_t>(index)];
    const UINT previous = m.flags & (MF_GRAYED | MF_DISABLED);
    // Replaces both bits together, so flags with neither of them enable the item again; other
    // flags such as a check mark stay.
    m.flags = (m.flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return previous;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
    std::vector<MenuItem>* items = ItemsOf(menu);
    const int index = items ? MenuIndex(*items, item, flags) : -1;
    if (index < 0) return 0xFFFFFFFF;
    MenuItem& m = (*items)[static_cast<size_t>(index)];
    const DWORD previous = m.flags & MF_CHECKED;
    m.flags = (m.flags & ~MF_CHECKED) | (flags & MF_CHECKED);
    return previous;
}

int GetMenuItemCount(HMENU menu) {
    const std::vector<MenuItem>* items = ItemsOf(menu);
    return items ? static_cast<int>(items->size()) : -1;
}

int GetMenuString(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags) {
    const std::vector<MenuItem>* items = ItemsOf(menu);
    const int index = items ? MenuIndex(*items, item, flags) : -1;
    int copied = 0;
    if (index >= 0) CopyMenuText((*items)[static_cast<size_t>(index)].text, buffer, size, copied);
    return copied;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    const std::vector<MenuItem>* items = ItemsOf(menu);
    const int index = items ? MenuIndex(*items, item, flags) : -1;
    // Flags as stored: 0 is a plain enabled item, 0xFFFFFFFF no such item.
    return index < 0 ? 0xFFFFFFFF : (*items)[static_cast<size_t>(index)].flags;
}

UINT GetMenuItemID(HMENU menu, int position) {
    const std::vector<MenuItem>* items = ItemsOf(menu);
    if (!items || position < 0 || position >= static_cast<int>(items->size())) return 0xFFFFFFFF;
    const MenuItem& m = (*items)[static_cast<size_t>(position)];
    // A popup has no command of its own, and its id is a handle, so it answers as a missing item
    // does.
    return (m.flags & MF_POPUP) ? 0xFFFFFFFF : static_cast<UINT>(m.id);
}

HMENU GetSubMenu(HMENU menu, int position) {
    const std::vector<MenuItem>* items = ItemsOf(menu);
    if (!items || position < 0 || position >= static_cast<int>(items->size())) return nullptr;
    const MenuItem& m = (*items)[static_cast<size_t>(position)];
    return (m.flags & MF_POPUP) ? reinterpret_cast<HMENU>(m.id) : nullptr;
}

BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition) {
    std::vector<MenuItem>* items = ItemsOf(menu);
    if (!items) return FALSE;
    int index = -1;
    // 0xFFFFFFFF names no item: the index stays -1, matches nothing in the loop, and the default
    // mark is cleared everywhere.
    if (item != 0xFFFFFFFF) {
        index = MenuIndex(*items, item, byPosition ? MF_BYPOSITION : MF_BYCOMMAND);
        // Leaves before the loop, so an unknown item does not cost the menu its present default.
        if (index < 0) return FALSE;
    }
    for (size_t i = 0; i < items->size(); ++i) {
        MenuItem& m = (*items)[i];
        m.flags = static_cast<int>(i) == index ? (m.flags | MF_DEFAULT) : (m.flags & ~MF_DEFAULT);
    }
    return TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
    // An owner is needed just when the choice may be posted to it; with TPM_RETURNCMD the caller
    // gets the choice directly.
    if (!ItemsOf(menu) || (!(flags & TPM_RETURNCMD) && !Find(owner))) return FALSE;
    MenuRequest request;
    request.owner = owner;
    request.at = POINT{x, y};
    // The backend gets a copy of the whole tree of items and does not touch the menu itself.
    request.items = EntriesOf(menu);
    const UINT_PTR chosen = ActiveBackend().TrackMenu(request);
    if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
    // 0 means that nothing was chosen.
    if (chosen == 0) return FALSE;
    if (!(flags & TPM_NONOTIFY))
        PostMessage(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(chosen), 0), 0);
    return TRUE;
}

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT rect) {
    // The leading :: reaches the free function; without it the name would mean this member.
    return ::TrackPopupMenu(m_hMenu, flags, x, y, 0, owner ? owner->m_hWnd : nullptr, rect);
}

// One lasting wrapper per menu handle.
CMenu* CMenu::FromHandle(HMENU menu) {
    if (!menu) return nullptr;
    static std::map<HMENU, std::unique_ptr<CMenu>> menus;
    // Makes an empty slot on the first request for a handle. The map owns the wrapper, so callers
    // must not delete it.
    auto& slot = menus[menu];
    if (!slot) {
        slot = std::make_unique<CMenu>();
        slot->m_hMenu = menu;
    }
    return slot.get();
}
