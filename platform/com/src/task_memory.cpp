// Task memory: the C heap of the process, shared by every component.
#include <cstdlib>

#include "com/unknown.h"

LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb != 0 ? cb : 1); }

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) { return std::realloc(pv, cb != 0 ? cb : 1); }

void CoTaskMemFree(LPVOID pv) { std::free(pv); }
