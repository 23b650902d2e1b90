// crlinst: installs a CRL into the CRL cache (Crlinst.h). "--help" or "-h" prints the usage
// on standard output and ends with 0.
#include <iostream>
#include <string>
#include <vector>

#include "crlinst/Crlinst.h"
#include "log/QvtLog.h"
#include "ui/answers.h"
#include "ui/application.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::cout << "usage: crlinst -crl <CRL file> -cer <issuer certificate file> "
                     "[-cer <its issuer's certificate file>]\n"
                     "       crlinst                       (both files asked for)\n"
                     "       crlinst -d [-crl <CRL file> -cer <certificate file>]   (handed "
                     "to the verification component)\n";
        return 0;
    }
    LogReadSettings();
    // Without a person, the boxes are answered by the rules QVT_UI_ANSWERS names (and said in
    // the transcript); a box no rule answers is named on standard error.
    std::string error;
    qvt::ui::HostAnswers dialogs;
    if (!dialogs.Start(std::string(), &error)) {
        std::cerr << "crlinst: " << error << "\n";
        return qvt::crlinst::kFailed;
    }
    const int status = qvt::crlinst::CrlinstMain(arguments);
    std::cout.flush();
    for (const std::string& failure : dialogs.Finish()) {
        std::cerr << "crlinst: " << failure << "\n";
    }
    // Its windows end before main() does, not in the exit handlers after parts of Qt are gone.
    qvt::ui::EndApplication();
    return status;
}
