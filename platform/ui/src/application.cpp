// The Qt application object the layer needs for fonts and widgets. A host that made its own
// QApplication keeps it; otherwise one is made on first use and lives until the process
// ends. Without a display (or when tests ask for it) it runs on the offscreen platform.
#include <QApplication>
#include <cstdlib>
#include <memory>

#include "gdi_internal.h"

namespace qvt::ui::detail {

namespace {

bool HasDisplay() { return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"); }

}  // namespace

void EnsureGuiApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "qvt";
    static char platformFlag[] = "-platform";
    static char offscreen[] = "offscreen";
    static char* argv[] = {name, platformFlag, offscreen, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM") && !HasDisplay()) argc = 3;
    static std::unique_ptr<QApplication> application = std::make_unique<QApplication>(argc, argv);
}

}  // namespace qvt::ui::detail
