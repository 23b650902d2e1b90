// Apartments, object creation through the registry, and the table of loaded servers.
#include "com/runtime.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "com/com_ptr.h"
#include "com/unavailable.h"

#include "registry_text.h"
#include "win/module.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "win/strings.h"

namespace qvt::com::detail {

std::optional<std::string> ReadText(HKEY root, const std::string& subKey, const char* valueName) {
    qvt::win::RegKey key;
    if (key.Open(root, subKey.c_str(), KEY_QUERY_VALUE) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    auto text = key.ReadString(valueName);
    if (!text) {
        return std::nullopt;
    }
    return std::move(text.value);
}

std::string ModulePath(HMODULE module) {
    char path[4096];
    const DWORD length = GetModuleFileName(module, path, sizeof path);
    return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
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

// A loaded server. Its address stays fixed while it is in the table, so that a pin can
// point at it.
struct LoadedServer {
    std::string path;
    HMODULE module;
    DllGetClassObjectFunction getClassObject;
    DllCanUnloadNowFunction canUnloadNow;  // null: the server never unloads
    size_t pins = 0;                       // creations under way through this server
};

// A server that has left the table, closed once its grace time has passed. The last
// Release of a server's last object runs a few instructions of the server after its lock
// count reached zero (the return from the object's destructor); the grace time lets those
// finish before the code is unmapped. A creation meanwhile loads the server anew, which
// only adds a reference to the mapping.
struct PendingClose {
    HMODULE module;
    std::chrono::steady_clock::time_point due;
};
constexpr std::chrono::seconds kUnloadGrace{2};

// One lock covers loading, the unload decision (with the server's DllCanUnloadNow) and the
// unloading itself, so no server leaves while a creation is between finding it and holding
// an object of it. The lock is recursive: a server's start-up may create objects itself.
struct ServerTable {
    std::recursive_mutex mutex;
    std::vector<std::unique_ptr<LoadedServer>> servers;
    std::vector<PendingClose> closing;
};

ServerTable& Servers() {
    static ServerTable* table = new ServerTable;  // lives until the process ends
    return *table;
}

// Keeps a server loaded while a creation through it is under way.
class ServerPin {
public:
    ServerPin() = default;
    ServerPin(const ServerPin&) = delete;
    ServerPin& operator=(const ServerPin&) = delete;
    ~ServerPin() {
        if (server_ != nullptr) {
            std::lock_guard lock(Servers().mutex);
            --server_->pins;
        }
    }
    // Called with the table's lock held.
    void Pin(LoadedServer& server) {
        ++server.pins;
        server_ = &server;
    }
    DllGetClassObjectFunction GetClassObject() const { return server_->getClassObject; }

private:
    LoadedServer* server_ = nullptr;
};

// The last server that could not be loaded (LastUnavailablePart).
struct UnavailablePart {
    std::mutex mutex;
    std::string path;
};

UnavailablePart& LastUnavailable() {
    static UnavailablePart part;
    return part;
}

void NoteUnavailable(const std::string& path) {
    UnavailablePart& part = LastUnavailable();
    std::lock_guard lock(part.mutex);
    part.path = path;
}

// The server loaded from a path, loading it on first use, pinned for the caller.
HRESULT PinServer(const std::string& path, ServerPin& pin) {
    ServerTable& table = Servers();
    std::lock_guard lock(table.mutex);
    for (const auto& server : table.servers) {
        if (server->path == path) {
            pin.Pin(*server);
            return S_OK;
        }
    }
    HMODULE module = LoadLibrary(path.c_str());
    if (module == nullptr) {
        const DWORD error = GetLastError();
        NoteUnavailable(path);
        return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : ERROR_MOD_NOT_FOUND);
    }
    auto get =
        reinterpret_cast<DllGetClassObjectFunction>(GetProcAddress(module, "DllGetClassObject"));
    auto canUnload =
        reinterpret_cast<DllCanUnloadNowFunction>(GetProcAddress(module, "DllCanUnloadNow"));
    if (get == nullptr) {
        FreeLibrary(module);
        NoteUnavailable(path);
        return CO_E_ERRORINDLL;
    }
    // The server's start-up may have loaded it already (through a creation of its own).
    for (const auto& server : table.servers) {
        if (server->path == path) {
            FreeLibrary(module);
            pin.Pin(*server);
            return S_OK;
        }
    }
    table.servers.push_back(
        std::make_unique<LoadedServer>(LoadedServer{path, module, get, canUnload}));
    pin.Pin(*table.servers.back());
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

namespace {

// The class factory of a class, with its server pinned until the pin goes.
HRESULT GetClassObjectPinned(REFCLSID rclsid, DWORD dwClsContext, REFIID riid, LPVOID* ppv,
                             ServerPin& pin) {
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
    const HRESULT hr = PinServer(*path, pin);
    if (FAILED(hr)) {
        return hr;
    }
    return pin.GetClassObject()(rclsid, riid, ppv);
}

}  // namespace

// A factory handed out does not keep its server loaded: a caller that holds one across
// CoFreeUnusedLibraries calls LockServer(TRUE) first, as with any server.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
    ServerPin pin;
    return GetClassObjectPinned(rclsid, dwClsContext, riid, ppv, pin);
}

// The server stays pinned until the object exists (and holds the server's lock count) and
// the factory is released.
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    ServerPin pin;
    qvt::com::ComPtr<IClassFactory> factory;
    const HRESULT hr =
        GetClassObjectPinned(rclsid, dwClsContext, IID_IClassFactory, factory.OutVoid(), pin);
    if (FAILED(hr)) {
        return hr;
    }
    return factory->CreateInstance(pUnkOuter, riid, ppv);
}

// Unpinned servers whose DllCanUnloadNow answers S_OK leave the table at once and are
// closed by a later call after their grace time, all under the table's lock.
void CoFreeUnusedLibraries() {
    ServerTable& table = Servers();
    std::lock_guard lock(table.mutex);
    const auto now = std::chrono::steady_clock::now();
    std::vector<HMODULE> close;
    std::erase_if(table.closing, [&](const PendingClose& pending) {
        if (pending.due > now) {
            return false;
        }
        close.push_back(pending.module);
        return true;
    });
    for (HMODULE module : close) {
        FreeLibrary(module);
    }
    std::erase_if(table.servers, [&](const std::unique_ptr<LoadedServer>& server) {
        if (server->pins != 0 || server->canUnloadNow == nullptr ||
            server->canUnloadNow() != S_OK) {
            return false;
        }
        table.closing.push_back({server->module, now + kUnloadGrace});
        return true;
    });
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

std::string LastUnavailablePart() {
    UnavailablePart& part = LastUnavailable();
    std::lock_guard lock(part.mutex);
    return part.path.empty() ? std::string() : part.path + " cannot be loaded";
}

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
