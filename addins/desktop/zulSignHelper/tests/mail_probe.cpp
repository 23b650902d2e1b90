// Loads zulSignHelper and mails the files named on the command line, printing the export's
// result in hexadecimal: the mail test runs it with simple MAPI replaced by a stand-in.
//   zulsignhelper_mail_probe <module> <file>...
#include <cstdio>

#include "win/module.h"
#include "zulsignhelper/ZulSignHelper.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    HMODULE module = LoadLibrary(argv[1]);
    auto* mail = module != nullptr ? reinterpret_cast<decltype(&ZulSignHelperMailFiles)>(
                                         GetProcAddress(module, "ZulSignHelperMailFiles"))
                                   : nullptr;
    if (mail == nullptr) return 3;
    ZulSignHelperNames files(argv + 2, argv + argc);
    std::printf("%08x\n", static_cast<unsigned>(mail(&files)));
    FreeLibrary(module);
    return 0;
}
