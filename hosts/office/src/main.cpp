// qvt-office: runs the Office add-in's exports as the Word and Excel macros did, on one
// thread with the component apartment initialised: the add-in is loaded from the install
// directory, the operation lock of the command's kind is held around its export calls, and
// each export's result is printed (codes as 0x and eight hexadecimal digits, numbers as
// they are). Dialogs and message boxes are answered by the rules of an answers file when no
// person is there; what they showed is written to standard output.
//
//   qvt-office [--answers FILE] [--excel] [--zuloffice] DOCUMENT COMMAND [ARGS]
//
// DOCUMENT is "-" for a command that needs none. With --excel, or for a document whose
// extension is in the add-in's Excel list, the host stands in for Excel.
//
// Exit status: 0 done; 1 a wrong command line or answers file; 2 a dialog or message box no
// rule answered; 3 the add-in could not be loaded.
#include <strings.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "com/apartment.h"
#include "com/runtime.h"
#include "ui/answers.h"
#include "ui/script.h"
#include "win/module.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "zuloffice/ZulOffice.h"

namespace {

using namespace qvt;

constexpr int kUsage = 1;
constexpr int kUnexpectedDialog = 2;
constexpr int kNoAddin = 3;

constexpr char kOfficeKey[] = "Software\\Quenda Technologies\\Tarvisk Office";

// The kinds of operation lock the commands take: the macros chose one per kind of work.
enum LockType : int { kSigning = 1, kVerifying = 2, kEncrypting = 3, kOther = 4 };

void Usage() {
    std::cerr << "usage: qvt-office [--answers FILE] [--excel] [--zuloffice] DOCUMENT COMMAND "
                 "[ARGS]\n"
                 "commands: is-signed, about, help, settings, copy-icon KIND\n"
                 "DOCUMENT is \"-\" for a command that needs none\n";
}

// The add-in's exports, bound by name from the loaded library.
class Addin {
public:
    explicit Addin(HMODULE module) : module_(module) {}
    template <class F>
    F* Bind(const char* name) const {
        auto* bound = reinterpret_cast<F*>(GetProcAddress(module_, name));
        if (bound == nullptr) throw std::runtime_error(std::string("no export ") + name);
        return bound;
    }

private:
    HMODULE module_;
};
#define BIND(addin, name) (addin).Bind<decltype(name)>(#name)

struct Command {
    const char* name;
    int arguments;  // after the command
    LockType lock;
    std::function<void(const Addin&, const std::string& document,
                       const std::vector<std::string>& args)>
        run;
};

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"is-signed", 0, kOther,
         [](const Addin& addin, const std::string& document, const auto&) {
             std::cout << BIND(addin, ZulOfficeIsDocumentSigned)(document.c_str()) << "\n";
         }},
        {"about", 0, kOther,
         [](const Addin& addin, const std::string&, const auto&) {
             std::cout << BIND(addin, ZulOfficeAboutBox)() << "\n";
         }},
        {"help", 0, kOther,
         [](const Addin& addin, const std::string&, const auto&) {
             BIND(addin, ZulOfficeHelp)();
         }},
        {"settings", 0, kOther,
         [](const Addin& addin, const std::string&, const auto&) {
             BIND(addin, ZulOfficeSettings)();
         }},
        {"copy-icon", 1, kOther,
         [](const Addin& addin, const std::string&, const auto& args) {
             std::cout << BIND(addin, ZulOfficeCopyIconToClipboard)(std::stoi(args[0])) << "\n";
         }},
    };
    return commands;
}

std::string InstallDirectory() {
    win::RegKey office;
    if (office.Open(HKEY_LOCAL_MACHINE, kOfficeKey, KEY_READ) != ERROR_SUCCESS) return {};
    return office.ReadString("InstallDirectory").ValueOr(std::string());
}

// Whether the document's extension (its last four characters) is in the add-in's Excel
// list: the data of every value under the "ExcelExt" subkey.
bool IsExcelDocument(const std::string& document) {
    if (document.size() < 4) return false;
    const std::string extension = document.substr(document.size() - 4);
    win::RegKey list;
    if (list.Open(HKEY_LOCAL_MACHINE, (std::string(kOfficeKey) + "\\ExcelExt").c_str(),
                  KEY_READ) != ERROR_SUCCESS) {
        return false;
    }
    for (DWORD index = 0;; ++index) {
        char name[260];
        DWORD nameSize = sizeof name;
        BYTE data[260];
        DWORD dataSize = sizeof data - 1;
        DWORD type = 0;
        if (RegEnumValue(list.Get(), index, name, &nameSize, nullptr, &type, data, &dataSize) !=
            ERROR_SUCCESS) {
            return false;
        }
        data[dataSize] = 0;
        if (strcasecmp(reinterpret_cast<const char*>(data), extension.c_str()) == 0) return true;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string answers;
    bool excel = false;
    size_t at = 0;
    for (; at < arguments.size() && arguments[at].rfind("--", 0) == 0; ++at) {
        if (arguments[at] == "--answers" && at + 1 < arguments.size()) {
            answers = arguments[++at];
        } else if (arguments[at] == "--excel") {
            excel = true;
        } else if (arguments[at] == "--zuloffice") {
            // ZulOffice is the add-in this host loads.
        } else {
            Usage();
            return kUsage;
        }
    }
    if (arguments.size() - at < 2) {
        Usage();
        return kUsage;
    }
    const std::string document = arguments[at] == "-" ? std::string() : arguments[at];
    const std::string name = arguments[at + 1];
    const std::vector<std::string> args(arguments.begin() + static_cast<std::ptrdiff_t>(at) + 2,
                                        arguments.end());
    const Command* command = nullptr;
    for (const Command& known : Commands()) {
        if (name == known.name) command = &known;
    }
    if (command == nullptr || static_cast<int>(args.size()) != command->arguments) {
        Usage();
        return kUsage;
    }

    std::string error;
    if (!answers.empty()) {
        ui::SetBackend(ui::BackendKind::Scripted);
        if (!ui::LoadAnswerRules(answers, &error)) {
            std::cerr << "qvt-office: " << answers << ": " << error << "\n";
            return kUsage;
        }
    } else if (!ui::LoadAnswerRulesFromEnvironment(&error)) {
        std::cerr << "qvt-office: " << error << "\n";
        return kUsage;
    }
    ui::SetTranscript(true);
    std::vector<std::string> failures;
    ui::SetFailureHandler([&failures](const std::string& text) { failures.push_back(text); });

    if (excel || IsExcelDocument(document)) win::SetProcessImageName("EXCEL.EXE");

    int status = 0;
    {
        const com::Apartment apartment;
        const std::string module = InstallDirectory() + "/lib/ZulOffice.so";
        HMODULE addin = LoadLibrary(module.c_str());
        if (addin == nullptr) {
            std::cerr << "qvt-office: cannot load the Office add-in " << module << " (error "
                      << GetLastError() << ")\n";
            return kNoAddin;
        }
        try {
            const Addin bound(addin);
            const int lock = BIND(bound, ZulOfficeGetLock)(command->lock, TRUE);
            if (lock != 0) {
                std::cerr << "qvt-office: the operation lock was refused (" << lock << ")\n";
                status = kNoAddin;
            } else {
                command->run(bound, document, args);
                BIND(bound, ZulOfficeReleaseLock)();
            }
        } catch (const std::exception& e) {
            std::cerr << "qvt-office: " << e.what() << "\n";
            status = kNoAddin;
        }
        FreeLibrary(addin);
    }
    std::cout.flush();
    ui::SetFailureHandler(nullptr);
    if (!failures.empty()) {
        for (const std::string& failure : failures) std::cerr << "qvt-office: " << failure << "\n";
        return kUnexpectedDialog;
    }
    return status;
}
