// The Qt view of list views: a flat tree widget with the list's columns as its header, and
// a check box before each row's text when the list has them.
#include <QHeaderView>
#include <QTreeWidget>

#include "../backend.h"
#include "../kinds/list_view.h"
#include "control_view.h"
#include "qt_text.h"

namespace qvt::ui::detail {

namespace {

QWidget* CreateListView(HWND hwnd, const Window&, QWidget* parent) {
    auto* list = new QTreeWidget(parent);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setIconSize(QSize(16, 16));
    QObject::connect(list, &QTreeWidget::itemSelectionChanged, list, [hwnd, list] {
        const QList<QTreeWidgetItem*> selected = list->selectedItems();
        if (!selected.isEmpty())
            UserSelectRow(hwnd, list->indexOfTopLevelItem(selected.front()), false);
        SyncView(hwnd);
    });
    QObject::connect(
        list, &QTreeWidget::itemChanged, list, [hwnd, list](QTreeWidgetItem* item, int column) {
            if (column != 0 || !(item->flags() & Qt::ItemIsUserCheckable)) return;
            UserCheckRow(hwnd, list->indexOfTopLevelItem(item), item->checkState(0) == Qt::Checked);
            SyncView(hwnd);
        });
    QObject::connect(list, &QTreeWidget::itemDoubleClicked, list,
                     [hwnd, list](QTreeWidgetItem* item, int) {
                         UserSelectRow(hwnd, list->indexOfTopLevelItem(item), true);
                         SyncView(hwnd);
                     });
    return list;
}

void SyncListView(const Window& w, QWidget* widget) {
    auto* list = static_cast<QTreeWidget*>(widget);
    const auto& state = *StateOf<ListViewState>(w);
    list->clear();
    QStringList headers;
    for (const ListViewColumn& c : state.columns) headers << Text(c.text);
    list->setColumnCount(std::max<int>(1, static_cast<int>(state.columns.size())));
    list->setHeaderLabels(headers);
    list->setHeaderHidden((w.style & LVS_NOCOLUMNHEADER) || (w.style & LVS_TYPEMASK) != LVS_REPORT);
    for (size_t i = 0; i < state.columns.size(); ++i)
        list->setColumnWidth(static_cast<int>(i), state.columns[i].width);
    list->setSelectionMode((w.style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                     : QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior((state.exStyle & LVS_EX_FULLROWSELECT)
                                   ? QAbstractItemView::SelectRows
                                   : QAbstractItemView::SelectItems);
    for (const ListViewItem& item : state.items) {
        auto* row = new QTreeWidgetItem(list);
        for (size_t c = 0; c < item.cells.size(); ++c)
            row->setText(static_cast<int>(c), Text(item.cells[c]));
        const QImage image = ImageListImage(state.imageLists[LVSIL_SMALL], item.image);
        if (!image.isNull()) row->setIcon(0, QIcon(QPixmap::fromImage(image)));
        if (state.exStyle & LVS_EX_CHECKBOXES) {
            row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
            const bool checked = (item.state & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
            row->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        }
        row->setSelected((item.state & LVIS_SELECTED) != 0);
    }
}

const ViewRegistration kListView{{Kind::ListView, CreateListView, SyncListView}};

}  // namespace

}  // namespace qvt::ui::detail
