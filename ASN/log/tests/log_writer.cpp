// Logs <count> trace lines tagged <tag>, with the settings read from the registry; or, as
// "hold <marker> <milliseconds>", holds the log's semaphore, makes the marker file once it
// does, and lets go after the time given.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "log/QvtLog.h"
#include "win/sync.h"

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "hold") == 0) {
        HANDLE semaphore = CreateSemaphore(nullptr, 1, 1, "QVTLogSema");
        if (semaphore == nullptr || WaitForSingleObject(semaphore, 10000) != WAIT_OBJECT_0) {
            return 1;
        }
        std::ofstream(argv[2]) << "held\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3])));
        ReleaseSemaphore(semaphore, 1, nullptr);
        CloseHandle(semaphore);
        return 0;
    }
    if (argc != 3) {
        return 2;
    }
    const int count = std::atoi(argv[1]);
    const char* tag = argv[2];
    LogReadSettings();
    for (int i = 0; i < count; ++i) {
        if (g_dwLogLevel & 2) {
            LogMessage(2, "log_writer.cpp", 17, tag, "line %d of %s", i, tag);
        }
    }
    return 0;
}
