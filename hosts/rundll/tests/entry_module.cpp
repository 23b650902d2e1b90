// A library with an entry point for qvt-rundll: it writes the command line it was given
// (after the file name it starts with) into that file, with the show value.
#include <cstdio>
#include <string>

#include "win/types.h"

struct HWND__;

extern "C" __attribute__((visibility("default"))) void WriteCommandLine(HWND__* window,
                                                                        HINSTANCE module,
                                                                        LPSTR commandLine,
                                                                        int show) {
    const std::string line = commandLine != nullptr ? commandLine : "";
    const size_t space = line.find(' ');
    const std::string file = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (FILE* out = std::fopen(file.c_str(), "w")) {
        std::fprintf(out, "%s|%d|%d|%d", rest.c_str(), show, window == nullptr ? 1 : 0,
                     module != nullptr ? 1 : 0);
        std::fclose(out);
    }
}
