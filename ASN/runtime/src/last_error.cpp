// The last-error record of this runtime copy.
#include "asn1rt/last_error.h"

#include <cstdarg>
#include <cstdio>

namespace asn1rt {
namespace {
LastError g_last_error{};
}  // namespace

const LastError& last_error() { return g_last_error; }

void set_last_error(int32_t code, const char* format, ...) {
    g_last_error.code = code;
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_last_error.message, sizeof g_last_error.message, format, args);
    va_end(args);
}

void clear_last_error() {
    g_last_error.code = 0;
    g_last_error.message[0] = '\0';
}

}  // namespace asn1rt
