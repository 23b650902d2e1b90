// Logs <count> trace lines tagged <tag>, with the settings read from the registry.
#include <cstdlib>

#include "log/QvtLog.h"

int main(int argc, char** argv) {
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
