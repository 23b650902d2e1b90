// qvt-shell: the file manager's side of the shell extension. It finds the handlers as the
// Windows shell did (the context-menu and property-sheet handlers' classes under
// HKEY_CLASSES_ROOT "*\shellex\ContextMenuHandlers\KVRShSgn" and
// "*\shellex\PropertySheetHandlers\KVRShSgn", a document type's icon handler under its class's
// "ShellEx\IconHandler"), creates one object per command through the component registry and
// calls it on this thread with the component apartment initialised. Dialogs and message boxes
// are answered by the rules of an answers file when no person is there; what they showed is
// written to standard output.
//
//   qvt-shell [--answers FILE] COMMAND [-- COMMAND]...
//
// In a command, "--files" ends the command line's own words: every argument after it is a
// file, "--" and names that begin with "-" included (the file managers' entries pass the
// selection so, and a file may be named "--").
//
// Commands, run in order in one process:
//   menu FILE...                  the menu for the selection (identifiers 1000 to 1100): one
//                                 line per item, a submenu's items indented below it, "*"
//                                 after the default item and "-" after a greyed one; then the
//                                 handler's answer
//   invoke VERB FILE...           the command of the verb's text on the selection ("Resign"
//                                 and "ReSignAndSend", which have none, and verbs the handler
//                                 does not know are refused, the verbs listed)
//   icon [--async] FILE           the document's icon: module, index ("none" when the handler
//                                 gives none) and answer
//   drop FOLDER --verb VERB FILE...  the files dropped on the folder, then the verb's command
//                                 (copy, move or delete, or the handler's CopyDocAndSig, ...)
//   props FILE...                 the property-sheet handler's pages for the selection: their
//                                 number, then (when there are any) the pages in a sheet titled
//                                 by the file's name, and the handler's answer
// Files are named as a file manager names them, by their absolute paths.
//
// Exit status: 0 every command answered success ("invoke Verify": every file holds a
// signature and each is valid); 1 a wrong command line or answers file; 2 a dialog or message
// box no rule answered; 3 a file of a command is not there or cannot be read (in words:
// "qvt-shell: nope.qvt: no such file"), or a handler could not be created or answered a
// failure (a command that did not do its work: "qvt-shell: Sign failed: <words>"); 11 the user
// cancelled a command ("qvt-shell: Sign was cancelled"); 4 "invoke Verify" found a signature
// invalid, of unknown validity or not validated; 7 "invoke Verify" found a file without a
// signature; 8, 9, 10 "invoke Verify" could not decrypt a container: the user is not a
// recipient (or the credential's password was not accepted), it is damaged, its algorithm is
// not supported ("answer 0x00040204 not decrypted: the container is damaged"). The first
// command that does not succeed gives the status.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosts/failure_words.h"
#include "hosts/files.h"
#include "hosts/help.h"
#include "hosts/temp_folder.h"
#include "com/apartment.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "qvtff/QVTFF.h"
#include "shell/prsht.h"
#include "shell/shlext.h"
#include "ui/application.h"
#include "ui/answers.h"
#include "ui/user.h"
#include "win/reg_key.h"
#include "win/strings.h"
#include "zulshellext/ZulShellExt.h"

namespace {

using namespace qvt;

constexpr int kUsage = 1;
constexpr int kUnexpectedDialog = 2;
constexpr int kFailed = 3;
constexpr int kNotValid = 4;
constexpr int kNoSignature = 7;
constexpr int kNotARecipient = 8;
constexpr int kDamaged = 9;
constexpr int kAlgorithmNotSupported = 10;
constexpr int kCancelled = 11;
// The user cancelled the command (HRESULT_FROM_WIN32(ERROR_CANCELLED)).
constexpr HRESULT kCancelledByUser = static_cast<HRESULT>(0x800704C7);
// A file of the selection is not there or cannot be read (reported as a failure).
constexpr HRESULT kFileProblem = static_cast<HRESULT>(0x80070002);
constexpr UINT kFirstId = 1000;
constexpr UINT kLastId = 1100;
constexpr char kFilesMarker[] = "--files";

void Usage(std::ostream& out = std::cerr) {
    out << "usage: qvt-shell [--answers FILE] COMMAND [-- COMMAND]...\n"
           "commands: menu FILE..., invoke VERB FILE..., icon [--async] FILE,\n"
           "  drop FOLDER --verb copy|move|delete FILE..., props FILE...\n"
           "\"--files\" in a command: every argument after it is a file\n";
}

std::string Code(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// The words of a failure: the handler's own codes and the host's, else the suite's message
// for the code.
std::string FailureText(HRESULT hr) {
    const char* words = nullptr;
    switch (static_cast<uint32_t>(hr)) {
        case 0x80004005:
            words = "the handler failed";
            break;
        case 0x80070057:
            words = "invalid argument";
            break;
        case 0x80040154:
            words = "a class is not registered: a component is missing";
            break;
        case 0x8007000E:
            words = "out of memory";
            break;
        case 0x80004002:
            words = "the handler lacks the interface";
            break;
        case 0x8000000A:
            words = "pending";
            break;
        case 0x80070002:
            words = "no such file";
            break;
        case static_cast<uint32_t>(KVRSHSGN_E_READ_ONLY_DIRECTORY):
            words = "the folder is read-only: nothing can be written there";
            break;
        case static_cast<uint32_t>(KVRSHSGN_E_READ_ONLY_FILE):
            words = "a read-only file was left out";
            break;
        default:
            break;
    }
    return words != nullptr ? words : hosts::FailureWords(hr);
}

// A failure code with its words, as every line of the host that names a failure gives it.
std::string Failure(HRESULT hr) {
    const std::string words = FailureText(hr);
    // The suite's words name the part that could not be had; the host's own words do not.
    const std::string part = hosts::UnavailablePart(hr);
    const bool named = part.empty() || words.ends_with(part);
    return Code(hr) + " (" + words + (named ? "" : part) + ")";
}

// The handler's answer line; the verdict of "Verify" in words.
std::string Answer(HRESULT hr) {
    if (hr == KVRSHSGN_S_NOT_VALID) return Code(hr) + " a signature is not valid";
    if (hr == KVRSHSGN_S_NOT_SIGNED) return Code(hr) + " no signature";
    if (hr == KVRSHSGN_S_NOT_A_RECIPIENT)
        return Code(hr) + " not decrypted: you are not a recipient";
    if (hr == KVRSHSGN_S_DAMAGED) return Code(hr) + " not decrypted: the container is damaged";
    if (hr == KVRSHSGN_S_ALGORITHM_NOT_SUPPORTED)
        return Code(hr) + " not decrypted: the algorithm is not supported";
    if (hr == KVRSHSGN_S_WRONG_PASSWORD)
        return Code(hr) + " not decrypted: the credential's password was not accepted";
    if (hr == KVRSHSGN_S_NOT_A_CONTAINER) return Code(hr) + " not a container: it cannot be read";
    if (hr == KVRSHSGN_S_DATA_MISSING) {
        return Code(hr) +
               " the signed data is missing: the container does not hold it and the file it "
               "names is not there (a container taken out of an Office document is verified "
               "with its document: qvt-office DOCUMENT verify)";
    }
    return FAILED(hr) ? Failure(hr) : Code(hr);
}

// The status a command's answer gives: a failure, or the verdict of "Verify".
int StatusOf(HRESULT hr) {
    if (hr == KVRSHSGN_S_NOT_VALID) return kNotValid;
    if (hr == KVRSHSGN_S_NOT_SIGNED) return kNoSignature;
    if (hr == KVRSHSGN_S_NOT_A_RECIPIENT || hr == KVRSHSGN_S_WRONG_PASSWORD) return kNotARecipient;
    if (hr == KVRSHSGN_S_DAMAGED) return kDamaged;
    if (hr == KVRSHSGN_S_ALGORITHM_NOT_SUPPORTED) return kAlgorithmNotSupported;
    if (hr == KVRSHSGN_S_NOT_A_CONTAINER || hr == KVRSHSGN_S_DATA_MISSING) return kFailed;
    if (hr == kCancelledByUser) return kCancelled;
    return FAILED(hr) ? kFailed : 0;
}

std::string Absolute(const std::string& file) {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(file, error);
    return error ? file : path.lexically_normal().string();
}

// The class a key's default value names, or GUID_NULL.
CLSID ClassOf(const std::string& key) {
    win::RegKey opened;
    CLSID clsid = GUID_NULL;
    if (opened.Open(HKEY_CLASSES_ROOT, key.c_str(), KEY_READ) != ERROR_SUCCESS) return clsid;
    const auto text = opened.ReadString(nullptr);
    if (!text) return clsid;
    const std::u16string wide = win::Utf8ToUtf16(*text);
    if (FAILED(CLSIDFromString(wide.c_str(), &clsid))) clsid = GUID_NULL;
    return clsid;
}

template <class I>
HRESULT Create(const CLSID& clsid, const IID& iid, com::ComPtr<I>& object) {
    if (clsid == GUID_NULL) return REGDB_E_CLASSNOTREG;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid,
                            reinterpret_cast<void**>(&object));
}

// The handler registered under the key, initialised with the files (and the folder dropped
// on).
HRESULT Initialized(const char* key, const char* kind, const std::vector<std::string>& files,
                    const std::string& folder, com::ComPtr<IShellExtInit>& init) {
    HRESULT hr = Create(ClassOf(key), IID_IShellExtInit, init);
    if (FAILED(hr)) {
        std::cerr << "qvt-shell: the " << kind << " handler could not be created: " << Failure(hr)
                  << "\n";
        return hr;
    }
    com::ComPtr<IDataObject> data;
    if (hr = shell::CreateFileDataObject(files, &data); FAILED(hr)) return hr;
    LPITEMIDLIST pidl = folder.empty() ? nullptr : ILCreateFromPath(folder.c_str());
    hr = init->Initialize(pidl, data.get(), nullptr);
    if (pidl != nullptr) ILFree(pidl);
    if (FAILED(hr)) std::cout << "Initialize: " << Failure(hr) << std::endl;
    return hr;
}

// The context-menu handler initialised with the files (and the folder dropped on).
HRESULT Handler(const std::vector<std::string>& files, const std::string& folder,
                com::ComPtr<IContextMenu>& menu) {
    com::ComPtr<IShellExtInit> init;
    if (HRESULT hr = Initialized("*\\shellex\\ContextMenuHandlers\\KVRShSgn", "context-menu", files,
                                 folder, init);
        FAILED(hr)) {
        return hr;
    }
    return init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&menu));
}

// The add-page function given to the handler: every page is taken.
BOOL CollectPage(HANDLE page, LPARAM pages) {
    reinterpret_cast<std::vector<HPROPSHEETPAGE>*>(pages)->push_back(
        static_cast<HPROPSHEETPAGE>(page));
    return TRUE;
}

// Whether a file the handler showed a container's page for does not read as a container (junk
// named ".qvt"): the container object, as the page uses it, does not decode it. An Office
// document (a compound file: its signature is a stream inside) is not a container file, and
// a file is not said to be junk when no container object can be had to tell.
bool NotAContainerFile(const std::string& file) {
    static constexpr unsigned char kCompoundFile[] = {0xD0, 0xCF, 0x11, 0xE0,
                                                      0xA1, 0xB1, 0x1A, 0xE1};
    std::string head(sizeof kCompoundFile, '\0');
    if (FILE* in = std::fopen(file.c_str(), "rb")) {
        head.resize(std::fread(head.data(), 1, head.size(), in));
        std::fclose(in);
    }
    if (head ==
        std::string_view(reinterpret_cast<const char*>(kCompoundFile), sizeof kCompoundFile)) {
        return false;
    }
    com::ComPtr<IQVTFileMgmt> files;
    if (FAILED(Create(CLSID_QVTFileMgmt, IID_IQVTFileMgmt, files))) return false;
    QVT_HANDLE container = 0;
    const HRESULT hr = files->DecodeQVTObject(QVTOBJ_FILE, file.c_str(), nullptr, 0, &container);
    if (container != 0) files->ReleaseQVTObject(container);
    return FAILED(hr);
}

// The property sheet of the selection: the handler's pages in a sheet titled by the first
// file's name. The handler never fails towards a file manager: a page it showed for a file
// that does not read as a container is said so here (the page shows no description).
HRESULT PropsCommand(const std::vector<std::string>& files) {
    com::ComPtr<IShellExtInit> init;
    if (HRESULT hr = Initialized("*\\shellex\\PropertySheetHandlers\\KVRShSgn", "property-sheet",
                                 files, {}, init);
        FAILED(hr)) {
        return hr;
    }
    com::ComPtr<IShellPropSheetExt> sheet;
    HRESULT hr = init->QueryInterface(IID_IShellPropSheetExt, reinterpret_cast<void**>(&sheet));
    if (FAILED(hr)) return hr;
    std::vector<HPROPSHEETPAGE> pages;
    hr = sheet->AddPages(CollectPage, reinterpret_cast<LPARAM>(&pages));
    std::cout << "pages " << pages.size() << std::endl;
    if (!pages.empty()) {
        shell::ShowPropertySheet(std::filesystem::path(files.front()).filename().string(), pages);
        if (SUCCEEDED(hr) && NotAContainerFile(files.front())) hr = KVRSHSGN_S_NOT_A_CONTAINER;
    }
    std::cout << "answer " << Answer(hr) << std::endl;
    return hr;
}

void PrintMenu(HMENU menu, int depth) {
    const int count = GetMenuItemCount(menu);
    for (int at = 0; at < count; ++at) {
        const UINT state = GetMenuState(menu, static_cast<UINT>(at), MF_BYPOSITION);
        std::string line(static_cast<size_t>(depth) * 2, ' ');
        if ((state & MF_SEPARATOR) != 0) {
            std::cout << line << "----" << std::endl;
            continue;
        }
        char text[256] = "";
        GetMenuString(menu, static_cast<UINT>(at), text, sizeof text, MF_BYPOSITION);
        line += text;
        if ((state & MF_DEFAULT) != 0) line += " *";
        if ((state & MF_GRAYED) != 0) line += " -";
        std::cout << line << std::endl;
        if (HMENU sub = GetSubMenu(menu, at)) PrintMenu(sub, depth + 1);
    }
}

HRESULT QueryMenu(IContextMenu* handler, bool print) {
    HMENU menu = CreatePopupMenu();
    const HRESULT hr = handler->QueryContextMenu(menu, 0, kFirstId, kLastId, CMF_NORMAL);
    if (print) PrintMenu(menu, 0);
    DestroyMenu(menu);
    return hr;
}

HRESULT Invoke(IContextMenu* handler, const std::string& verb) {
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    info.lpVerb = verb.c_str();
    info.nShow = SW_SHOWNORMAL;
    return handler->InvokeCommand(&info);
}

HRESULT MenuCommand(const std::vector<std::string>& files) {
    com::ComPtr<IContextMenu> handler;
    if (HRESULT hr = Handler(files, {}, handler); FAILED(hr)) return hr;
    const HRESULT hr = QueryMenu(handler.get(), true);
    std::cout << "answer " << Answer(hr) << std::endl;
    return hr;
}

// The handler's verb for what a drop does: "copy", "move" and "delete" as the file managers
// name them, or the handler's own names (CopyDocAndSig, ...) as they are; "" for any other
// word (a wrong command line).
std::string DropVerb(const std::string& verb) {
    static constexpr std::pair<std::string_view, const char*> kDropVerbs[] = {
        {"copy", "CopyDocAndSig"}, {"move", "MoveDocAndSig"}, {"delete", "DeleteDocAndSig"}};
    for (const auto& [word, handlerVerb] : kDropVerbs) {
        if (verb == word || verb == handlerVerb) return handlerVerb;
    }
    return {};
}

HRESULT InvokeCommand(const std::string& verb, const std::vector<std::string>& files,
                      const std::string& folder) {
    com::ComPtr<IContextMenu> handler;
    if (HRESULT hr = Handler(files, folder, handler); FAILED(hr)) return hr;
    QueryMenu(handler.get(), false);
    const HRESULT hr = Invoke(handler.get(), verb);
    std::cout << "answer " << Answer(hr) << std::endl;
    // A command that did not do its work says why, where a script reads it.
    if (hr == kCancelledByUser) {
        std::cerr << "qvt-shell: " << verb << " was cancelled\n";
    } else if (FAILED(hr)) {
        std::cerr << "qvt-shell: " << verb << " failed: " << FailureText(hr) << "\n";
    }
    return hr;
}

HRESULT IconCommand(const std::string& file, bool async) {
    const size_t dot = file.rfind('.');
    const size_t slash = file.rfind('/');
    CLSID clsid = GUID_NULL;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        win::RegKey type;
        if (type.Open(HKEY_CLASSES_ROOT, file.substr(dot).c_str(), KEY_READ) == ERROR_SUCCESS) {
            const std::string program = type.ReadString(nullptr).ValueOr(std::string());
            if (!program.empty()) clsid = ClassOf(program + "\\ShellEx\\IconHandler");
        }
    }
    com::ComPtr<IPersistFile> persist;
    HRESULT hr = Create(clsid, IID_IPersistFile, persist);
    if (FAILED(hr)) {
        std::cout << "no icon handler" << std::endl;
        return hr;
    }
    const std::u16string wide = win::Utf8ToUtf16(file);
    if (hr = persist->Load(wide.c_str(), 0); FAILED(hr)) return hr;
    com::ComPtr<IExtractIconA> icon;
    if (hr = persist->QueryInterface(IID_IExtractIconA, reinterpret_cast<void**>(&icon));
        FAILED(hr)) {
        return hr;
    }
    char module[MAX_PATH] = "";
    int index = -1;
    UINT flags = 0;
    const UINT request = GIL_FORSHELL | (async ? GIL_ASYNC : 0);
    hr = icon->GetIconLocation(request, module, sizeof module, &index, &flags);
    std::cout << "module " << module << "\nindex "
              << (index < 0 ? std::string("none") : std::to_string(index)) << "\nanswer "
              << Answer(hr) << std::endl;
    // The shell asks again, synchronously, after an asynchronous request is put off.
    return hr == E_PENDING ? S_OK : hr;
}

// The handler takes these verbs but has no command for them: they are refused here rather
// than answered with success after doing nothing.
// The verbs of the handler's commands, as "invoke" takes them (case matters); "Resign" and
// "ReSignAndSend" have no command.
constexpr std::string_view kVerbs[] = {"Sign",           "Encrypt",        "SignAndEncrypt",
                                       "SignAndSend",    "EncryptAndSend", "SignAndEncryptAndSend",
                                       "Verify",         "ViewPolicy",     "DeleteLastSig",
                                       "UserSettings",   "CopyDocAndSig",  "MoveDocAndSig",
                                       "DeleteDocAndSig"};

bool HasCommand(const std::string& verb) {
    return std::find(std::begin(kVerbs), std::end(kVerbs), verb) != std::end(kVerbs);
}

// A verb "invoke" does not know, said with the verbs it knows.
void RefuseVerb(const std::string& verb) {
    std::string verbs;
    for (const std::string_view known : kVerbs) {
        verbs += (verbs.empty() ? "" : ", ") + std::string(known);
    }
    std::cerr << "qvt-shell: " << verb << " is not a verb; the verbs: " << verbs << "\n";
}

// One command of the command line: its words up to the next "--" (or to the end, after
// "--files", which is dropped there).
int Run(const std::vector<std::string>& command, HRESULT& result) {
    std::vector<std::string> words = command;
    const auto marker = std::find(words.begin(), words.end(), kFilesMarker);
    if (marker != words.end()) words.erase(marker);
    if (words.empty()) return kUsage;
    const std::string& name = words[0];
    std::vector<std::string> rest(words.begin() + 1, words.end());
    // The files of the selection are there and can be read, as a file manager's are: one that
    // is not is said so in words, and the command does not run.
    const auto missing = [&](size_t first) {
        bool any = false;
        for (size_t at = first; at < rest.size(); ++at) {
            if (const auto problem = hosts::FileProblem(rest[at])) {
                std::cerr << "qvt-shell: " << rest[at] << ": " << *problem << "\n";
                any = true;
            }
        }
        if (any) result = kFileProblem;
        return any;
    };
    if (name == "menu" && !rest.empty()) {
        if (missing(0)) return 0;
        for (std::string& file : rest) file = Absolute(file);
        result = MenuCommand(rest);
        return 0;
    }
    if (name == "invoke" && rest.size() >= 2 && !HasCommand(rest[0])) {
        RefuseVerb(rest[0]);
        return kUsage;
    }
    if (name == "invoke" && rest.size() >= 2 && HasCommand(rest[0])) {
        if (missing(1)) return 0;
        std::vector<std::string> files(rest.begin() + 1, rest.end());
        for (std::string& file : files) file = Absolute(file);
        result = InvokeCommand(rest[0], files, {});
        return 0;
    }
    if (name == "icon" && ((rest.size() == 1 && rest[0] != "--async") ||
                           (rest.size() == 2 && rest[0] == "--async"))) {
        if (missing(rest.size() - 1)) return 0;
        result = IconCommand(Absolute(rest.back()), rest.size() == 2);
        return 0;
    }
    if (name == "props" && !rest.empty()) {
        // A folder has no properties of the handler's, and a file that is not there or cannot
        // be read none either: each is said so.
        if (missing(0)) return 0;
        for (std::string& file : rest) file = Absolute(file);
        result = PropsCommand(rest);
        return 0;
    }
    if (name == "drop" && rest.size() >= 4 && rest[1] == "--verb" && !DropVerb(rest[2]).empty()) {
        if (missing(3)) return 0;
        std::vector<std::string> files(rest.begin() + 3, rest.end());
        for (std::string& file : files) file = Absolute(file);
        result = InvokeCommand(DropVerb(rest[2]), files, Absolute(rest[0]));
        return 0;
    }
    return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
    if (qvt::hosts::AsksForHelp(argc, argv)) {
        Usage(std::cout);
        return 0;
    }
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string answers;
    size_t at = 0;
    if (arguments.size() >= 2 && arguments[0] == "--answers") {
        answers = arguments[1];
        at = 2;
    }
    std::vector<std::vector<std::string>> commands(1);
    for (; at < arguments.size(); ++at) {
        if (arguments[at] == kFilesMarker) {
            // The rest are files, whatever their names.
            commands.back().insert(commands.back().end(),
                                   arguments.begin() + static_cast<std::ptrdiff_t>(at),
                                   arguments.end());
            break;
        }
        if (arguments[at] == "--") {
            commands.emplace_back();
        } else {
            commands.back().push_back(arguments[at]);
        }
    }
    for (const auto& command : commands) {
        if (command.empty()) {
            Usage();
            return kUsage;
        }
    }

    std::string error;
    ui::HostAnswers dialogs;
    if (!dialogs.Start(answers, &error)) {
        std::cerr << "qvt-shell: " << error << "\n";
        return kUsage;
    }
    if (!qvt::hosts::PrivateTempFolderUsable("qvt-shell")) return kFailed;

    int status = 0;
    {
        const com::Apartment apartment;
        for (const auto& command : commands) {
            HRESULT result = S_OK;
            if (Run(command, result) != 0) {
                Usage();
                status = kUsage;
                break;
            }
            // The first command that did not succeed (or whose verdict is not "all valid")
            // gives the status.
            if (status == 0) status = StatusOf(result);
        }
        ui::EndApplication();
        CoFreeUnusedLibraries();
    }
    std::cout.flush();
    const std::vector<std::string> failures = dialogs.Finish();
    if (!failures.empty()) {
        for (const std::string& failure : failures) std::cerr << "qvt-shell: " << failure << "\n";
        return kUnexpectedDialog;
    }
    return status;
}
