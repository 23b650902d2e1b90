/*
 * Turns the DER of a ResponseBytes into a certificate status that is backed by an authorised
 * signature. CoveredStatus runs the whole path: it decodes the bytes, walks the single responses
 * until a CertID names the certificate, then has the signature judged, first by its digest, then
 * by who signed, then by the key. Any failure on that path ends in no status. Pointers got from
 * OpenSSL's get0 calls are borrowed and live only as long as the response or certificate they came
 * from.
 */
#include "ocspmatch/OcspMatch.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "signeddata/DigestRule.h"

namespace qvt::ocspmatch {

namespace {

// Whether the digest of `data` under `md` equals `expected`; false in `same` otherwise.
OcspFault DigestEquals(const EVP_MD* md, const unsigned char* data, size_t size,
                       const ASN1_STRING* expected, bool& same) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // On a fault `same` keeps the caller's value, so it means something only when None is
    // returned.
    if (EVP_Digest(data, size, digest, &length, md, nullptr) != 1) return OcspFault::Digest;
    // The lengths are compared first, which keeps memcmp inside `expected`: a 20-byte hash against
    // a 32-byte digest is a plain mismatch.
    same = static_cast<int>(length) == ASN1_STRING_length(expected) &&
           std::memcmp(digest, ASN1_STRING_get0_data(expected), length) == 0;
    return OcspFault::None;
}

}  // namespace

// `basic` is assigned only after everything has decoded, so on a fault it still holds what the
// caller passed in.
OcspFault DecodeResponseBytes(std::span<const uint8_t> bytes, BasicResponsePtr& basic) {
    // ResponseBytes ::= SEQUENCE { responseType OBJECT IDENTIFIER, response OCTET STRING }
    if (bytes.empty()) return OcspFault::NotResponseBytes;
    const unsigned char* cursor = bytes.data();
    long length = 0;
    int tag = 0;
    int tagClass = 0;
    // The result combines flag bits: constructed, indefinite length and error. Comparing it for
    // equality with the constructed bit therefore refuses indefinite lengths and broken headers
    // too. A header that states 16 content bytes with only 2 left gets the error bit. This test
    // also comes before the pointer sum, which needs a valid length.
    const int header =
        ASN1_get_object(&cursor, &length, &tag, &tagClass, static_cast<long>(bytes.size()));
    if (header != V_ASN1_CONSTRUCTED || tag != V_ASN1_SEQUENCE || tagClass != V_ASN1_UNIVERSAL ||
        cursor + length != bytes.data() + bytes.size()) {
        ERR_clear_error();
        return OcspFault::NotResponseBytes;
    }
    const unsigned char* end = cursor + length;
    const AsnObjectPtr type(d2i_ASN1_OBJECT(nullptr, &cursor, end - cursor));
    // Each d2i call moves the cursor past what it read, so the second starts where the first ended
    // and is skipped when the first failed. The cursor must then stand exactly at the end, or the
    // sequence holds something more.
    const OctetStringPtr response(type ? d2i_ASN1_OCTET_STRING(nullptr, &cursor, end - cursor)
                                       : nullptr);
    if (response == nullptr || cursor != end) {
        ERR_clear_error();
        return OcspFault::NotResponseBytes;
    }
    // The type is judged only once the outer structure is sound, and before the content is
    // decoded, so NotBasic is reported whatever the octet string holds.
    if (OBJ_obj2nid(type.get()) != NID_id_pkix_OCSP_basic) return OcspFault::NotBasic;
    const unsigned char* inner = ASN1_STRING_get0_data(response.get());
    const long innerLength = ASN1_STRING_length(response.get());
    BasicResponsePtr decoded(d2i_OCSP_BASICRESP(nullptr, &inner, innerLength));
    // Bytes left over after the inner response are refused like a failed decode.
    if (decoded == nullptr || inner != ASN1_STRING_get0_data(response.get()) + innerLength) {
        ERR_clear_error();
        return OcspFault::NotResponseBytes;
    }
    basic = std::move(decoded);
    return OcspFault::None;
}

bool Issued(X509* issuer, X509* certificate) {
    if (issuer == nullptr || certificate == nullptr) return false;
    // X509_check_issued compares fields such as names and key identifiers but verifies no
    // signature, so the issuer's key is tried as well.
    if (X509_check_issued(issuer, certificate) != X509_V_OK) return false;
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    return key != nullptr && X509_verify(certificate, key) == 1;
}

OcspFault CertIdNames(const OCSP_CERTID* id, X509* certificate, X509* issuer, bool& names) {
    names = false;
    ASN1_OCTET_STRING* nameHash = nullptr;
    ASN1_OCTET_STRING* keyHash = nullptr;
    ASN1_OBJECT* algorithm = nullptr;
    ASN1_INTEGER* serial = nullptr;
    // The cast is there because the OpenSSL getter takes a non-const CertID. The four results
    // point into `id` and are not freed here.
    if (id == nullptr ||
        OCSP_id_get0_info(&nameHash, &algorithm, &keyHash, &serial, const_cast<OCSP_CERTID*>(id)) !=
            1 ||
        nameHash == nullptr || keyHash == nullptr || serial == nullptr) {
        return OcspFault::CertIdUnreadable;
    }
    char dotted[128];
    if (algorithm == nullptr || OBJ_obj2txt(dotted, sizeof dotted, algorithm, 1) <= 0) {
        return OcspFault::CertIdAlgorithm;
    }
    const EVP_MD* md = EVP_get_digestbyobj(algorithm);
    if (md == nullptr) return OcspFault::Digest;
    // The CertID's own faults are reported before this point, so an unreadable one is a fault even
    // when there is no certificate to compare.
    if (certificate == nullptr) return OcspFault::None;

    if (ASN1_INTEGER_cmp(serial, X509_get0_serialNumber(certificate)) != 0) {
        return OcspFault::None;
    }
    const unsigned char* issuerName = nullptr;
    size_t issuerNameLength = 0;
    if (X509_NAME_get0_der(X509_get_issuer_name(certificate), &issuerName, &issuerNameLength) !=
        1) {
        issuerName = nullptr;
        issuerNameLength = 0;
    }
    bool same = false;
    // One return serves two outcomes: a digest fault, or None with `names` still false because the
    // name hash differs.
    if (const OcspFault fault = DigestEquals(md, issuerName, issuerNameLength, nameHash, same);
        fault != OcspFault::None || !same) {
        return fault;
    }
    if (issuer == nullptr) return OcspFault::None;
    // The string's data is the key bits alone, without tag, length or count of unused bits, which
    // is what a CertID's key hash covers.
    const ASN1_BIT_STRING* issuerKey = X509_get0_pubkey_bitstr(issuer);
    if (issuerKey == nullptr) return OcspFault::None;
    if (const OcspFault fault =
            DigestEquals(md, ASN1_STRING_get0_data(issuerKey),
                         static_cast<size_t>(ASN1_STRING_length(issuerKey)), keyHash, same);
        fault != OcspFault::None) {
        return fault;
    }
    names = same;
    return OcspFault::None;
}

bool SignatureDigestHolds(const OCSP_BASICRESP* basic) {
    const X509_ALGOR* algorithm = basic != nullptr ? OCSP_resp_get0_tbs_sigalg(basic) : nullptr;
    const ASN1_OBJECT* oid = nullptr;
    if (algorithm != nullptr) X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    char text[128];
    // OBJ_obj2txt returns the full length of the text even when it had to cut it. A result of 128
    // or more thus means a truncated identifier, which must not be judged; a null response or
    // algorithm gives 0 and also ends in false.
    const int length = oid != nullptr ? OBJ_obj2txt(text, sizeof text, oid, 1) : 0;
    if (length <= 0 || length >= static_cast<int>(sizeof text)) return false;
    return signeddata::JudgeSignatureAlgorithm(std::string_view(text, static_cast<size_t>(length)))
               .verdict == signeddata::DigestVerdict::Holds;
}

bool ResponseDigestHolds(std::span<const uint8_t> ocspResponse) {
    const unsigned char* cursor = ocspResponse.data();
    const std::unique_ptr<OCSP_RESPONSE, OpenSslRelease<OCSP_RESPONSE, OCSP_RESPONSE_free>>
        response(d2i_OCSP_RESPONSE(nullptr, &cursor, static_cast<long>(ocspResponse.size())));
    // The get1 call hands over a response of its own, hence the owner. It is null when decoding
    // failed, and SignatureDigestHolds answers false for null.
    const BasicResponsePtr basic(response ? OCSP_response_get1_basic(response.get()) : nullptr);
    ERR_clear_error();
    return SignatureDigestHolds(basic.get());
}

bool SignedByAuthorisedResponder(OCSP_BASICRESP* basic, X509* issuer) {
    if (basic == nullptr || issuer == nullptr || !SignatureDigestHolds(basic)) return false;
    X509StackView issuerOnly(sk_X509_new_null());
    if (issuerOnly == nullptr || sk_X509_push(issuerOnly.get(), issuer) <= 0) return false;
    X509* signer = nullptr;
    // The signer is looked up by the responder ID, in the passed stack first and then among the
    // response's certificates. The pointer is borrowed from whichever held it.
    if (OCSP_resp_get0_signer(basic, &signer, issuerOnly.get()) != 1 || signer == nullptr) {
        ERR_clear_error();
        return false;
    }
    // The flag test is needed beside the usage test: for a certificate without the extension,
    // X509_get_extended_key_usage returns a value with all bits set, which would pass for OCSP
    // signing.
    const bool delegated = Issued(issuer, signer) &&
                           (X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) != 0 &&
                           (X509_get_extended_key_usage(signer) & XKU_OCSP_SIGN) != 0;
    // X509_cmp compares content, so another copy of the issuer's certificate counts as the issuer.
    if (X509_cmp(signer, issuer) != 0 && !delegated) {
        ERR_clear_error();
        return false;
    }
    // NOINTERN limits the search to this stack, so the key that verifies is that of the signer
    // just judged. NOVERIFY skips chain building, which is why an empty store is enough.
    X509StackView signerOnly(sk_X509_new_null());
    X509StorePtr noStore(X509_STORE_new());
    if (signerOnly == nullptr || noStore == nullptr ||
        sk_X509_push(signerOnly.get(), signer) <= 0) {
        return false;
    }
    // The signer is chosen above, so only its signature is checked here.
    const int verified =
        OCSP_basic_verify(basic, signerOnly.get(), noStore.get(), OCSP_NOINTERN | OCSP_NOVERIFY);
    ERR_clear_error();
    // OCSP_basic_verify can return 0 or a negative value on failure, so only 1 counts.
    return verified == 1;
}

std::optional<int> CoveredStatus(std::span<const uint8_t> responseBytes, X509* certificate,
                                 X509* issuer) {
    BasicResponsePtr basic;
    if (DecodeResponseBytes(responseBytes, basic) != OcspFault::None) return std::nullopt;
    OCSP_SINGLERESP* named = nullptr;
    // The walk stops at the first match. A CertID that faults before it discards the whole
    // response, while those after it are not read.
    for (int i = 0; named == nullptr && i < OCSP_resp_count(basic.get()); ++i) {
        OCSP_SINGLERESP* single = OCSP_resp_get0(basic.get(), i);
        bool names = false;
        if (CertIdNames(OCSP_SINGLERESP_get0_id(single), certificate, issuer, names) !=
            OcspFault::None) {
            return std::nullopt;
        }
        if (names) named = single;
    }
    // The signature is checked last, so a response that does not name the certificate costs no
    // public-key work.
    if (named == nullptr || !SignedByAuthorisedResponder(basic.get(), issuer)) return std::nullopt;
    const int status = OCSP_single_get0_status(named, nullptr, nullptr, nullptr, nullptr);
    switch (status) {
        case V_OCSP_CERTSTATUS_GOOD:
        case V_OCSP_CERTSTATUS_REVOKED:
        case V_OCSP_CERTSTATUS_UNKNOWN:
            return status;
        default:
            return std::nullopt;
    }
}

}  // namespace qvt::ocspmatch
