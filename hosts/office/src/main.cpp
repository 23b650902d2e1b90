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
// Commands: sign (with the author, title, company and subject of the document's summary
// properties), sign-with-policy POLICYFILE (the host's own signing control and policy
// selection server, the policy file's bytes given), verify (then one line per signature: its
// result and signer id), verify-batch [--silent], save-response, last-signer, delete-last,
// policy, export-stream FILE, attach-stream FILE, extract-qvt, encrypt, decrypt,
// download URL, is-signed, about, help, settings, copy-icon KIND.
//
// Exit status: 0 done; 1 a wrong command line or answers file; 2 a dialog or message box no
// rule answered; 3 the add-in could not be loaded.
#include <strings.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "com/apartment.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "com/variant.h"
#include "storage/storage.h"
#include "ui/answers.h"
#include "ui/script.h"
#include "win/module.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "win/strings.h"
#include "zulbpsui/Common.h"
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
                 "commands: sign, sign-with-policy POLICYFILE, verify, verify-batch "
                 "[--silent], save-response,\n"
                 "  last-signer, delete-last, policy, export-stream FILE, attach-stream FILE, "
                 "extract-qvt,\n"
                 "  encrypt, decrypt, download URL, is-signed, about, help, settings, "
                 "copy-icon KIND\n"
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

// The host stands in for Excel (set once from the command line, before any command runs).
bool gExcel = false;

// A VARIANT result as the macros read it: a text, or nothing.
void PrintVariant(VARIANT result) {
    if (result.vt == VT_BSTR) std::cout << com::BstrToUtf8(result.bstrVal);
    std::cout << "\n";
    VariantClear(&result);
}

void PrintCode(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    std::cout << text << "\n";
}

// The document's summary properties that the macros passed to the signing: author, title,
// company and subject ("" for each one the document lacks).
struct Summary {
    std::string author, title, company, subject;
};

std::string TextProperty(IPropertySetStorage* sets, REFFMTID set, PROPID id) {
    com::ComPtr<IPropertyStorage> properties;
    if (FAILED(sets->Open(set, STGM_READ | STGM_SHARE_EXCLUSIVE, &properties))) return {};
    PROPSPEC spec{};
    spec.ulKind = PRSPEC_PROPID;
    spec.propid = id;
    PROPVARIANT value{};
    std::string text;
    if (properties->ReadMultiple(1, &spec, &value) == S_OK) {
        if (value.vt == VT_LPSTR && value.pszVal != nullptr) text = value.pszVal;
        if (value.vt == VT_LPWSTR && value.pwszVal != nullptr) {
            text = win::Utf16ToUtf8(value.pwszVal);
        }
        if (value.vt == VT_BSTR) text = com::BstrToUtf8(value.bstrVal);
    }
    PropVariantClear(&value);
    return text;
}

Summary SummaryOf(const std::string& document) {
    Summary summary;
    const std::u16string path = win::Utf8ToUtf16(document);
    com::ComPtr<IStorage> root;
    if (FAILED(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_NONE, nullptr, 0,
                              &root))) {
        return summary;
    }
    com::ComPtr<IPropertySetStorage> sets;
    if (FAILED(root->QueryInterface(IID_IPropertySetStorage, reinterpret_cast<void**>(&sets)))) {
        return summary;
    }
    summary.author = TextProperty(sets.get(), FMTID_SummaryInformation, PIDSI_AUTHOR);
    summary.title = TextProperty(sets.get(), FMTID_SummaryInformation, PIDSI_TITLE);
    summary.subject = TextProperty(sets.get(), FMTID_SummaryInformation, PIDSI_SUBJECT);
    summary.company = TextProperty(sets.get(), FMTID_DocSummaryInformation, PIDDSI_COMPANY);
    return summary;
}

// Signing under a policy file with the host's own signing control and policy selection
// server, as a caller of the given-policy export does.
HRESULT SignWithPolicy(decltype(&ZulOfficeSignDocWithPolicyBlob) sign, const std::string& document,
                       const std::string& policyFile, bool excel) {
    std::ifstream in(win::MapPath(policyFile), std::ios::binary);
    if (!in) {
        std::cerr << "qvt-office: cannot read " << policyFile << "\n";
        return E_FAIL;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    com::ComPtr<IDispatch> control;
    com::ComPtr<ICommon3_1> server;
    CLSID signing{};
    HRESULT hr = CLSIDFromProgID(u"DIDOV.didovCtrl.1", &signing);
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(signing, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&control));
    }
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(CLSID_Common, nullptr, CLSCTX_INPROC_SERVER, IID_ICommon3_1,
                              reinterpret_cast<void**>(&server));
    }
    if (FAILED(hr)) {
        std::cerr << "qvt-office: cannot create the signing control or the policy selection "
                     "server\n";
        return hr;
    }
    com::Variant policy;
    policy.vt = VT_BSTR;
    policy.bstrVal = com::Bstr::FromBytes(bytes.data(), bytes.size()).Detach();
    return sign(document.c_str(), control.get(), server.get(), &policy, "", excel ? TRUE : FALSE,
                TRUE);
}

struct Command {
    const char* name;
    int arguments;  // after the command; -1: "verify-batch"'s optional "--silent"
    LockType lock;
    std::function<void(const Addin&, const std::string& document,
                       const std::vector<std::string>& args)>
        run;
};

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"sign", 0, kSigning,
         [](const Addin& addin, const std::string& document, const auto&) {
             const Summary summary = SummaryOf(document);
             std::cout << BIND(addin, ZulOfficeSignCompoundDocument)(
                              document.c_str(), summary.author.c_str(), summary.title.c_str(),
                              summary.company.c_str(), summary.subject.c_str())
                       << "\n";
         }},
        {"sign-with-policy", 1, kSigning,
         [](const Addin& addin, const std::string& document, const auto& args) {
             PrintCode(SignWithPolicy(BIND(addin, ZulOfficeSignDocWithPolicyBlob), document,
                                      args[0], gExcel));
         }},
        {"verify", 0, kVerifying,
         [](const Addin& addin, const std::string& document, const auto&) {
             const int result = BIND(addin, ZulOfficeVerifyCompoundDocument)(document.c_str(), 1);
             std::cout << result << "\n";
             // The signatures the verification found, as the macros listed them.
             const int count = BIND(addin, ZulOfficeGetSignatureCount)();
             for (int index = 0; index < count; ++index) {
                 VARIANT id;
                 VariantInit(&id);
                 const int code = BIND(addin, ZulOfficeGetSignerIdAndVerfResult)(index, &id);
                 char line[32];
                 std::snprintf(line, sizeof line, "0x%08X ", static_cast<unsigned>(code));
                 std::cout << "signature " << index << ": " << line;
                 PrintVariant(id);
             }
             BIND(addin, ZulOfficeVerifyComplete)();
         }},
        {"verify-batch", -1, kVerifying,
         [](const Addin& addin, const std::string& document, const auto& args) {
             const bool silent = !args.empty();
             PrintCode(BIND(addin, ZulOfficeBatchVerifyDocument)(
                 document.c_str(), silent ? TRUE : FALSE,
                 gExcel ? TRUE : FALSE));
         }},
        {"save-response", 0, kSigning,
         [](const Addin& addin, const std::string& document, const auto&) {
             std::cout << int{BIND(addin, ZulOfficeSaveStoredResponse)(document.c_str())} << "\n";
         }},
        {"last-signer", 0, kOther,
         [](const Addin& addin, const std::string& document, const auto&) {
             PrintVariant(BIND(addin, ZulOfficeGetLastSignerId)(document.c_str()));
         }},
        {"delete-last", 0, kSigning,
         [](const Addin& addin, const std::string& document, const auto&) {
             std::cout << BIND(addin, ZulOfficeDeleteLastSignature)(document.c_str()) << "\n";
         }},
        {"policy", 0, kOther,
         [](const Addin& addin, const std::string& document, const auto&) {
             std::cout << BIND(addin, ZulOfficePolicyView)(document.c_str()) << "\n";
         }},
        {"export-stream", 1, kOther,
         [](const Addin& addin, const std::string& document, const auto& args) {
             PrintCode(BIND(addin, ZulOfficeReturnStream)(document.c_str(), args[0].c_str()));
         }},
        {"attach-stream", 1, kSigning,
         [](const Addin& addin, const std::string& document, const auto& args) {
             PrintCode(BIND(addin, ZulOfficeAttachStream)(args[0].c_str(), document.c_str()));
         }},
        {"extract-qvt", 0, kOther,
         [](const Addin& addin, const std::string& document, const auto&) {
             PrintCode(BIND(addin, ZulOfficeGetQVTFromCompoundFile)(document.c_str(), ""));
         }},
        {"encrypt", 0, kEncrypting,
         [](const Addin& addin, const std::string& document, const auto&) {
             std::cout << BIND(addin, ZulOfficeEncryptCompoundDocument)(document.c_str())
                       << "\n";
         }},
        {"decrypt", 0, kEncrypting,
         [](const Addin& addin, const std::string&, const auto&) {
             PrintVariant(BIND(addin, ZulOfficeDecryptCompoundDocument)());
         }},
        {"download", 1, kOther,
         [](const Addin& addin, const std::string&, const auto& args) {
             PrintVariant(BIND(addin, ZulOfficeGetTempFilePath)(args[0].c_str()));
         }},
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
    const bool argumentsFit =
        command != nullptr &&
        (command->arguments >= 0 ? static_cast<int>(args.size()) == command->arguments
                                 : args.empty() || (args.size() == 1 && args[0] == "--silent"));
    if (!argumentsFit) {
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

    gExcel = excel || IsExcelDocument(document);
    if (gExcel) win::SetProcessImageName("EXCEL.EXE");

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
