// Time exports: ASN.1 time texts to records and back, and the conversions to C calendar
// records. The parsers' records and the text writer's text are the runtime's shared
// results; the C calendar records handed out are new copies.
#include <cstdlib>
#include <cstring>

#include "Library.h"
#include "Records.h"

using asnkit::Codes;
using asnkit::Guard;
using asnkit::LibraryLock;
using asnkit::Pub;
using asnkit::Rt;

namespace {

// A new copy of a C calendar record, released with AU_Free.
struct tm* CopyTm(const struct tm& source) {
    auto* copy = static_cast<struct tm*>(std::malloc(sizeof(struct tm)));
    if (copy != nullptr) std::memcpy(copy, &source, sizeof(struct tm));
    return copy;
}

}  // namespace

extern "C" {

int AU_str2utct(int32_t length, const char* text, UTCtime** time) {
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_CONVERSION), [&] {
        if (text == nullptr || time == nullptr) return AU_ERR_INVALID_PARAM;
        LibraryLock lock;
        *time = Pub(asn1rt::str2utct(text, length));
        return AU_SUCCESS;
    });
}

int AU_str2gent(const char* text, int32_t length, UTCtime** time) {
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_CONVERSION), [&] {
        if (text == nullptr || length == 0 || time == nullptr) return AU_ERR_INVALID_PARAM;
        LibraryLock lock;
        *time = Pub(asn1rt::str2gent(text, length));
        return AU_SUCCESS;
    });
}

int AU_utc2str(const UTCtime* time, char** text) {
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_CONVERSION), [&] {
        if (time == nullptr || text == nullptr) return AU_ERR_INVALID_PARAM;
        LibraryLock lock;
        *text = asn1rt::time2str(Rt(time), 0);
        return AU_SUCCESS;
    });
}

int AU_ut2tm(const UTCtime* time, struct tm** out) {
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_CONVERSION), [&] {
        if (time == nullptr || out == nullptr) return AU_ERR_INVALID_PARAM;
        LibraryLock lock;
        struct tm* copy = CopyTm(*asn1rt::ut2tm(Rt(time)));
        if (copy == nullptr) return AU_ERR_NO_MEMORY;
        *out = copy;
        return AU_SUCCESS;
    });
}

int AU_tm2ut(const struct tm* in, UTCtime* time) {
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_CONVERSION), [&] {
        if (in == nullptr || time == nullptr) return AU_ERR_INVALID_PARAM;
        LibraryLock lock;
        asn1rt::tm2ut(in, Rt(time));
        return AU_SUCCESS;
    });
}

int AU_gen2tm(const char* text, struct tm** out) {
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_CONVERSION), [&] {
        if (out == nullptr) return AU_ERR_INVALID_PARAM;
        *out = nullptr;
        if (text == nullptr) return AU_ERR_INVALID_PARAM;
        LibraryLock lock;
        const size_t length = std::strlen(text);
        const asn1rt::UTCtime* parsed =
            length > INT32_MAX ? nullptr : asn1rt::str2gent(text, static_cast<int>(length));
        if (parsed == nullptr) return AU_SUCCESS;
        struct tm* copy = CopyTm(*asn1rt::ut2tm(parsed));
        if (copy == nullptr) return AU_ERR_NO_MEMORY;
        *out = copy;
        return AU_SUCCESS;
    });
}

}  // extern "C"
