// QVTExportCSPInfo: the program (ExportCSPInfo.h). "--help" or "-h" prints the usage on
// standard output and ends with 0.
#include <iostream>
#include <string>
#include <vector>

#include "ExportCSPInfo.h"
#include "ui/answers.h"
#include "ui/application.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::cout << "usage: QVTExportCSPInfo -profile [FILE]\n"
                     "       QVTExportCSPInfo -policy [FILE]\n";
        return 0;
    }
    // Without a person, the save dialog and the boxes are answered by the rules QVT_UI_ANSWERS
    // names; a box no rule answers is named on standard error.
    std::string error;
    qvt::ui::HostAnswers dialogs;
    if (!dialogs.Start(std::string(), &error)) {
        std::cerr << "QVTExportCSPInfo: " << error << "\n";
        return qvtexportcspinfo::kExitNotWritten;
    }
    const int status = qvtexportcspinfo::WinMain(arguments);
    std::cout.flush();
    for (const std::string& failure : dialogs.Finish()) {
        std::cerr << "QVTExportCSPInfo: " << failure << "\n";
    }
    // Its windows end before main() does, not in the exit handlers after parts of Qt are gone.
    qvt::ui::EndApplication();
    return status;
}
