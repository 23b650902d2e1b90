// Stampor: the signature-image and credential program. Without a switch it runs the
// credential manager; "/k" runs the new-credential wizard in signing-station mode, "/i" the
// signature-image capture wizard, "/c" the counter-sign dialog, "/?" shows the usage.
// A run without a person is answered by the rules of the file that QVT_UI_ANSWERS names;
// then a dialog no rule answers, or a rule left unused, ends the run with status 3.
// "--help" or "-h" prints the usage on standard output and ends with 0; a command line it does
// not know (an argument that is not a switch, an unknown switch, two windows asked for) is
// refused with the usage on standard error and status 1.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "StamporApp.h"
#include "ui/application.h"
#include "ui/answers.h"
#include "ui/script.h"

int main(int argc, char** argv) {
    namespace ui = qvt::ui;
    constexpr const char* kUsage =
        "usage: Stampor [/i | /k | /c | /?]\n"
        "  (none)  the credential manager\n"
        "  /i      the signature-image capture wizard (an .esg file)\n"
        "  /k      a new credential in signing-station mode\n"
        "  /c      counter-sign a personal credential file\n"
        "  /?      the usage, in a message box\n";
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (const std::string refused = qvt::stampor::RefusedStamporCommandLine(argc - 1, argv + 1);
        !refused.empty()) {
        std::cerr << "Stampor: " << refused << "\n" << kUsage;
        return 1;
    }
    std::string error;
    if (!ui::LoadAnswerRulesFromEnvironment(&error)) {
        std::cerr << "Stampor: QVT_UI_ANSWERS: " << error << "\n";
        return 2;
    }
    std::vector<std::string> failures;
    ui::SetFailureHandler([&failures](const std::string& text) { failures.push_back(text); });
    {
        qvt::stampor::CStamporApp app(argc - 1, argv + 1);
        app.InitInstance();
        ui::EndApplication();
    }
    ui::Script& dialogs = ui::TestScript();
    std::vector<std::string> leftOver = dialogs.Pending();
    dialogs.Clear();
    for (std::string& rule : ui::UnusedAnswerRules()) leftOver.push_back(std::move(rule));
    ui::SetFailureHandler(nullptr);
    for (const std::string& failure : failures) std::cerr << "Stampor: " << failure << "\n";
    for (const std::string& rule : leftOver) {
        std::cerr << "Stampor: answer rule left over: " << rule << "\n";
    }
    return failures.empty() && leftOver.empty() ? 0 : 3;
}
