// The end of a program's windows. The dialog layer starts a Qt application the first time a
// window, a font or the clipboard needs one; a program that showed windows ends it with
// EndApplication as the last thing its main() does, in order: standard output flushed, the
// windows still there closed and deleted, the deletions Qt deferred carried out, then the
// application object destroyed. Left to the exit handlers it would be destroyed after parts
// of Qt it uses are gone (test programs leave it so).
#pragma once

#include "ui/windef.h"

namespace qvt::ui {

// Ends the Qt application the dialog layer made (an application a program made itself is
// left to it); safe to call when none was made. Posted messages are kept for the scripted
// view; a window shown later starts a new application.
QVT_UI_API void EndApplication();

// Ends it when main() leaves, by whichever return: declared before the objects whose windows it
// outlives (their destructors run first).
class ApplicationEnd {
public:
    ApplicationEnd() = default;
    ~ApplicationEnd() { EndApplication(); }
    ApplicationEnd(const ApplicationEnd&) = delete;
    ApplicationEnd& operator=(const ApplicationEnd&) = delete;
};

}  // namespace qvt::ui
