// A program as the hosts are: it shows a message box and a file dialog, prints what it was
// answered on standard output and ends with status 0. With a display the windows are real
// and a person answers them; the test drives them with keys on an X server of its own.
#include <cstdio>

#include "ui/afxdlgs.h"
#include "ui/application.h"
#include "ui/user.h"

// Qt's X connection and its desktop bus client keep buffers for the process's life.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main() {
    using namespace qvt::ui;
    const int answer = MessageBox(nullptr, "Ready to go on?", "Real windows message",
                                  MB_OKCANCEL | MB_ICONINFORMATION);
    char file[260] = "";
    OPENFILENAME request{};
    request.lStructSize = sizeof(request);
    request.lpstrFile = file;
    request.nMaxFile = sizeof(file);
    request.lpstrTitle = "Real windows file";
    request.lpstrFilter = "All files\0*.*\0";
    const BOOL chosen = GetOpenFileName(&request);
    std::printf("answer %d, %s\n", answer, chosen ? file : "no file");
    EndApplication();
    return 0;
}
