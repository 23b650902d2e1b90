/*
 * Turns encoded CMS messages into OpenSSL objects and lists the certificates they carry. A bare
 * SignedData is first put into a ContentInfo, so both forms go through DecodeContentInfo before
 * the content type is checked. The decoders return an owning CmsPtr; CertificatesOf only borrows
 * its message and returns copies.
 */
#include "Cms.h"

#include "Der.h"

namespace qvt::capi {

CmsPtr DecodeContentInfo(std::span<const BYTE> encoded) {
    CMS_ContentInfo* cms = CMS_ContentInfo_new_ex(LibraryContext(), nullptr);
    if (cms == nullptr) return nullptr;
    const unsigned char* at = encoded.data();
    // Decoding into an object made in the context keeps the context; a failure frees it.
    if (encoded.empty() ||
        d2i_CMS_ContentInfo(&cms, &at, static_cast<long>(encoded.size())) == nullptr) {
        // For empty input the decoder never ran, so the object is freed here. After a failed
        // decode cms is already null, and freeing null does nothing.
        CMS_ContentInfo_free(cms);
        return nullptr;
    }
    return CmsPtr(cms);
}

CmsPtr DecodeSignedData(std::span<const BYTE> encoded, bool bare) {
    CmsPtr cms;
    if (bare) {
        // ContentInfo ::= SEQUENCE { contentType signedData, content [0] EXPLICIT SignedData }
        static const std::vector<uint8_t> kSignedDataOid = *der::Oid("1.2.840.113549.1.7.2");
        // With 100 bytes of SignedData, the [0] element takes 102, the identifier 11 and the outer
        // header 2, so 115 in all.
        const std::vector<BYTE> wrapped =
            der::Wrap(der::kSequence, {kSignedDataOid, der::Encoding(encoded).Wrapped(0xA0)})
                .Fill();
        cms = DecodeContentInfo(wrapped);
    } else {
        cms = DecodeContentInfo(encoded);
    }
    if (cms != nullptr && OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) cms.reset();
    return cms;
}

std::vector<std::vector<BYTE>> CertificatesOf(CMS_ContentInfo* cms) {
    std::vector<std::vector<BYTE>> encodings;
    // The stack holds its own references, hence sk_X509_pop_free below. Without certificates it is
    // null, its count is -1 and the loop is skipped.
    STACK_OF(X509)* certificates = CMS_get1_certs(cms);
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
        unsigned char* encoded = nullptr;
        const int size = i2d_X509(sk_X509_value(certificates, i), &encoded);
        if (size > 0) encodings.emplace_back(encoded, encoded + size);
        OPENSSL_free(encoded);
    }
    sk_X509_pop_free(certificates, X509_free);
    return encodings;
}

}  // namespace qvt::capi
