// ZulConfig [-active <module> <page>]: the configuration manager (ConfigManager.h). Dialogs
// are answered by the rules of the file QVT_UI_ANSWERS names, when it names one. "--help" or
// "-h" prints the usage on standard output. Exit codes: 0 the sheet was closed (or there was
// nothing to show, or the usage asked for), 1 a bad command line or answers file, 3 a dialog
// the rules did not answer.
#include <iostream>
#include <string>
#include <vector>

#include "ConfigManager.h"
#include "log/QvtLog.h"
#include "ui/application.h"
#include "ui/answers.h"
#include "ui/script.h"

namespace {

constexpr int kUsage = 1;
constexpr int kUnexpectedDialog = 3;

}  // namespace

int main(int argc, char** argv) {
    LogReadSettings();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    static constexpr char kUsageText[] = "usage: ZulConfig [-active <module> <page>]\n";
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::cout << kUsageText;
        return 0;
    }
    const auto options = qvt::zulconfig::ParseCommandLine(arguments);
    if (!options) {
        std::cerr << kUsageText;
        return kUsage;
    }
    std::string error;
    if (!qvt::ui::LoadAnswerRulesFromEnvironment(&error)) {
        std::cerr << "ZulConfig: " << error << "\n";
        return kUsage;
    }
    std::vector<std::string> failures;
    qvt::ui::SetFailureHandler([&failures](const std::string& text) { failures.push_back(text); });
    qvt::zulconfig::RunConfigManager(*options);
    qvt::ui::EndApplication();
    qvt::ui::SetFailureHandler(nullptr);
    for (const std::string& failure : failures) std::cerr << "ZulConfig: " << failure << "\n";
    // An answers file holds rules for every dialog a run may show: a rule this run had no use
    // for fails nothing, and is named only as a hint when a dialog went unanswered.
    if (!failures.empty()) {
        for (const std::string& rule : qvt::ui::UnusedAnswerRules()) {
            std::cerr << "ZulConfig: answer rule not used: " << rule << "\n";
        }
    }
    return failures.empty() ? 0 : kUnexpectedDialog;
}
