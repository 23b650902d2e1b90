// Apartments, object creation through the registry, and the table of loaded servers.
#include "com/runtime.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "registry_text.h"
#include "win/module.h"
#include "win/strings.h"

namespace qvt::com::detail {

std::optional<std::string> ReadText(HKEY root, const std::string& subKey, const char* valueName) {
    Key key;
    if (RegOpenKeyEx(root, subKey.c_str(), 0, KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueEx(key.get(), valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    std::string text(size, '\0');
    if (size != 0 && RegQueryValueEx(key.get(), valueName, nullptr, &type,
                                     reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    text.resize(size);
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    return text;
}

}  // namespace qvt::com::detail

namespace {

using DllGetClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using DllCanUnloadNowFunction = HRESULT (*)();

struct Apartment {
    ULONG count = 0;
    DWORD model = 0;
};
thread_local Apartment t_apartment;

struct LoadedServer {
    std::string path;
    HMODULE module;
    DllGetClassObjectFunction getClassObject;
    DllCanUnloadNowFunction canUnloadNow;  // null: the server never unloads
};

struct ServerTable {
    std::mutex mutex;
    std::vector<LoadedServer> servers;
};

ServerTable& Servers() {
    static ServerTable* table = new ServerTable;  // lives until the process ends
    return *table;
}

// The server loaded from a path, loading it on first use. The table's lock is not held
// while the library loads: its constructors may create objects themselves.
HRESULT ServerFor(const std::string& path, DllGetClassObjectFunction& getClassObject) {
    ServerTable& table = Servers();
    {
        std::lock_guard lock(table.mutex);
        for (const LoadedServer& server : table.servers) {
            if (server.path == path) {
                getClassObject = server.getClassObject;
                return S_OK;
            }
        }
    }
    HMODULE module = LoadLibrary(path.c_str());
    if (module == nullptr) {
        const DWORD error = GetLastError();
        return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : ERROR_MOD_NOT_FOUND);
    }
    auto get = reinterpret_cast<DllGetClassObjectFunction>(GetProcAddress(module, "DllGetClassObject"));
    auto canUnload = reinterpret_cast<DllCanUnloadNowFunction>(GetProcAddress(module, "DllCanUnloadNow"));
    if (get == nullptr) {
        FreeLibrary(module);
        return CO_E_ERRORINDLL;
    }
    std::lock_guard lock(table.mutex);
    for (const LoadedServer& server : table.servers) {
        if (server.path == path) {
            // Loaded by another thread meanwhile: keep one load in the table.
            FreeLibrary(module);
            getClassObject = server.getClassObject;
            return S_OK;
        }
    }
    table.servers.push_back({path, module, get, canUnload});
    getClassObject = get;
    return S_OK;
}

std::string ClassKey(REFCLSID clsid) { return "CLSID\\" + qvt::com::GuidToString(clsid); }

}  // namespace

HRESULT CoInitialize(LPVOID pvReserved) {
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(LPVOID, DWORD dwCoInit) {
    const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
    if (t_apartment.count == 0) {
        t_apartment.model = model;
        t_apartment.count = 1;
        return S_OK;
    }
    if (t_apartment.model != model) {
        return RPC_E_CHANGED_MODE;
    }
    ++t_apartment.count;
    return S_FALSE;
}

void CoUninitialize() {
    if (t_apartment.count > 0) {
        --t_apartment.count;
    }
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) {
        return E_INVALIDARG;
    }
    *ppv = nullptr;
    if (t_apartment.count == 0) {
        return CO_E_NOTINITIALIZED;
    }
    // Only in-process servers exist.
    if ((dwClsContext & CLSCTX_INPROC) == 0) {
        return REGDB_E_CLASSNOTREG;
    }
    const std::optional<std::string> path =
        qvt::com::detail::ReadText(HKEY_CLASSES_ROOT, ClassKey(rclsid) + "\\InprocServer32", "");
    if (!path || path->empty()) {
        return REGDB_E_CLASSNOTREG;
    }
    DllGetClassObjectFunction getClassObject = nullptr;
    const HRESULT hr = ServerFor(*path, getClassObject);
    if (FAILED(hr)) {
        return hr;
    }
    return getClassObject(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) {
        return hr;
    }
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    return hr;
}

void CoFreeUnusedLibraries() {
    ServerTable& table = Servers();
    std::vector<LoadedServer> candidates;
    {
        std::lock_guard lock(table.mutex);
        candidates = table.servers;
    }
    for (const LoadedServer& candidate : candidates) {
        if (candidate.canUnloadNow == nullptr || candidate.canUnloadNow() != S_OK) {
            continue;
        }
        bool owned = false;
        {
            std::lock_guard lock(table.mutex);
            auto it = std::find_if(table.servers.begin(), table.servers.end(),
                                   [&](const LoadedServer& s) { return s.path == candidate.path; });
            if (it != table.servers.end()) {
                table.servers.erase(it);
                owned = true;
            }
        }
        if (owned) {
            FreeLibrary(candidate.module);
        }
    }
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
    if (lpszProgID == nullptr || lpclsid == nullptr) {
        return E_INVALIDARG;
    }
    return qvt::com::ClsidFromProgId(qvt::win::Utf16ToUtf8(lpszProgID), lpclsid);
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
    if (lplpszProgID == nullptr) {
        return E_INVALIDARG;
    }
    *lplpszProgID = nullptr;
    const std::optional<std::string> progId =
        qvt::com::detail::ReadText(HKEY_CLASSES_ROOT, ClassKey(clsid) + "\\ProgID", "");
    if (!progId || progId->empty()) {
        return REGDB_E_CLASSNOTREG;
    }
    const std::u16string wide = qvt::win::Utf8ToUtf16(*progId);
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (copy == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::copy(wide.begin(), wide.end(), copy);
    copy[wide.size()] = 0;
    *lplpszProgID = copy;
    return S_OK;
}

namespace qvt::com {

HRESULT ClsidFromProgId(std::string_view progId, CLSID* clsid) {
    if (clsid == nullptr) {
        return E_INVALIDARG;
    }
    // A ProgID is one key name; an empty one or one with a path separator names none.
    if (progId.empty() || progId.find('\\') != std::string_view::npos) {
        return CO_E_CLASSSTRING;
    }
    const std::optional<std::string> text =
        detail::ReadText(HKEY_CLASSES_ROOT, std::string(progId) + "\\CLSID", "");
    if (!text || text->size() != 38 || text->front() != '{') {
        return CO_E_CLASSSTRING;
    }
    const std::optional<GUID> guid = ParseGuid(*text);
    if (!guid) {
        return CO_E_CLASSSTRING;
    }
    *clsid = *guid;
    return NOERROR;
}

size_t LoadedServerCount() {
    std::lock_guard lock(Servers().mutex);
    return Servers().servers.size();
}

}  // namespace qvt::com
