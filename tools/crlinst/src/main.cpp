// crlinst: installs a CRL into the CRL cache (Crlinst.h).
#include <string>
#include <vector>

#include "crlinst/Crlinst.h"
#include "log/QvtLog.h"

int main(int argc, char** argv) {
    LogReadSettings();
    return qvt::crlinst::CrlinstMain(std::vector<std::string>(argv + 1, argv + argc));
}
