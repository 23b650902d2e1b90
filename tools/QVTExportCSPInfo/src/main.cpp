// QVTExportCSPInfo: the program (ExportCSPInfo.h). "--help" or "-h" prints the usage on
// standard output and ends with 0.
#include <iostream>
#include <string>
#include <vector>

#include "ExportCSPInfo.h"
#include "ui/application.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::cout << "usage: QVTExportCSPInfo -profile [FILE]\n"
                     "       QVTExportCSPInfo -policy [FILE]\n";
        return 0;
    }
    const int status = qvtexportcspinfo::WinMain(arguments);
    // Its windows end before main() does, not in the exit handlers after parts of Qt are gone.
    qvt::ui::EndApplication();
    return status;
}
