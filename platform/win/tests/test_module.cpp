// A module for the loader tests. Its entry point accepts or refuses the process
// (TEST_MODULE_ACCEPTS) and appends "attach"/"detach" to the file named by
// QVT_TEST_MODULE_LOG, so a test can see which calls the loader made.
#include <cstdio>
#include <cstdlib>

#include "win/module.h"

namespace {

void Record(const char* what) {
    if (const char* log = std::getenv("QVT_TEST_MODULE_LOG"); log != nullptr) {
        if (FILE* f = std::fopen(log, "a"); f != nullptr) {
            std::fprintf(f, "%s\n", what);
            std::fclose(f);
        }
    }
}

BOOL TestDllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        Record("attach");
        return TEST_MODULE_ACCEPTS ? TRUE : FALSE;
    }
    if (reason == DLL_PROCESS_DETACH) {
        Record("detach");
    }
    return TRUE;
}

}  // namespace

QVT_DLLMAIN(TestDllMain)

extern "C" __attribute__((visibility("default"))) int TestModuleAnswer() { return 42; }
