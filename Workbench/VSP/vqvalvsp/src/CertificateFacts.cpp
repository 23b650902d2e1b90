/*
 * Answers questions about a DER certificate by decoding it afresh with OpenSSL for each call;
 * nothing is kept between calls. The extension and name readers share one decoder and turn its
 * failure into their own "nothing", false or empty answer. Only the validity check leaves the
 * decoding to the kit. OpenSSL objects are held by owners, and texts are copied out before those
 * owners go.
 */
#include "CertificateFacts.h"

#include <openssl/bio.h>

#include "OpenSslOwners.h"
#include "asnkit/asnkit.h"

namespace qvt::vqvalvsp {
namespace {

// d2i_X509 moves `cursor` past what it has read. A certificate followed by further bytes is
// refused, so the whole input must be exactly one certificate.
X509Ptr Decode(Der certificate) {
    const unsigned char* cursor = certificate.data();
    X509Ptr decoded(d2i_X509(nullptr, &cursor, static_cast<long>(certificate.size())));
    if (decoded && cursor != certificate.data() + certificate.size()) decoded.reset();
    return decoded;
}

// Copies by stored length, because an ASN.1 string need not end in a zero; the bytes are not
// converted to another character set.
std::string Text(const ASN1_STRING* text) {
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                       static_cast<size_t>(ASN1_STRING_length(text)));
}

}  // namespace

std::optional<std::string> OcspLocation(Der certificate) {
    const X509Ptr decoded = Decode(certificate);
    if (!decoded) return std::nullopt;
    const AccessDescriptionsPtr access(static_cast<AUTHORITY_INFO_ACCESS*>(
        X509_get_ext_d2i(decoded.get(), NID_info_access, nullptr, nullptr)));
    // Only entry 0 is examined: if a caIssuers entry comes first and an OCSP entry second, the
    // answer is nothing.
    if (!access || sk_ACCESS_DESCRIPTION_num(access.get()) < 1) return std::nullopt;
    const ACCESS_DESCRIPTION* first = sk_ACCESS_DESCRIPTION_value(access.get(), 0);
    if (OBJ_obj2nid(first->method) != NID_ad_OCSP || first->location->type != GEN_URI) {
        return std::nullopt;
    }
    return Text(first->location->d.uniformResourceIdentifier);
}

bool AIAExtPresent(Der certificate) { return OcspLocation(certificate).has_value(); }

bool IfCrldpPresent(Der certificate) {
    const X509Ptr decoded = Decode(certificate);
    if (!decoded) return false;
    const DistributionPointsPtr points(static_cast<STACK_OF(DIST_POINT)*>(
        X509_get_ext_d2i(decoded.get(), NID_crl_distribution_points, nullptr, nullptr)));
    if (!points || sk_DIST_POINT_num(points.get()) < 1) return false;
    const DIST_POINT* first = sk_DIST_POINT_value(points.get(), 0);
    // Type 0 is the fullName form; a name relative to the CRL issuer has type 1 and gives false.
    return first->distpoint != nullptr && first->distpoint->type == 0;
}

std::string CertificateName(Der certificate) {
    const X509Ptr decoded = Decode(certificate);
    if (!decoded) return {};
    const X509_NAME* subject = X509_get_subject_name(decoded.get());
    // Starting at -1 makes the search include the first entry; with several common names the first
    // one is taken.
    const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at >= 0) return Text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
    const Owned<BIO, BIO_free_all> text(BIO_new(BIO_s_mem()));
    if (!text || X509_NAME_print_ex(text.get(), subject, 0, XN_FLAG_ONELINE) < 0) return {};
    char* bytes = nullptr;
    // The memory BIO owns these bytes and does not terminate them, hence the copy by length.
    const long length = BIO_get_mem_data(text.get(), &bytes);
    return std::string(bytes, static_cast<size_t>(length));
}

std::optional<bool> IsExpired(Der certificate) {
    const AU_BLOB blob{static_cast<uint32_t>(certificate.size()),
                       const_cast<unsigned char*>(certificate.data())};
    int32_t state = 0;
    if (AU_IsCertExpired(&blob, &state) != 0) return std::nullopt;
    // Any state other than AU_CERT_VALID counts, so a certificate that is not yet valid gives true
    // as well.
    return state != AU_CERT_VALID;
}

}  // namespace qvt::vqvalvsp
