// QVTExportCSPInfo: the program (ExportCSPInfo.h).
#include <string>
#include <vector>

#include "ExportCSPInfo.h"

int main(int argc, char** argv) {
    return qvtexportcspinfo::WinMain(std::vector<std::string>(argv + 1, argv + argc));
}
