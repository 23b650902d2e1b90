/*
 * Alters PFX files for tests: it swaps integers inside them, seals them with a new MAC, or joins
 * several into one. ReplacePfxIntegers works on the bytes alone, reading the DER into a tree of
 * elements and writing the tree back with fresh lengths. ResealPfx and JoinPfx go through OpenSSL
 * and need the password for the MAC. Replacing integers does not compute the MAC again, so a file
 * whose protected contents changed has to pass through ResealPfx before its MAC fits.
 */
#include "testing/Pkcs12.h"

#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace qvt::test {
namespace {

struct Pkcs12Free {
    void operator()(PKCS12* pfx) const { PKCS12_free(pfx); }
};
using Pkcs12 = std::unique_ptr<PKCS12, Pkcs12Free>;

// Frees the stack together with the PKCS7 objects still in it; one that has been shifted out
// belongs to whoever took it.
struct Pkcs7StackFree {
    void operator()(STACK_OF(PKCS7) * stack) const { sk_PKCS7_pop_free(stack, PKCS7_free); }
};
using Pkcs7Stack = std::unique_ptr<STACK_OF(PKCS7), Pkcs7StackFree>;

// A DER element (X.690 §8.1): its identifier octets, and either its contents or, for a
// constructed element and for an octet string that holds exactly one DER SEQUENCE, its
// elements.
struct Element {
    // The raw octets, so that tags of several octets are written back unchanged.
    Bytes identifier;
    Bytes contents;
    std::vector<Element> elements;
    // Tells a constructed element without children from a primitive one without contents;
    // WriteElement goes by this and not by whether elements is empty.
    bool nested = false;
};

// Reads the element that starts at `at` and moves `at` past it. It calls ReadElements for nested
// contents, which calls it in turn.
std::optional<Element> ReadElement(const Bytes& der, size_t& at);

// The elements that fill [at, end) exactly, or nothing.
std::optional<std::vector<Element>> ReadElements(const Bytes& der, size_t at, size_t end) {
    std::vector<Element> elements;
    while (at < end) {
        std::optional<Element> element = ReadElement(der, at);
        // ReadElement checks lengths against the whole input, not the enclosing element, so a
        // child that runs past its parent is caught here.
        if (!element || at > end) return std::nullopt;
        elements.push_back(std::move(*element));
    }
    return elements;
}

std::optional<Element> ReadElement(const Bytes& der, size_t& at) {
    Element element;
    if (at >= der.size()) return std::nullopt;
    const unsigned char first = der[at];
    element.identifier.push_back(der[at++]);
    // Low bits of all ones mean that the tag number follows, in octets whose top bit is set on all
    // but the last.
    if ((first & 0x1F) == 0x1F) {
        do {
            if (at >= der.size()) return std::nullopt;
            element.identifier.push_back(der[at]);
        } while ((der[at++] & 0x80) != 0);
    }
    if (at >= der.size()) return std::nullopt;
    size_t length = der[at++];
    // 0x80 alone announces an indefinite length, which DER does not allow.
    if (length == 0x80) return std::nullopt;
    // The long form: 82 01 0A has two length octets and gives 1 * 256 + 10 = 266.
    if (length > 0x80) {
        const size_t octets = length & 0x7F;
        if (octets > 4 || at + octets > der.size()) return std::nullopt;
        length = 0;
        for (size_t i = 0; i < octets; ++i) length = length << 8 | der[at++];
    }
    // Compared with what is left rather than by adding to `at`, so a large length cannot overflow
    // the sum.
    if (length > der.size() - at) return std::nullopt;
    const size_t end = at + length;
    const bool constructed = (first & 0x20) != 0;
    // An octet string beginning with the SEQUENCE tag is tried as a nested element. ReadElements
    // gets its own copy of the position, so if the guess fails `at` still points to the contents,
    // which are then kept as plain octets.
    if (constructed || (first == 0x04 && length > 0 && der[at] == 0x30)) {
        std::optional<std::vector<Element>> elements = ReadElements(der, at, end);
        if (elements && (constructed || elements->size() == 1)) {
            element.elements = std::move(*elements);
            element.nested = true;
            at = end;
            return element;
        }
        if (constructed) return std::nullopt;
    }
    element.contents.assign(der.begin() + static_cast<std::ptrdiff_t>(at),
                            der.begin() + static_cast<std::ptrdiff_t>(end));
    at = end;
    return element;
}

// X.690 §8.3: the two's complement contents of a non-negative INTEGER, in fewest octets.
Bytes IntegerContents(long value) {
    Bytes contents;
    // Runs at least once, so zero gets its one octet.
    do {
        contents.insert(contents.begin(), static_cast<unsigned char>(value & 0xFF));
        value >>= 8;
    } while (value != 0);
    // A set top bit would read as negative: 128 is written as 00 80, while 2048 is 08 00 and needs
    // no extra octet.
    if ((contents.front() & 0x80) != 0) contents.insert(contents.begin(), 0);
    return contents;
}

// Gives nothing for empty, negative or overlong contents, so these never compare equal to the
// number sought. Eight octets with a clear top bit still fit a 64-bit long.
std::optional<long> IntegerValue(const Bytes& contents) {
    if (contents.empty() || contents.size() > 8 || (contents.front() & 0x80) != 0) {
        return std::nullopt;
    }
    long value = 0;
    for (const unsigned char octet : contents) value = value << 8 | octet;
    return value;
}

// The contents are built before the header because a replaced number may change their size; each
// enclosing element thus gets its length from what was really written.
void WriteElement(const Element& element, long from, long to, Bytes& out) {
    Bytes contents;
    if (element.nested) {
        for (const Element& inner : element.elements) WriteElement(inner, from, to, contents);
    } else if (element.identifier == Bytes{0x02} && IntegerValue(element.contents) == from) {
        contents = IntegerContents(to);
    } else {
        contents = element.contents;
    }
    out.insert(out.end(), element.identifier.begin(), element.identifier.end());
    // Lengths below 128 take one octet, longer ones a count and the octets: 200 is 81 C8, 266 is
    // 82 01 0A.
    if (contents.size() < 0x80) {
        out.push_back(static_cast<unsigned char>(contents.size()));
    } else {
        Bytes length;
        for (size_t size = contents.size(); size != 0; size >>= 8) {
            length.insert(length.begin(), static_cast<unsigned char>(size & 0xFF));
        }
        out.push_back(static_cast<unsigned char>(0x80 | length.size()));
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), contents.begin(), contents.end());
}

}  // namespace

// Replaces each INTEGER equal to from, wherever it stands, so from should be a number that occurs
// only where meant; 3 would also hit the version of the PFX. From 2048 to 1, the contents 08 00
// become 01 and the lengths around them shrink. Throws unless the input is exactly one DER
// element.
Bytes ReplacePfxIntegers(const Bytes& pfx, long from, long to) {
    size_t at = 0;
    const std::optional<Element> root = ReadElement(pfx, at);
    if (!root || at != pfx.size()) throw std::runtime_error("ReplacePfxIntegers: not DER");
    Bytes out;
    WriteElement(*root, from, to, out);
    return out;
}

Bytes ResealPfx(const Bytes& pfx, const std::string& password, int iterations) {
    // d2i_PKCS12 advances the pointer it is given, so it gets a local one.
    const unsigned char* data = pfx.data();
    const Pkcs12 sealed(d2i_PKCS12(nullptr, &data, static_cast<long>(pfx.size())));
    // The length -1 makes OpenSSL measure the password as a C string, and the null salt makes it
    // choose a random one, so two calls give different bytes.
    if (sealed == nullptr || PKCS12_set_mac(sealed.get(), password.c_str(), -1, nullptr, 0,
                                            iterations, EVP_sha1()) != 1) {
        throw std::runtime_error("ResealPfx: OpenSSL failed");
    }
    // Starting from null, i2d_PKCS12 allocates the buffer itself, which then has to be released
    // with OPENSSL_free.
    unsigned char* der = nullptr;
    const int size = i2d_PKCS12(sealed.get(), &der);
    if (size <= 0) throw std::runtime_error("ResealPfx: OpenSSL failed");
    Bytes bytes(der, der + size);
    OPENSSL_free(der);
    return bytes;
}

// Collects the safes of the files in their order under one new MAC. Nothing is decrypted:
// encrypted safes keep the password they were made with, and the one given here serves only the
// MAC.
Bytes JoinPfx(const std::vector<Bytes>& files, const std::string& password) {
    Pkcs7Stack all(sk_PKCS7_new_null());
    if (all == nullptr) throw std::runtime_error("JoinPfx: out of memory");
    for (const Bytes& file : files) {
        const unsigned char* data = file.data();
        const Pkcs12 pfx(d2i_PKCS12(nullptr, &data, static_cast<long>(file.size())));
        if (pfx == nullptr) throw std::runtime_error("JoinPfx: a file is not a PFX");
        Pkcs7Stack safes(PKCS12_unpack_authsafes(pfx.get()));
        if (safes == nullptr) throw std::runtime_error("JoinPfx: a PFX without its safes");
        while (sk_PKCS7_num(safes.get()) > 0) {
            // The shift takes the safe out of its old stack, so until the push succeeds neither
            // stack frees it; hence the PKCS7_free on failure.
            PKCS7* safe = sk_PKCS7_shift(safes.get());
            if (sk_PKCS7_push(all.get(), safe) <= 0) {
                PKCS7_free(safe);
                throw std::runtime_error("JoinPfx: out of memory");
            }
        }
    }
    const Pkcs12 joined(PKCS12_add_safes(all.get(), NID_pkcs7_data));
    if (joined == nullptr || PKCS12_set_mac(joined.get(), password.c_str(), -1, nullptr, 0,
                                            PKCS12_DEFAULT_ITER, EVP_sha256()) != 1) {
        throw std::runtime_error("JoinPfx: OpenSSL failed");
    }
    unsigned char* der = nullptr;
    const int size = i2d_PKCS12(joined.get(), &der);
    if (size <= 0) throw std::runtime_error("JoinPfx: OpenSSL failed");
    Bytes bytes(der, der + size);
    OPENSSL_free(der);
    return bytes;
}

}  // namespace qvt::test
