// Small pieces of DER writing over OpenSSL's encoders.
#pragma once

#include <openssl/asn1.h>

#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace qvt::vqvalvsp {

using DerBytes = std::vector<unsigned char>;

// The DER of an OpenSSL object through its i2d function.
template <class T, class Encoder>
std::optional<DerBytes> Encode(const T* object, Encoder encode) {
    const int length = encode(object, nullptr);
    if (length <= 0) return std::nullopt;
    DerBytes bytes(static_cast<size_t>(length));
    unsigned char* cursor = bytes.data();
    if (encode(object, &cursor) != length) return std::nullopt;
    return bytes;
}

// One element of `tag` and `tagClass` around `contents`, constructed unless it is primitive.
inline DerBytes Wrap(int tag, int tagClass, std::span<const unsigned char> contents,
                     bool constructed = true) {
    const int form = constructed ? 1 : 0;
    const int length = ASN1_object_size(form, static_cast<int>(contents.size()), tag);
    DerBytes bytes(static_cast<size_t>(length));
    unsigned char* cursor = bytes.data();
    ASN1_put_object(&cursor, form, static_cast<int>(contents.size()), tag, tagClass);
    if (!contents.empty()) std::memcpy(cursor, contents.data(), contents.size());
    return bytes;
}

inline void Append(DerBytes& to, std::span<const unsigned char> bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

}  // namespace qvt::vqvalvsp
