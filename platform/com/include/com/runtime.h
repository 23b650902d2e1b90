// The component runtime: apartments, object creation by class identifier and ProgID, and
// the table of loaded servers.
//
// Apartments are counted per thread: the first CoInitialize(Ex) of a thread answers S_OK,
// later ones S_FALSE, and a call asking for the other concurrency model RPC_E_CHANGED_MODE
// (which does not count). Every successful call needs one CoUninitialize. Object creation
// needs an initialised thread (CO_E_NOTINITIALIZED otherwise). Objects are always created
// in process, on the caller's thread; the threading model of a registration is not enforced.
//
// CoCreateInstance reads HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 (default value: the
// server's path), loads the server with LoadLibrary (once per process; later creations reuse
// it) and asks its DllGetClassObject for the class factory. Failures are distinct:
//   REGDB_E_CLASSNOTREG                         the class has no InprocServer32 registration
//   HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)     the registered file is missing
//   HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)    it is not a library this machine can load
//   HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)    it needs a symbol no loaded library has
//   HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)     it cannot be read
//   HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED)   the server's entry point refused to load
//   CO_E_ERRORINDLL                             the server has no DllGetClassObject
//   anything else                               the server's own answer
// Servers stay loaded until CoFreeUnusedLibraries finds that their DllCanUnloadNow answers
// S_OK while no creation through them is under way. Such a server leaves the runtime's
// table at once (a later creation loads it again); its code is unmapped by a
// CoFreeUnusedLibraries call at least two seconds later, so that a thread still returning
// from the release of its last object is never left in unmapped code.
#pragma once

#include "com/dispatch.h"
#include "com/unknown.h"

using CLSCTX = DWORD;
inline constexpr CLSCTX CLSCTX_INPROC_SERVER = 0x1;
inline constexpr CLSCTX CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr CLSCTX CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr CLSCTX CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr CLSCTX CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr CLSCTX CLSCTX_SERVER =
    CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr CLSCTX CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER;

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

QVT_COM_API HRESULT CoInitialize(LPVOID pvReserved);
QVT_COM_API HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
QVT_COM_API void CoUninitialize();

QVT_COM_API HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved,
                                     REFIID riid, LPVOID* ppv);
QVT_COM_API HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                     REFIID riid, LPVOID* ppv);
QVT_COM_API void CoFreeUnusedLibraries();

// HKEY_CLASSES_ROOT\<ProgID>\CLSID; CO_E_CLASSSTRING when the ProgID is not registered.
QVT_COM_API HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
// HKEY_CLASSES_ROOT\CLSID\{clsid}\ProgID, in memory from CoTaskMemAlloc;
// REGDB_E_CLASSNOTREG when the class has none.
QVT_COM_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);

namespace qvt::com {

// Narrow forms, for callers that hold UTF-8 ProgIDs.
QVT_COM_API HRESULT ClsidFromProgId(std::string_view progId, CLSID* clsid);
// The number of servers the runtime holds loaded (for tests of CoFreeUnusedLibraries).
QVT_COM_API size_t LoadedServerCount();

}  // namespace qvt::com
