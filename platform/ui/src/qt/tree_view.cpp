// The Qt view of tree views: a tree widget whose items carry the model's item handles.
#include <QTreeWidget>

#include "../backend.h"
#include "../kinds/tree_view.h"
#include "control_view.h"
#include "qt_text.h"

namespace qvt::ui::detail {

namespace {

QWidget* CreateTree(HWND hwnd, const Window&, QWidget* parent) {
    auto* tree = new QTreeWidget(parent);
    tree->setHeaderHidden(true);
    tree->setIconSize(QSize(16, 16));
    QObject::connect(tree, &QTreeWidget::currentItemChanged, tree,
                     [hwnd](QTreeWidgetItem* item, QTreeWidgetItem*) {
                         // Qt passes no item when nothing is current any more; the model's
                         // selection is then left alone.
                         if (item) {
                             const auto value = static_cast<uintptr_t>(
                                 item->data(0, Qt::UserRole).value<qulonglong>());
                             UserSelectTreeItem(hwnd, reinterpret_cast<HTREEITEM>(value));
                         }
                         SyncView(hwnd);
                     });
    return tree;
}

// Adds one level of handles and recurses into the children of each. A null parent puts the items
// at the top of the tree itself.
void AddItems(const TreeState& state, const std::vector<HTREEITEM>& level, QTreeWidgetItem* parent,
              QTreeWidget* tree) {
    for (HTREEITEM handle : level) {
        const TreeNode* node = state.Node(handle);
        // A handle without a node is skipped together with anything below it.
        if (!node) continue;
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
        item->setText(0, Text(node->text));
        // The handle travels as a 64-bit integer, which QVariant holds without registering a type;
        // the selection handler casts it back.
        item->setData(
            0, Qt::UserRole,
            QVariant::fromValue(static_cast<qulonglong>(reinterpret_cast<uintptr_t>(handle))));
        const bool selected = state.selection == handle;
        const QImage image = ImageListImage(state.imageLists[TVSIL_NORMAL],
                                            selected ? node->selectedImage : node->image);
        if (!image.isNull()) item->setIcon(0, QIcon(QPixmap::fromImage(image)));
        AddItems(state, node->children, item, tree);
        item->setExpanded((node->state & TVIS_EXPANDED) != 0);
        if (selected) tree->setCurrentItem(item);
    }
}

// Rebuilds the whole tree, so item pointers from before are dead afterwards; expansion and
// selection come back from the model. The window must have a TreeState.
void SyncTree(const Window& w, QWidget* widget) {
    auto* tree = static_cast<QTreeWidget*>(widget);
    const auto& state = *StateOf<TreeState>(w);
    tree->clear();
    AddItems(state, state.roots, nullptr, tree);
}

const ViewRegistration kTree{{Kind::TreeView, CreateTree, SyncTree}};

}  // namespace

}  // namespace qvt::ui::detail
