// OID texts of any shape: what parses must print back exactly, copy and compare equal, and
// the display-name lookups must answer without failing unsafely.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "asnkit/asnkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text =
        size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
    char* name = nullptr;
    if (AU_oidstr2DisplayString(text.c_str(), &name) == AU_SUCCESS) AU_Free(name);
    char* dotted = nullptr;
    if (AU_DisplayString2oidstr(text.c_str(), &dotted) == AU_SUCCESS) AU_Free(dotted);

    OID* oid = nullptr;
    if (AU_str2oid(text.c_str(), &oid) != AU_SUCCESS) return 0;
    char* printed = nullptr;
    if (AU_oid2str(oid, &printed) != AU_SUCCESS) abort();
    // Leading zeros in an arc ("1.02") parse but print without them.
    OID* again = nullptr;
    if (AU_str2oid(printed, &again) != AU_SUCCESS || AU_oidCmp(oid, again) != AU_SUCCESS) abort();
    OID* copy = nullptr;
    if (AU_oidCopy(oid, &copy) != AU_SUCCESS || AU_oidCmp(oid, copy) != AU_SUCCESS) abort();
    AU_oidFree(copy);
    AU_oidFree(again);
    AU_Free(printed);
    AU_oidFree(oid);
    return 0;
}
