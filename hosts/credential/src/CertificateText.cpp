/*
 * Decodes a DER certificate with OpenSSL and builds two text lines from it, one from the subject
 * name and one from a SHA-1 digest of the whole certificate. The OpenSSL objects are held by
 * unique_ptr, so each early return frees them.
 */
#include "CertificateText.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace qvt::credential {
namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// The name in openssl's one-line form ("CN = Ann Lee, O = Acme").
std::string NameText(const X509_NAME* name) {
    const Bio bio(BIO_new(BIO_s_mem()), BIO_free);
    // Without the ESC_MSB flag, bytes above 127 in a name are printed as they are, not as
    // backslash escapes.
    if (bio == nullptr ||
        X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) < 0) {
        return {};
    }
    char* data = nullptr;
    // The BIO keeps ownership of the buffer behind `data`, so the text is copied out before `bio`
    // is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

}  // namespace

std::optional<CertificateText> DescribeCertificate(std::span<const uint8_t> der) {
    const unsigned char* in = der.data();
    const Certificate certificate(d2i_X509(nullptr, &in, static_cast<long>(der.size())), X509_free);
    if (certificate == nullptr) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate.get(), EVP_sha1(), digest, &length) != 1) return std::nullopt;
    CertificateText text{"subject=" + NameText(X509_get_subject_name(certificate.get())),
                         "sha1 Fingerprint="};
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Each byte becomes two digits, high half first: 0xAB gives "AB". A colon precedes every byte
    // but the first, so 20 bytes make 59 characters.
    for (unsigned int i = 0; i < length; ++i) {
        if (i != 0) text.fingerprint += ':';
        text.fingerprint += kDigits[digest[i] >> 4];
        text.fingerprint += kDigits[digest[i] & 0xf];
    }
    return text;
}

}  // namespace qvt::credential
