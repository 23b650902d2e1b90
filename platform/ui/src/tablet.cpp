// The tablet sinks of windows. The model is single-threaded: sinks are set and used on the
// user-interface thread.
#include "ui/tablet.h"

#include <QInputDevice>

#include <map>
#include <utility>

#include "ui/script.h"

namespace qvt::ui {

namespace {

// One window's entry: the extent given at registration, which TabletExtent hands back unchanged,
// and the callback that SendTabletSample runs.
struct Sink {
    SIZE extent{};
    TabletSink deliver;
};

std::map<HWND, Sink>& Sinks() {
    static std::map<HWND, Sink> sinks;
    return sinks;
}

std::optional<bool>& AttachedSetting() {
    static std::optional<bool> attached;
    return attached;
}

}  // namespace

// An empty sink removes the entry; a second call for the same window replaces both extent and
// callback.
void SetTabletSink(HWND hwnd, SIZE extent, TabletSink sink) {
    if (!sink) {
        Sinks().erase(hwnd);
        return;
    }
    Sinks()[hwnd] = Sink{extent, std::move(sink)};
}

// Returns false when the window has no sink, so the caller can tell an undelivered sample from a
// delivered one.
bool SendTabletSample(HWND hwnd, const TabletSample& sample) {
    const auto found = Sinks().find(hwnd);
    if (found == Sinks().end()) return false;
    // A copy: the sink may remove itself.
    const TabletSink deliver = found->second.deliver;
    deliver(sample);
    return true;
}

bool TabletExtent(HWND hwnd, SIZE* extent) {
    const auto found = Sinks().find(hwnd);
    if (found == Sinks().end()) return false;
    *extent = found->second.extent;
    return true;
}

// A value from SetTabletAttached wins, true or false. Without one, a backend other than Qt reports
// a tablet, and under Qt a stylus, airbrush or puck must be listed.
bool TabletAttached() {
    if (const std::optional<bool>& set = AttachedSetting()) return *set;
    if (CurrentBackend() != BackendKind::Qt) return true;
    for (const QInputDevice* device : QInputDevice::devices()) {
        switch (device->type()) {
            case QInputDevice::DeviceType::Stylus:
            case QInputDevice::DeviceType::Airbrush:
            case QInputDevice::DeviceType::Puck:
                return true;
            default:
                break;
        }
    }
    return false;
}

// An empty optional brings back the detection in TabletAttached.
void SetTabletAttached(std::optional<bool> attached) { AttachedSetting() = attached; }

}  // namespace qvt::ui
