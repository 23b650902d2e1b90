// qvt-webpage: the host that stands in for the browser of the system's pages. It loads a page
// (http or https through WinInet, or a local file), creates its controls, runs its scripts
// with Duktape and answers the dialogs they show from a rules file (see Page.h).
//
//   qvt-webpage [--ui scripted|qt] [--answers FILE] [--timeout SECONDS]
//               [--screenshot FILE.png] URL|FILE
//
// Exit status: 0 the page ran; 1 a script error ("<url>:<line>: <message>" on standard
// error); 2 the page could not be fetched or read, or is not HTML, or the --screenshot picture
// could not be written (or a wrong command line);
// 3 a dialog no rule answered. Rules of the answers file that the run had no use for fail nothing.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "hosts/display.h"
#include "hosts/help.h"
#include "Page.h"
#include "com/apartment.h"
#include "com/com.h"
#include "ui/application.h"
#include "ui/answers.h"
#include "ui/script.h"

namespace {

using namespace qvt;

constexpr int kUsage = 2;
constexpr int kDialogs = 3;

void Usage(std::ostream& out = std::cerr) {
    out << "usage: qvt-webpage [--ui scripted|qt] [--answers FILE] [--timeout SECONDS] "
           "[--screenshot FILE.png] URL|FILE\n";
}

struct CommandLine {
    std::optional<ui::BackendKind> backend;
    std::optional<std::string> answers;
    webpage::PageOptions page;
};

std::optional<CommandLine> Parse(const std::vector<std::string>& arguments) {
    CommandLine line;
    size_t at = 0;
    for (; at + 1 < arguments.size() && arguments[at].rfind("--", 0) == 0; at += 2) {
        const std::string& option = arguments[at];
        const std::string& value = arguments[at + 1];
        if (option == "--ui" && value == "scripted") {
            line.backend = ui::BackendKind::Scripted;
        } else if (option == "--ui" && value == "qt") {
            line.backend = ui::BackendKind::Qt;
        } else if (option == "--answers") {
            line.answers = value;
        } else if (option == "--timeout" && !value.empty() && value.size() <= 6 &&
                   value.find_first_not_of("0123456789") == std::string::npos) {
            line.page.timeoutSeconds = std::stoi(value);
        } else if (option == "--screenshot" && !value.empty()) {
            line.page.screenshot = value;
        } else {
            return std::nullopt;
        }
    }
    // An option not known, or one without its value, is no page ("./--x" names such a file).
    if (at + 1 != arguments.size() || arguments[at].empty() || arguments[at].rfind("--", 0) == 0) {
        return std::nullopt;
    }
    line.page.address = arguments[at];
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    if (hosts::AsksForHelp(argc, argv)) {
        Usage(std::cout);
        return 0;
    }
    const std::optional<CommandLine> line = Parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!line) {
        Usage();
        return kUsage;
    }
    if (line->backend == ui::BackendKind::Qt && !hosts::QtViewCanShowWindows("qvt-webpage")) {
        return kUsage;
    }
    if (line->backend) ui::SetBackend(*line->backend);
    std::string error;
    if (line->answers) {
        if (!ui::LoadAnswerRules(*line->answers, &error)) {
            std::cerr << "qvt-webpage: " << *line->answers << ": " << error << "\n";
            return kUsage;
        }
        // A run answered by rules shows what its message boxes said.
        ui::SetTranscript(true);
    } else if (!ui::LoadAnswerRulesFromEnvironment(&error)) {
        std::cerr << "qvt-webpage: QVT_UI_ANSWERS: " << error << "\n";
        return kUsage;
    }
    std::vector<std::string> failures;
    ui::SetFailureHandler([&failures](const std::string& text) { failures.push_back(text); });

    webpage::PageStatus status = webpage::PageStatus::Ran;
    {
        const com::Apartment apartment;
        if (!apartment.Initialised()) {
            std::cerr << "qvt-webpage: the component apartment could not be initialised\n";
            return kUsage;
        }
        status = webpage::RunPage(line->page);
        ui::EndApplication();
    }

    // An answers file (--answers, QVT_UI_ANSWERS, the installed ones) holds rules for every
    // dialog a run may show: a rule this run had no use for fails nothing. Only actions of a
    // strict list left undone do.
    ui::Script& dialogs = ui::TestScript();
    std::vector<std::string> leftOver = dialogs.Pending();
    dialogs.Clear();
    ui::SetFailureHandler(nullptr);
    if (status != webpage::PageStatus::Ran) return static_cast<int>(status);
    if (!failures.empty() || !leftOver.empty()) {
        for (const std::string& failure : failures) std::cerr << "qvt-webpage: " << failure << "\n";
        for (const std::string& rule : leftOver) {
            std::cerr << "qvt-webpage: action left over: " << rule << "\n";
        }
        return kDialogs;
    }
    return 0;
}
