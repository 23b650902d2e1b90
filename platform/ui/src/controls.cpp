// The controls' own behaviour: list view items and their state notifications, tree
// items and selection, and image lists.
#include <algorithm>
#include <cstring>
#include <optional>

#include "control_kind.h"
#include "gdi_internal.h"
#include "model.h"
#include "win/strings.h"

namespace qvt::ui::detail {

namespace {

void SendItemChange(HWND list, int index, UINT oldState, UINT newState, UINT code) {
    Window* w = Find(list);
    if (!w) return;
    NMLISTVIEW nm{};
    nm.hdr.code = code;
    nm.iItem = index;
    nm.uOldState = oldState;
    nm.uNewState = newState;
    nm.uChanged = LVIF_STATE;
    nm.lParam = w->items[static_cast<size_t>(index)].data;
    NotifyParent(list, nm.hdr);
}

// One state change of one item, with its two notifications; false when refused.
bool ChangeState(HWND list, int index, UINT newState) {
    Window* w = Find(list);
    if (!w || index < 0 || index >= static_cast<int>(w->items.size())) return false;
    const UINT oldState = w->items[static_cast<size_t>(index)].state;
    if (oldState == newState) return true;
    NMLISTVIEW nm{};
    nm.hdr.code = LVN_ITEMCHANGING;
    nm.iItem = index;
    nm.uOldState = oldState;
    nm.uNewState = newState;
    nm.uChanged = LVIF_STATE;
    nm.lParam = w->items[static_cast<size_t>(index)].data;
    if (NotifyParent(list, nm.hdr) != 0) return false;
    if ((w = Find(list)) == nullptr || index >= static_cast<int>(w->items.size())) return false;
    w->items[static_cast<size_t>(index)].state = newState;
    if (newState & LVIS_SELECTED) w->selectionMark = index;
    NotifyChanged(list, Change::Items);
    SendItemChange(list, index, oldState, newState, LVN_ITEMCHANGED);
    return true;
}

void CollectVisible(const Window& w, const std::vector<HTREEITEM>& level, std::vector<HTREEITEM>& out) {
    for (HTREEITEM item : level) {
        out.push_back(item);
        auto it = w.tree.find(item);
        if (it != w.tree.end() && (it->second.state & TVIS_EXPANDED)) CollectVisible(w, it->second.children, out);
    }
}

}  // namespace

bool SetListItemState(HWND list, int index, UINT state, UINT mask) {
    Window* w = Find(list);
    if (!w) return false;
    const int count = static_cast<int>(w->items.size());
    if (index < -1 || index >= count) return false;
    if (index == -1) {
        bool all = true;
        for (int i = 0; i < count; ++i) all = SetListItemState(list, i, state, mask) && all;
        return all;
    }
    const bool select = (mask & LVIS_SELECTED) && (state & LVIS_SELECTED);
    const bool focus = (mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED);
    // Selection first leaves the other items of a single-selection list, then focus leaves
    // the item that had it; each step is its own notification.
    if (select && (w->style & LVS_SINGLESEL)) {
        for (int i = 0; i < count; ++i) {
            if ((w = Find(list)) == nullptr) return false;
            if (i != index && (w->items[static_cast<size_t>(i)].state & LVIS_SELECTED))
                if (!ChangeState(list, i, w->items[static_cast<size_t>(i)].state & ~LVIS_SELECTED)) return false;
        }
    }
    if (focus) {
        for (int i = 0; i < count; ++i) {
            if ((w = Find(list)) == nullptr) return false;
            if (i != index && (w->items[static_cast<size_t>(i)].state & LVIS_FOCUSED))
                if (!ChangeState(list, i, w->items[static_cast<size_t>(i)].state & ~LVIS_FOCUSED)) return false;
        }
    }
    if ((w = Find(list)) == nullptr || index >= static_cast<int>(w->items.size())) return false;
    const UINT old = w->items[static_cast<size_t>(index)].state;
    return ChangeState(list, index, (old & ~mask) | (state & mask));
}

int InsertListItem(HWND list, int index, const std::string& text, LPARAM data, int image, UINT state) {
    Window* w = Find(list);
    if (!w || index < 0) return -1;
    int at = std::min(index, static_cast<int>(w->items.size()));
    if (w->style & (LVS_SORTASCENDING | LVS_SORTDESCENDING))
        at = SortedPosition(w->items, [](const ListViewItem& i) -> const std::string& { return i.cells[0]; }, text,
                            (w->style & LVS_SORTDESCENDING) != 0);
    ListViewItem item;
    item.cells.assign(std::max<size_t>(1, w->columns.size()), std::string());
    item.cells[0] = text;
    item.data = data;
    item.image = image;
    item.state = 0;
    w->items.insert(w->items.begin() + at, std::move(item));
    w->selectionMark = AfterInsertion(w->selectionMark, at);
    NotifyChanged(list, Change::Items);
    NMLISTVIEW nm{};
    nm.hdr.code = LVN_INSERTITEM;
    nm.iItem = at;
    nm.lParam = data;
    NotifyParent(list, nm.hdr);
    if (state) SetListItemState(list, at, state, state);
    return at;
}

std::vector<HTREEITEM> VisibleTreeItems(const Window& w) {
    std::vector<HTREEITEM> out;
    CollectVisible(w, w.roots, out);
    return out;
}

bool SelectTreeItem(HWND tree, HTREEITEM item, UINT action) {
    Window* w = Find(tree);
    if (!w) return false;
    if (item && !w->tree.count(item)) return false;
    HTREEITEM old = w->treeSelection;
    if (old == item) return true;
    auto fill = [&](TVITEM& tv, HTREEITEM h) {
        tv = TVITEM{};
        tv.mask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE | TVIF_TEXT | TVIF_IMAGE;
        tv.hItem = h;
        auto it = w->tree.find(h);
        if (it != w->tree.end()) {
            tv.state = it->second.state;
            tv.lParam = it->second.data;
            tv.iImage = it->second.image;
            tv.iSelectedImage = it->second.selectedImage;
        }
    };
    NMTREEVIEW nm{};
    nm.hdr.code = TVN_SELCHANGING;
    nm.action = action;
    fill(nm.itemOld, old);
    fill(nm.itemNew, item);
    if (NotifyParent(tree, nm.hdr) != 0) return false;
    if ((w = Find(tree)) == nullptr) return false;
    if (auto it = w->tree.find(old); it != w->tree.end()) it->second.state &= ~TVIS_SELECTED;
    if (auto it = w->tree.find(item); it != w->tree.end()) {
        it->second.state |= TVIS_SELECTED;
        // The selection is made visible: its ancestors open.
        for (HTREEITEM p = it->second.parent; p; p = w->tree[p].parent) w->tree[p].state |= TVIS_EXPANDED;
    }
    w->treeSelection = item;
    NotifyChanged(tree, Change::Items);
    nm.hdr.code = TVN_SELCHANGED;
    fill(nm.itemOld, old);
    fill(nm.itemNew, item);
    NotifyParent(tree, nm.hdr);
    return true;
}

}  // namespace qvt::ui::detail

using namespace qvt::ui::detail;

// The default behaviour of the control messages, one handler per family of controls. Every
// change of a control's state goes through here: the MFC-style wrappers send these messages
// and change nothing themselves.
namespace {

using MessageHandler = LRESULT (*)(HWND hwnd, Window& w, UINT message, WPARAM wParam, LPARAM lParam, bool& handled);

// List views: counts, item states and the selection.
LRESULT ListViewMessage(HWND hwnd, Window& w, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    switch (message) {
    case LVM_GETITEMCOUNT: return static_cast<LRESULT>(w.items.size());
    case LVM_GETSELECTEDCOUNT:
        return std::count_if(w.items.begin(), w.items.end(), [](const ListViewItem& i) { return i.state & LVIS_SELECTED; });
    case LVM_GETNEXTITEM: {
        const int start = static_cast<int>(wParam);
        const UINT flags = static_cast<UINT>(lParam) & 0xFF;
        for (int i = start + 1; i < static_cast<int>(w.items.size()); ++i)
            if ((w.items[static_cast<size_t>(i)].state & flags) == flags) return i;
        return -1;
    }
    case LVM_GETITEMSTATE: {
        const auto index = static_cast<size_t>(wParam);
        return index < w.items.size() ? static_cast<LRESULT>(w.items[index].state & static_cast<UINT>(lParam)) : 0;
    }
    case LVM_SETITEMSTATE: {
        const auto* item = reinterpret_cast<const LVITEM*>(lParam);
        return item && SetListItemState(hwnd, static_cast<int>(wParam), item->state, item->stateMask) ? TRUE : FALSE;
    }
    case LVM_DELETEITEM: {
        // The parent hears of the item (LVN_DELETEITEM) before it goes.
        const auto index = static_cast<int>(wParam);
        if (index < 0 || index >= static_cast<int>(w.items.size())) return FALSE;
        NMLISTVIEW nm{};
        nm.hdr.code = LVN_DELETEITEM;
        nm.iItem = index;
        nm.lParam = w.items[static_cast<size_t>(index)].data;
        NotifyParent(hwnd, nm.hdr);
        Window* still = Find(hwnd);
        if (!still || index >= static_cast<int>(still->items.size())) return FALSE;
        RemoveItems(hwnd, still->items, still->selectionMark, index);
        return TRUE;
    }
    case LVM_DELETEALLITEMS: {
        NMLISTVIEW nm{};
        nm.hdr.code = LVN_DELETEALLITEMS;
        nm.iItem = -1;
        NotifyParent(hwnd, nm.hdr);
        Window* still = Find(hwnd);
        if (!still) return FALSE;
        RemoveItems(hwnd, still->items, still->selectionMark, -1);
        return TRUE;
    }
    default: handled = false; return 0;
    }
}

constexpr MessageHandler kHandlers[] = {ListViewMessage};

}  // namespace

LRESULT ControlDefault(HWND hwnd, Window& w, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    // A registered kind answers its own messages (their numbers overlap between kinds).
    if (const ControlKind* kind = FindControlKind(w.kind); kind && kind->handle && w.state) {
        handled = true;
        const LRESULT result = kind->handle(hwnd, w, message, wParam, lParam, handled);
        if (handled) return result;
    }
    for (MessageHandler handler : kHandlers) {
        handled = true;
        const LRESULT result = handler(hwnd, w, message, wParam, lParam, handled);
        if (handled) return result;
    }
    return 0;
}

// ---- Image lists ---------------------------------------------------------------------------------------

namespace qvt::ui::detail {

struct ImageListObject {
    int cx = 16;
    int cy = 16;
    COLORREF background = CLR_NONE;
    std::vector<QImage> images;  // ARGB32, transparency from the masks
};

HandleTable<ImageListObject>& ImageLists() {
    static HandleTable<ImageListObject> table;
    return table;
}

QImage ImageListImage(HIMAGELIST list, int index) {
    ImageListObject* l = ImageLists().Find(list);
    if (!l || index < 0 || index >= static_cast<int>(l->images.size())) return {};
    return l->images[static_cast<size_t>(index)];
}

}  // namespace qvt::ui::detail

HIMAGELIST ImageList_Create(int cx, int cy, UINT, int, int) {
    if (cx <= 0 || cy <= 0 || cx > 256 || cy > 256) return nullptr;
    auto list = std::make_unique<ImageListObject>();
    list->cx = cx;
    list->cy = cy;
    return ToHandle<HIMAGELIST>(ImageLists().Add(std::move(list)));
}

BOOL ImageList_Destroy(HIMAGELIST list) { return ImageLists().Remove(list) ? TRUE : FALSE; }

int ImageList_GetImageCount(HIMAGELIST list) {
    ImageListObject* l = ImageLists().Find(list);
    return l ? static_cast<int>(l->images.size()) : 0;
}

int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon) {
    ImageListObject* l = ImageLists().Find(list);
    QImage image = IconToImage(icon);
    if (!l || image.isNull()) return -1;
    image = image.scaled(l->cx, l->cy, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (index < 0) {
        l->images.push_back(std::move(image));
        return static_cast<int>(l->images.size()) - 1;
    }
    if (index >= static_cast<int>(l->images.size())) return -1;
    l->images[static_cast<size_t>(index)] = std::move(image);
    return index;
}

int ImageList_AddIcon(HIMAGELIST list, HICON icon) { return ImageList_ReplaceIcon(list, -1, icon); }

namespace {

// Adds a strip of images (the bitmap may hold several side by side).
int AddStrip(HIMAGELIST list, const QImage& strip, const QImage* mask, std::optional<QRgb> maskColor) {
    ImageListObject* l = ImageLists().Find(list);
    if (!l || strip.isNull()) return -1;
    const int first = static_cast<int>(l->images.size());
    for (int x0 = 0; x0 + l->cx <= std::max(strip.width(), l->cx); x0 += l->cx) {
        QImage image(l->cx, l->cy, QImage::Format_ARGB32);
        for (int y = 0; y < l->cy; ++y)
            for (int x = 0; x < l->cx; ++x) {
                if (x0 + x >= strip.width() || y >= strip.height()) {
                    image.setPixel(x, y, 0);
                    continue;
                }
                const QRgb p = strip.pixel(x0 + x, y) | 0xFF000000u;
                bool transparent = false;
                if (mask && x0 + x < mask->width() && y < mask->height()) transparent = (mask->pixel(x0 + x, y) & 0xFFFFFF) != 0;
                if (maskColor) transparent = (p & 0xFFFFFF) == (*maskColor & 0xFFFFFF);
                image.setPixel(x, y, transparent ? 0u : p);
            }
        l->images.push_back(std::move(image));
        if (strip.width() < l->cx) break;
    }
    return first;
}

}  // namespace

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask) {
    BitmapObject* b = FindBitmap(image);
    BitmapObject* m = FindBitmap(mask);
    if (!b) return -1;
    return AddStrip(list, b->image, m ? &m->image : nullptr, std::nullopt);
}

int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF mask) {
    BitmapObject* b = FindBitmap(image);
    if (!b) return -1;
    return AddStrip(list, b->image, nullptr, ToQColor(mask).rgb());
}

BOOL ImageList_Remove(HIMAGELIST list, int index) {
    ImageListObject* l = ImageLists().Find(list);
    if (!l) return FALSE;
    if (index == -1) {
        l->images.clear();
        return TRUE;
    }
    if (index < 0 || index >= static_cast<int>(l->images.size())) return FALSE;
    l->images.erase(l->images.begin() + index);
    return TRUE;
}

HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT) {
    QImage image = ImageListImage(list, index);
    if (image.isNull()) return nullptr;
    QImage color(image.size(), QImage::Format_RGB32);
    QImage mask(image.size(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const bool transparent = qAlpha(image.pixel(x, y)) < 128;
            color.setPixel(x, y, transparent ? 0xFF000000u : (image.pixel(x, y) | 0xFF000000u));
            mask.setPixel(x, y, transparent ? 0xFFFFFFFFu : 0xFF000000u);
        }
    return NewIcon(color, mask);
}

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT) {
    HICON icon = ImageList_GetIcon(list, index, 0);
    if (!icon) return FALSE;
    const BOOL ok = DrawIcon(dc, x, y, icon);
    DestroyIcon(icon);
    return ok;
}

COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF color) {
    ImageListObject* l = ImageLists().Find(list);
    if (!l) return CLR_NONE;
    const COLORREF previous = l->background;
    l->background = color;
    return previous;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
    ImageListObject* l = ImageLists().Find(list);
    if (!l) return FALSE;
    if (cx) *cx = l->cx;
    if (cy) *cy = l->cy;
    return TRUE;
}

void InitCommonControls() {}
