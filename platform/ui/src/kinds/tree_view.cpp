// Tree views: TVM_ messages insert, delete, read and change items, open and close them and
// select one; a selection notifies the parent (TVN_SELCHANGING, which may refuse, then
// TVN_SELCHANGED) with the items before and after, and opens the selected item's ancestors.
#include "tree_view.h"

#include <algorithm>
#include <cstring>

#include "ui/script.h"
#include "win/strings.h"

namespace qvt::ui::detail {

// Null for a handle the tree does not hold, which is how stale handles are caught. Map entries do
// not move when others are added or erased, so the pointer holds until this very item is deleted.
TreeNode* TreeState::Node(HTREEITEM item) {
    auto it = nodes.find(item);
    return it == nodes.end() ? nullptr : &it->second;
}

const TreeNode* TreeState::Node(HTREEITEM item) const {
    auto it = nodes.find(item);
    return it == nodes.end() ? nullptr : &it->second;
}

namespace {

// Walks depth first, placing an open item's children straight after it. With roots A (open,
// holding B and C) and D the result is A, B, C, D; with A closed it is A, D.
void CollectVisible(const TreeState& tree, const std::vector<HTREEITEM>& level,
                    std::vector<HTREEITEM>& out) {
    for (HTREEITEM item : level) {
        out.push_back(item);
        const TreeNode* node = tree.Node(item);
        if (node && (node->state & TVIS_EXPANDED)) CollectVisible(tree, node->children, out);
    }
}

}  // namespace

std::vector<HTREEITEM> TreeState::Visible() const {
    std::vector<HTREEITEM> out;
    CollectVisible(*this, roots, out);
    return out;
}

HTREEITEM FindTreeItem(HWND hwnd, const std::string& text) {
    // Null when the window is gone or keeps no tree state, so the search is safe to call with such
    // a handle.
    const auto* tree = StateOf<TreeState>(hwnd);
    if (!tree) return nullptr;
    // Looks at items under closed parents too, and compares the text exactly, case included.
    for (const auto& [handle, node] : tree->nodes)
        if (node.text == text) return handle;
    return nullptr;
}

namespace {

HTREEITEM Insert(HWND hwnd, TreeState& tree, const TVINSERTSTRUCT& insert) {
    // Top-level items are stored with a null parent, whether the caller passed TVI_ROOT or null.
    HTREEITEM parent = insert.hParent == TVI_ROOT ? nullptr : insert.hParent;
    // A parent the tree does not hold refuses the insertion before anything is changed.
    if (parent && !tree.Node(parent)) return nullptr;
    const TVITEM& item = insert.item;
    TreeNode node;
    node.text = (item.mask & TVIF_TEXT) && item.pszText ? item.pszText : "";
    node.image = (item.mask & TVIF_IMAGE) ? item.iImage : 0;
    // Without an image of its own for the selected state, the item keeps its normal image when
    // selected.
    node.selectedImage = (item.mask & TVIF_SELECTEDIMAGE) ? item.iSelectedImage : node.image;
    node.data = (item.mask & TVIF_PARAM) ? item.lParam : 0;
    // The selected bit is dropped because inserting does not change `tree.selection`; keeping it
    // would mark an item the tree does not count as selected.
    node.state = (item.mask & TVIF_STATE) ? (item.state & item.stateMask & ~TVIS_SELECTED) : 0;
    node.parent = parent;
    const auto handle = ToHandle<HTREEITEM>(NextHandleValue());
    std::vector<HTREEITEM>& siblings = parent ? tree.Node(parent)->children : tree.roots;
    // The end serves TVI_LAST and also an hInsertAfter that is not among the siblings.
    auto at = siblings.end();
    if (insert.hInsertAfter == TVI_FIRST) {
        at = siblings.begin();
    } else if (insert.hInsertAfter == TVI_SORT) {
        // Stops at the first sibling that sorts after the new text, so "banana" goes between
        // "Apple" and "cherry", and a text equal to a sibling's goes behind it. This relies on the
        // siblings being in order already.
        at = std::find_if(siblings.begin(), siblings.end(), [&](HTREEITEM s) {
            return qvt::win::CompareNoCase(node.text, tree.Node(s)->text) < 0;
        });
    } else if (insert.hInsertAfter != TVI_LAST) {
        auto it = std::find(siblings.begin(), siblings.end(), insert.hInsertAfter);
        if (it != siblings.end()) at = it + 1;
    }
    siblings.insert(at, handle);
    // The sibling list and the map must both hold the handle: the list gives the order, the map
    // the item.
    tree.nodes.emplace(handle, std::move(node));
    NotifyChanged(hwnd, Change::Items);
    return handle;
}

// Removes an item with its descendants (all items for TVI_ROOT or null).
bool Delete(HWND hwnd, TreeState& tree, HTREEITEM item) {
    // A null handle empties the whole tree, so a caller must not pass the result of a failed
    // lookup. The parent hears nothing of the lost selection, here or below.
    if (item == TVI_ROOT || item == nullptr) {
        tree.nodes.clear();
        tree.roots.clear();
        tree.selection = nullptr;
        NotifyChanged(hwnd, Change::Items);
        return true;
    }
    TreeNode* node = tree.Node(item);
    if (!node) return false;
    // Loops over a copy, because each nested call erases its item from this node's own child list.
    for (HTREEITEM child : std::vector<HTREEITEM>(node->children)) Delete(hwnd, tree, child);
    node = tree.Node(item);
    // A selected descendant was already cleared by its own nested call.
    if (tree.selection == item) tree.selection = nullptr;
    std::vector<HTREEITEM>& siblings =
        node->parent ? tree.Node(node->parent)->children : tree.roots;
    // Taken out of the sibling list while the node still exists, since the list is found through
    // its parent link; erasing the node first would leave a handle to nothing among the siblings.
    siblings.erase(std::remove(siblings.begin(), siblings.end(), item), siblings.end());
    tree.nodes.erase(item);
    NotifyChanged(hwnd, Change::Items);
    return true;
}

HTREEITEM Next(const TreeState& tree, HTREEITEM item, UINT code) {
    // The first root and the selection do not depend on `item`, so they are answered before it is
    // looked up; the codes after them need an item the tree holds.
    if (code == TVGN_ROOT) return tree.roots.empty() ? nullptr : tree.roots.front();
    if (code == TVGN_CARET) return tree.selection;
    const TreeNode* node = tree.Node(item);
    if (!node) return nullptr;
    const std::vector<HTREEITEM>& siblings =
        node->parent ? tree.Node(node->parent)->children : tree.roots;
    auto it = std::find(siblings.begin(), siblings.end(), item);
    switch (code) {
        case TVGN_NEXT:
            // Stays within one level: the last sibling has no next, even when the parent has one.
            return it != siblings.end() && it + 1 != siblings.end() ? *(it + 1) : nullptr;
        case TVGN_PREVIOUS:
            return it != siblings.begin() && it != siblings.end() ? *(it - 1) : nullptr;
        case TVGN_PARENT:
            return node->parent;
        case TVGN_CHILD:
            return node->children.empty() ? nullptr : node->children.front();
        case TVGN_NEXTVISIBLE:
        case TVGN_PREVIOUSVISIBLE: {
            // Crosses levels by the list of visible items: with A open over B and C, and D after
            // A, the next after C is D and the one before B is A.
            const std::vector<HTREEITEM> visible = tree.Visible();
            auto v = std::find(visible.begin(), visible.end(), item);
            // An item under a closed ancestor is not in the list and has no visible neighbours.
            if (v == visible.end()) return nullptr;
            if (code == TVGN_NEXTVISIBLE) return v + 1 != visible.end() ? *(v + 1) : nullptr;
            return v != visible.begin() ? *(v - 1) : nullptr;
        }
        default:
            return nullptr;
    }
}

BOOL GetItem(const TreeState& tree, TVITEM& out) {
    const TreeNode* node = tree.Node(out.hItem);
    if (!node) return FALSE;
    if ((out.mask & TVIF_TEXT) && out.pszText && out.cchTextMax > 0) {
        // One place is kept for the terminator: "Folder" read with cchTextMax 5 arrives as "Fold".
        const int n = std::min(static_cast<int>(node->text.size()), out.cchTextMax - 1);
        std::memcpy(out.pszText, node->text.data(), static_cast<size_t>(n));
        out.pszText[n] = '\0';
    }
    if (out.mask & TVIF_IMAGE) out.iImage = node->image;
    if (out.mask & TVIF_SELECTEDIMAGE) out.iSelectedImage = node->selectedImage;
    if (out.mask & TVIF_PARAM) out.lParam = node->data;
    // Bits outside the caller's stateMask read as 0, so a mask of 0 gives a state of 0 whatever
    // the item holds.
    if (out.mask & TVIF_STATE) out.state = node->state & out.stateMask;
    return TRUE;
}

// Changes what the mask names; selecting through the state is a selection as SelectItem's.
BOOL SetItem(HWND hwnd, TreeState& tree, const TVITEM& in) {
    TreeNode* node = tree.Node(in.hItem);
    if (!node) return FALSE;
    // A null text named by the mask clears the item's text.
    if (in.mask & TVIF_TEXT) node->text = in.pszText ? in.pszText : "";
    if (in.mask & TVIF_IMAGE) node->image = in.iImage;
    if (in.mask & TVIF_SELECTEDIMAGE) node->selectedImage = in.iSelectedImage;
    if (in.mask & TVIF_PARAM) node->data = in.lParam;
    // Asking for a selection takes all three: the state named in the mask, the selected bit in
    // stateMask, and that bit set in the state.
    const bool select =
        (in.mask & TVIF_STATE) && (in.stateMask & TVIS_SELECTED) && (in.state & TVIS_SELECTED);
    if ((in.mask & TVIF_STATE) && !select)
        node->state = (node->state & ~in.stateMask) | (in.state & in.stateMask & ~TVIS_SELECTED);
    NotifyChanged(hwnd, Change::Items);
    // Comes last because it asks the parent, whose handler may delete the item, so `node` is not
    // used afterwards. If the parent refuses, the answer is FALSE but the text, images and data
    // stored above stay.
    if (select) return SelectTreeItem(hwnd, in.hItem, TVC_UNKNOWN) ? TRUE : FALSE;
    return TRUE;
}

LRESULT TreeMessage(HWND hwnd, Window& w, UINT message, WPARAM wParam, LPARAM lParam,
                    bool& handled) {
    auto& tree = *StateOf<TreeState>(w);
    // For inserting, reading and changing items lParam is a pointer to a structure instead, and
    // this value goes unused.
    const auto item = reinterpret_cast<HTREEITEM>(lParam);
    switch (message) {
        case TVM_INSERTITEM: {
            const auto* insert = reinterpret_cast<const TVINSERTSTRUCT*>(lParam);
            return insert ? reinterpret_cast<LRESULT>(Insert(hwnd, tree, *insert)) : 0;
        }
        case TVM_DELETEITEM:
            return Delete(hwnd, tree, item) ? TRUE : FALSE;
        case TVM_GETCOUNT:
            // Counts items at all depths, under closed parents too.
            return static_cast<LRESULT>(tree.nodes.size());
        case TVM_GETNEXTITEM:
            return reinterpret_cast<LRESULT>(Next(tree, item, static_cast<UINT>(wParam)));
        case TVM_GETITEM:
            return lParam ? GetItem(tree, *reinterpret_cast<TVITEM*>(lParam)) : FALSE;
        case TVM_SETITEM:
            return lParam ? SetItem(hwnd, tree, *reinterpret_cast<const TVITEM*>(lParam)) : FALSE;
        case TVM_EXPAND: {
            TreeNode* node = tree.Node(item);
            if (!node) return FALSE;
            // A toggle opens a closed item and closes an open one. The bit is set even on an item
            // without children, and shows its effect once it has some.
            const bool expand =
                wParam == TVE_EXPAND || (wParam == TVE_TOGGLE && !(node->state & TVIS_EXPANDED));
            if (expand)
                node->state |= TVIS_EXPANDED;
            else
                node->state &= ~TVIS_EXPANDED;
            NotifyChanged(hwnd, Change::Items);
            return TRUE;
        }
        case TVM_ENSUREVISIBLE: {
            TreeNode* node = tree.Node(item);
            if (!node) return FALSE;
            // Opens the ancestors but not the item itself. The lookups need no null check because
            // Delete takes descendants away with their ancestor, so a held item's parents are held
            // too.
            for (HTREEITEM p = node->parent; p; p = tree.Node(p)->parent)
                tree.Node(p)->state |= TVIS_EXPANDED;
            NotifyChanged(hwnd, Change::Items);
            return TRUE;
        }
        case TVM_SELECTITEM:
            // Changes the caret alone; a null item clears the selection, if the parent allows it.
            return wParam == TVGN_CARET && SelectTreeItem(hwnd, item, TVC_UNKNOWN) ? TRUE : FALSE;
        case TVM_SETIMAGELIST: {
            // Also guards the array index: the two accepted values, 0 and 2, fit the three slots.
            if (wParam != TVSIL_NORMAL && wParam != TVSIL_STATE) return 0;
            HIMAGELIST& slot = tree.imageLists[wParam];
            const auto previous = reinterpret_cast<LRESULT>(slot);
            slot = reinterpret_cast<HIMAGELIST>(lParam);
            NotifyChanged(hwnd, Change::Items);
            // The replaced list goes back to the caller and is not destroyed here.
            return previous;
        }
        case TVM_GETIMAGELIST:
            return wParam == TVSIL_NORMAL || wParam == TVSIL_STATE
                       ? reinterpret_cast<LRESULT>(tree.imageLists[wParam])
                       : 0;
        default:
            handled = false;
            return 0;
    }
}

// Unlike the walk for visible items, this one enters closed items as well and records how deep
// each lies: a root A with a child B gives A at 0 and B at 1.
void Flatten(const TreeState& tree, const std::vector<HTREEITEM>& level, int depth,
             std::vector<TreeItemSnapshot>& out) {
    for (HTREEITEM item : level) {
        const TreeNode* n = tree.Node(item);
        if (!n) continue;
        out.push_back(TreeItemSnapshot{n->text, depth, n->image, n->selectedImage, n->data,
                                       tree.selection == item, (n->state & TVIS_EXPANDED) != 0});
        Flatten(tree, n->children, depth + 1, out);
    }
}

void SnapshotTree(const Window& w, WindowSnapshot& s) {
    const auto& tree = *StateOf<TreeState>(w);
    Flatten(tree, tree.roots, 0, s.treeItems);
}

const KindRegistration kTree{
    {Kind::TreeView, {"SysTreeView32"}, MakeState<TreeState>, TreeMessage, SnapshotTree}};

// The item of a notification, as the tree holds it.
TVITEM Described(const TreeState& tree, HTREEITEM handle) {
    // A null handle, as when nothing was selected before, leaves the state, data and images at
    // zero.
    TVITEM tv{};
    tv.mask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE | TVIF_TEXT | TVIF_IMAGE;
    tv.hItem = handle;
    if (const TreeNode* node = tree.Node(handle)) {
        tv.state = node->state;
        tv.lParam = node->data;
        tv.iImage = node->image;
        tv.iSelectedImage = node->selectedImage;
    }
    return tv;
}

}  // namespace

bool SelectTreeItem(HWND hwnd, HTREEITEM item, UINT action) {
    auto* tree = StateOf<TreeState>(hwnd);
    if (!tree) return false;
    // A null item is allowed and means no selection; a handle the tree does not hold is refused
    // before the parent is asked.
    if (item && !tree->Node(item)) return false;
    HTREEITEM old = tree->selection;
    // Selecting the selected item again succeeds without notifying anyone.
    if (old == item) return true;
    NMTREEVIEW nm{};
    nm.hdr.code = TVN_SELCHANGING;
    nm.action = action;
    nm.itemOld = Described(*tree, old);
    nm.itemNew = Described(*tree, item);
    // The parent is asked before any state changes, so a refusal needs nothing undone.
    if (NotifyParent(hwnd, nm.hdr) != 0) return false;
    // Fetched again because the parent's handler may have destroyed the window and its state with
    // it.
    if ((tree = StateOf<TreeState>(hwnd)) == nullptr) return false;
    // Finds nothing when there was no selection or the handler deleted the old item.
    if (TreeNode* previous = tree->Node(old)) previous->state &= ~TVIS_SELECTED;
    if (TreeNode* node = tree->Node(item)) {
        node->state |= TVIS_SELECTED;
        // The selection is made visible: its ancestors open.
        for (HTREEITEM p = node->parent; p; p = tree->Node(p)->parent)
            tree->Node(p)->state |= TVIS_EXPANDED;
    }
    tree->selection = item;
    NotifyChanged(hwnd, Change::Items);
    nm.hdr.code = TVN_SELCHANGED;
    // Described afresh, so the old item is now reported without the selected bit and the new one
    // with it.
    nm.itemOld = Described(*tree, old);
    nm.itemNew = Described(*tree, item);
    NotifyParent(hwnd, nm.hdr);
    return true;
}

}  // namespace qvt::ui::detail
