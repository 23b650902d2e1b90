// The library frame: process attach and detach, the one recursive lock, the allocators and
// the private-heap slot.
//
// Attach reads the logger settings and then creates the lock; detach deletes it. All memory
// that the exports hand out comes from the C run-time heap (malloc), so AU_Free is free().
#include <cstdlib>
#include <cstring>
#include <memory>
#include <memory_resource>

#include "Library.h"
#include "log/QvtLog.h"
#include "win/module.h"
#include "win/sync.h"

namespace {

HINSTANCE g_hModule = nullptr;
CRITICAL_SECTION g_lock{};
bool g_lockMade = false;

// The private heap: made only by the library's own heap routines on first use (none of the
// exports needs one today) and destroyed by AU_FreeLocalHeap.
std::unique_ptr<std::pmr::unsynchronized_pool_resource> g_localHeap;

BOOL AsnKitMain(HINSTANCE hInstance, DWORD reason, LPVOID) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            g_hModule = hInstance;
            LogReadSettings();
            InitializeCriticalSection(&g_lock);
            g_lockMade = true;
            break;
        case DLL_PROCESS_DETACH:
            if (g_lockMade) {
                g_lockMade = false;
                DeleteCriticalSection(&g_lock);
            }
            break;
        default:
            break;
    }
    return TRUE;
}

}  // namespace

QVT_DLLMAIN(AsnKitMain)

namespace asnkit {

HINSTANCE ModuleHandle() { return g_hModule; }

LibraryLock::LibraryLock() { EnterCriticalSection(&g_lock); }
LibraryLock::~LibraryLock() { LeaveCriticalSection(&g_lock); }

char* CopyText(std::string_view text) {
    return reinterpret_cast<char*>(CopyBytes(text.data(), text.size()));
}

unsigned char* CopyBytes(const void* bytes, size_t size) {
    auto* copy = static_cast<unsigned char*>(std::malloc(size + 1));
    if (copy == nullptr) return nullptr;
    if (size > 0) std::memcpy(copy, bytes, size);
    copy[size] = 0;
    return copy;
}

}  // namespace asnkit

extern "C" {

void* AU_Malloc(uint32_t size) {
    return asnkit::Guard(asnkit::Codes<void*>(nullptr, nullptr),
                         [&] { return std::calloc(1, size == 0 ? 1 : size); });
}

int AU_Free(void* p) {
    return asnkit::Guard(asnkit::Codes(AU_ERR_NO_MEMORY, AU_ERR_INVALID_PARAM), [&] {
        std::free(p);
        return AU_SUCCESS;
    });
}

void AU_FreeLocalHeap(void) {
    asnkit::Guard(LogGuardFailure<asnkit::kLogTag>, [] {
        asnkit::LibraryLock lock;
        g_localHeap.reset();
    });
}

}  // extern "C"
