// The object codec exports: typed values to DER (in memory or in a "Zul" temporary file)
// and back, copies and releases, all by type code (TypeCodes.h), and the PKCS #8 wrapping
// of an RSA private key.
//
// Every export that reaches the ASN.1 runtime holds the library lock for its whole run:
// the runtime's state (last error, recovery frames, runtime-owned results) is per process.
// Nothing partial is handed out: on a failure the out value, bytes and file name stay null.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Library.h"
#include "TypeCodes.h"
#include "asn1codec/codec.h"
#include "asn1codec/owners.h"
#include "asn1rt/runtime.h"
#include "asnkit/asnkit.h"
#include "asnkit_schema/AuthenticationFramework.h"
#include "asnkit_schema/CryptographicMessageSyntax.h"
#include "asnkit_schema/PKCS8.h"

namespace asnkit {
namespace {

using asn1codec::MallocPtr;
using asn1codec::PePtr;
using asn1codec::QbufPtr;
using asn1rt::PE;
using asn1rt::qbuf;

namespace cms = schema::CryptographicMessageSyntax;

// A ContentInfo of the given content type around an element, which the new tree (made in
// the arena) shares.
PE* WrapInContentInfo(const char* contentType, PE* inner, asn1rt::Arena* arena) {
    const asn1rt::OID* type = asn1rt::str2oid(contentType);
    if (type == nullptr) return nullptr;
    cms::ContentInfo ci{const_cast<asn1rt::OID*>(type), inner};
    PE* pe = nullptr;
    if (asn1codec::asn_encode_value(cms::ContentInfo_desc, &pe, &ci, arena) != 0) return nullptr;
    return pe;
}

// The content of a ContentInfo of the given content type, decoded as the code's type.
int UnwrapContentInfo(const TypeCode& tc, PE* pe, void** out) {
    void* decoded = nullptr;
    if (asn1codec::asn_decode_value(cms::ContentInfo_desc, pe, 1, &decoded) != 0)
        return tc.decodeFailure;
    auto ci = asn1codec::OwnValue(cms::ContentInfo_desc, static_cast<cms::ContentInfo*>(decoded));
    if (std::strcmp(asn1rt::sprintoid(ci->contentType), tc.contentType) != 0) return AU_ERR_DECODE;
    if (asn1codec::asn_decode_value(tc.type, ci->content, 1, out) != 0) return tc.decodeFailure;
    return AU_SUCCESS;
}

// The element tree of a value, made in the arena: AU_SUCCESS with *out set, or
// AU_ERR_ENCODE.
int BuildElement(const TypeCode& tc, const void* value, asn1rt::Arena* arena, PE** out) {
    *out = nullptr;
    PE* pe = nullptr;
    switch (tc.conversion) {
        case Conversion::Table:
            if (asn1codec::asn_encode_value(tc.type, &pe, value, arena) != 0) return AU_ERR_ENCODE;
            break;
        case Conversion::OctetString:
            if (value == nullptr) return AU_ERR_ENCODE;
            pe = asn1rt::qb2prim(const_cast<qbuf*>(static_cast<const qbuf*>(value)),
                                 asn1rt::PE_CLASS_UNIV, asn1rt::UNIV_OCTET_STRING, arena);
            // Marked as a string, so that the DER writer joins a segmented buffer into
            // one primitive element.
            if (pe != nullptr) pe->kind = asn1rt::PE_KIND_OCTET_STRING;
            break;
        case Conversion::Integer:
            if (value == nullptr) return AU_ERR_ENCODE;
            pe = asn1rt::int2prim(*static_cast<const int32_t*>(value), asn1rt::PE_CLASS_UNIV,
                                  asn1rt::UNIV_INTEGER, arena);
            break;
        case Conversion::ObjectIdentifier:
            if (value == nullptr) return AU_ERR_ENCODE;
            pe = asn1rt::obj2prim(static_cast<const asn1rt::OID*>(value), asn1rt::PE_CLASS_UNIV,
                                  asn1rt::UNIV_OID, arena);
            break;
        case Conversion::UTCTime:
        case Conversion::GeneralizedTime: {
            if (value == nullptr) return AU_ERR_ENCODE;
            const char* text = asn1rt::time2str(static_cast<const asn1rt::UTCtime*>(value),
                                                tc.conversion == Conversion::GeneralizedTime);
            if (text == nullptr) return AU_ERR_ENCODE;
            QbufPtr qb(asn1rt::str2qb(text, static_cast<uint32_t>(std::strlen(text)), 0));
            if (!qb || asn1codec::asn_encode_value(tc.type, &pe, qb.get(), arena) != 0)
                return AU_ERR_ENCODE;
            break;
        }
        case Conversion::ContentInfo: {
            PE* inner = nullptr;
            if (asn1codec::asn_encode_value(tc.type, &inner, value, arena) != 0)
                return AU_ERR_ENCODE;
            // The ContentInfo's tree takes its own share of the inner tree.
            PePtr own(inner);
            pe = WrapInContentInfo(tc.contentType, inner, arena);
            break;
        }
        case Conversion::NoValue:
            return AU_ERR_ENCODE;
    }
    if (pe == nullptr) return AU_ERR_ENCODE;
    *out = pe;
    return AU_SUCCESS;
}

// A new value from an element: AU_SUCCESS with *out set, or the code's failure result.
int ReadElement(const TypeCode& tc, PE* pe, void** out) {
    *out = nullptr;
    switch (tc.conversion) {
        case Conversion::Table:
            if (asn1codec::asn_decode_value(tc.type, pe, tc.checkTag ? 1 : 0, out) != 0)
                return tc.decodeFailure;
            return AU_SUCCESS;
        case Conversion::OctetString:
            *out = asn1rt::prim2qb(pe);
            return *out != nullptr ? AU_SUCCESS : tc.decodeFailure;
        case Conversion::Integer: {
            // Contents that the integer conversion refuses (more than four bytes, none, a
            // constructed element) read as -1 with success: callers rely on that value.
            auto* number = static_cast<int32_t*>(asn1codec::asn_alloc(sizeof(int32_t)));
            if (number == nullptr) return AU_ERR_ENCODE;
            *number = asn1rt::prim2num(pe);
            *out = number;
            return AU_SUCCESS;
        }
        case Conversion::ObjectIdentifier: {
            asn1rt::OID* shared = asn1rt::prim2oid(pe);
            if (shared == nullptr) return tc.decodeFailure;
            *out = asn1rt::oid_cpy(shared);
            return *out != nullptr ? AU_SUCCESS : AU_ERR_ENCODE;
        }
        case Conversion::UTCTime:
        case Conversion::GeneralizedTime: {
            // The result is the runtime's own time record, valid until the next time
            // conversion; it is not a new allocation.
            void* decoded = nullptr;
            if (asn1codec::asn_decode_value(tc.type, pe, 1, &decoded) != 0) return tc.decodeFailure;
            QbufPtr qb(static_cast<qbuf*>(decoded));
            uint32_t len = 0;
            MallocPtr<char> text(asn1rt::qb2buf(qb.get(), &len));
            if (!text || len > INT_MAX) return AU_ERR_ENCODE;
            asn1rt::UTCtime* t = tc.conversion == Conversion::GeneralizedTime
                                     ? asn1rt::str2gent(text.get(), static_cast<int>(len))
                                     : asn1rt::str2utct(text.get(), static_cast<int>(len));
            if (t == nullptr) return AU_ERR_ENCODE;
            *out = t;
            return AU_SUCCESS;
        }
        case Conversion::ContentInfo:
            return UnwrapContentInfo(tc, pe, out);
        case Conversion::NoValue:
            break;
    }
    return tc.decodeFailure;
}

void ReleaseValue(const TypeCode& tc, void* value) {
    switch (tc.conversion) {
        case Conversion::Table:
        case Conversion::ContentInfo:
            asn1codec::asn_free_value(tc.type, value);
            break;
        case Conversion::NoValue:
            break;
        case Conversion::OctetString:
            asn1rt::qb_free(static_cast<qbuf*>(value));
            break;
        case Conversion::Integer:
            std::free(value);
            break;
        case Conversion::ObjectIdentifier:
            asn1rt::oid_free(static_cast<asn1rt::OID*>(value));
            break;
        case Conversion::UTCTime:
        case Conversion::GeneralizedTime:
            // Decoding hands out the runtime's own record, which is never released; a
            // caller's own record is the caller's to free.
            break;
    }
}

const TypeCode* Accepting(uint32_t code, uint8_t operation) {
    const TypeCode* tc = FindTypeCode(code);
    return tc != nullptr && (tc->accepts & operation) != 0 ? tc : nullptr;
}

}  // namespace
}  // namespace asnkit

extern "C" {

int AU_EncodeObject(uint32_t code, const void* value, uint32_t* length, unsigned char** bytes,
                    char** fileName) {
    return asnkit::Guard(asnkit::Codes(AU_ERR_ENCODE, AU_ERR_ENCODE), [&] {
        asnkit::LibraryLock lock;
        if (fileName == nullptr && (length == nullptr || bytes == nullptr))
            return AU_ERR_INVALID_PARAM;
        const asnkit::TypeCode* tc = asnkit::Accepting(code, asnkit::kEncode);
        if (tc == nullptr) return AU_ERR_NOT_SUPPORTED;
        // A table value is written straight to DER when the codec can; it leaves everything
        // else (values in files, segmented strings, failures) to the tree.
        if (fileName == nullptr && tc->conversion == asnkit::Conversion::Table) {
            uint8_t* der = nullptr;
            uint32_t size = 0;
            if (asn1codec::asn_encode_der(tc->type, value, &der, &size) == 0) {
                *bytes = der;
                *length = size;
                return AU_SUCCESS;
            }
        }
        // The tree lives in the arena; only the encoding outlives this call.
        asn1rt::Arena arena;
        asn1rt::PE* pe = nullptr;
        if (int rc = asnkit::BuildElement(*tc, value, &arena, &pe); rc != AU_SUCCESS) return rc;
        // The writers release the tree in every case.
        if (fileName != nullptr) {
            char* path = nullptr;
            uint32_t size = 0;
            int written = tc->plainFileWriter ? asn1rt::pe2tmpfile(pe, &path, &size)
                                              : asn1rt::pe2tmpfile_der(pe, &path, &size);
            if (written != 0) return AU_ERR_ENCODE;
            *fileName = path;
            if (length != nullptr) *length = size;
            return AU_SUCCESS;
        }
        uint8_t* der = nullptr;
        uint32_t size = 0;
        if (asn1rt::pe2der(pe, &der, &size) != 0) return AU_ERR_ENCODE;
        *bytes = der;
        *length = size;
        return AU_SUCCESS;
    });
}

int AU_DecodeObject(uint32_t code, uint32_t length, const unsigned char* bytes,
                    const char* fileName, void** value) {
    return asnkit::Guard(asnkit::Codes(AU_ERR_DECODE, AU_ERR_DECODE), [&] {
        asnkit::LibraryLock lock;
        if (value == nullptr) return AU_ERR_INVALID_PARAM;
        *value = nullptr;
        // A table value in DER is decoded from the bytes themselves when the codec can; it
        // leaves everything else (BER forms, large contents, failures) to the tree.
        if (fileName == nullptr && bytes != nullptr) {
            const asnkit::TypeCode* tc = asnkit::Accepting(code, asnkit::kDecode);
            if (tc != nullptr && tc->conversion == asnkit::Conversion::Table &&
                asn1codec::asn_decode_der(tc->type, bytes, length, tc->checkTag ? 1 : 0, value) ==
                    0)
                return AU_SUCCESS;
        }
        // The tree lives in the arena and goes before it; the value is made on the C heap
        // and keeps copies of the elements of its ANY slots.
        asn1rt::Arena arena;
        asn1codec::PePtr pe;
        if (fileName != nullptr)
            pe.reset(asn1rt::file2pe(fileName, &arena));
        else if (bytes != nullptr && length <= INT32_MAX)
            pe.reset(asn1rt::str2pe(bytes, static_cast<int32_t>(length), &arena));
        if (!pe) return AU_ERR_DECODE;
        const asnkit::TypeCode* tc = asnkit::Accepting(code, asnkit::kDecode);
        if (tc == nullptr) return AU_ERR_NOT_SUPPORTED;
        return asnkit::ReadElement(*tc, pe.get(), value);
    });
}

int AU_ReleaseObject(uint32_t code, void* value) {
    return asnkit::Guard(asnkit::Codes(AU_SUCCESS, AU_SUCCESS), [&] {
        asnkit::LibraryLock lock;
        const asnkit::TypeCode* tc = asnkit::Accepting(code, asnkit::kRelease);
        if (tc == nullptr) return AU_ERR_NOT_SUPPORTED;
        if (value != nullptr) asnkit::ReleaseValue(*tc, value);
        return AU_SUCCESS;
    });
}

int AU_DeepCopy(uint32_t code, const void* value, void** copy) {
    return asnkit::Guard(asnkit::Codes(AU_ERR_NO_MEMORY, AU_ERR_ENCODE), [&] {
        if (copy == nullptr) return AU_ERR_INVALID_PARAM;
        *copy = nullptr;
        uint32_t length = 0;
        unsigned char* der = nullptr;
        int rc = AU_EncodeObject(code, value, &length, &der, nullptr);
        if (rc != AU_SUCCESS) return rc;
        rc = AU_DecodeObject(code, length, der, nullptr, copy);
        AU_Free(der);
        return rc;
    });
}

int AU_EncodePrivateKey(const AU_BLOB* in, AU_BLOB* out) {
    namespace p8 = asnkit::schema::PKCS8;
    namespace af = asnkit::schema::AuthenticationFramework;
    if (in == nullptr || out == nullptr || in->pbData == nullptr) return AU_ERR_INVALID_PARAM;
    return asnkit::Guard(asnkit::Codes(AU_ERR_NO_MEMORY, AU_ERR_ENCODE), [&] {
        // The identifier text conversion hands out a runtime-owned record: hold the lock
        // from it to the release of the temporary value.
        asnkit::LibraryLock lock;
        auto info =
            asn1codec::OwnValue(p8::PrivateKeyInfo_desc, asn1codec::asn_new<p8::PrivateKeyInfo>());
        if (!info) return AU_ERR_NO_MEMORY;
        info->version = asn1codec::asn_new<p8::Version>();
        info->privateKeyAlgorithm = asn1codec::asn_new<af::AlgoId>();
        if (info->version == nullptr || info->privateKeyAlgorithm == nullptr)
            return AU_ERR_NO_MEMORY;
        *info->version = 0;
        // rsaEncryption, with the parameters left out.
        const asn1rt::OID* rsa = asn1rt::str2oid("1.2.840.113549.1.1.1");
        if (rsa == nullptr) return AU_ERR_BAD_OID;
        info->privateKeyAlgorithm->algorithm = asn1rt::oid_cpy(rsa);
        if (info->privateKeyAlgorithm->algorithm == nullptr) return AU_ERR_NO_MEMORY;
        info->privateKey = asn1rt::str2qb(in->pbData, in->cbData, 1);
        if (info->privateKey == nullptr) return AU_ERR_NO_MEMORY;
        uint32_t length = 0;
        unsigned char* der = nullptr;
        int rc = AU_EncodeObject(AUT_PKCS_8_PrivateKeyInfo, info.get(), &length, &der, nullptr);
        if (rc != AU_SUCCESS) return rc;
        out->cbData = length;
        out->pbData = der;
        return AU_SUCCESS;
    });
}

}  // extern "C"
