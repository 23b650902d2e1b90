// The Qt view of tab controls: a tab bar.
#include <QKeySequence>
#include <QShortcut>
#include <QTabBar>
#include <algorithm>
#include <utility>

#include "../backend.h"
#include "control_view.h"
#include "qt_text.h"

namespace qvt::ui::detail {

namespace {

std::string TabText(HWND hwnd, int index) {
    char text[256] = {};
    TCITEM item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    SendMessage(hwnd, TCM_GETITEM, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    return text;
}

// Ctrl+Tab and Ctrl+Page Down go to the next tab, Ctrl+Shift+Tab and Ctrl+Page Up to the
// previous one, wherever the focus is in the window, as they do in a property sheet.
void AddPageKeys(QTabBar* tabs) {
    const auto step = [tabs](int by) {
        const int count = tabs->count();
        if (count > 1) tabs->setCurrentIndex((tabs->currentIndex() + by + count) % count);
    };
    for (const auto& [key, by] :
         {std::pair{QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
          std::pair{QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
          std::pair{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1},
          std::pair{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
          std::pair{QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1}}) {
        auto* shortcut = new QShortcut(key, tabs);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, tabs, [step, by = by] { step(by); });
    }
}

QWidget* CreateTabBar(HWND hwnd, const Window&, QWidget* parent) {
    auto* tabs = new QTabBar(parent);
    // Labels are never cut: tabs that do not fit scroll, with the arrows in the tab row.
    tabs->setElideMode(Qt::ElideNone);
    tabs->setUsesScrollButtons(true);
    tabs->setExpanding(false);
    QObject::connect(tabs, &QTabBar::currentChanged, tabs, [hwnd](int index) {
        if (index >= 0) UserSelectRow(hwnd, index, false);
        SyncView(hwnd);
    });
    AddPageKeys(tabs);
    return tabs;
}

void SyncTabBar(const Window& w, QWidget* widget) {
    auto* tabs = static_cast<QTabBar*>(widget);
    const auto count = static_cast<int>(SendMessage(w.handle, TCM_GETITEMCOUNT, 0, 0));
    while (tabs->count() > count) tabs->removeTab(tabs->count() - 1);
    for (int i = 0; i < count; ++i) {
        const QString text = LabelText(TabText(w.handle, i), false);
        if (i < tabs->count())
            tabs->setTabText(i, text);
        else
            tabs->addTab(text);
    }
    tabs->setCurrentIndex(static_cast<int>(SendMessage(w.handle, TCM_GETCURSEL, 0, 0)));
    // The control's rectangle holds its pages below the tabs; the bar takes the tab row only,
    // so that nothing of it (the scroll arrows) lies over a page.
    tabs->resize(tabs->width(), std::min(tabs->height(), tabs->sizeHint().height()));
}

const ViewRegistration kTab{{Kind::Tab, CreateTabBar, SyncTabBar}};  // NOLINT(cert-err58-cpp)

}  // namespace

}  // namespace qvt::ui::detail
