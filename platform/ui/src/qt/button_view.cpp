// The Qt views of buttons: push buttons, check boxes, radio buttons and group boxes.
#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QKeySequence>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcutEvent>

#include "../backend.h"
#include "../gdi_internal.h"
#include "control_view.h"
#include "qt_text.h"

namespace qvt::ui::detail {

namespace {

// The shown, enabled button after the focus in the window's tab order whose text marks the
// mnemonic; the focused one itself when no other does.
QAbstractButton* NextMarking(QWidget* window, const QKeySequence& key) {
    const auto marks = [&key](QWidget* w) -> QAbstractButton* {
        auto* button = qobject_cast<QAbstractButton*>(w);
        return button && button->isVisible() && button->isEnabled() &&
                       QKeySequence::mnemonic(button->text()) == key
                   ? button
                   : nullptr;
    };
    QWidget* start = window->focusWidget() ? window->focusWidget() : window;
    for (QWidget* w = start->nextInFocusChain(); w && w != start; w = w->nextInFocusChain())
        if (QAbstractButton* button = marks(w)) return button;
    return marks(start);
}

// A mnemonic that several buttons of a window mark: Qt would only move the focus among them.
// As the dialog manager does, each press clicks the next of them after the focus (a check box
// ticks), so that every one of them is reached.
class SharedMnemonic : public QObject {
public:
    static SharedMnemonic* Of(QObject* application) {
        static QPointer<SharedMnemonic> filter;
        if (!filter || filter->parent() != application) filter = new SharedMnemonic(application);
        return filter;
    }

protected:
    bool eventFilter(QObject* object, QEvent* e) override {
        if (e->type() != QEvent::Shortcut) return false;
        const auto* shortcut = static_cast<QShortcutEvent*>(e);
        auto* button = qobject_cast<QAbstractButton*>(object);
        if (!shortcut->isAmbiguous() || !button) return false;
        QAbstractButton* next = NextMarking(button->window(), shortcut->key());
        if (!next) return false;
        next->setFocus(Qt::ShortcutFocusReason);
        next->click();
        return true;
    }

private:
    // Qt owns it, as the application's child.
    explicit SharedMnemonic(QObject* application) : QObject(application) {}
};

QWidget* CreateButton(HWND hwnd, const Window& w, QWidget* parent) {
    const DWORD type = w.style & BS_TYPEMASK;
    if (type == BS_GROUPBOX) {
        auto* box = new QGroupBox(parent);
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        return box;
    }
    QAbstractButton* button = nullptr;
    if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE ||
        type == BS_AUTO3STATE) {
        auto* check = new QCheckBox(parent);
        check->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
        button = check;
    } else if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
        auto* radio = new QRadioButton(parent);
        radio->setAutoExclusive(false);  // the model keeps the group
        button = radio;
    } else {
        auto* push = new QPushButton(parent);
        push->setAutoDefault(false);
        button = push;
    }
    button->installEventFilter(SharedMnemonic::Of(QCoreApplication::instance()));
    QObject::connect(button, &QAbstractButton::clicked, button, [hwnd] {
        UserClick(hwnd);
        SyncView(hwnd);
    });
    return button;
}

void SyncButton(const Window& w, QWidget* widget) {
    if (!widget) return;
    if (auto* box = dynamic_cast<QGroupBox*>(widget)) {
        box->setTitle(LabelText(w.text, false));
        return;
    }
    auto* button = static_cast<QAbstractButton*>(widget);
    button->setText(Text(w.text));
    const auto check = SendMessage(w.handle, BM_GETCHECK, 0, 0);
    if (auto* box = dynamic_cast<QCheckBox*>(button))
        box->setCheckState(check == BST_CHECKED         ? Qt::Checked
                           : check == BST_INDETERMINATE ? Qt::PartiallyChecked
                                                        : Qt::Unchecked);
    else if (auto* radio = dynamic_cast<QRadioButton*>(button))
        radio->setChecked(check == BST_CHECKED);
    else if (auto* push = dynamic_cast<QPushButton*>(button))
        push->setDefault((w.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
    const auto bitmap =
        reinterpret_cast<HBITMAP>(SendMessage(w.handle, BM_GETIMAGE, IMAGE_BITMAP, 0));
    if (BitmapObject* b = FindBitmap(bitmap)) button->setIcon(QIcon(QPixmap::fromImage(b->image)));
    ApplyColors(w.handle, widget);
}

// NOLINTNEXTLINE(cert-err58-cpp): a registration that fails ends the program
const ViewRegistration kButton{{Kind::Button, CreateButton, SyncButton}};

}  // namespace

}  // namespace qvt::ui::detail
