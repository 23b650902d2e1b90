// A library that callers reach by ordinal, for the GetProcAddress tests. Ordinal 5 names
// an export the library does not have.
#include "win/module.h"

extern "C" __attribute__((visibility("default"))) int TestOrdinalFirst() { return 1; }
extern "C" __attribute__((visibility("default"))) int TestOrdinalSecond() { return 2; }

QVT_ORDINAL_TABLE({1, "TestOrdinalFirst"}, {7, "TestOrdinalSecond"}, {5, "TestOrdinalMissing"});
