// Object identifier exports: dotted text both ways, copy, compare, release, display names.
#include <cstring>

#include "Library.h"
#include "OidNames.h"
#include "Records.h"

using asnkit::Codes;
using asnkit::Guard;
using asnkit::LibraryLock;
using asnkit::Pub;
using asnkit::Rt;

extern "C" {

int AU_oid2str(const OID* oid, char** text) {
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_CONVERSION), [&] {
        if (text == nullptr) return AU_ERR_INVALID_PARAM;
        LibraryLock lock;
        char* copy = asnkit::CopyText(asn1rt::sprintoid(Rt(oid)));
        if (copy == nullptr) return AU_ERR_NO_MEMORY;
        *text = copy;
        return AU_SUCCESS;
    });
}

int AU_str2oid(const char* text, OID** oid) {
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_BAD_OID), [&] {
        if (text == nullptr || oid == nullptr) return AU_ERR_INVALID_PARAM;
        LibraryLock lock;
        const asn1rt::OID* parsed = asn1rt::str2oid(text);
        if (parsed == nullptr) return AU_ERR_BAD_OID;
        asn1rt::OID* copy = asn1rt::oid_cpy(parsed);
        if (copy == nullptr) return AU_ERR_NO_MEMORY;
        *oid = Pub(copy);
        return AU_SUCCESS;
    });
}

int AU_oidCopy(const OID* source, OID** copy) {
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_NO_MEMORY), [&] {
        if (source == nullptr || copy == nullptr || source->count <= 0 || source->arcs == nullptr)
            return AU_ERR_INVALID_PARAM;
        LibraryLock lock;
        asn1rt::OID* made = asn1rt::oid_cpy(Rt(source));
        if (made == nullptr) return AU_ERR_NO_MEMORY;
        *copy = Pub(made);
        return AU_SUCCESS;
    });
}

int AU_oidFree(OID* oid) {
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_INVALID_PARAM), [&] {
        if (oid == nullptr) return AU_ERR_INVALID_PARAM;
        LibraryLock lock;
        asn1rt::oid_free(Rt(oid));
        return AU_SUCCESS;
    });
}

// A pure comparison of the caller's two records: no runtime state, so no lock.
int AU_oidCmp(const OID* a, const OID* b) {
    return Guard(Codes(AU_ERR_DIFFERENT, AU_ERR_DIFFERENT), [&] {
        if (a == nullptr || b == nullptr) return a == b ? AU_SUCCESS : AU_ERR_DIFFERENT;
        if (a->count != b->count) return AU_ERR_DIFFERENT;
        if (a->count <= 0) return AU_SUCCESS;
        if (a->arcs == nullptr || b->arcs == nullptr)
            return a->arcs == b->arcs ? AU_SUCCESS : AU_ERR_DIFFERENT;
        return std::memcmp(a->arcs, b->arcs, sizeof(uint32_t) * static_cast<size_t>(a->count)) == 0
                   ? AU_SUCCESS
                   : AU_ERR_DIFFERENT;
    });
}

int AU_oidstr2DisplayString(const char* oidText, char** displayName) {
    if (oidText == nullptr || displayName == nullptr) return AU_ERR_INVALID_PARAM;
    // An identifier without a name is shown as its dotted text.
    return Guard(Codes(AU_ERR_NOT_FOUND, AU_ERR_NOT_FOUND), [&] {
        char* copy = asnkit::CopyText(asnkit::OidDisplayName(oidText).value_or(oidText));
        if (copy == nullptr) return AU_ERR_NOT_FOUND;
        *displayName = copy;
        return AU_SUCCESS;
    });
}

int AU_DisplayString2oidstr(const char* displayName, char** oidText) {
    if (displayName == nullptr || oidText == nullptr) return AU_ERR_INVALID_PARAM;
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_NOT_FOUND), [&] {
        const auto oid = asnkit::OidForDisplayName(displayName);
        if (!oid) return AU_ERR_NOT_FOUND;
        char* copy = asnkit::CopyText(*oid);
        if (copy == nullptr) return AU_ERR_NO_MEMORY;
        *oidText = copy;
        return AU_SUCCESS;
    });
}

}  // extern "C"
