/*
 * Builds OCSP requests as DER bytes, posts them to a responder and turns the answer into one kit
 * status per requested certificate. A request travels between calls in encoded form, so adding to
 * it means decoding, appending a CertID and encoding again. ValidateVaData runs the exchange and
 * passes the answer to CheckOcspAnswer, which judges the response status, then the signer, then
 * the nonce and last the times, so no status is read from an answer whose signer was refused.
 * SingleDetails later reads one entry of the basic response without verifying its signature again.
 * Refusals leave as KitError, while staleness is no refusal but a bit added to the status.
 */
#include "Ocsp.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <string>

#include "Chain.h"
#include "Http.h"
#include "win/hex.h"

namespace qvt::vtk {

namespace {

// A response is past its next update when that lies before now; a few minutes of clock
// difference between responder and client are allowed for thisUpdate (RFC 2560 §4.2.2.1).
constexpr long kClockSkewSeconds = 300;

// Returns null for empty input, for a size that the cast to long could not hold, and for DER that
// does not parse.
OcspRequestPtr DecodeRequest(std::span<const unsigned char> der) {
    if (der.empty() || der.size() > static_cast<size_t>(LONG_MAX)) return nullptr;
    const unsigned char* cursor = der.data();
    OcspRequestPtr request(d2i_OCSP_REQUEST(nullptr, &cursor, static_cast<long>(der.size())));
    // d2i moves the cursor past what it parsed, so a cursor short of the end means trailing bytes,
    // and such input is no request either.
    if (request != nullptr && cursor != der.data() + der.size()) return nullptr;
    return request;
}

// Appends a Request and returns its zero-based index: with two Requests already present the count
// becomes 3 and the result is 2. The CertID hashes the issuer's name and key, so a wrong issuer
// yields a CertID that the responder's answer will not match.
int AddRequest(OCSP_REQUEST* request, X509* certificate, X509* issuer) {
    CertIdPtr id(OCSP_cert_to_id(EVP_sha1(), certificate, issuer));
    if (id == nullptr) throw KitError(VTK_ERR_BAD_CERTIFICATE, "no CertID for the certificate");
    // add0 takes ownership only when it succeeds, so the smart pointer keeps the CertID until then
    // and frees it if this throws.
    if (OCSP_request_add0_id(request, id.get()) == nullptr) throw std::bad_alloc();
    id.release();  // the request owns it now
    return OCSP_request_onereq_count(request) - 1;
}

std::string Base64(std::span<const unsigned char> bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes. For 5 bytes that is 4 * 2 + 1 = 9; the call returns 8 and the resize
    // below drops the NUL.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(length));
    return text;
}

// Whatever is neither good nor revoked becomes unknown, including the -1 with which OpenSSL
// reports a status it could not read.
int StatusOf(int ocspStatus) {
    if (ocspStatus == V_OCSP_CERTSTATUS_GOOD) return VTK_STATUS_GOOD;
    return ocspStatus == V_OCSP_CERTSTATUS_REVOKED ? VTK_STATUS_REVOKED : VTK_STATUS_UNKNOWN;
}

// Compares certificates by content, not by pointer, so a copy that came inside the response
// matches the configured one.
bool Contains(const std::vector<X509Ptr>& certificates, const X509* certificate) {
    for (const X509Ptr& candidate : certificates) {
        if (X509_cmp(candidate.get(), certificate) == 0) return true;
    }
    return false;
}

// The responder's signature and trust. A responder certificate that the VA certificates
// hold and that is no certification authority is trusted as it is (a responder the user
// named); any other signer must be the CertIDs' issuer or carry that issuer's delegation.
void CheckSigner(const Context& context, OCSP_BASICRESP* basic,
                 const std::vector<X509Ptr>& vaCertificates) {
    StorePtr store = TrustingStore(vaCertificates);
    X509_VERIFY_PARAM* parameters = X509_STORE_get0_param(store.get());
    // Lets a chain end at a trusted certificate that is not self-signed, so an intermediate
    // authority can serve as the anchor without its root.
    X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_PARTIAL_CHAIN);
    // Certificate validity is judged at the kit's Now(), the same clock that the response times
    // are compared with.
    X509_VERIFY_PARAM_set_time(parameters, Now());
    CertStackPtr known = StackOf(vaCertificates);
    // With no flags OpenSSL checks the signature, the signer's chain and its right to answer for
    // the CertIDs' issuer. The steps after this line run only when one of these failed.
    if (OCSP_basic_verify(basic, known.get(), store.get(), 0) > 0) return;
    X509* signer = nullptr;
    const bool found = OCSP_resp_get0_signer(basic, &signer, known.get()) == 1;
    // OCSP_TRUSTOTHER skips the chain and delegation checks for a signer found in the given stack,
    // but still checks the signature. The CA test keeps an authority's certificate in that stack
    // from vouching for answers about certificates of other issuers.
    if (found && Contains(vaCertificates, signer) && X509_check_ca(signer) == 0 &&
        OCSP_basic_verify(basic, known.get(), store.get(), OCSP_TRUSTOTHER) > 0) {
        return;
    }
    // Verifies once more without the chain, only to choose the error: a bad signature from a known
    // signer is reported as such, while a signer that is not found or not trusted falls through to
    // the untrusted error.
    const bool signatureHolds =
        found && OCSP_basic_verify(basic, known.get(), store.get(), OCSP_NOVERIFY) > 0;
    if (!signatureHolds && found) {
        context.Line(VTK_LOG_ERROR, "OCSP: the response's signature is invalid");
        throw KitError(VTK_ERR_BAD_SIGNATURE, "the OCSP response's signature is invalid");
    }
    context.Line(VTK_LOG_ERROR, "OCSP: the responder's certificate is absent or untrusted");
    throw KitError(VTK_ERR_VA_UNTRUSTED, "the OCSP responder is not trusted");
}

// OpenSSL returns 0 when both nonces exist and differ, and -1 when only the request has one. The
// default branch accepts the positive results: equal nonces, none on either side, or one in the
// response alone. The nonceRequired option therefore matters only for a request that carried a
// nonce.
void CheckNonce(const Context& context, OCSP_REQUEST* request, OCSP_BASICRESP* basic) {
    switch (OCSP_check_nonce(request, basic)) {
        case 0:
            context.Line(VTK_LOG_ERROR, "OCSP: the response's nonce differs from the request's");
            throw KitError(VTK_ERR_RESPONSE_REFUSED, "the OCSP nonce differs");
        case -1:
            context.Line(VTK_LOG_INFO, "OCSP: the response carries no nonce");
            if (context.options.nonceRequired) {
                throw KitError(VTK_ERR_RESPONSE_REFUSED, "the OCSP response carries no nonce");
            }
            break;
        default:
            break;
    }
}

// Returns 0 for a time that is absent or unreadable, so callers must read 0 as "no time". The
// calendar fields are in UTC, hence timegm and not mktime, which would apply the local zone.
time_t TimeOf(const ASN1_GENERALIZEDTIME* time) {
    if (time == nullptr) return 0;
    tm calendar{};
    if (ASN1_TIME_to_tm(time, &calendar) != 1) return 0;
    return timegm(&calendar);
}

// Whether a single response no longer tells the certificate's present status: its nextUpdate
// lies before now or, without nextUpdate, its thisUpdate lies more than the context's maximum
// age before now (RFC 6960 §2.4: without nextUpdate, newer information is always available).
bool IsStale(const Context& context, const ASN1_GENERALIZEDTIME* thisUpdate,
             const ASN1_GENERALIZEDTIME* nextUpdate, time_t now) {
    // No clock skew is allowed here, and a nextUpdate equal to now is still current. A time that
    // cannot be compared gives -2 and so counts as stale.
    if (nextUpdate != nullptr) return ASN1_TIME_cmp_time_t(nextUpdate, now) < 0;
    // With a maximum age of 3600 seconds and now at 10:00:00, a thisUpdate of 09:00:00 is still
    // current and 08:59:59 is stale.
    return thisUpdate == nullptr ||
           ASN1_TIME_cmp_time_t(thisUpdate, now - context.options.ocspMaxAgeSeconds) < 0;
}

// Sets the length to 0 before anything can fail, and refuses a hash larger than the buffer instead
// of cutting it, since a shortened hash would identify a different issuer.
void CopyHash(const ASN1_OCTET_STRING* hash, unsigned char* out, size_t capacity, size_t& length) {
    length = 0;
    if (hash == nullptr) return;
    const size_t size = static_cast<size_t>(ASN1_STRING_length(hash));
    if (size > capacity) throw KitError(VTK_ERR_BAD_RESPONSE, "a CertID hash is too long");
    std::memcpy(out, ASN1_STRING_get0_data(hash), size);
    length = size;
}

}  // namespace

// The stale bit is taken off both sides before the comparison and put back on the result. Revoked
// combined with good and stale gives revoked and stale; good combined with unknown gives unknown.
int WorseStatus(int a, int b) {
    const int stale = (a | b) & VTK_STATUS_STALE;
    const int plainA = a & ~VTK_STATUS_STALE;
    const int plainB = b & ~VTK_STATUS_STALE;
    if (plainA == VTK_STATUS_REVOKED || plainB == VTK_STATUS_REVOKED) {
        return VTK_STATUS_REVOKED | stale;
    }
    if (plainA == VTK_STATUS_GOOD && plainB == VTK_STATUS_GOOD) return VTK_STATUS_GOOD | stale;
    return VTK_STATUS_UNKNOWN | stale;
}

Bytes NewOcspRequest(X509* certificate, X509* issuer, bool nonce) {
    OcspRequestPtr request(OCSP_REQUEST_new());
    if (request == nullptr) throw std::bad_alloc();
    AddRequest(request.get(), certificate, issuer);
    // A null value with length -1 makes OpenSSL generate a random nonce of its default length.
    if (nonce && !OCSP_request_add1_nonce(request.get(), nullptr, -1)) throw std::bad_alloc();
    return EncodeDer<i2d_OCSP_REQUEST>(request.get());
}

int AddToOcspRequest(Bytes& request, X509* certificate, X509* issuer) {
    OcspRequestPtr decoded = DecodeRequest(request);
    if (decoded == nullptr) throw KitError(VTK_ERR_NO_REQUEST, "the request cannot be decoded");
    const int index = AddRequest(decoded.get(), certificate, issuer);
    // The caller's bytes are replaced only after the new encoding exists, so a throw above leaves
    // the old request intact.
    request = EncodeDer<i2d_OCSP_REQUEST>(decoded.get());
    return index;
}

std::string OcspUrlOf(X509* certificate) {
    STACK_OF(OPENSSL_STRING)* urls = X509_get1_ocsp(certificate);
    std::string url;
    // The string is copied before the list is freed; the certificate may have no such list, in
    // which case the URL stays empty.
    if (urls != nullptr && sk_OPENSSL_STRING_num(urls) > 0) url = sk_OPENSSL_STRING_value(urls, 0);
    X509_email_free(urls);
    return url;
}

// The statuses returned follow the order of the request's CertIDs, one for each, so the index
// given by AddToOcspRequest also selects the matching status.
OcspAnswer CheckOcspAnswer(const Context& context, std::span<const unsigned char> request,
                           std::span<const unsigned char> response,
                           const std::vector<X509Ptr>& vaCertificates) {
    OcspRequestPtr decodedRequest = DecodeRequest(request);
    if (decodedRequest == nullptr) throw KitError(VTK_ERR_NO_REQUEST, "no request");
    if (response.empty() || response.size() > static_cast<size_t>(LONG_MAX)) {
        throw KitError(VTK_ERR_NO_RESPONSE, "no OCSP response");
    }
    const unsigned char* cursor = response.data();
    OcspResponsePtr decoded(
        d2i_OCSP_RESPONSE(nullptr, &cursor, static_cast<long>(response.size())));
    if (decoded == nullptr) {
        context.Line(VTK_LOG_ERROR, "OCSP: the response cannot be decoded");
        throw KitError(VTK_ERR_BAD_RESPONSE, "the OCSP response cannot be decoded");
    }
    // The outer status is unsigned and must be looked at first, because an error response has no
    // basic response to verify.
    const int responseStatus = OCSP_response_status(decoded.get());
    if (responseStatus == OCSP_RESPONSE_STATUS_SIGREQUIRED) {
        context.Line(VTK_LOG_ERROR, "OCSP: the responder demands a signed request");
        throw KitError(VTK_ERR_SIG_REQUIRED, "the responder demands a signed request");
    }
    if (responseStatus != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
        context.Line(VTK_LOG_ERROR, std::string("OCSP: the responder answered ") +
                                        OCSP_response_status_str(responseStatus));
        throw KitError(VTK_ERR_RESPONSE_REFUSED, "the responder did not answer successfully");
    }
    OcspAnswer answer;
    answer.basic.reset(OCSP_response_get1_basic(decoded.get()));
    if (answer.basic == nullptr) {
        context.Line(VTK_LOG_ERROR, "OCSP: the response is no basic response");
        throw KitError(VTK_ERR_BAD_RESPONSE, "not a basic OCSP response");
    }
    CheckSigner(context, answer.basic.get(), vaCertificates);
    CheckNonce(context, decodedRequest.get(), answer.basic.get());

    const time_t now = Now();
    bool answered = false;
    for (int i = 0; i < OCSP_request_onereq_count(decodedRequest.get()); ++i) {
        OCSP_CERTID* id = OCSP_onereq_get0_id(OCSP_request_onereq_get0(decodedRequest.get(), i));
        int status = 0;
        int reason = 0;
        ASN1_GENERALIZEDTIME* revoked = nullptr;
        ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
        ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
        // A CertID the response does not mention becomes unknown and does not end the loop; only a
        // response that mentions none of them is refused after it.
        if (!OCSP_resp_find_status(answer.basic.get(), id, &status, &reason, &revoked, &thisUpdate,
                                   &nextUpdate)) {
            answer.statuses.push_back(VTK_STATUS_UNKNOWN);
            continue;
        }
        answered = true;
        int kitStatus = StatusOf(status);
        // With now at 12:00:00 a thisUpdate up to 12:05:00 passes. One later entry refuses the
        // whole answer, not just its own certificate.
        if (thisUpdate == nullptr ||
            ASN1_TIME_cmp_time_t(thisUpdate, now + kClockSkewSeconds) > 0) {
            context.Line(VTK_LOG_ERROR, "OCSP: the response is not valid yet");
            throw KitError(VTK_ERR_RESPONSE_REFUSED, "the OCSP response is not valid yet");
        }
        if (IsStale(context, thisUpdate, nextUpdate, now)) {
            context.Line(VTK_LOG_INFO, nextUpdate != nullptr
                                           ? "OCSP: the response is past its next update"
                                           : "OCSP: the response has no next update and is "
                                             "older than the maximum age");
            kitStatus |= VTK_STATUS_STALE;
        }
        answer.statuses.push_back(kitStatus);
    }
    if (!answered) {
        context.Line(VTK_LOG_ERROR,
                     "OCSP: the response answers none of the request's certificates");
        throw KitError(VTK_ERR_RESPONSE_REFUSED, "the OCSP response answers another request");
    }
    return answer;
}

// The old answer and statuses are cleared first and the new ones stored last, so after a throw the
// caller finds none and cannot mistake an earlier result for this one.
void ValidateVaData(const Context& context, VaData& vaData) {
    vaData.answer.reset();
    vaData.statuses.clear();
    if (vaData.request.empty()) throw KitError(VTK_ERR_NO_REQUEST, "no request");
    if (vaData.url.empty()) throw KitError(VTK_ERR_NO_VA, "no responder URL");
    context.Line(VTK_LOG_TRACE, "OCSP: sending the request to " + vaData.url);
    const Bytes response = Exchange(context, Transfer::OcspPost, vaData.url, vaData.request);
    // The raw answer for those who keep it, whatever the checks find.
    context.Line(VTK_LOG_DATA, "OCSP Response: " + Base64(response), kLogDetailData);
    // Certificates set on the VA data replace the context's entirely, even when that list is
    // empty; the two are not merged.
    OcspAnswer answer =
        CheckOcspAnswer(context, vaData.request, response,
                        vaData.vaCertificates ? *vaData.vaCertificates : context.vaCertificates);
    vaData.answer = std::move(answer.basic);
    vaData.statuses = std::move(answer.statuses);
}

// An index out of range gives a null entry from OpenSSL and ends as VTK_ERR_NOT_FOUND, as does a
// null basic response. The const_casts are there because the OpenSSL getters take non-const
// pointers; nothing is modified through them.
void SingleDetails(const Context& context, const OCSP_BASICRESP* basic, int index,
                   VTK_SINGLE_DETAILS& details) {
    OCSP_SINGLERESP* single =
        basic == nullptr ? nullptr : OCSP_resp_get0(const_cast<OCSP_BASICRESP*>(basic), index);
    if (single == nullptr) throw KitError(VTK_ERR_NOT_FOUND, "no such single response");
    details = VTK_SINGLE_DETAILS{};
    ASN1_OCTET_STRING* nameHash = nullptr;
    ASN1_OBJECT* algorithm = nullptr;
    ASN1_OCTET_STRING* keyHash = nullptr;
    ASN1_INTEGER* serial = nullptr;
    if (!OCSP_id_get0_info(&nameHash, &algorithm, &keyHash, &serial,
                           const_cast<OCSP_CERTID*>(OCSP_SINGLERESP_get0_id(single)))) {
        throw KitError(VTK_ERR_BAD_RESPONSE, "a CertID cannot be read");
    }
    VTK_CERT_ID& id = details.certId;
    // The final 1 asks for the dotted number, not a name. OBJ_obj2txt cuts text that does not fit,
    // so a completely filled buffer is treated as cut and refused.
    if (OBJ_obj2txt(id.hashAlgorithm, sizeof id.hashAlgorithm, algorithm, 1) <= 0 ||
        std::strlen(id.hashAlgorithm) >= sizeof id.hashAlgorithm - 1) {
        throw KitError(VTK_ERR_BAD_RESPONSE, "a CertID's hash algorithm cannot be read");
    }
    CopyHash(nameHash, id.issuerNameHash, sizeof id.issuerNameHash, id.issuerNameHashLength);
    CopyHash(keyHash, id.issuerKeyHash, sizeof id.issuerKeyHash, id.issuerKeyHashLength);
    const size_t serialLength = static_cast<size_t>(ASN1_STRING_length(serial));
    // Each serial byte takes two digits and one place must stay free for the NUL: 20 bytes need 41
    // characters. The copy below writes no NUL and relies on the zeroing of details above.
    if (2 * serialLength >= sizeof id.serialNumber) {
        throw KitError(VTK_ERR_BAD_RESPONSE, "a CertID's serial number is too long");
    }
    const std::string digits = win::BytesToHexUpper({ASN1_STRING_get0_data(serial), serialLength});
    std::memcpy(id.serialNumber, digits.data(), digits.size());
    int reason = -1;
    ASN1_GENERALIZEDTIME* revoked = nullptr;
    ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
    ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
    const int status = OCSP_single_get0_status(single, &reason, &revoked, &thisUpdate, &nextUpdate);
    details.status = StatusOf(status);
    // A reason has meaning only for a revoked certificate; -1 stands for none.
    details.reason = status == V_OCSP_CERTSTATUS_REVOKED ? reason : -1;
    details.revocationTime = TimeOf(revoked);
    details.thisUpdate = TimeOf(thisUpdate);
    details.nextUpdate = TimeOf(nextUpdate);
    if (IsStale(context, thisUpdate, nextUpdate, Now())) details.status |= VTK_STATUS_STALE;
}

}  // namespace qvt::vtk
