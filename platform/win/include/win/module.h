// Modules: shared objects loaded by path, with a Windows-style entry point.
//
// A shared library of the system declares its entry point with QVT_DLLMAIN(fn), where fn
// is a BOOL fn(HINSTANCE, DWORD reason, LPVOID). The platform calls it with
// DLL_PROCESS_ATTACH when the library comes into the process (by LoadLibrary or as a link
// dependency) and with DLL_PROCESS_DETACH when it leaves. A library whose attach answers
// FALSE is refused by LoadLibrary (ERROR_DLL_INIT_FAILED) and unloaded again.
//
// An HMODULE names a loaded object and stays the same for it while it is loaded.
//
// LoadLibrary takes a path through the path map. A bare name ("libx.so") is searched for
// as the dynamic linker does, except the Windows system libraries the platform stands in
// for, which are its modules beside this library ("MAPI32.DLL", in any case, is
// libqvt_mapi.so); a relative name with a folder part ("sub\x.dll", ".\x.dll")
// is taken from the folder of the module that calls LoadLibrary, never from the process's
// current folder, and ".." cannot climb out of that folder. Failures:
//   ERROR_MOD_NOT_FOUND     no such file, or a library it needs is missing
//   ERROR_BAD_EXE_FORMAT    the file is not a shared library for this machine
//   ERROR_ACCESS_DENIED     the file cannot be read
//   ERROR_PROC_NOT_FOUND    a symbol the library imports is defined nowhere
//   ERROR_DLL_INIT_FAILED   the library's entry point refused the process
//   ERROR_BAD_NETPATH, ERROR_INVALID_NAME   a network or device path (see win/paths.h)
//
// Ordinals: a module that callers reach by number publishes one ordinal table, a list of
// (ordinal, export name) pairs:
//   QVT_ORDINAL_TABLE({1, "AU_Base64ToBin"}, {2, "AU_BinToBase64"});
// GetProcAddress(module, MAKEINTRESOURCEA(n)) looks n up in the module's own table (not in
// a table of a library the module depends on) and answers the module's own export of
// that name. An ordinal the table lacks, a name the module does not export, or a module
// without a table gives ERROR_PROC_NOT_FOUND. A module linked with a version script lists
// "QvtOrdinalTable" among its exports.
#pragma once

#include "win/types.h"

inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;

using FARPROC = void (*)();
using DllMainFunction = BOOL (*)(HINSTANCE, DWORD, LPVOID);

QVT_WIN_API HMODULE LoadLibrary(LPCSTR lpLibFileName);
QVT_WIN_API BOOL FreeLibrary(HMODULE hLibModule);
QVT_WIN_API FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// The module of a loaded library by file name (path or bare name), without loading it.
QVT_WIN_API HMODULE GetModuleHandle(LPCSTR lpModuleName);

namespace qvt::win {

// One entry of a module's ordinal table; the table ends with {0, nullptr}.
struct OrdinalExport {
    WORD ordinal;
    const char* name;
};
inline constexpr const char* kOrdinalTableSymbol = "QvtOrdinalTable";

// Called by QVT_DLLMAIN's constructor and destructor; anchor is any address in the module.
QVT_WIN_API void AttachModule(const void* anchor, DllMainFunction entry);
QVT_WIN_API void DetachModule(const void* anchor, DllMainFunction entry);
// The module that holds an address (a function or object of the caller's module).
QVT_WIN_API HMODULE ModuleFromAddress(const void* address);

// Keeps the libraries a loaded module needs (its DT_NEEDED entries, and so what they need)
// in the process for good, so that loading the module again after its last FreeLibrary
// finds them in place instead of loading and relocating them anew. The module itself
// still leaves with its last FreeLibrary. FALSE (ERROR_INVALID_HANDLE) for a module that is
// not loaded.
QVT_WIN_API BOOL KeepDependenciesLoaded(HMODULE module);

}  // namespace qvt::win

#define QVT_DLLMAIN(entry)                                                                      \
    namespace {                                                                                 \
    __attribute__((constructor)) void qvt_module_attach_() {                                    \
        ::qvt::win::AttachModule(reinterpret_cast<const void*>(&qvt_module_attach_), &(entry)); \
    }                                                                                           \
    __attribute__((destructor)) void qvt_module_detach_() {                                     \
        ::qvt::win::DetachModule(reinterpret_cast<const void*>(&qvt_module_attach_), &(entry)); \
    }                                                                                           \
    }

// Publishes the module's ordinal table (once per module, at namespace scope). The table is
// exported with protected visibility: every module has one under the same name, and the
// module's own references (the sanitizers' among them) must bind to its own table, never to
// the table of a library loaded before it.
#define QVT_ORDINAL_TABLE(...)                                \
    extern "C" __attribute__((visibility("protected"), used)) \
    const ::qvt::win::OrdinalExport QvtOrdinalTable[] = {__VA_ARGS__, {0, nullptr}}
