// Whether a host asked for real windows ("--ui qt") can show them to a person.
#pragma once

#include <cstdlib>
#include <iostream>
#include <string_view>

namespace qvt::hosts {

// A display to show windows on (DISPLAY or WAYLAND_DISPLAY), or a Qt platform the
// environment chose (QT_QPA_PLATFORM, as the picture tests choose the offscreen one). Without
// either, the windows would be drawn where no one sees them and wait for ever for input:
// the host says so on standard error instead.
inline bool QtViewCanShowWindows(std::string_view program) {
    if (std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr ||
        std::getenv("QT_QPA_PLATFORM") != nullptr) {
        return true;
    }
    std::cerr << program
              << ": --ui qt needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set; "
                 "without one, run with --ui scripted and --answers FILE\n";
    return false;
}

}  // namespace qvt::hosts
