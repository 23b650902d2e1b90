// A module that links the common routines, as a provider server does: its texts must come
// from the string table it carries itself.
#include <cstring>
#include <string>

#include "mscapi/Common.h"

extern "C" __attribute__((visibility("default"))) int TextsModuleAlgorithmName(const char* oid,
                                                                               char* out,
                                                                               int size) {
    const std::string name = qvt::mscapi::CCapiHelper().GetAlgorithmName(oid, false);
    if (size <= 0 || name.size() >= static_cast<size_t>(size)) return -1;
    std::memcpy(out, name.c_str(), name.size() + 1);
    return static_cast<int>(name.size());
}
