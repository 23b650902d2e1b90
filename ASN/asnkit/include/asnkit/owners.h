// Owners for what asnkit's exports hand out, for C++ callers: each releases its value with
// the matching export when it goes (AU_Free, AU_oidFree, AU_qbFree, AU_peFree,
// AU_DestroyCertContext, and AU_ReleaseObject by type code for decoded values); and the few
// steps every C++ caller of the object codec takes (an OID from its text, a buffer's octets,
// an encoding into bytes or a file, a decoding into an owner).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "asnkit/asnkit.h"

namespace asnkit {

template <auto Release>
struct Releaser {
    template <class T>
    void operator()(T* value) const noexcept {
        Release(value);
    }
};

using OidPtr = std::unique_ptr<::OID, Releaser<AU_oidFree>>;
using QbufPtr = std::unique_ptr<::qbuf, Releaser<AU_qbFree>>;
using PePtr = std::unique_ptr<::PE, Releaser<AU_peFree>>;
using AuMemory = std::unique_ptr<unsigned char, Releaser<AU_Free>>;
using AuText = std::unique_ptr<char, Releaser<AU_Free>>;
using CertContextPtr = std::unique_ptr<::AU_CERT_CONTEXT, Releaser<AU_DestroyCertContext>>;

template <uint32_t Code>
struct ReleaseByCode {
    void operator()(void* value) const noexcept { AU_ReleaseObject(Code, value); }
};
// A value AU_DecodeObject made with type code `Code`.
template <class T, uint32_t Code>
using Decoded = std::unique_ptr<T, ReleaseByCode<Code>>;

// Releases every text and extension of a record AU_CertInfo filled, and clears it.
inline void ReleaseCertInfo(AU_CERT_INFO* info) {
    if (info == nullptr) return;
    for (char* text :
         {info->issuer, info->subject, info->signatureAlgorithm, info->version, info->serialNumber,
          info->notBefore, info->notAfter, info->publicKeyAlgorithm, info->publicKeyLength}) {
        AU_Free(text);
    }
    for (AU_CERT_EXT* extension = info->extensions; extension != nullptr;) {
        AU_CERT_EXT* next = extension->next;
        AU_Free(extension->oid);
        if (extension->value != nullptr) AU_Free(extension->value->pbData);
        AU_Free(extension->value);
        AU_Free(extension);
        extension = next;
    }
    *info = AU_CERT_INFO{};
}

// A new OID from dotted text.
inline int MakeOid(std::string_view text, OidPtr* oid) {
    ::OID* made = nullptr;
    const int result = AU_str2oid(std::string(text).c_str(), &made);
    oid->reset(made);
    return result;
}

// A new buffer holding a copy of the bytes, or with `file` one that reads that file when used.
inline int MakeQbuf(std::span<const unsigned char> bytes, const char* file, QbufPtr* qb) {
    static const unsigned char kNoBytes[1] = {0};
    ::qbuf* made = nullptr;
    const int result = file != nullptr
                           ? AU_Convert2qb(nullptr, 0, file, &made)
                           : AU_Convert2qb(bytes.empty() ? kNoBytes : bytes.data(),
                                           static_cast<uint32_t>(bytes.size()), nullptr, &made);
    qb->reset(made);
    return result;
}

// The octets of a buffer; an absent buffer holds none.
inline int QbufBytes(::qbuf* qb, std::vector<unsigned char>* bytes) {
    bytes->clear();
    if (qb == nullptr) return AU_SUCCESS;
    unsigned char* made = nullptr;
    uint32_t length = 0;
    const int result = AU_qb2strl(qb, &length, &made, nullptr);
    const AuMemory owned(made);
    if (result == AU_SUCCESS) bytes->assign(made, made + length);
    return result;
}

// The DER of a value into `out` (a holder with LengthOut, BytesOut and AdoptFile): new bytes,
// or with `toFile` a new temporary file of the library.
template <class Encoding>
int EncodeInto(uint32_t code, const void* value, bool toFile, Encoding* out) {
    if (!toFile) return AU_EncodeObject(code, value, out->LengthOut(), out->BytesOut(), nullptr);
    char* file = nullptr;
    const int result = AU_EncodeObject(code, value, out->LengthOut(), nullptr, &file);
    out->AdoptFile(file);
    return result;
}

// A value of type code `Code` from the file when `file` is set, else from the bytes; a
// decoding that yields nothing counts as failed (AU_ERR_DECODE).
template <class T, uint32_t Code>
int DecodeInto(std::span<const unsigned char> bytes, const char* file, Decoded<T, Code>* value) {
    static const unsigned char kNoBytes[1] = {0};
    void* made = nullptr;
    const int result = AU_DecodeObject(
        Code, static_cast<uint32_t>(bytes.size()),
        file != nullptr ? nullptr : (bytes.empty() ? kNoBytes : bytes.data()), file, &made);
    value->reset(static_cast<T*>(made));
    if (result == AU_SUCCESS && made == nullptr) return AU_ERR_DECODE;
    return result;
}

}  // namespace asnkit
