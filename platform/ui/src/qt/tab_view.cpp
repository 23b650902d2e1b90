// The Qt view of tab controls: a tab bar.
#include <QTabBar>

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

QWidget* CreateTabBar(HWND hwnd, const Window&, QWidget* parent) {
    auto* tabs = new QTabBar(parent);
    QObject::connect(tabs, &QTabBar::currentChanged, tabs, [hwnd](int index) {
        if (index >= 0) UserSelectRow(hwnd, index, false);
        SyncView(hwnd);
    });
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
}

const ViewRegistration kTab{{Kind::Tab, CreateTabBar, SyncTabBar}};

}  // namespace

}  // namespace qvt::ui::detail
