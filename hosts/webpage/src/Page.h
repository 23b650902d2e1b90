// One page run by the web-page host, standing in for the browser that hosted the system's
// controls: the page is read, its object elements are created in document order (sited
// through ControlHost, and made safe for an untrusted page, see PageTrust.h) before any
// script runs, its JavaScript scripts run in document order over one Duktape heap, and
// then one event loop on real time runs the timers the scripts set, until none is left,
// the page calls window.close() or the time-out passes. A script still running when the
// time-out passes is stopped, and the run ends with that.
//
// What scripts see besides `ActiveXObject` (hosts/scriptbridge, with a page's value rules):
// document.getElementById, document.forms (by index and by name, each with `elements`),
// the form elements' `value`, window.location.href, alert, console.log, setTimeout,
// setInterval, clearTimeout, clearInterval and window.close.
//
// Everything runs on the calling thread, which must be in an initialised apartment.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace qvt::webpage {

// How a run ended: its exit status. A picture asked for that could not be written, and scripts
// stopped at the time-out, end it as a page that could not be read does.
enum class PageStatus {
    Ran = 0,
    ScriptError = 1,
    Unreadable = 2,
    PictureNotWritten = 2,
    ScriptsRanPastTimeOut = 2
};

struct PageOptions {
    std::string address;                    // an http or https URL, a file:// URL or a file's path
    std::optional<std::string> screenshot;  // a PNG of the object elements, at the end
    int timeoutSeconds = 60;
};

PageStatus RunPage(const PageOptions& options);

}  // namespace qvt::webpage
