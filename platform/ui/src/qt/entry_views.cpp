// The Qt views of combo boxes and list boxes.
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>

#include "../backend.h"
#include "control_view.h"
#include "qt_text.h"

namespace qvt::ui::detail {

namespace {

// The entries of a combo or list box as its messages answer them.
QStringList Entries(HWND hwnd, UINT count, UINT length, UINT get) {
    // The message numbers are parameters, so one loop serves both combo boxes (CB_) and list boxes
    // (LB_). A negative count, the error answer, gives an empty list.
    QStringList out;
    const auto n = static_cast<int>(SendMessage(hwnd, count, 0, 0));
    for (int i = 0; i < n; ++i) {
        // The length message leaves out the terminating null, so one byte is added for it and cut
        // off again below: "abc" answers 3, gets a buffer of 4 and ends at 3. An error answer of
        // -1 counts as length 0.
        std::string text(static_cast<size_t>(std::max<LRESULT>(
                             0, SendMessage(hwnd, length, static_cast<WPARAM>(i), 0))) +
                             1,
                         '\0');
        SendMessage(hwnd, get, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
        text.resize(text.size() - 1);
        out << Text(text);
    }
    return out;
}

QWidget* CreateCombo(HWND hwnd, const Window& w, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    // The low two bits hold the combo box type. Only the drop-down list has no edit field, and
    // lineEdit() below is null for it.
    combo->setEditable((w.style & 0x3) != CBS_DROPDOWNLIST);
    // activated fires only for a person's choice, even of the entry already current, and not when
    // SyncCombo sets the index.
    QObject::connect(combo, qOverload<int>(&QComboBox::activated), combo, [hwnd](int index) {
        UserSelectRow(hwnd, index, false);
        SyncView(hwnd);
    });
    if (combo->lineEdit())
        QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, combo,
                         [hwnd](const QString& text) { UserTypeText(hwnd, Utf8(text)); });
    return combo;
}

void SyncCombo(const Window& w, QWidget* widget) {
    auto* combo = static_cast<QComboBox*>(widget);
    // The closed combo box: its edit or field only, whatever height the template gives.
    widget->resize(widget->width(), std::min(widget->height(), 21));
    combo->clear();
    combo->addItems(Entries(w.handle, CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT));
    // An answer of -1 leaves no entry current, replacing the first one that Qt selects when
    // entries are added to an empty combo box.
    combo->setCurrentIndex(static_cast<int>(SendMessage(w.handle, CB_GETCURSEL, 0, 0)));
    // This comes last because setting the index also writes that entry's text into the edit field,
    // which would replace text that matches no entry.
    if (combo->isEditable()) combo->setEditText(Text(w.text));
}

bool SeveralSelections(const Window& w) {
    return (w.style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
}

QWidget* CreateList(HWND hwnd, const Window& w, QWidget* parent) {
    auto* list = new QListWidget(parent);
    if (SeveralSelections(w)) {
        // Each click toggles its entry in the model, which the view then shows.
        list->setSelectionMode(QAbstractItemView::MultiSelection);
        QObject::connect(list, &QListWidget::itemClicked, list,
                         [hwnd, list](QListWidgetItem* item) {
                             UserSelectRow(hwnd, list->row(item), false);
                             SyncView(hwnd);
                         });
        return list;
    }
    // This signal covers the keys as well as the mouse. It also reports -1 when no row is current,
    // which is not passed on as a selection.
    QObject::connect(list, &QListWidget::currentRowChanged, list, [hwnd](int row) {
        if (row >= 0) UserSelectRow(hwnd, row, false);
        SyncView(hwnd);
    });
    QObject::connect(list, &QListWidget::itemDoubleClicked, list,
                     [hwnd, list](QListWidgetItem* item) {
                         // The true marks a double click, where the plain selection above passes
                         // false.
                         UserSelectRow(hwnd, list->row(item), true);
                         SyncView(hwnd);
                     });
    return list;
}

void SyncList(const Window& w, QWidget* widget) {
    auto* list = static_cast<QListWidget*>(widget);
    list->clear();
    list->addItems(Entries(w.handle, LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT));
    if (SeveralSelections(w)) {
        const QSignalBlocker quiet(list);
        // LB_GETSEL answers a positive value for a selected entry, 0 for one that is not and a
        // negative value on error, so only a positive answer selects.
        for (int i = 0; i < list->count(); ++i) {
            list->item(i)->setSelected(SendMessage(w.handle, LB_GETSEL, static_cast<WPARAM>(i), 0) >
                                       0);
        }
        return;
    }
    // Single selection only: the answer -1 leaves the list with no current row.
    list->setCurrentRow(static_cast<int>(SendMessage(w.handle, LB_GETCURSEL, 0, 0)));
}

const ViewRegistration kCombo{{Kind::ComboBox, CreateCombo, SyncCombo}};
const ViewRegistration kList{{Kind::ListBox, CreateList, SyncList}};

}  // namespace

}  // namespace qvt::ui::detail
