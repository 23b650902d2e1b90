// qvt-reg: reads and writes the embedded registry from the command line, for the install
// script and for people looking after an installation.
//
//   qvt-reg query  <key> [/v <name> | /ve]              prints the value's data (/ve: the
//                                                       default value's); without either,
//                                                       lists the key's values and subkeys
//   qvt-reg add    <key> [/v <name>] [/t <type>] [/d <data>]
//                                                       creates the key, sets the value
//                                                       (type REG_SZ or REG_DWORD; no /v:
//                                                       the default value)
//   qvt-reg delete <key> [/v <name> | /ifempty]         deletes a value, the key when it
//                                                       holds nothing, or the whole key
//   qvt-reg delete <key> <key>... /ifempty              deletes each key that holds
//                                                       nothing, in the order given
//   qvt-reg export <key> <file>                         writes the key as REGEDIT4 text
//   qvt-reg import <file>                               applies REGEDIT4 text, all of it
//                                                       or (when it does not parse)
//                                                       nothing
//
// Keys begin with HKLM, HKCU, HKCR or their long names; a REG_DWORD's data is a number of
// 32 bits (decimal, or hexadecimal as 0x...). Exit codes: 0 done; 1 wrong command line (a
// REG_DWORD's data that is not such a number among them); 2 the key or value does not exist
// (query and delete), or the file to import is not there; 3 the registry refused, or the file
// to import cannot be read or the one to export to written (a folder, say).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/failure_words.h"
#include "hosts/files.h"
#include "hosts/help.h"
#include "win/paths.h"
#include "win/registry.h"

namespace {

enum ExitCode { kDone = 0, kUsage = 1, kMissing = 2, kRefused = 3 };

struct Command {
    std::string verb, key, file;
    // delete /ifempty: the keys after the first.
    std::vector<std::string> moreKeys;
    bool hasValue = false, ifEmpty = false;
    // "/ve": the query is of the default value.
    bool defaultValue = false;
    // Set by a query that opened the key but found no default value in it.
    bool noDefaultValue = false;
    std::string value, type = "REG_SZ", data;
};

bool Parse(int argc, char** argv, Command& command) {
    if (argc < 3) {
        return false;
    }
    command.verb = argv[1];
    if (command.verb == "import") {
        command.file = argv[2];
        return argc == 3;
    }
    command.key = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasNext = i + 1 < argc;
        if ((arg == "/v" || arg == "/V") && hasNext) {
            command.hasValue = true;
            command.value = argv[++i];
        } else if ((arg == "/t" || arg == "/T") && hasNext) {
            command.type = argv[++i];
        } else if ((arg == "/d" || arg == "/D") && hasNext) {
            command.data = argv[++i];
        } else if ((arg == "/ve" || arg == "/VE") && command.verb == "query") {
            command.defaultValue = true;
        } else if (arg == "/ifempty") {
            command.ifEmpty = true;
        } else if (command.verb == "export" && command.file.empty()) {
            command.file = arg;
        } else if (command.verb == "delete" && !arg.empty() && arg.front() != '/') {
            command.moreKeys.emplace_back(arg);
        } else {
            return false;
        }
    }
    if (command.defaultValue && command.hasValue) return false;
    if (!command.moreKeys.empty() && (!command.ifEmpty || command.hasValue)) return false;
    return command.verb != "export" || !command.file.empty();
}

bool SplitKey(const std::string& path, HKEY& root, std::string& subKey) {
    struct Root {
        const char* shortName;
        const char* longName;
        HKEY key;
    };
    const Root roots[] = {{"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                          {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                          {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT}};
    const size_t slash = path.find('\\');
    const std::string first = path.substr(0, slash);
    for (const Root& r : roots) {
        if (first == r.shortName || first == r.longName) {
            root = r.key;
            subKey = slash == std::string::npos ? std::string() : path.substr(slash + 1);
            return true;
        }
    }
    return false;
}

int Report(LONG error, const Command& command) {
    if (error == ERROR_SUCCESS) {
        return kDone;
    }
    if (error == ERROR_FILE_NOT_FOUND && command.noDefaultValue) {
        std::fprintf(stderr, "qvt-reg: %s has no default value.\n", command.key.c_str());
        return kMissing;
    }
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        std::fprintf(stderr, "qvt-reg: %s%s%s does not exist.\n", command.key.c_str(),
                     command.hasValue ? " value " : "",
                     command.hasValue ? command.value.c_str() : "");
        return kMissing;
    }
    // Why, in the words every host gives a failure ("File too large", "Permission denied").
    std::fprintf(stderr, "qvt-reg: the registry refused: %s (error %ld).\n",
                 qvt::hosts::FailureWords(HRESULT_FROM_WIN32(static_cast<DWORD>(error))).c_str(),
                 static_cast<long>(error));
    return kRefused;
}

// A value's data as the listing shows it: texts as they are, numbers in hexadecimal, other
// data as hexadecimal bytes.
std::string DataText(DWORD type, const std::vector<BYTE>& data, DWORD size) {
    if (type == REG_DWORD && size == sizeof(DWORD)) {
        DWORD number = 0;
        std::copy(data.begin(), data.begin() + sizeof number, reinterpret_cast<BYTE*>(&number));
        char text[16];
        std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(number));
        return text;
    }
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        std::string text(reinterpret_cast<const char*>(data.data()), size);
        text.resize(std::min(text.find('\0'), text.size()));
        return text;
    }
    std::string text;
    for (DWORD i = 0; i < size; ++i) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02X", data[i]);
        text += byte;
    }
    return text;
}

const char* TypeName(DWORD type) {
    switch (type) {
        case REG_SZ:
            return "REG_SZ";
        case REG_EXPAND_SZ:
            return "REG_EXPAND_SZ";
        case REG_DWORD:
            return "REG_DWORD";
        case REG_MULTI_SZ:
            return "REG_MULTI_SZ";
        case REG_BINARY:
            return "REG_BINARY";
        default:
            return "REG_NONE";
    }
}

// Lists a key as reg.exe does: its path, each value ("(Default)" for the unnamed one) with its
// type and data, then the path of each subkey.
LONG List(HKEY key, const std::string& path) {
    std::printf("%s\n", path.c_str());
    for (DWORD index = 0;; ++index) {
        char name[16384];
        DWORD length = sizeof name;
        DWORD type = 0;
        DWORD size = 0;
        LONG error = RegEnumValue(key, index, name, &length, nullptr, &type, nullptr, &size);
        if (error == ERROR_NO_MORE_ITEMS) break;
        if (error != ERROR_SUCCESS) return error;
        std::vector<BYTE> data(size + 1);
        length = sizeof name;
        error = RegEnumValue(key, index, name, &length, nullptr, &type, data.data(), &size);
        if (error != ERROR_SUCCESS) return error;
        std::printf("    %s    %s    %s\n", name[0] == '\0' ? "(Default)" : name, TypeName(type),
                    DataText(type, data, size).c_str());
    }
    bool first = true;
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD length = sizeof name;
        const LONG error =
            RegEnumKeyEx(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (error == ERROR_NO_MORE_ITEMS) break;
        if (error != ERROR_SUCCESS) return error;
        std::printf("%s%s\\%s\n", first ? "\n" : "", path.c_str(), name);
        first = false;
    }
    return ERROR_SUCCESS;
}

LONG Query(HKEY root, const std::string& subKey, Command& command) {
    HKEY key = nullptr;
    LONG error =
        RegOpenKeyEx(root, subKey.c_str(), 0, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, &key);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    if (!command.hasValue && !command.defaultValue) {
        error = List(key, command.key);
        RegCloseKey(key);
        return error;
    }
    DWORD type = 0;
    DWORD size = 0;
    const char* name = command.hasValue ? command.value.c_str() : "";
    error = RegQueryValueEx(key, name, nullptr, &type, nullptr, &size);
    std::vector<BYTE> data(size + 1);
    if (error == ERROR_SUCCESS) {
        error = RegQueryValueEx(key, name, nullptr, &type, data.data(), &size);
    }
    RegCloseKey(key);
    if (error != ERROR_SUCCESS) {
        command.noDefaultValue = !command.hasValue && error == ERROR_FILE_NOT_FOUND;
        return error;
    }
    if (type == REG_DWORD && size == sizeof(DWORD)) {
        DWORD number = 0;
        std::copy(data.begin(), data.begin() + sizeof number, reinterpret_cast<BYTE*>(&number));
        std::printf("%lu\n", static_cast<unsigned long>(number));
    } else {
        std::string text(reinterpret_cast<const char*>(data.data()), size);
        while (!text.empty() && text.back() == '\0') {
            text.pop_back();
        }
        std::printf("%s\n", text.c_str());
    }
    return ERROR_SUCCESS;
}

// The number a REG_DWORD's data names, in decimal or (0x...) hexadecimal as reg add takes
// it; nothing for a text that is not such a number or does not fit 32 bits.
std::optional<DWORD> DwordOf(const std::string& data) {
    if (data.empty() || !std::isdigit(static_cast<unsigned char>(data[0]))) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long number = std::strtoull(data.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || number > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<DWORD>(number);
}

LONG Add(HKEY root, const std::string& subKey, const Command& command) {
    HKEY key = nullptr;
    LONG error = RegCreateKeyEx(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (error != ERROR_SUCCESS || (!command.hasValue && command.data.empty())) {
        if (key != nullptr) {
            RegCloseKey(key);
        }
        return error;
    }
    const char* name = command.hasValue ? command.value.c_str() : "";
    if (command.type == "REG_DWORD") {
        const DWORD value = *DwordOf(command.data);  // checked by the caller
        error = RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                              sizeof value);
    } else {
        error =
            RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.data.c_str()),
                          static_cast<DWORD>(command.data.size() + 1));
    }
    RegCloseKey(key);
    return error;
}

LONG Delete(HKEY root, const std::string& subKey, const Command& command) {
    if (command.hasValue || command.ifEmpty) {
        HKEY key = nullptr;
        LONG error = RegOpenKeyEx(root, subKey.c_str(), 0, KEY_ALL_ACCESS, &key);
        if (error != ERROR_SUCCESS) {
            return error;
        }
        if (command.hasValue) {
            error = RegDeleteValue(key, command.value.c_str());
            RegCloseKey(key);
            return error;
        }
        DWORD subkeys = 1, values = 1;
        error = RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(key);
        if (error != ERROR_SUCCESS || subkeys != 0 || values != 0) {
            return error;  // a key that still holds something stays
        }
        return RegDeleteKey(root, subKey.c_str());
    }
    return RegDeleteTree(root, subKey.c_str());
}

// Applies a REGEDIT4 file in one step: the install writes its whole configuration so.
int Import(Command command) {
    if (const std::optional<std::string> problem =
            qvt::hosts::FileProblem(qvt::win::MapPath(command.file));
        problem && *problem != "no such file") {
        std::fprintf(stderr, "qvt-reg: %s: %s\n", command.file.c_str(), problem->c_str());
        return kRefused;
    }
    unsigned line = 0;
    const LONG error = qvt::win::RegImportFile(command.file, &line);
    if (error == ERROR_BADDB) {
        std::fprintf(stderr, "qvt-reg: %s: not REGEDIT4 text (line %u); nothing changed.\n",
                     command.file.c_str(), line);
        return kRefused;
    }
    command.key = command.file;  // a missing file is reported by its name
    return Report(error, command);
}

constexpr char kUsageText[] =
    "usage: qvt-reg query <key> [/v <name> | /ve]\n"
    "       qvt-reg add <key> [/v <name>] [/t REG_SZ|REG_DWORD] [/d <data>]\n"
    "       qvt-reg delete <key> [/v <name> | /ifempty]\n"
    "       qvt-reg delete <key> <key>... /ifempty\n"
    "       qvt-reg export <key> <file>\n"
    "       qvt-reg import <file>\n";

}  // namespace

int main(int argc, char** argv) {
    if (qvt::hosts::AsksForHelp(argc, argv)) {
        std::fputs(kUsageText, stdout);
        return kDone;
    }
    Command command;
    const bool parsed = Parse(argc, argv, command);
    if (parsed && command.verb == "import") {
        return Import(command);
    }
    HKEY root = nullptr;
    std::string subKey;
    if (!parsed || !SplitKey(command.key, root, subKey) ||
        (command.type != "REG_SZ" && command.type != "REG_DWORD")) {
        std::fputs(kUsageText, stderr);
        return kUsage;
    }
    if (command.verb == "query") {
        return Report(Query(root, subKey, command), command);
    }
    if (command.verb == "add") {
        if (command.type == "REG_DWORD" && (command.hasValue || !command.data.empty()) &&
            !DwordOf(command.data)) {
            std::fprintf(stderr,
                         "qvt-reg: \"%s\" is not a number for REG_DWORD (decimal, or "
                         "hexadecimal as 0x..., at most 0xFFFFFFFF).\n",
                         command.data.c_str());
            return kUsage;
        }
        return Report(Add(root, subKey, command), command);
    }
    if (command.verb == "delete") {
        // Each key in turn; the status is the first failure's, and a failure stops nothing.
        int status = Report(Delete(root, subKey, command), command);
        for (const std::string& key : command.moreKeys) {
            Command one = command;
            one.key = key;
            const int reported =
                SplitKey(key, root, subKey) ? Report(Delete(root, subKey, one), one) : kUsage;
            if (status == kDone) status = reported;
        }
        return status;
    }
    if (command.verb == "export") {
        // A folder where the file should be written is said to be one.
        std::error_code error;
        const std::filesystem::path file = qvt::win::MapPath(command.file);
        if (std::filesystem::is_directory(file, error)) {
            std::fprintf(stderr, "qvt-reg: %s: is a folder, not a file\n", command.file.c_str());
            return kRefused;
        }
        // A file whose folder is not there cannot be written: said so, not as a missing key.
        const std::filesystem::path folder =
            file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
        if (!std::filesystem::is_directory(folder, error)) {
            std::fprintf(stderr, "qvt-reg: %s: no such folder\n", command.file.c_str());
            return kRefused;
        }
        return Report(qvt::win::RegExportFile(root, subKey.c_str(), command.file), command);
    }
    std::fprintf(stderr, "qvt-reg: unknown command \"%s\".\n", command.verb.c_str());
    return kUsage;
}
