// Modules: shared objects loaded by path, with a Windows-style entry point.
//
// A shared library of the system declares its entry point with QVT_DLLMAIN(fn), where fn
// is a BOOL fn(HINSTANCE, DWORD reason, LPVOID). The platform calls it with
// DLL_PROCESS_ATTACH when the library comes into the process (by LoadLibrary or as a link
// dependency) and with DLL_PROCESS_DETACH when it leaves. A library whose attach answers
// FALSE is refused by LoadLibrary (ERROR_DLL_INIT_FAILED) and unloaded again.
//
// An HMODULE names a loaded object and stays the same for it while it is loaded.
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

// Called by QVT_DLLMAIN's constructor and destructor; anchor is any address in the module.
QVT_WIN_API void AttachModule(const void* anchor, DllMainFunction entry);
QVT_WIN_API void DetachModule(const void* anchor, DllMainFunction entry);
// The module that holds an address (a function or object of the caller's module).
QVT_WIN_API HMODULE ModuleFromAddress(const void* address);

}  // namespace qvt::win

#define QVT_DLLMAIN(entry)                                                          \
    namespace {                                                                     \
    __attribute__((constructor)) void qvt_module_attach_() {                        \
        ::qvt::win::AttachModule(reinterpret_cast<const void*>(&qvt_module_attach_), \
                                 &(entry));                                         \
    }                                                                               \
    __attribute__((destructor)) void qvt_module_detach_() {                         \
        ::qvt::win::DetachModule(reinterpret_cast<const void*>(&qvt_module_attach_), \
                                 &(entry));                                         \
    }                                                                               \
    }
