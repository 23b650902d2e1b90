// List views: rows of cells with data, an image and state bits (selected, focused), columns,
// image lists, extended styles and the selection mark.
#pragma once

#include <string>
#include <vector>

#include "../control_kind.h"

namespace qvt::ui::detail {

struct ListViewItem {
    std::vector<std::string> cells;  // cell 0 is the row's text
    LPARAM data = 0;
    int image = -1;
    UINT state = 0;
};

struct ListViewColumn {
    std::string text;
    int width = 0;
    int format = LVCFMT_LEFT;
};

struct ListViewState : ControlState {
    std::vector<ListViewItem> items;
    std::vector<ListViewColumn> columns;
    DWORD exStyle = 0;  // LVS_EX_ styles
    HIMAGELIST imageLists[3] = {nullptr, nullptr, nullptr};
    int selectionMark = -1;
};

}  // namespace qvt::ui::detail
