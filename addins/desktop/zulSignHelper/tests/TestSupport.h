// What the tests of zulSignHelper share: the module loaded by path with its exports bound
// under the header's names and types, and the machine settings it reads.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "win/module.h"
#include "zulsignhelper/ZulSignHelper.h"

namespace zulsignhelper::test {

// Writes the product's install directory (holding `office` as KqOffice where the
// installation keeps it; nothing when null), the Word and Excel extension lists and the log
// settings (trace and errors into `log`) under HKEY_LOCAL_MACHINE. False when something
// could not be written.
bool WriteMachineSettings(const std::filesystem::path& install, const std::filesystem::path& log,
                          const char* office = KQOFFICE_MODULE);

// zulSignHelper loaded for the object's life.
class Module {
public:
    Module();
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    HMODULE get() const { return module_; }
    FARPROC Bound(const char* name) const;

private:
    HMODULE module_ = nullptr;
};

// The export of the loaded module under the header's name and type.
#define ZSH(module, name) reinterpret_cast<decltype(&name)>((module).Bound(#name))

// Selects the rows given (and only those) of a dialog's list view, as a person does with
// Ctrl held.
void SelectRows(HWND dialog, int listId, const std::vector<int>& rows);

ZulSignHelperNames Names(std::initializer_list<std::filesystem::path> paths);

}  // namespace zulsignhelper::test
