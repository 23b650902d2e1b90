// Real windows in a test: an X server of the test's own (Xvfb, on a display number it picks
// itself) where programs show their Qt windows, and keys pressed in those windows as a
// person presses them (xdotool). Tests skip when the two programs are not installed
// (scripts/setup.sh installs them).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/Files.h"
#include "testing/Tool.h"

namespace qvt::test {

// Whether Xvfb and xdotool are installed.
bool CanShowRealWindows();

// The X server, running for the object's life; Display() is empty when it could not start.
class XServer {
public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = 0;
    std::string display_;
};

// For the object's life, programs started show real windows on a server of their own, in
// the Qt view (DISPLAY, QT_QPA_PLATFORM=xcb, QVT_UI_BACKEND=qt); sanitizer builds are told
// that Qt's desktop bus client keeps its buffers for the process's life.
class RealWindows {
public:
    RealWindows();
    bool Started() const { return !server_.Display().empty(); }

private:
    XServer server_;
    TempDir folder_{"qvt_real_windows"};
    std::optional<ScopedEnv> display_;
    std::optional<ScopedEnv> suppressions_;
    ScopedEnv platform_{"QT_QPA_PLATFORM", "xcb"};
    ScopedEnv backend_{"QVT_UI_BACKEND", "qt"};
};

// Waits for the shown window of that title and presses the key in it (with no window manager
// there is no focus to give: the key is sent to the window). The window answers the key's
// press and may be gone before a release could reach it: the key is released where the focus
// is then, so that it does not repeat into the next window. A window that never comes fails
// after a minute instead of holding the test.
ToolResult PressInWindow(const std::string& title, const std::string& key);

// Presses and releases the keys in turn in the shown window of that title ("Down", "space",
// "alt+e"), a tenth of a second apart, as a person types them; the window stays open.
ToolResult KeysInWindow(const std::string& title, const std::vector<std::string>& keys);

// Types the text into the shown window of that title (its focused field takes it).
ToolResult TypeInWindow(const std::string& title, const std::string& text);

// Whether a window of that title is shown now.
bool WindowShown(const std::string& title);

// Answers the shown file dialog of that title with a path: types it and presses Return until
// the dialog is gone (the first Return may only close the list of completions the typing
// opened); false when the dialog stays.
bool ChooseInFileDialog(const std::string& title, const std::string& path);

// Clicks the left button at a point of the shown window of that title (pixels from its
// top left corner): the pointer moves there, then presses and releases.
ToolResult ClickInWindow(const std::string& title, int x, int y);

}  // namespace qvt::test
