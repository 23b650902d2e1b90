// What combo boxes, list boxes and tab controls share: items of text and data, and the
// current item (-1 for none), which follows its item through insertions and removals.
#pragma once

#include <string>
#include <vector>

#include "../control_kind.h"

namespace qvt::ui::detail {

struct TextItem {
    std::string text;
    LPARAM data = 0;
    bool selected = false;  // list boxes with several selections
};

struct ItemsState : ControlState {
    std::vector<TextItem> items;
    int current = -1;
};

}  // namespace qvt::ui::detail
