// qvt-pdf: the PDF viewer host. It loads the viewer's plug-ins and drives a signature
// handler as the viewer's signature-field machinery does:
//
//   qvt-pdf [--ui scripted|qt] [--answers FILE] [--viewer-version 4|5|6] [--without TABLE]
//           COMMAND FILE [OPTIONS]
//     sign FILE --field NAME [--page P --rect X1 Y1 X2 Y2]
//     validate FILE [--field NAME]
//     properties FILE --field NAME
//     unvalidate FILE --field NAME        revert FILE --field NAME
//     fields FILE
//
// NAME is a field's full name, or where several fields share it the place validate shows
// ("Signature1 (2 of 2)"); a command that acts on one field refuses a shared name without one.
// Exit status: 0 done (validate: at least one signature, every one valid, and none followed
// by changes), 1 usage (a field that is not there, a shared name without its place), 2 the handler
// refused or failed, or a dialog or message box waited for input no rule answered, 3 the file is
// unreadable, cannot be read whole (whatever its signatures) or was not saved, 4 a signature is
// invalid, of unknown validity or not validated, or a field that held a signature in an earlier
// revision holds none now ("NAME: signature removed or damaged since revision N"), 5 every
// signature valid but the file changed after one was made (validate), 6 the field is signed already
// (sign), 7 no signature at all (validate prints "no signature"), 11 the user cancelled the signing
// (sign). A line of validate reads "NAME: STATE TEXT", STATE 4 valid, 2 invalid, 1 unknown; a valid
// signature that later revisions (or bytes) follow gets ", changed since signing (...)". Dialogs
// are answered by the rules of --answers, else of QVT_UI_ANSWERS.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "hosts/display.h"
#include "hosts/files.h"
#include "hosts/help.h"
#include "log/QvtLog.h"
#include "pdfhost/viewer.h"
#include "ui/application.h"
#include "ui/answers.h"
#include "ui/script.h"

namespace {

using namespace qvt;

constexpr char kUsageText[] =
    "usage: qvt-pdf [--ui scripted|qt] [--answers FILE] [--viewer-version 4|5|6]"
    " [--without TABLE] COMMAND FILE\n"
    "  sign FILE --field NAME [--page P --rect X1 Y1 X2 Y2]\n"
    "  validate FILE [--field NAME]\n"
    "  properties|unvalidate|revert FILE --field NAME\n"
    "  fields FILE\n";

int Usage(const std::string& why) {
    std::cerr << "qvt-pdf: " << why << "\n" << kUsageText;
    return pdfhost::kExitUsage;
}

bool ParseNumber(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    if (hosts::AsksForHelp(argc, argv)) {
        std::cout << kUsageText;
        return 0;
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    pdfhost::ViewerOptions options;
    std::optional<ui::BackendKind> backend;
    std::string answers;
    size_t at = 0;
    // The value of the option at `at`, stepping past both.
    auto value = [&]() -> std::optional<std::string> {
        if (at + 1 >= args.size()) {
            return std::nullopt;
        }
        at += 2;
        return args[at - 1];
    };
    while (at < args.size() && args[at].rfind("--", 0) == 0) {
        const std::string& option = args[at];
        if (option != "--ui" && option != "--answers" && option != "--viewer-version" &&
            option != "--without") {
            return Usage("unknown option " + option);
        }
        const auto given = value();
        if (!given) {
            return Usage(option + " needs a value");
        }
        if (option == "--ui" && (*given == "scripted" || *given == "qt")) {
            backend = *given == "qt" ? ui::BackendKind::Qt : ui::BackendKind::Scripted;
        } else if (option == "--answers") {
            answers = *given;
        } else if (option == "--viewer-version" &&
                   (*given == "4" || *given == "5" || *given == "6")) {
            options.version = std::stoi(*given);
        } else if (option == "--without") {
            options.withheld.push_back(*given);
        } else {
            return Usage("option " + option + " cannot be " + *given);
        }
    }
    if (at + 2 > args.size()) {
        return Usage("a command and a file are needed");
    }
    const std::string command = args[at];
    const std::string file = args[at + 1];
    std::optional<std::string> field;
    std::optional<pdfhost::NewFieldPlace> place;
    for (at += 2; at < args.size(); ++at) {
        if (args[at] == "--field" && at + 1 < args.size()) {
            field = args[++at];
        } else if (args[at] == "--page" && at + 1 < args.size()) {
            place = place.value_or(pdfhost::NewFieldPlace{});
            double page = 0;
            if (!ParseNumber(args[++at], page) || page < 1) {
                return Usage("--page needs a page number");
            }
            place->page = static_cast<int>(page);
        } else if (args[at] == "--rect" && at + 4 < args.size()) {
            place = place.value_or(pdfhost::NewFieldPlace{});
            for (double& coordinate : place->rect) {
                if (!ParseNumber(args[++at], coordinate)) {
                    return Usage("--rect needs four numbers");
                }
            }
        } else {
            return Usage("unexpected argument " + args[at]);
        }
    }
    const bool needsField = command == "sign" || command == "properties" ||
                            command == "unvalidate" || command == "revert";
    if (needsField && !field) {
        return Usage(command + " needs --field NAME");
    }

    if (command != "sign" && command != "validate" && command != "properties" &&
        command != "unvalidate" && command != "revert" && command != "fields") {
        return Usage("unknown command " + command);
    }

    if (backend == ui::BackendKind::Qt && !hosts::QtViewCanShowWindows("qvt-pdf")) return 1;
    // A file that is not there, or cannot be read, is said so in words.
    if (const auto problem = hosts::FileProblem(file)) {
        std::cout << "qvt-pdf: " << file << ": " << *problem << "\n";
        return pdfhost::kExitFile;
    }

    LogReadSettings();
    // The rules of --answers, else those QVT_UI_ANSWERS names, as every host takes them;
    // --ui still chooses the backend.
    std::string error;
    ui::HostAnswers dialogs;
    if (!dialogs.Start(answers, &error)) {
        return Usage("the answers file: " + error);
    }
    if (backend) {
        ui::SetBackend(*backend);
    }

    int status = pdfhost::kExitUsage;
    {
        // Whichever command ran, its windows' application ends once the plug-ins are unloaded.
        const ui::ApplicationEnd endOfWindows;
        pdfhost::Viewer viewer(options);
        viewer.LoadPlugins(std::cerr);
        if (command == "sign") {
            status = viewer.Sign(file, *field, place, std::cout);
        } else if (command == "validate") {
            status = viewer.Validate(file, field, std::cout);
        } else if (command == "properties") {
            status = viewer.Properties(file, *field, std::cout);
        } else if (command == "unvalidate" || command == "revert") {
            status = viewer.Unvalidate(file, *field, command == "revert", std::cout);
        } else {
            status = viewer.Fields(file, std::cout);
        }
    }
    std::cout.flush();
    // A dialog or message box that waited for input no rule gave ends the run as in the other
    // hosts, whatever the command answered.
    const std::vector<std::string> failures = dialogs.Finish();
    if (!failures.empty()) {
        for (const std::string& failure : failures) std::cerr << "qvt-pdf: " << failure << "\n";
        return pdfhost::kExitRefused;
    }
    return status;
}
