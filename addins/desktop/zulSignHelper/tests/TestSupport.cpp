/*
 * Builds the surroundings the tests run in: machine settings pointing to a made-up install folder,
 * the module held for an object's life, and selections made by list view messages.
 * WriteMachineSettings belongs before the first Module, because the module reads its extension
 * lists while loading.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ui/commctrl.h"
#include "ui/user.h"
#include "win/reg_key.h"

namespace zulsignhelper::test {

namespace fs = std::filesystem;

bool WriteMachineSettings(const fs::path& install, const fs::path& log, const char* office) {
    std::error_code error;
    fs::create_directories(install / "lib", error);
    // A link already in place is kept, so a second call for the same folder does not change which
    // library it leads to.
    if (office != nullptr && !fs::exists(install / "lib" / "KqOffice.so")) {
        fs::create_symlink(office, install / "lib" / "KqOffice.so", error);
    }
    if (error) return false;
    bool done = true;
    for (const char* key : {"Software\\Quenda Technologies\\quenda QVT",
                            "Software\\Quenda Technologies\\Tarvisk Office"}) {
        qvt::win::RegKey product;
        // Once a write has failed, done short-circuits the remaining ones, and the chain below is
        // skipped too.
        done = done && product.Create(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS) == ERROR_SUCCESS &&
               product.WriteString("InstallDirectory", install.string()) == ERROR_SUCCESS;
    }
    qvt::win::RegKey word, excel, logger;
    return done &&
           word.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\Tarvisk Office\\WordExt",
                       KEY_ALL_ACCESS) == ERROR_SUCCESS &&
           word.WriteString("1", ".doc") == ERROR_SUCCESS &&
           excel.Create(HKEY_LOCAL_MACHINE,
                        "Software\\Quenda Technologies\\Tarvisk Office\\ExcelExt",
                        KEY_ALL_ACCESS) == ERROR_SUCCESS &&
           excel.WriteString("1", ".xls") == ERROR_SUCCESS &&
           logger.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quenda Technologies\\Quenda QVT",
                         KEY_ALL_ACCESS) == ERROR_SUCCESS &&
           logger.WriteDword("LogLevel", 2 | 8) == ERROR_SUCCESS &&
           logger.WriteString("LogFile", log.string()) == ERROR_SUCCESS;
}

Module::Module() : module_(LoadLibrary(ZULSIGNHELPER_MODULE)) {
    // An ASSERT cannot be used in a constructor, as it returns from the function. The object
    // therefore lives on with a null handle, which the destructor and Bound check for.
    EXPECT_NE(module_, nullptr) << GetLastError();
}

Module::~Module() {
    if (module_ != nullptr) FreeLibrary(module_);
}

FARPROC Module::Bound(const char* name) const {
    FARPROC bound = module_ != nullptr ? GetProcAddress(module_, name) : nullptr;
    EXPECT_NE(bound, nullptr) << name;
    return bound;
}

void SelectRows(HWND dialog, int listId, const std::vector<int>& rows) {
    HWND list = GetDlgItem(dialog, listId);
    const int count = static_cast<int>(SendMessage(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < count; ++row) {
        LVITEM item{};
        // The mask limits the change to the selection bit, leaving focus and other states alone.
        // Each row is set or cleared explicitly: with {4, 5} of six rows, 0 to 3 are cleared
        // first. An empty list clears the whole selection.
        item.stateMask = LVIS_SELECTED;
        item.state = std::find(rows.begin(), rows.end(), row) != rows.end() ? LVIS_SELECTED : 0;
        SendMessage(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row),
                    reinterpret_cast<LPARAM>(&item));
    }
}

ZulSignHelperNames Names(std::initializer_list<fs::path> paths) {
    ZulSignHelperNames names;
    for (const fs::path& path : paths) names.emplace_back(path.string());
    return names;
}

}  // namespace zulsignhelper::test
