// qvt-script: runs a JavaScript file with Duktape, the way the classic script host ran
// JScript, on one thread that initialises the component apartment and the dialog layer.
// Scripts make in-process servers with `new ActiveXObject(PROGID)` and answer the dialogs
// those show with the `ui` script (see docs/commands.md).
//
// Exit status: the script's host.exit code, 0 at its end; 1 for an uncaught error (printed
// with its file and line); 2 for a wrong command line or an unreadable script; 3 when a
// dialog found no matching action or actions were left over.
#include <cstdint>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hosts/display.h"
#include "hosts/files.h"
#include "hosts/help.h"
#include "com/apartment.h"
#include "com/com.h"
#include "host.h"
#include "scriptbridge/bridge.h"
#include "ui/application.h"
#include "ui/script.h"
#include "win/files.h"

namespace {

using namespace qvt;

constexpr int kUsage = 2;
constexpr int kUncaught = 1;
constexpr int kDialogs = 3;

void Usage(std::ostream& out = std::cerr) {
    out << "usage: qvt-script [--ui scripted|qt] FILE.js [ARG...]   (FILE - reads "
           "standard input)\n";
}

// Runs the script; the status its end gives (before the dialog script is checked).
int Run(duk_context* context, const std::string& source, const std::string& name,
        script::HostState& state) {
    duk_push_lstring(context, source.data(), source.size());
    duk_push_lstring(context, name.data(), name.size());
    if (duk_pcompile(context, 0) != DUK_EXEC_SUCCESS || duk_pcall(context, 0) != DUK_EXEC_SUCCESS) {
        if (state.exitCode || script::IsExit(context, -1)) {
            return state.exitCode.value_or(0);
        }
        std::cerr << "qvt-script: " << scriptbridge::DescribeThrown(context, name, true) << "\n";
        return kUncaught;
    }
    // A script that caught host.exit's throw still ends with its code.
    return state.exitCode.value_or(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (hosts::AsksForHelp(argc, argv)) {
        Usage(std::cout);
        return 0;
    }
    std::vector<std::string> arguments(argv + 1, argv + argc);
    size_t at = 0;
    std::optional<ui::BackendKind> backend;
    if (at < arguments.size() && arguments[at] == "--ui") {
        if (at + 1 >= arguments.size()) {
            Usage();
            return kUsage;
        }
        const std::string& kind = arguments[at + 1];
        if (kind == "scripted") {
            backend = ui::BackendKind::Scripted;
        } else if (kind == "qt") {
            if (!hosts::QtViewCanShowWindows("qvt-script")) return kUsage;
            backend = ui::BackendKind::Qt;
        } else {
            Usage();
            return kUsage;
        }
        at += 2;
    }
    // An option not known is no script ("./--x" names such a file).
    if (at >= arguments.size() || arguments[at].rfind("--", 0) == 0) {
        Usage();
        return kUsage;
    }
    const std::string file = arguments[at++];
    std::string source;
    std::string name = file;
    if (file == "-") {
        source.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        name = "stdin";
    } else {
        // A script is a regular file of at most 16 MiB: a folder or a device is refused.
        constexpr size_t kLargestScript = 16u << 20;
        std::vector<uint8_t> bytes;
        if (win::ReadRegularFile(file, kLargestScript, bytes) != ERROR_SUCCESS) {
            const std::optional<std::string> problem = hosts::FileProblem(file);
            std::cerr << "qvt-script: cannot read \"" << file
                      << "\": " << (problem ? *problem : "not a regular file of at most 16 MiB")
                      << "\n";
            return kUsage;
        }
        source.assign(bytes.begin(), bytes.end());
    }

    script::HostState state;
    state.args.assign(arguments.begin() + static_cast<std::ptrdiff_t>(at), arguments.end());
    if (backend) {
        ui::SetBackend(*backend);
    }
    ui::SetFailureHandler(
        [&state](const std::string& text) { state.dialogFailures.push_back(text); });

    int status = 0;
    {
        const com::Apartment apartment;
        if (!apartment.Initialised()) {
            std::cerr << "qvt-script: the component apartment could not be initialised\n";
            return kUsage;
        }
        scriptbridge::Heap heap(duk_create_heap_default());
        if (!heap) {
            std::cerr << "qvt-script: no script engine\n";
            return kUsage;
        }
        {
            scriptbridge::Bridge bridge(heap.get());
            script::InstallHost(heap.get(), state);
            status = Run(heap.get(), source, name, state);
        }
        heap.reset();
        ui::EndApplication();
    }

    ui::Script& dialogs = ui::TestScript();
    const std::vector<std::string> pending = dialogs.Pending();
    dialogs.Clear();
    ui::SetFailureHandler(nullptr);
    if (status == kUncaught) {
        return status;
    }
    if (!state.dialogFailures.empty() || !pending.empty()) {
        for (const std::string& failure : state.dialogFailures) {
            std::cerr << "qvt-script: " << failure << "\n";
        }
        for (const std::string& action : pending) {
            std::cerr << "qvt-script: action left over: " << action << "\n";
        }
        return kDialogs;
    }
    return status;
}
