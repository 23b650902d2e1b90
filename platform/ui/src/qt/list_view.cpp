// The Qt view of list views: a flat tree view over a table model of the list's rows, with the
// list's columns as its header and a check box before each row's text when the list has them.
// The table model keeps a copy of the rows, taken whenever the window changes, and updates
// the rows in place while their number stays: a row the view is still working with (the one
// whose box a click or Space is ticking) is never freed under it. What a person does (a box
// ticked, a row reached with the mouse or the keys) goes to the control model, whose change
// then comes back through the copy.
#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QTreeView>
#include <algorithm>
#include <memory>
#include <vector>

#include "../backend.h"
#include "../kinds/list_view.h"
#include "control_view.h"
#include "qt_text.h"

namespace qvt::ui::detail {

namespace {

bool Checked(const ListViewItem& item) {
    return (item.state & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
}

class ListViewModel : public QAbstractTableModel {
public:
    ListViewModel(HWND hwnd, QObject* parent) : QAbstractTableModel(parent), hwnd_(hwnd) {}

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(headers_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        const Row* row = RowAt(index);
        if (!row) return {};
        const auto column = static_cast<size_t>(index.column());
        switch (role) {
            case Qt::DisplayRole:
                return column < row->cells.size() ? row->cells[column] : QString();
            case Qt::DecorationRole:
                return column == 0 && !row->icon.isNull() ? QVariant(row->icon) : QVariant();
            case Qt::CheckStateRole:
                if (column != 0 || !checkBoxes_) return {};
                return row->checked ? Qt::Checked : Qt::Unchecked;
            default:
                return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
            static_cast<size_t>(section) >= headers_.size())
            return {};
        return headers_[static_cast<size_t>(section)];
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!RowAt(index)) return Qt::NoItemFlags;
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (checkBoxes_ && index.column() == 0) flags |= Qt::ItemIsUserCheckable;
        return flags;
    }

    // A box ticked or cleared in the view (a click on it) becomes the model's operation.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (role != Qt::CheckStateRole || !(flags(index) & Qt::ItemIsUserCheckable)) return false;
        UserCheckRow(hwnd_, index.row(), value.toInt() == Qt::Checked);
        SyncView(hwnd_);
        return true;
    }

    bool CheckedAt(int row) const {
        return row >= 0 && static_cast<size_t>(row) < rows_.size() &&
               rows_[static_cast<size_t>(row)].checked;
    }

    // Takes the list's rows and columns. The same number of rows and columns changes the rows
    // in place; another number starts the view afresh.
    void Show(const ListViewState& state) {
        std::vector<Row> rows;
        rows.reserve(state.items.size());
        for (const ListViewItem& item : state.items) {
            Row row;
            for (const std::string& cell : item.cells) row.cells.push_back(Text(cell));
            const QImage image = ImageListImage(state.imageLists[LVSIL_SMALL], item.image);
            if (!image.isNull()) row.icon = QIcon(QPixmap::fromImage(image));
            row.checked = Checked(item);
            rows.push_back(std::move(row));
        }
        std::vector<QString> headers;
        for (const ListViewColumn& c : state.columns) headers.push_back(Text(c.text));
        if (headers.empty()) headers.emplace_back();
        const bool checkBoxes = (state.exStyle & LVS_EX_CHECKBOXES) != 0;
        if (rows.size() != rows_.size() || headers.size() != headers_.size() ||
            checkBoxes != checkBoxes_) {
            beginResetModel();
            rows_ = std::move(rows);
            headers_ = std::move(headers);
            checkBoxes_ = checkBoxes;
            endResetModel();
            return;
        }
        const bool headersChanged = headers != headers_;
        rows_ = std::move(rows);
        headers_ = std::move(headers);
        if (!rows_.empty())
            emit dataChanged(index(0, 0), index(rowCount({}) - 1, columnCount({}) - 1));
        if (headersChanged) emit headerDataChanged(Qt::Horizontal, 0, columnCount({}) - 1);
    }

private:
    struct Row {
        std::vector<QString> cells;
        QIcon icon;
        bool checked = false;
    };

    const Row* RowAt(const QModelIndex& index) const {
        if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()) ||
            index.column() >= static_cast<int>(headers_.size()))
            return nullptr;
        return &rows_[static_cast<size_t>(index.row())];
    }

    HWND hwnd_;
    std::vector<Row> rows_;
    std::vector<QString> headers_{QString()};
    bool checkBoxes_ = false;
};

class ListViewWidget : public QTreeView {
public:
    ListViewWidget(HWND hwnd, QWidget* parent)
        : QTreeView(parent), hwnd_(hwnd), model_(new ListViewModel(hwnd, this)) {
        setRootIsDecorated(false);
        setUniformRowHeights(true);
        setIconSize(QSize(16, 16));
        setItemsExpandable(false);
        setModel(model_);
        QObject::connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
                         [this] { PersonMoved(); });
        QObject::connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
                         [this] { PersonMoved(); });
        QObject::connect(this, &QTreeView::doubleClicked, this, [this](const QModelIndex& at) {
            if (!at.isValid()) return;
            UserSelectRow(hwnd_, at.row(), true);
            SyncView(hwnd_);
        });
    }

    void Show(const Window& w) {
        const auto& state = *StateOf<ListViewState>(w);
        showing_ = true;
        model_->Show(state);
        setHeaderHidden((w.style & LVS_NOCOLUMNHEADER) || (w.style & LVS_TYPEMASK) != LVS_REPORT);
        for (size_t i = 0; i < state.columns.size(); ++i) {
            const int width = state.columns[i].width;
            if (i < widths_.size() && widths_[i] == width) continue;
            setColumnWidth(static_cast<int>(i), width);
        }
        widths_.clear();
        for (const ListViewColumn& c : state.columns) widths_.push_back(c.width);
        setSelectionMode((w.style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                   : QAbstractItemView::ExtendedSelection);
        setSelectionBehavior((state.exStyle & LVS_EX_FULLROWSELECT)
                                 ? QAbstractItemView::SelectRows
                                 : QAbstractItemView::SelectItems);
        // The rows the model marks selected, and the focused one as the view's current row.
        QItemSelection selected;
        int focused = -1;
        const int last = std::max(0, model_->columnCount({}) - 1);
        for (size_t i = 0; i < state.items.size(); ++i) {
            const int row = static_cast<int>(i);
            if (state.items[i].state & LVIS_SELECTED)
                selected.select(model_->index(row, 0), model_->index(row, last));
            if ((state.items[i].state & LVIS_FOCUSED) && focused < 0) focused = row;
        }
        selectionModel()->select(selected, QItemSelectionModel::ClearAndSelect);
        const QModelIndex current = currentIndex();
        if (focused >= 0 && current.row() != focused)
            selectionModel()->setCurrentIndex(model_->index(focused, 0),
                                              QItemSelectionModel::NoUpdate);
        showing_ = false;
    }

protected:
    // Space ticks or clears the focused row's box, whichever cell of the row is current.
    void keyPressEvent(QKeyEvent* e) override {
        FollowPerson();
        const QModelIndex current = currentIndex();
        if (e->key() == Qt::Key_Space && e->modifiers() == Qt::NoModifier && current.isValid() &&
            (model_->flags(model_->index(current.row(), 0)) & Qt::ItemIsUserCheckable)) {
            UserCheckRow(hwnd_, current.row(), !model_->CheckedAt(current.row()));
            SyncView(hwnd_);
            e->accept();
            return;
        }
        // With no row current Qt moves every key to the first row; End and PageDown go on from
        // there, so that the first press of End reaches the last row, as later ones do.
        if (!current.isValid() && model_->rowCount({}) > 0 &&
            (e->key() == Qt::Key_End || e->key() == Qt::Key_PageDown)) {
            showing_ = true;
            selectionModel()->setCurrentIndex(model_->index(0, 0), QItemSelectionModel::NoUpdate);
            showing_ = false;
        }
        QTreeView::keyPressEvent(e);
        FollowPerson();
    }
    // Qt makes the first row current when the view gains the focus without one; a list view
    // focuses no row until a person moves to one (the first Down reaches the first row).
    void focusInEvent(QFocusEvent* e) override {
        const bool none = !currentIndex().isValid();
        QTreeView::focusInEvent(e);
        if (!none || !currentIndex().isValid()) return;
        showing_ = true;
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        showing_ = false;
        moved_ = false;
    }
    bool event(QEvent* e) override {
        if (e->type() != FollowEvent()) return QTreeView::event(e);
        FollowPerson();
        return true;
    }
    bool viewportEvent(QEvent* e) override {
        const bool handled = QTreeView::viewportEvent(e);
        FollowPerson();
        return handled;
    }

private:
    // A selection change and the move of the current row come one after the other; the model
    // takes both once they are done: at the end of the key or mouse event that made them, or
    // when the event loop next turns for a change made otherwise.
    void PersonMoved() {
        if (showing_ || moved_) return;
        moved_ = true;
        // Qt takes the event and deletes it once delivered, or with the view.
        QCoreApplication::postEvent(this, std::make_unique<QEvent>(FollowEvent()).release());
    }
    static QEvent::Type FollowEvent() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    // The rows a person selected and the one reached become the model's selection and focus:
    // rows left first, then the row reached, as the list notifies them.
    void FollowPerson() {
        if (!moved_) return;
        moved_ = false;
        const auto* state = StateOf<ListViewState>(hwnd_);
        if (!state) return;
        // What the person left is read before the model hears of it: each change the model
        // takes is shown again at once.
        const int row = currentIndex().row();
        const QModelIndexList indexes = selectionModel()->selectedIndexes();
        std::vector<bool> chosen(state->items.size(), false);
        for (const QModelIndex& at : indexes)
            if (at.row() >= 0 && static_cast<size_t>(at.row()) < chosen.size())
                chosen[static_cast<size_t>(at.row())] = true;
        for (size_t i = 0; i < chosen.size(); ++i) {
            state = StateOf<ListViewState>(hwnd_);
            if (!state || i >= state->items.size()) return;
            if (!chosen[i] && (state->items[i].state & LVIS_SELECTED))
                SetListItemState(hwnd_, static_cast<int>(i), 0, LVIS_SELECTED);
        }
        state = StateOf<ListViewState>(hwnd_);
        if (state && row >= 0 && static_cast<size_t>(row) < chosen.size()) {
            const UINT old = state->items[static_cast<size_t>(row)].state;
            if (chosen[static_cast<size_t>(row)]) {
                if ((old & (LVIS_SELECTED | LVIS_FOCUSED)) != (LVIS_SELECTED | LVIS_FOCUSED))
                    UserSelectRow(hwnd_, row, false);
            } else if (!(old & LVIS_FOCUSED)) {
                SetFocus(hwnd_);
                SetListItemState(hwnd_, row, LVIS_FOCUSED, LVIS_FOCUSED);
            }
        }
        for (size_t i = 0; i < chosen.size(); ++i) {
            state = StateOf<ListViewState>(hwnd_);
            if (!state || i >= state->items.size()) break;
            if (chosen[i] && !(state->items[i].state & LVIS_SELECTED))
                SetListItemState(hwnd_, static_cast<int>(i), LVIS_SELECTED, LVIS_SELECTED);
        }
        SyncView(hwnd_);
    }

    HWND hwnd_;
    ListViewModel* model_;  // a child of the view
    std::vector<int> widths_;
    bool showing_ = false;
    bool moved_ = false;  // the person moved: the model has yet to follow
};

QWidget* CreateListView(HWND hwnd, const Window&, QWidget* parent) {
    return new ListViewWidget(hwnd, parent);
}

void SyncListView(const Window& w, QWidget* widget) {
    static_cast<ListViewWidget*>(widget)->Show(w);
}

// NOLINTNEXTLINE(cert-err58-cpp): a registration that fails ends the program
const ViewRegistration kListView{{Kind::ListView, CreateListView, SyncListView}};

}  // namespace

}  // namespace qvt::ui::detail
