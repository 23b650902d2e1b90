// The Qt application object the layer needs for fonts and widgets. A host that made its own
// QApplication keeps it; otherwise one is made on first use and lives until the host ends it
// (ui/application.h) or, failing that, until the process ends. Without a display (or when
// tests ask for it) it runs on the offscreen platform.
#include "ui/application.h"

#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "gdi_internal.h"
#include "model.h"

namespace qvt::ui::detail {

namespace {

bool HasDisplay() { return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"); }

std::unique_ptr<QApplication>& OwnApplication() {
    static std::unique_ptr<QApplication> application;
    return application;
}

}  // namespace

void EnsureGuiApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "qvt";
    static char platformFlag[] = "-platform";
    static char offscreen[] = "offscreen";
    static char* argv[] = {name, platformFlag, offscreen, nullptr};
    // Qt takes the words it reads out of argv; an application made again after one was ended
    // gets them afresh.
    argv[1] = platformFlag;
    argv[2] = offscreen;
    argc = !std::getenv("QT_QPA_PLATFORM") && !HasDisplay() ? 3 : 1;
    // Made before its holder is first asked for: left to the exit handlers, it is then destroyed
    // before what Qt set up while making it.
    auto application = std::make_unique<QApplication>(argc, argv);
    OwnApplication() = std::move(application);
}

}  // namespace qvt::ui::detail

void qvt::ui::EndApplication() {
    using namespace qvt::ui::detail;
    // What the program printed leaves first, whatever happens after.
    std::cout.flush();
    std::fflush(nullptr);
    std::unique_ptr<QApplication>& application = OwnApplication();
    if (!application) return;
    // Messages posted from now on wait in the queue instead of asking a loop that is gone.
    SetPostHook(nullptr);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        window->hide();
        window->deleteLater();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    application.reset();
}
