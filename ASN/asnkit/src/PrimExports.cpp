// Element, bit-string and octet-buffer exports: thin wrappers over the ASN.1 runtime. Each
// holds the library lock, since the runtime's last-error record and results are shared.
#include <climits>

#include "Library.h"
#include "Records.h"

using asnkit::Codes;
using asnkit::Guard;
using asnkit::LibraryLock;
using asnkit::Pub;
using asnkit::Rt;

namespace {

// What a conversion code of AU_Convert2PE and AU_pe2str stands for.
enum class PrimKind {
    Element,    // one complete element of any type; its DER encoding
    String,     // a primitive universal string; its content octets
    BitString,  // a BIT STRING from bits; whole octets without the unused-bits octet
    Null,       // a NULL without contents; nothing to give back
};

struct PrimCode {
    uint32_t code;
    PrimKind kind;
    uint16_t tag;  // universal tag number of the element made
};

constexpr PrimCode kPrimCodes[] = {
    {AUT_PRIM_ELEMENT, PrimKind::Element, 0},
    {AUT_PRIM_OCTET_STRING, PrimKind::String, 4},
    {AUT_PRIM_IA5String, PrimKind::String, 22},
    {AUT_PRIM_NumericString, PrimKind::String, 18},
    {AUT_PRIM_PrintableString, PrimKind::String, 19},
    {AUT_PRIM_T61String, PrimKind::String, 20},
    {AUT_PRIM_VideotexString, PrimKind::String, 21},
    {AUT_PRIM_GraphicString, PrimKind::String, 25},
    {AUT_PRIM_VisibleString, PrimKind::String, 26},
    {AUT_PRIM_GeneralString, PrimKind::String, 27},
    {AUT_PRIM_BMPString, PrimKind::String, 30},
    {AUT_PRIM_UniversalString, PrimKind::String, 28},
    {AUT_PRIM_BIT_STRING, PrimKind::BitString, 3},
    {AUT_PRIM_NULL, PrimKind::Null, 5},
    {AUT_PRIM_UTF8String, PrimKind::String, 12},
};

const PrimCode* FindCode(uint32_t code) {
    for (const PrimCode& entry : kPrimCodes) {
        if (entry.code == code) return &entry;
    }
    return nullptr;
}

// An element read from BER comes without a bit count; a BIT STRING takes its count from its
// unused-bits octet, so that setting or clearing a bit keeps the string's length.
asn1rt::PE* WithBitCount(asn1rt::PE* pe) {
    if (pe != nullptr && pe->cls == asn1rt::PE_CLASS_UNIV && pe->tag == asn1rt::UNIV_BIT_STRING &&
        pe->form != asn1rt::PE_FORM_CONS) {
        // A bad unused-bits octet leaves the count at 0 and marks the element's error.
        asn1rt::prim2bit(pe);
    }
    return pe;
}

asn1rt::PE* MakeElement(const PrimCode& entry, const unsigned char* bytes, uint32_t length) {
    switch (entry.kind) {
        case PrimKind::Element:
            if (length > INT32_MAX) return nullptr;
            return WithBitCount(asn1rt::str2pe(bytes, static_cast<int32_t>(length)));
        case PrimKind::String: {
            asn1rt::qbuf* qb = asn1rt::str2qb(bytes, length, 0);
            if (qb == nullptr) return nullptr;
            asn1rt::PE* pe = asn1rt::qb2prim(qb, asn1rt::PE_CLASS_UNIV, entry.tag);
            asn1rt::qb_free(qb);
            return pe;
        }
        case PrimKind::BitString:
            // Here the length counts bits.
            if (length > INT32_MAX - 7) return nullptr;
            return asn1rt::strb2bitstr(bytes, static_cast<int>(length), asn1rt::PE_CLASS_UNIV,
                                       entry.tag);
        case PrimKind::Null:
            return asn1rt::pe_alloc(asn1rt::PE_CLASS_UNIV, asn1rt::PE_FORM_PRIM, entry.tag);
    }
    return nullptr;
}

// The element's bytes by the code's rule; null when none are produced.
unsigned char* ElementBytes(const PrimCode& entry, asn1rt::PE* pe, uint32_t* length) {
    switch (entry.kind) {
        case PrimKind::Element: {
            // The DER writer releases what it writes; the caller keeps the element.
            asn1rt::PE* copy = asn1rt::pe_cpy(pe);
            uint8_t* der = nullptr;
            if (copy == nullptr || asn1rt::pe2der(copy, &der, length) != 0) return nullptr;
            return der;
        }
        case PrimKind::String:
            return reinterpret_cast<unsigned char*>(asn1rt::prim2str(pe, length));
        case PrimKind::BitString: {
            int count = 0;
            uint8_t* octets = asn1rt::bitstr2strb(pe, &count);
            *length = static_cast<uint32_t>(count);
            return octets;
        }
        case PrimKind::Null:
            break;
    }
    return nullptr;
}

// Sets or clears a bit. A string that grows gets its unused-bits octet brought up to date at
// once, so that the element written as it stands (AU_pe2str) states its new length.
int SetBit(asn1rt::PE* pe, int32_t bit, bool on) {
    const int rc = on ? asn1rt::bit_on(pe, bit) : asn1rt::bit_off(pe, bit);
    if (rc != 0 || asn1rt::bit2prim(pe) == nullptr) return AU_ERR_BIT_OPERATION;
    return AU_SUCCESS;
}

}  // namespace

extern "C" {

int AU_Convert2PE(uint32_t code, const unsigned char* bytes, uint32_t length, const char* fileName,
                  PE** pe) {
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_CONVERSION), [&] {
        if (pe == nullptr) return AU_ERR_INVALID_PARAM;
        LibraryLock lock;
        asn1rt::PE* made = nullptr;
        if (fileName != nullptr) {
            made = WithBitCount(asn1rt::file2pe(fileName));
        } else {
            const PrimCode* entry = FindCode(code);
            if (entry == nullptr) return AU_ERR_NOT_SUPPORTED;
            if (bytes == nullptr && entry->kind != PrimKind::Null) return AU_ERR_INVALID_PARAM;
            made = MakeElement(*entry, bytes, length);
        }
        if (made == nullptr) return AU_ERR_CONVERSION;
        *pe = Pub(made);
        return AU_SUCCESS;
    });
}

int AU_pe2str(uint32_t code, PE* pe, uint32_t* length, unsigned char** bytes, char** fileName) {
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_CONVERSION), [&] {
        if (pe == nullptr) return AU_ERR_INVALID_PARAM;
        LibraryLock lock;
        if (fileName != nullptr) {
            // The copy that the writing releases shares the files of large contents, which
            // are written from where they lie rather than copied first.
            asn1rt::PE* copy = asn1rt::pe_cpy_out(Rt(pe));
            char* path = nullptr;
            uint32_t size = 0;
            if (copy == nullptr || asn1rt::pe2tmpfile_der(copy, &path, &size) != 0)
                return AU_ERR_CONVERSION;
            *fileName = path;
            if (length != nullptr) *length = size;
            return AU_SUCCESS;
        }
        if (length == nullptr || bytes == nullptr) return AU_ERR_INVALID_PARAM;
        const PrimCode* entry = FindCode(code);
        if (entry == nullptr || entry->kind == PrimKind::Null) return AU_ERR_NOT_SUPPORTED;
        uint32_t count = 0;
        unsigned char* out = ElementBytes(*entry, Rt(pe), &count);
        if (out == nullptr) return AU_ERR_CONVERSION;
        *bytes = out;
        *length = count;
        return AU_SUCCESS;
    });
}

int AU_peCopy(PE* pe, PE** copy) {
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_NO_MEMORY), [&] {
        if (pe == nullptr || copy == nullptr) return AU_ERR_INVALID_PARAM;
        LibraryLock lock;
        asn1rt::PE* made = asn1rt::pe_cpy(Rt(pe));
        if (made == nullptr) return AU_ERR_NO_MEMORY;
        *copy = Pub(made);
        return AU_SUCCESS;
    });
}

int AU_peFree(PE* pe) {
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_INVALID_PARAM), [&] {
        if (pe == nullptr) return AU_ERR_INVALID_PARAM;
        LibraryLock lock;
        asn1rt::pe_free(Rt(pe));
        return AU_SUCCESS;
    });
}

int AU_peCmp(PE*, PE*) { return AU_ERR_NOT_SUPPORTED; }

int AU_BitTest(PE* pe, int32_t bit) {
    return Guard(Codes(0, 0), [&] {
        if (pe == nullptr) return 0;
        LibraryLock lock;
        return asn1rt::bit_test(Rt(pe), bit);
    });
}

int AU_BitOn(PE* pe, int32_t bit) {
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_BIT_OPERATION), [&] {
        if (pe == nullptr) return AU_ERR_INVALID_PARAM;
        LibraryLock lock;
        return SetBit(Rt(pe), bit, true);
    });
}

int AU_BitOff(PE* pe, int32_t bit) {
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_BIT_OPERATION), [&] {
        if (pe == nullptr) return AU_ERR_INVALID_PARAM;
        LibraryLock lock;
        return SetBit(Rt(pe), bit, false);
    });
}

int AU_Convert2qb(const unsigned char* bytes, uint32_t length, const char* fileName, qbuf** qb) {
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_CONVERSION), [&] {
        if (qb == nullptr || (bytes == nullptr && fileName == nullptr)) return AU_ERR_INVALID_PARAM;
        LibraryLock lock;
        asn1rt::qbuf* made =
            fileName != nullptr ? asn1rt::file2qb(fileName) : asn1rt::str2qb(bytes, length, 1);
        if (made == nullptr) return AU_ERR_CONVERSION;
        *qb = Pub(made);
        return AU_SUCCESS;
    });
}

int AU_qb2strl(qbuf* qb, uint32_t* length, unsigned char** bytes, const char* fileName) {
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_CONVERSION), [&] {
        if (qb == nullptr || (bytes == nullptr && fileName == nullptr)) return AU_ERR_INVALID_PARAM;
        LibraryLock lock;
        if (fileName != nullptr) {
            return asn1rt::qb2file(Rt(qb), fileName) == 0 ? AU_SUCCESS : AU_ERR_CONVERSION;
        }
        uint32_t count = 0;
        char* out = asn1rt::qb2buf(Rt(qb), &count);
        if (out == nullptr) return AU_ERR_CONVERSION;
        *bytes = reinterpret_cast<unsigned char*>(out);
        if (length != nullptr) *length = count;
        return AU_SUCCESS;
    });
}

int AU_qbFileRange(qbuf* qb, int* fd, int64_t* offset, int64_t* length) {
    return Guard(Codes(AU_ERR_CONVERSION, AU_ERR_CONVERSION), [&] {
        if (qb == nullptr || fd == nullptr || offset == nullptr || length == nullptr) {
            return AU_ERR_INVALID_PARAM;
        }
        LibraryLock lock;
        return asn1rt::qb_file_range(Rt(qb), fd, offset, length) ? AU_SUCCESS : AU_ERR_CONVERSION;
    });
}

int AU_qbCopy(qbuf* qb, qbuf** copy) {
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_NO_MEMORY), [&] {
        if (qb == nullptr || copy == nullptr) return AU_ERR_INVALID_PARAM;
        LibraryLock lock;
        asn1rt::qbuf* made = asn1rt::qb_cpy(Rt(qb));
        if (made == nullptr) return AU_ERR_NO_MEMORY;
        *copy = Pub(made);
        return AU_SUCCESS;
    });
}

int AU_qbFree(qbuf* qb) {
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_INVALID_PARAM), [&] {
        if (qb == nullptr) return AU_ERR_INVALID_PARAM;
        LibraryLock lock;
        asn1rt::qb_free(Rt(qb));
        return AU_SUCCESS;
    });
}

int AU_qbCmp(qbuf* a, qbuf* b) {
    return Guard(Codes(AU_ERR_DIFFERENT, AU_ERR_DIFFERENT), [&] {
        if (a == nullptr || b == nullptr) return AU_ERR_INVALID_PARAM;
        LibraryLock lock;
        return asn1rt::qb_cmp(Rt(a), Rt(b)) == 0 ? AU_SUCCESS : AU_ERR_DIFFERENT;
    });
}

}  // extern "C"
