// Running registry scripts, type-library records and server registration.
#include "com/registrar.h"

#include <cstdio>
#include <vector>

#include "com/server.h"
#include "com/variant.h"
#include "registry_script.h"
#include "registry_text.h"
#include "res/resources.h"
#include "win/path_text.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "win/strings.h"

namespace qvt::com {
namespace {

using detail::KeyMode;
using detail::ModulePath;
using detail::ScriptKey;
using detail::ScriptValue;
using qvt::win::RegKey;

HRESULT FromWin32(LONG error) { return HRESULT_FROM_WIN32(static_cast<DWORD>(error)); }

bool Missing(LONG error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

LONG SetValue(const RegKey& key, const ScriptValue& value) {
    return key.WriteData(value.name.c_str(), value.type,
                         {reinterpret_cast<const BYTE*>(value.data.data()), value.data.size()});
}

HRESULT RegisterKey(HKEY parent, const ScriptKey& key) {
    if (key.mode == KeyMode::Delete || key.mode == KeyMode::ForceRemove) {
        const LONG error = RegDeleteTree(parent, key.name.c_str());
        if (error != ERROR_SUCCESS && !Missing(error)) {
            return FromWin32(error);
        }
        if (key.mode == KeyMode::Delete) {
            return S_OK;
        }
    }
    RegKey opened;
    LONG error = opened.Create(parent, key.name.c_str(), KEY_ALL_ACCESS);
    if (error != ERROR_SUCCESS) {
        return FromWin32(error);
    }
    if (key.defaultValue && (error = SetValue(opened, *key.defaultValue)) != ERROR_SUCCESS) {
        return FromWin32(error);
    }
    for (const ScriptValue& value : key.values) {
        if ((error = SetValue(opened, value)) != ERROR_SUCCESS) {
            return FromWin32(error);
        }
    }
    for (const ScriptKey& subkey : key.subkeys) {
        const HRESULT hr = RegisterKey(opened.Get(), subkey);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// Whether a key holds nothing but (when allowDefault) a default value.
bool IsEmptyKey(HKEY key, bool allowDefault) {
    DWORD subkeys = 0;
    DWORD values = 0;
    if (RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                        nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
        subkeys != 0) {
        return false;
    }
    if (values == 0) {
        return true;
    }
    if (values > 1 || !allowDefault) {
        return false;
    }
    char name[2] = {};
    DWORD length = sizeof name;
    return RegEnumValue(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) ==
               ERROR_SUCCESS &&
           length == 0;
}

// Removal goes on past failures, and reports the first.
HRESULT UnregisterKey(HKEY parent, const ScriptKey& key) {
    if (key.mode == KeyMode::Delete) {
        return S_OK;
    }
    if (key.mode == KeyMode::ForceRemove) {
        const LONG error = RegDeleteTree(parent, key.name.c_str());
        return error == ERROR_SUCCESS || Missing(error) ? S_OK : FromWin32(error);
    }
    RegKey opened;
    LONG error = opened.Open(parent, key.name.c_str(), KEY_ALL_ACCESS);
    if (error != ERROR_SUCCESS) {
        return Missing(error) ? S_OK : FromWin32(error);
    }
    HRESULT result = S_OK;
    for (const ScriptKey& subkey : key.subkeys) {
        const HRESULT hr = UnregisterKey(opened.Get(), subkey);
        if (FAILED(hr) && SUCCEEDED(result)) {
            result = hr;
        }
    }
    for (const ScriptValue& value : key.values) {
        error = opened.DeleteValue(value.name.c_str());
        if (error != ERROR_SUCCESS && !Missing(error) && SUCCEEDED(result)) {
            result = FromWin32(error);
        }
    }
    if (key.mode == KeyMode::NoRemove) {
        return result;
    }
    const bool removable = IsEmptyKey(opened.Get(), key.defaultValue.has_value());
    opened.Close();
    if (removable) {
        error = RegDeleteKey(parent, key.name.c_str());
        if (error != ERROR_SUCCESS && !Missing(error) && SUCCEEDED(result)) {
            result = FromWin32(error);
        }
    }
    return result;
}

HRESULT Unregister(const detail::RegistryScript& script) {
    HRESULT result = S_OK;
    for (const detail::ScriptRoot& root : script.roots) {
        for (const ScriptKey& key : root.keys) {
            const HRESULT hr = UnregisterKey(root.root, key);
            if (FAILED(hr) && SUCCEEDED(result)) {
                result = hr;
            }
        }
    }
    return result;
}

std::string VersionText(WORD major, WORD minor) {
    char text[16];
    std::snprintf(text, sizeof text, "%x.%x", major, minor);
    return text;
}

std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// The marshallers that automation interfaces name.
constexpr const char* kOleAutomationProxy = "{00020424-0000-0000-C000-000000000046}";
constexpr const char* kDispatchProxy = "{00020420-0000-0000-C000-000000000046}";

LONG WriteText(HKEY root, const std::string& subKey, const char* name, const std::string& text) {
    RegKey key;
    const LONG error = key.Create(root, subKey.c_str(), KEY_ALL_ACCESS);
    return error != ERROR_SUCCESS ? error : key.WriteString(name, text);
}

}  // namespace

HRESULT RegistrarRunScript(std::string_view script,
                           std::span<const RegistrarReplacement> replacements, bool registering) {
    detail::RegistryScript parsed;
    std::string error;
    if (!detail::ParseRegistryScript(script, replacements, parsed, error)) {
        std::fprintf(stderr, "registry script: %s\n", error.c_str());
        return DISP_E_EXCEPTION;
    }
    if (!registering) {
        return Unregister(parsed);
    }
    for (const detail::ScriptRoot& root : parsed.roots) {
        for (const ScriptKey& key : root.keys) {
            const HRESULT hr = RegisterKey(root.root, key);
            if (FAILED(hr)) {
                Unregister(parsed);
                return hr;
            }
        }
    }
    return S_OK;
}

HRESULT RegistrarRunResource(HMODULE module, UINT resourceId,
                             std::span<const RegistrarReplacement> replacements, bool registering) {
    const std::string_view script = qvt::res::FindRegistryScript(module, resourceId);
    if (script.data() == nullptr) {
        return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
    }
    const std::string path = ModulePath(module);
    if (path.empty()) {
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
    std::vector<RegistrarReplacement> all(replacements.begin(), replacements.end());
    all.push_back({"MODULE", path});
    return RegistrarRunScript(script, all, registering);
}

HRESULT RegisterTypeLibrary(HMODULE module, UINT resourceId) {
    const qvt::res::TypeLibrary* lib = qvt::res::FindTypeLibrary(module, resourceId);
    const std::string path = ModulePath(module);
    if (lib == nullptr || path.empty()) {
        return TYPE_E_CANTLOADLIBRARY;
    }
    const std::string version = VersionText(lib->majorVersion, lib->minorVersion);
    const std::string base = std::string("TypeLib\\") + lib->libid + "\\" + version;
    const std::string help = *lib->helpString != '\0' ? lib->helpString : lib->name;
    LONG error = WriteText(HKEY_CLASSES_ROOT, base, "", help);
    if (error == ERROR_SUCCESS) {
        error = WriteText(HKEY_CLASSES_ROOT, base + "\\" + Hex(lib->lcid) + "\\win32", "", path);
    }
    if (error == ERROR_SUCCESS) {
        error = WriteText(HKEY_CLASSES_ROOT, base + "\\FLAGS", "", "0");
    }
    if (error == ERROR_SUCCESS) {
        error = WriteText(
            HKEY_CLASSES_ROOT, base + "\\HELPDIR", "",
            win::FolderPart(path, win::Separators::Slash, win::TrailingSeparator::Dropped));
    }
    for (size_t i = 0; error == ERROR_SUCCESS && i < lib->interfaceCount; ++i) {
        const qvt::res::TypeLibInterface& item = lib->interfaces[i];
        if (item.kind == qvt::res::InterfaceKind::Custom) {
            continue;
        }
        const std::string key = std::string("Interface\\") + item.iid;
        const char* proxy =
            item.kind == qvt::res::InterfaceKind::Dispatch ? kDispatchProxy : kOleAutomationProxy;
        error = WriteText(HKEY_CLASSES_ROOT, key, "", item.name);
        if (error == ERROR_SUCCESS)
            error = WriteText(HKEY_CLASSES_ROOT, key + "\\ProxyStubClsid", "", proxy);
        if (error == ERROR_SUCCESS)
            error = WriteText(HKEY_CLASSES_ROOT, key + "\\ProxyStubClsid32", "", proxy);
        if (error == ERROR_SUCCESS)
            error = WriteText(HKEY_CLASSES_ROOT, key + "\\TypeLib", "", lib->libid);
        if (error == ERROR_SUCCESS)
            error = WriteText(HKEY_CLASSES_ROOT, key + "\\TypeLib", "Version", version);
    }
    return error == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT UnregisterTypeLibrary(HMODULE module, UINT resourceId) {
    const qvt::res::TypeLibrary* lib = qvt::res::FindTypeLibrary(module, resourceId);
    if (lib == nullptr) {
        return TYPE_E_CANTLOADLIBRARY;
    }
    const std::optional<GUID> libid = ParseGuid(lib->libid);
    if (!libid) {
        return TYPE_E_CANTLOADLIBRARY;
    }
    return UnRegisterTypeLib(*libid, lib->majorVersion, lib->minorVersion, lib->lcid, SYS_WIN32);
}

namespace {

HRESULT UpdateClass(HMODULE module, const ObjectEntry& entry, bool registering) {
    if (entry.registryScript != 0) {
        return RegistrarRunResource(module, entry.registryScript, {}, registering);
    }
    if (entry.updateRegistry != nullptr) {
        return entry.updateRegistry(module, registering);
    }
    return S_OK;
}

// Registers every class; a failure removes the classes registered before it.
HRESULT RegisterClasses(HMODULE module, std::span<const ObjectEntry> objectMap) {
    for (size_t done = 0; done < objectMap.size(); ++done) {
        const HRESULT hr = UpdateClass(module, objectMap[done], true);
        if (FAILED(hr)) {
            for (size_t i = 0; i < done; ++i) {
                UpdateClass(module, objectMap[i], false);
            }
            return hr;
        }
    }
    return S_OK;
}

// Removal goes on past failures, and reports the first.
HRESULT UnregisterClasses(HMODULE module, std::span<const ObjectEntry> objectMap) {
    HRESULT result = S_OK;
    for (const ObjectEntry& entry : objectMap) {
        const HRESULT hr = UpdateClass(module, entry, false);
        if (FAILED(hr) && SUCCEEDED(result)) {
            result = hr;
        }
    }
    return result;
}

HRESULT UnregisterLibrary(HMODULE module, UINT typeLibResource) {
    const HRESULT hr = UnregisterTypeLibrary(module, typeLibResource);
    // A type library that is not (or no longer) registered is already gone.
    return hr == TYPE_E_REGISTRYACCESS ? S_OK : hr;
}

}  // namespace

HRESULT ModuleRegisterServer(HMODULE module, std::span<const ObjectEntry> objectMap,
                             UINT typeLibResource) {
    HRESULT hr = RegisterClasses(module, objectMap);
    if (SUCCEEDED(hr) && typeLibResource != 0) {
        hr = RegisterTypeLibrary(module, typeLibResource);
        if (FAILED(hr)) {
            UnregisterClasses(module, objectMap);
        }
    }
    return hr;
}

HRESULT ModuleUnregisterServer(HMODULE module, std::span<const ObjectEntry> objectMap,
                               UINT typeLibResource) {
    HRESULT result = UnregisterClasses(module, objectMap);
    if (typeLibResource != 0) {
        const HRESULT hr = UnregisterLibrary(module, typeLibResource);
        if (FAILED(hr) && SUCCEEDED(result)) {
            result = hr;
        }
    }
    return result;
}

HRESULT ModuleRegisterControlServer(HMODULE module, std::span<const ObjectEntry> objectMap,
                                    UINT typeLibResource) {
    if (typeLibResource != 0 && FAILED(RegisterTypeLibrary(module, typeLibResource))) {
        return SELFREG_E_TYPELIB;
    }
    if (FAILED(RegisterClasses(module, objectMap))) {
        if (typeLibResource != 0) {
            UnregisterLibrary(module, typeLibResource);
        }
        return SELFREG_E_CLASS;
    }
    return S_OK;
}

HRESULT ModuleUnregisterControlServer(HMODULE module, std::span<const ObjectEntry> objectMap,
                                      UINT typeLibResource) {
    if (typeLibResource != 0 && FAILED(UnregisterLibrary(module, typeLibResource))) {
        return SELFREG_E_TYPELIB;
    }
    return FAILED(UnregisterClasses(module, objectMap)) ? SELFREG_E_CLASS : S_OK;
}

namespace {

std::string TypeName(HMODULE module, UINT id) {
    const qvt::res::StringResource* text = qvt::res::FindString(module, id);
    return text != nullptr ? text->text : std::string();
}

// The registry script of a control or property page class; its texts come in through
// replacements, so no quoting of them is needed.
constexpr const char* kControlScript = R"(HKCR
{
    %PROGID% = s '%TYPENAME%'
    {
        CLSID = s '%CLSID%'
        %INSERTABLE%
    }
    NoRemove CLSID
    {
        ForceRemove %CLSID% = s '%TYPENAME%'
        {
            ProgID = s '%PROGID%'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s '%THREADING%'
            }
            Control
            %INSERTABLE%
            MiscStatus = s '0'
            {
                '1' = s '%MISCSTATUS%'
            }
            ToolboxBitmap32 = s '%MODULE%, %BITMAP%'
            TypeLib = s '%LIBID%'
            Version = s '%VERSION%'
        }
    }
}
)";

constexpr const char* kPageScript = R"(HKCR
{
    NoRemove CLSID
    {
        ForceRemove %CLSID% = s '%TYPENAME%'
        {
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
        }
    }
}
)";

constexpr const char* kPageProgIdScript = R"(HKCR
{
    %PROGID% = s '%TYPENAME%'
    {
        CLSID = s '%CLSID%'
    }
}
)";

HRESULT RunClassScript(HMODULE module, std::string script,
                       std::vector<RegistrarReplacement> replacements, bool registering) {
    const std::string path = ModulePath(module);
    if (path.empty()) {
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
    replacements.push_back({"MODULE", path});
    return RegistrarRunScript(script, replacements, registering);
}

}  // namespace

HRESULT RegisterControlClass(HMODULE module, const ControlClassInfo& info, bool registering) {
    std::string script = kControlScript;
    // An Insertable key only where the class is insertable: the line goes otherwise.
    const std::string insertable = "%INSERTABLE%";
    for (size_t at; (at = script.find(insertable)) != std::string::npos;) {
        script.replace(at, insertable.size(), info.insertable ? "Insertable" : "");
    }
    std::vector<RegistrarReplacement> replacements = {
        {"PROGID", info.progId},
        {"TYPENAME", TypeName(module, info.typeNameId)},
        {"CLSID", GuidToString(info.clsid)},
        {"THREADING", info.threadingModel},
        {"MISCSTATUS", std::to_string(info.miscStatus)},
        {"BITMAP", std::to_string(info.toolboxBitmapId)},
        {"LIBID", GuidToString(info.libid)},
        {"VERSION", VersionText(info.majorVersion, info.minorVersion)},
    };
    return RunClassScript(module, std::move(script), std::move(replacements), registering);
}

HRESULT RegisterPropertyPageClass(HMODULE module, const PropertyPageClassInfo& info,
                                  bool registering) {
    std::string script = kPageScript;
    if (info.progId != nullptr) {
        script += kPageProgIdScript;
    }
    std::vector<RegistrarReplacement> replacements = {
        {"PROGID", info.progId != nullptr ? info.progId : ""},
        {"TYPENAME", TypeName(module, info.typeNameId)},
        {"CLSID", GuidToString(info.clsid)},
    };
    return RunClassScript(module, std::move(script), std::move(replacements), registering);
}

}  // namespace qvt::com

HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                          SYSKIND syskind) {
    const std::string libid = qvt::com::GuidToString(libID);
    char text[16];
    std::snprintf(text, sizeof text, "%x.%x", wVerMajor, wVerMinor);
    const std::string version = text;
    const std::string libKey = "TypeLib\\" + libid;
    const std::string versionKey = libKey + "\\" + version;
    qvt::win::RegKey opened;
    if (opened.Open(HKEY_CLASSES_ROOT, versionKey.c_str(), KEY_ALL_ACCESS) != ERROR_SUCCESS) {
        return TYPE_E_REGISTRYACCESS;
    }
    std::snprintf(text, sizeof text, "%x", lcid);
    const std::string localeKey = text;
    const char* platform = syskind == SYS_WIN64   ? "win64"
                           : syskind == SYS_WIN16 ? "win16"
                                                  : "win32";
    RegDeleteKey(opened.Get(), (localeKey + "\\" + platform).c_str());
    RegDeleteKey(opened.Get(), localeKey.c_str());  // only when nothing else is under it

    // The version goes when no locale is left under it (FLAGS and HELPDIR are its own).
    bool otherLocale = false;
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD length = sizeof name;
        if (RegEnumKeyEx(opened.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        const std::string sub(name, length);
        if (!qvt::win::EqualsNoCase(sub, "FLAGS") && !qvt::win::EqualsNoCase(sub, "HELPDIR")) {
            otherLocale = true;
        }
    }
    opened.Close();
    if (!otherLocale) {
        RegDeleteTree(HKEY_CLASSES_ROOT, versionKey.c_str());
        qvt::win::RegKey lib;
        if (lib.Open(HKEY_CLASSES_ROOT, libKey.c_str(), KEY_ALL_ACCESS) == ERROR_SUCCESS) {
            DWORD subkeys = 1;
            RegQueryInfoKey(lib.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr);
            lib.Close();
            if (subkeys == 0) {
                RegDeleteTree(HKEY_CLASSES_ROOT, libKey.c_str());
            }
        }

        // The interfaces registered with this library version.
        std::vector<std::string> interfaces;
        qvt::win::RegKey all;
        if (all.Open(HKEY_CLASSES_ROOT, "Interface", KEY_READ) == ERROR_SUCCESS) {
            for (DWORD index = 0;; ++index) {
                char name[256];
                DWORD length = sizeof name;
                if (RegEnumKeyEx(all.Get(), index, name, &length, nullptr, nullptr, nullptr,
                                 nullptr) != ERROR_SUCCESS) {
                    break;
                }
                const std::string key = "Interface\\" + std::string(name, length) + "\\TypeLib";
                const auto owner = qvt::com::detail::ReadText(HKEY_CLASSES_ROOT, key, "");
                const auto ownerVersion =
                    qvt::com::detail::ReadText(HKEY_CLASSES_ROOT, key, "Version");
                if (owner && qvt::win::EqualsNoCase(*owner, libid) &&
                    (!ownerVersion || *ownerVersion == version)) {
                    interfaces.push_back("Interface\\" + std::string(name, length));
                }
            }
        }
        all.Close();
        for (const std::string& key : interfaces) {
            RegDeleteTree(HKEY_CLASSES_ROOT, key.c_str());
        }
    }
    return S_OK;
}
