/*
 * Reads the user's LDAP settings and runs the installed search dialog on them, handing back the
 * certificates picked there. The two public functions share no state: what the first returns is
 * meant to be passed to the second. The library's exports are bound anew for each search, and one
 * dialog object is created, shown, emptied and destroyed within that call.
 */
#include "DirectorySearch.h"

#include "com/bstr.h"
#include "log/QvtLog.h"
#include "ui/afxcoll.h"
#include "win/module.h"
#include "win/paths.h"
#include "win/reg_key.h"

namespace qvt::zedivaz {
namespace {

constexpr char kLogTag[] = "ZEDIVAZ";
constexpr char kProductKey[] = "Software\\Quenda Technologies\\quenda QVT";

// The search library's exports, bound by name as the hosts of the library bind them.
struct Search {
    void* (*create)(const char* server, const char* baseDn, int port, BOOL ssl) = nullptr;
    int (*display)(void* dialog) = nullptr;
    CMapStringToPtr* (*chosen)(void* dialog) = nullptr;
    void (*destroy)(void* dialog) = nullptr;
};

template <typename F>
bool Bind(HMODULE module, const char* name, F* function) {
    *function = reinterpret_cast<F>(GetProcAddress(module, name));
    return *function != nullptr;
}

// The library from the installation (HKEY_LOCAL_MACHINE's "InstallDirectory"), loaded once
// and kept: its dialog's window class and resources stay with the process.
HRESULT LoadSearch(Search* search) {
    // The outcome is kept for the life of the process even when the load fails, so a library
    // installed later is found only after a restart, and the failure is logged once.
    static const HMODULE module = [] {
        win::RegKey product;
        std::string directory;
        if (product.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ) == ERROR_SUCCESS) {
            directory = product.ReadString("InstallDirectory").ValueOr("");
        }
        const std::string path = win::InstalledFile(directory, "ldapfind.dll");
        const HMODULE loaded = directory.empty() ? nullptr : LoadLibrary(path.c_str());
        if (loaded == nullptr) {
            QVT_LOG_ERROR(kLogTag, "The directory search %s cannot be loaded", path.c_str());
        }
        return loaded;
    }();
    if (module == nullptr) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    // Binding stops at the first missing export and leaves the later pointers null, so the struct
    // may be used only after S_OK.
    const bool bound = Bind(module, "GetSearchDialogWithParams", &search->create) &&
                       Bind(module, "DisplayUI", &search->display) &&
                       Bind(module, "GetMapPtr", &search->chosen) &&
                       Bind(module, "FreeSearchDialog", &search->destroy);
    return bound ? S_OK : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
}

}  // namespace

RecipientDirectory ReadRecipientDirectory() {
    RecipientDirectory directory;
    win::RegKey product;
    if (product.Open(HKEY_CURRENT_USER, kProductKey, KEY_READ) != ERROR_SUCCESS) return directory;
    directory.server = product.ReadString("LDAP Server").ValueOr("");
    directory.baseDn = product.ReadString("LDAP Base DN").ValueOr("");
    const DWORD port = product.ReadDword("LDAP Port").ValueOr(0);
    // A stored port above 65535 counts as unset: 70000 gives 0, while 389 stays 389.
    directory.port = port <= 65535 ? static_cast<int>(port) : 0;
    directory.ssl = product.ReadDword("LDAP Secure").ValueOr(0) != 0;
    return directory;
}

HRESULT SearchDirectory(const RecipientDirectory& directory,
                        std::vector<std::string>* certificates) {
    // Cleared before anything can fail, so the caller never sees the result of an earlier search.
    certificates->clear();
    Search search;
    const HRESULT loaded = LoadSearch(&search);
    if (FAILED(loaded)) return loaded;
    void* dialog = search.create(directory.server.c_str(), directory.baseDn.c_str(), directory.port,
                                 directory.ssl ? TRUE : FALSE);
    if (dialog == nullptr) return E_FAIL;
    const int answer = search.display(dialog);
    // The chosen certificates are BSTRs of DER bytes under their rows' numbers, the caller's
    // to free.
    if (CMapStringToPtr* chosen = search.chosen(dialog)) {
        POSITION position = chosen->GetStartPosition();
        while (position != nullptr) {
            CString row;
            void* value = nullptr;
            chosen->GetNextAssoc(position, row, value);
            if (value == nullptr) continue;
            // Attach takes over the BSTR and frees it at the end of this turn. That has to happen
            // after Cancel too, or the strings would leak; only OK copies their bytes out.
            const com::Bstr certificate = com::Bstr::Attach(static_cast<BSTR>(value));
            if (answer == IDOK) certificates->push_back(certificate.Bytes());
        }
        // The entries now point to freed strings, so they are dropped before the library gets the
        // dialog back.
        chosen->RemoveAll();
    }
    search.destroy(dialog);
    return answer == -1 ? E_FAIL : S_OK;
}

}  // namespace qvt::zedivaz
