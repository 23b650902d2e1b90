// DllRegisterServer and DllUnregisterServer of zulshellext.
#include "Registration.h"

#include <filesystem>

#include "zulsignhelper/FileClasses.h"
#include "KVRShSgn.h"
#include "resource.h"
#include "ui/user.h"
#include "win/module.h"
#include "win/paths.h"
#include "win/reg_key.h"

namespace qvt::zulshellext {

namespace {

constexpr char kClassId[] = "{03C1C4D0-79E6-11D0-BBEE-0040052145FC}";
// The icon handler's value keeps the class identifier's text as it was always written.
constexpr char kIconHandlerClassId[] = "{03C1C4D0-79E6-11d0-BBEE-0040052145FC}";
constexpr char kName[] = "KVRShSgn";
// Registering and unregistering both walk this list. An extension dropped from it would leave the
// entries of an earlier registration behind.
constexpr const char* kDocumentTypes[] = {".doc", ".xls", ".dot", ".xla"};
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201);

// The program identifier of an extension's class (its key's default value), or "".
std::string ProgramIdentifier(const char* extension) {
    // Icon handlers belong to the class, not to the extension. If the default value of ".doc" is
    // "Word.Document.8", the handler goes under that key. An extension without a class gives "",
    // and the callers then leave it alone.
    win::RegKey type;
    if (type.Open(HKEY_CLASSES_ROOT, extension, KEY_READ) != ERROR_SUCCESS) return {};
    return type.ReadString(nullptr).ValueOr(std::string());
}

void RegisterIconHandler(const char* extension) {
    const std::string program = ProgramIdentifier(extension);
    if (program.empty()) return;
    win::RegKey programKey;
    if (programKey.Open(HKEY_CLASSES_ROOT, program.c_str(), KEY_READ | KEY_WRITE) !=
        ERROR_SUCCESS) {
        return;
    }
    win::RegKey shellEx;
    // Records whether "ShellEx" was there before: 1 if it could be opened, 0 if it had to be
    // created here. Unregistering reads this to decide how much it may remove.
    DWORD present = 1;
    if (shellEx.Open(programKey.Get(), "ShellEx", KEY_ALL_ACCESS) != ERROR_SUCCESS) {
        if (shellEx.Create(programKey.Get(), "ShellEx", KEY_ALL_ACCESS) != ERROR_SUCCESS) return;
        present = 0;
    }
    win::RegKey handler;
    if (handler.Create(shellEx.Get(), "IconHandler", KEY_ALL_ACCESS) == ERROR_SUCCESS) {
        handler.WriteString(nullptr, kIconHandlerClassId);
    }
    // A registration again finds the flag of the first: it stays, so that unregistering still
    // removes the "ShellEx" key that the first one made.
    if (present != 0 && shellEx.ReadData("ShellExAlreadyPresent").Found()) return;
    // The value is laid out as a little-endian DWORD, of which UnregisterIconHandler reads the
    // first byte. A first registration that creates the key stores 0, 0, 0, 0; a second one finds
    // the key and the flag and leaves before this line, so the 0 survives.
    const BYTE data[4] = {static_cast<BYTE>(present), 0, 0, 0};
    shellEx.WriteData("ShellExAlreadyPresent", REG_NONE, data);
}

void UnregisterIconHandler(const char* extension) {
    const std::string program = ProgramIdentifier(extension);
    if (program.empty()) return;
    win::RegKey programKey;
    if (programKey.Open(HKEY_CLASSES_ROOT, program.c_str(), KEY_READ | KEY_WRITE) !=
        ERROR_SUCCESS) {
        return;
    }
    bool present = false;
    {
        // The flag lies inside the key that may be deleted below, so it is read first, and the
        // block closes the key before any deletion.
        win::RegKey shellEx;
        if (shellEx.Open(programKey.Get(), "ShellEx", KEY_READ) != ERROR_SUCCESS) return;
        const auto flag = shellEx.ReadData("ShellExAlreadyPresent");
        present = flag.Found() && !flag->empty() && (*flag)[0] != 0;
    }
    LONG result = RegDeleteKey(programKey.Get(), "ShellEx\\IconHandler");
    QVT_LOG_TRACE(kLogTag,
                  "File type : %s , IconHandler successfully deleted , return value %d , %u",
                  extension, static_cast<int>(result), static_cast<unsigned>(present));
    if (!present) {
        result = RegDeleteTree(programKey.Get(), "ShellEx");
        QVT_LOG_TRACE(kLogTag, "File type : %s , ShellEx successfully deleted , return value %d",
                      extension, static_cast<int>(result));
    } else {
        // The key existed before registration and may hold entries of other programs. With a
        // stored first byte of 1, only "IconHandler" and the flag are removed and the rest of
        // "ShellEx" stays.
        win::RegKey shellEx;
        if (shellEx.Open(programKey.Get(), "ShellEx", KEY_ALL_ACCESS) == ERROR_SUCCESS) {
            shellEx.DeleteValue("ShellExAlreadyPresent");
        }
    }
}

// The subkey name is only a label; its default value, the class identifier, leads the file manager
// to the server. For the context menu the key is "*\shellex\ContextMenuHandlers\KVRShSgn", and
// creating it also creates missing parents.
bool WriteHandlerName(const char* parent) {
    win::RegKey handler;
    const std::string key = std::string(parent) + "\\" + kName;
    return handler.Create(HKEY_CLASSES_ROOT, key.c_str(), KEY_ALL_ACCESS) == ERROR_SUCCESS &&
           handler.WriteString(nullptr, kClassId) == ERROR_SUCCESS;
}

// Removes a key that holds nothing (no subkey, no value), so that the handler's parent keys
// that registration made on a fresh machine do not outlive it.
void DeleteIfEmpty(const char* key) {
    // Both counts start at 1, so that a key does not pass for empty unless the query has set them
    // to 0. A default value that is set counts as a value too. The inner block closes the key
    // before it is deleted.
    DWORD subKeys = 1, values = 1;
    {
        win::RegKey opened;
        if (opened.Open(HKEY_CLASSES_ROOT, key, KEY_READ) != ERROR_SUCCESS) return;
        if (RegQueryInfoKey(opened.Get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                            &values, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            return;
        }
    }
    if (subKeys == 0 && values == 0) RegDeleteKey(HKEY_CLASSES_ROOT, key);
}

std::string ModulePath() {
    // The buffer starts as an empty string, so the result is valid text even if the call writes
    // nothing.
    char path[4096] = "";
    GetModuleFileName(com::ThisModule(), path, sizeof path);
    return path;
}

}  // namespace

// Registration, unregistration and ContainerFileType each build this description afresh, so its
// identifier must stay the same between installing and removing.
shell::FileManagerMenu FileManagerMenu() {
    shell::FileManagerMenu menu;
    menu.id = "qvt-inkwright";
    menu.title = Text(IDS_SUBMENU).str();
    win::RegKey product;
    std::string install;
    if (product.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ) == ERROR_SUCCESS) {
        install = product.ReadString("InstallDirectory").ValueOr(std::string());
    }
    // Only an absolute install directory is used. Otherwise the folder is worked out from the
    // module's own place: for "/opt/qvt/lib/module.so" two steps up give "/opt/qvt", and the
    // program becomes "/opt/qvt/bin/qvt-shell".
    if (install.empty() || install.front() != '/') {
        install = std::filesystem::path(ModulePath()).parent_path().parent_path().string();
    }
    menu.program =
        (std::filesystem::path(install) / "bin" / "qvt-shell").lexically_normal().string();
    menu.signedExtensions = {".qvt"};
    // These two lists come from the configuration, so the signed types follow what is set there at
    // the time of the call.
    for (const char* list : {"WordExt", "ExcelExt"}) {
        for (const std::string& extension : zulsignhelper::ReadExtensionList(list)) {
            menu.signedExtensions.push_back(extension);
        }
    }
    menu.signedMimeTypes = {"application/msword", "application/vnd.ms-excel"};
    // A help identifier of 0 stands for no help text and gives an empty string, as for the decrypt
    // and verify entry. The last argument is false for commands that sign or encrypt and true for
    // those that work on signed files.
    auto action = [&menu](UINT label, UINT verb, UINT help, bool signedTypes) {
        menu.actions.push_back({Text(label).str(), Text(verb).str(),
                                help != 0 ? Text(help).str() : std::string(), signedTypes});
    };
    action(IDS_SIGN_MENU, IDS_VERB_SIGN, IDS_HELP_SIGN, false);
    action(IDS_ENCRYPT_MENU, IDS_VERB_ENCRYPT, IDS_HELP_ENCRYPT, false);
    action(IDS_SIGN_ENCRYPT_MENU, IDS_VERB_SIGN_ENCRYPT, IDS_HELP_SIGN_ENCRYPT, false);
    // The library is loaded only to learn whether it is there, and freed at once. Without it the
    // three sending entries are left out.
    if (HMODULE mapi = LoadLibrary("MAPI32.DLL")) {
        FreeLibrary(mapi);
        action(IDS_SIGN_SEND_MENU, IDS_VERB_SIGN_SEND, IDS_HELP_SIGN_SEND, false);
        action(IDS_ENCRYPT_SEND_MENU, IDS_VERB_ENCRYPT_SEND, IDS_HELP_ENCRYPT_SEND, false);
        action(IDS_SIGN_ENCRYPT_SEND_MENU, IDS_VERB_SIGN_ENCRYPT_SEND, IDS_HELP_SIGN_ENCRYPT_SEND,
               false);
    }
    action(IDS_DECVER_MENU, IDS_VERB_VERIFY, 0, true);
    action(IDS_VIEW_POLICY_MENU, IDS_VERB_VIEW_POLICY, IDS_HELP_VIEW_POLICY, true);
    // Added directly, because its verb is a literal rather than a string of the module's table,
    // and because it sets a fifth field that the helper leaves alone.
    menu.actions.push_back(
        {Text(IDS_FILE_STATUS_MENU).str(), "FileStatus", std::string(), true, true});
    return menu;
}

shell::FileTypeHandler ContainerFileType() {
    // Only the program's path is taken from the menu, so that both programs are looked for in the
    // same folder. With "/opt/qvt/bin/qvt-shell" the command starts "/opt/qvt/bin/qvt-rundll",
    // whose argument is the module's path, a comma and the exported function.
    const std::filesystem::path program = FileManagerMenu().program;
    shell::FileTypeHandler handler;
    handler.id = "qvt-decrypt-verify";
    // The label is written for a menu and can mark an access key, which has no place in an
    // application's name.
    handler.name = shell::WithoutAccelerators(Text(IDS_DECVER_MENU).str());
    handler.mimeType = "application/x-qvt";
    handler.comment = Text(IDS_CONTAINER_TYPE).str();
    handler.pattern = "*.qvt";
    handler.command = {(program.parent_path() / "qvt-rundll").string(),
                       ModulePath() + ",OnClickDecryptVerify"};
    return handler;
}

HRESULT RegisterServer() {
    return win::Guard(win::HResultGuard(LogGuardFailure<kLogTag>), [&]() -> HRESULT {
        for (const char* extension : kDocumentTypes) RegisterIconHandler(extension);
        // Announces the new icon handlers, so that the shell drops its cached icons and
        // associations. The flush flag makes the call wait until the notice has been delivered.
        SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST | SHCNF_FLUSH, nullptr, nullptr);
        win::RegKey classKey, server;
        const std::string key = std::string("CLSID\\") + kClassId;
        // The handler entries below refer to this class, so without its key registration ends here
        // as failed.
        if (classKey.Create(HKEY_CLASSES_ROOT, key.c_str(), KEY_ALL_ACCESS) != ERROR_SUCCESS) {
            return E_FAIL;
        }
        classKey.WriteString(nullptr, kName);
        if (server.Create(classKey.Get(), "InprocServer32", KEY_ALL_ACCESS) == ERROR_SUCCESS) {
            server.WriteString(nullptr, ModulePath());
            // The host must call an object on the thread that made it; the class keeps its state
            // without locks and relies on that.
            server.WriteString("ThreadingModel", "Apartment");
        }
        WriteHandlerName("*\\shellex\\PropertySheetHandlers");
        WriteHandlerName("*\\shellex\\ContextMenuHandlers");
        // Both writes are done before either result is looked at, so a failure of the menus does
        // not keep the file type from being written. The result is S_OK only if both succeeded.
        const bool written = shell::WriteFileManagerMenus(FileManagerMenu());
        const bool typeWritten = shell::WriteFileTypeHandler(ContainerFileType());
        // The desktop's caches of types and applications follow.
        SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST | SHCNF_FLUSH, nullptr, nullptr);
        return written && typeWritten ? S_OK : SELFREG_E_CLASS;
    });
}

HRESULT UnregisterServer() {
    return win::Guard(win::HResultGuard(LogGuardFailure<kLogTag>), [&]() -> HRESULT {
        for (const char* extension : kDocumentTypes) UnregisterIconHandler(extension);
        SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST | SHCNF_FLUSH, nullptr, nullptr);
        const std::string key = std::string("CLSID\\") + kClassId;
        // RegDeleteKey does not remove a key that still has subkeys, so the server key goes before
        // its class key.
        RegDeleteKey(HKEY_CLASSES_ROOT, (key + "\\InprocServer32").c_str());
        RegDeleteKey(HKEY_CLASSES_ROOT, key.c_str());
        // The drag-and-drop entry is removed too, although RegisterServer does not write it. A key
        // that does not exist does no harm, since these results are not used.
        for (const char* parent :
             {"*\\shellex\\PropertySheetHandlers", "*\\shellex\\ContextMenuHandlers",
              "Folder\\shellex\\DragDropHandlers"}) {
            RegDeleteKey(HKEY_CLASSES_ROOT, (std::string(parent) + "\\" + kName).c_str());
        }
        // The order runs from child to parent, as each removal can leave the next key empty. Once
        // both handler keys are gone, "*\shellex" may be empty, and after it "*". A key with
        // another program's entry stays, and so do its parents.
        for (const char* parent :
             {"*\\shellex\\PropertySheetHandlers", "*\\shellex\\ContextMenuHandlers", "*\\shellex",
              "*", "Folder\\shellex\\DragDropHandlers", "Folder\\shellex", "Folder"}) {
            DeleteIfEmpty(parent);
        }
        shell::RemoveFileManagerMenus(FileManagerMenu());
        shell::RemoveFileTypeHandler(ContainerFileType());
        // Sent last, so that the shell rereads its associations when all entries are gone.
        SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST | SHCNF_FLUSH, nullptr, nullptr);
        return S_OK;
    });
}

}  // namespace qvt::zulshellext
