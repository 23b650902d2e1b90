// Helpers for writing in-process servers: objects with reference counts and interface
// tables, class factories, the module's lock count and the four standard exports.
//
// An object class derives from the interfaces it implements and names them in order:
//
//   class CCalc : public qvt::com::DispatchImpl<CCalc, ICalc>,
//                 public qvt::com::SupportErrorInfoImpl<IID_ICalc> {
//   public:
//       using Interfaces = qvt::com::InterfaceMap<
//           qvt::com::InterfaceEntry<IID_ICalc, ICalc>,
//           qvt::com::InterfaceEntry<IID_IDispatch, ICalc>,
//           qvt::com::InterfaceEntry<IID_ISupportErrorInfo, ISupportErrorInfo>>;
//       ...
//   };
//
// ComObject<CCalc> completes it with IUnknown (the first entry's interface is the object's
// identity) and a thread-safe reference count; the object deletes itself at the last
// Release. An optional `HRESULT FinalConstruct()` of the class runs after construction and
// may refuse the object.
//
// Every live object, and every LockServer(TRUE), holds the module's lock count, which
// DllCanUnloadNow reads. The count lives in each shared object separately (it is declared
// hidden), so each server counts its own objects.
//
// A server lists its classes in an object map and exports the four functions:
//
//   const qvt::com::ObjectEntry kObjectMap[] = {
//       qvt::com::ObjectMapEntry<CCalc>(CLSID_Calc, 102),   // 102: its REGISTRY resource
//   };
//   qvt::com::ServerModule g_module(kObjectMap, 1);   // 1: its "TYPELIB" resource
//   QVT_SERVER_EXPORTS(g_module)
#pragma once

#include <atomic>
#include <span>
#include <utility>

#include "com/com_ptr.h"
#include "com/unknown.h"
#include "win/guard.h"
#include "win/module.h"

namespace qvt::com {

// ---- The module's lock count ---------------------------------------------------------------

[[gnu::visibility("hidden")]] inline std::atomic<long> g_moduleLockCount{0};

inline void ModuleLock() { g_moduleLockCount.fetch_add(1, std::memory_order_relaxed); }
inline void ModuleUnlock() { g_moduleLockCount.fetch_sub(1, std::memory_order_acq_rel); }
inline long ModuleLockCount() { return g_moduleLockCount.load(std::memory_order_acquire); }
// The shared object this code is compiled into.
inline HMODULE ThisModule() { return qvt::win::ModuleFromAddress(&g_moduleLockCount); }

// ---- Interface tables ----------------------------------------------------------------------

template <const IID& Iid, class I>
struct InterfaceEntry {
    template <class T>
    static bool Find(T* object, REFIID riid, void** ppv) {
        if (riid != Iid) {
            return false;
        }
        *ppv = static_cast<I*>(object);
        return true;
    }
    template <class T>
    static IUnknown* Identity(T* object) {
        return static_cast<I*>(object);
    }
};

template <class First, class... Rest>
struct InterfaceMap {
    template <class T>
    static HRESULT Query(T* object, REFIID riid, void** ppv) {
        if (riid == IID_IUnknown) {
            *ppv = First::Identity(object);
            return S_OK;
        }
        if (First::Find(object, riid, ppv) || (Rest::Find(object, riid, ppv) || ...)) {
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
};

template <const IID&... Iids>
class SupportErrorInfoImpl : public ISupportErrorInfo {
public:
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override {
        return ((riid == Iids) || ...) ? S_OK : S_FALSE;
    }
};

// ---- Objects -------------------------------------------------------------------------------

namespace detail {
template <bool Locks>
struct ModuleReference {
    ModuleReference() {
        if constexpr (Locks) {
            ModuleLock();
        }
    }
    ~ModuleReference() {
        if constexpr (Locks) {
            ModuleUnlock();
        }
    }
    ModuleReference(const ModuleReference&) = delete;
    ModuleReference& operator=(const ModuleReference&) = delete;
};
}  // namespace detail

// The one place where an object deletes itself. The module reference is the first base,
// so it is released after the object is completely destroyed.
template <class T, bool LocksModule = true>
class ComObject final : private detail::ModuleReference<LocksModule>, public T {
public:
    template <class... A>
    explicit ComObject(A&&... args) : T(std::forward<A>(args)...) {}

    // Creates an object and answers the interface asked for (refusing aggregation). The
    // creation runs inside the boundary guard with the class's reporter
    // (qvt::win::ReporterOf): an exception from the constructor, FinalConstruct or the
    // interface table answers E_OUTOFMEMORY or E_FAIL, and the object is gone again.
    template <class... A>
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv, A&&... args) {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        return qvt::win::Guard(qvt::win::HResultGuard(qvt::win::ReporterOf<T>()), [&]() -> HRESULT {
            // Holds the first reference until the caller has its own.
            ComPtr<ComObject> object(new ComObject(std::forward<A>(args)...));
            HRESULT hr = S_OK;
            if constexpr (requires(T & t) { t.FinalConstruct(); }) {
                hr = object->FinalConstruct();
            }
            if (SUCCEEDED(hr)) {
                hr = object->QueryInterface(riid, ppv);
            }
            return hr;
        });
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        const HRESULT hr = T::Interfaces::Query(static_cast<T*>(this), riid, ppv);
        if (SUCCEEDED(hr)) {
            AddRef();
        }
        return hr;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            delete this;
        }
        return left;
    }

private:
    ~ComObject() = default;
    std::atomic<ULONG> refs_{0};
};

// ---- Class factories -----------------------------------------------------------------------

template <class T>
class ClassFactoryImpl : public IClassFactory {
public:
    using Interfaces = InterfaceMap<InterfaceEntry<IID_IClassFactory, IClassFactory>>;

    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
        return ComObject<T>::CreateInstance(pUnkOuter, riid, ppvObject);
    }
    STDMETHODIMP LockServer(BOOL fLock) override {
        if (fLock) {
            ModuleLock();
        } else {
            ModuleUnlock();
        }
        return S_OK;
    }
};

// A factory does not itself hold the module: only its objects and LockServer do.
template <class T>
HRESULT GetClassFactory(REFIID riid, void** ppv) {
    return ComObject<ClassFactoryImpl<T>, false>::CreateInstance(nullptr, riid, ppv);
}

// ---- The server module ---------------------------------------------------------------------

struct ObjectEntry {
    const CLSID* clsid = nullptr;
    HRESULT (*getClassObject)(REFIID riid, void** ppv) = nullptr;
    // Resource id of the class's "REGISTRY" script; 0 when the class registers nothing or
    // registers through updateRegistry.
    UINT registryScript = 0;
    // Writes or removes the class's registration (controls and property pages); or null.
    HRESULT (*updateRegistry)(HMODULE module, bool registering) = nullptr;
};

template <class T>
constexpr ObjectEntry ObjectMapEntry(const CLSID& clsid, UINT registryScript) {
    return ObjectEntry{&clsid, &GetClassFactory<T>, registryScript};
}

// Registration and class lookup for the object map of the module `module`.
QVT_COM_API HRESULT ModuleGetClassObject(std::span<const ObjectEntry> objectMap, REFCLSID rclsid,
                                         REFIID riid, LPVOID* ppv);
// Runs every class's registry script (with %MODULE% the module's path) and then registers
// the type library resource typeLibResource (0: none). Unregistration runs the scripts in
// removal mode and removes the type library's records. A failed registration removes what
// it had written.
QVT_COM_API HRESULT ModuleRegisterServer(HMODULE module, std::span<const ObjectEntry> objectMap,
                                         UINT typeLibResource);
QVT_COM_API HRESULT ModuleUnregisterServer(HMODULE module, std::span<const ObjectEntry> objectMap,
                                           UINT typeLibResource);
// The order and codes of a control module: the type library first (failure:
// SELFREG_E_TYPELIB), then the classes (failure: SELFREG_E_CLASS, and the type library's
// registration is removed again); unregistration in the same order with the same codes.
QVT_COM_API HRESULT ModuleRegisterControlServer(HMODULE module,
                                                std::span<const ObjectEntry> objectMap,
                                                UINT typeLibResource);
QVT_COM_API HRESULT ModuleUnregisterControlServer(HMODULE module,
                                                  std::span<const ObjectEntry> objectMap,
                                                  UINT typeLibResource);

// How a module registers: classes first and the registry's own codes (servers), or the type
// library first and the SELFREG_E_ codes (control modules).
enum class Registration { Server, Control };

class ServerModule {
public:
    explicit ServerModule(std::span<const ObjectEntry> objectMap, UINT typeLibResource = 0,
                          Registration registration = Registration::Server)
        : objectMap_(objectMap), typeLibResource_(typeLibResource), registration_(registration) {}

    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) const {
        return ModuleGetClassObject(objectMap_, rclsid, riid, ppv);
    }
    HRESULT CanUnloadNow() const { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }
    HRESULT RegisterServer() const {
        return registration_ == Registration::Control
                   ? ModuleRegisterControlServer(ThisModule(), objectMap_, typeLibResource_)
                   : ModuleRegisterServer(ThisModule(), objectMap_, typeLibResource_);
    }
    HRESULT UnregisterServer() const {
        return registration_ == Registration::Control
                   ? ModuleUnregisterControlServer(ThisModule(), objectMap_, typeLibResource_)
                   : ModuleUnregisterServer(ThisModule(), objectMap_, typeLibResource_);
    }

private:
    std::span<const ObjectEntry> objectMap_;
    UINT typeLibResource_;
    Registration registration_;
};

}  // namespace qvt::com

// The four exports of a server whose module object is `module`.
#define QVT_SERVER_EXPORTS(module)                                        \
    STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) { \
        return (module).GetClassObject(rclsid, riid, ppv);                \
    }                                                                     \
    STDAPI DllCanUnloadNow() { return (module).CanUnloadNow(); }          \
    STDAPI DllRegisterServer() { return (module).RegisterServer(); }      \
    STDAPI DllUnregisterServer() { return (module).UnregisterServer(); }
