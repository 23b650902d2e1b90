// Tree views: items under items, one selected, each open or closed, with images from the
// tree's image lists.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "../control_kind.h"

namespace qvt::ui::detail {

struct TreeNode {
    std::string text;
    int image = 0;
    int selectedImage = 0;
    LPARAM data = 0;
    UINT state = 0;
    HTREEITEM parent = nullptr;
    std::vector<HTREEITEM> children;
};

struct TreeState : ControlState {
    std::map<HTREEITEM, TreeNode> nodes;  // in the order the items were made
    std::vector<HTREEITEM> roots;
    HTREEITEM selection = nullptr;
    HIMAGELIST imageLists[3] = {nullptr, nullptr, nullptr};  // TVSIL_NORMAL and TVSIL_STATE

    TreeNode* Node(HTREEITEM item);
    const TreeNode* Node(HTREEITEM item) const;
    // The items a person sees: the roots and the children of open items, top to bottom.
    std::vector<HTREEITEM> Visible() const;
};

// The first item made with this text, or null.
HTREEITEM FindTreeItem(HWND tree, const std::string& text);

}  // namespace qvt::ui::detail
