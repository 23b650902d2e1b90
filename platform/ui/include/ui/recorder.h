// Help and started programs. WinHelp, HtmlHelp and ShellExecute are recorded, in order, for
// tests to read. When real windows are shown (the Qt backend on a display), help files and
// documents are also opened with the desktop's viewer (xdg-open, started without a shell);
// otherwise nothing is started.
#pragma once

#include <string>
#include <vector>

#include "ui/windef.h"

namespace qvt::ui {

struct HelpCall {
    std::string api;  // "WinHelp" or "HtmlHelp"
    std::string file;
    UINT command = 0;
    ULONG_PTR data = 0;
};

struct StartedProgram {
    std::string operation;
    std::string file;
    std::string parameters;
    std::string directory;
};

QVT_UI_API const std::vector<HelpCall>& HelpCalls();
QVT_UI_API const std::vector<StartedProgram>& StartedPrograms();
QVT_UI_API void ClearRecorders();

// The file a help call opens: the help file it names (a window or topic after ">" or "::"
// left out, "\\" a separator as "/" is), found in its folder without regard to case ("qvt.CHM"
// is "qvt.chm" there). Empty when there is none; with real windows, help then says so in a
// message box.
QVT_UI_API std::string HelpFileOf(const std::string& file);
// What that message box says of a help call whose file is not there: the file as this
// system names it ("/opt/qvt/qvt.CHM", never "/opt/qvt\qvt.CHM"), or that none was named.
QVT_UI_API std::string MissingHelpText(const std::string& file);

}  // namespace qvt::ui
