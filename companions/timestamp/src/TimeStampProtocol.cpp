// The RFC 3161 exchange over OpenSSL (see TimeStampProtocol.h).
#include "TimeStampProtocol.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "signeddata/DigestRule.h"
#include "timestamp/ITSPluginManager.h"

namespace qvt::timestamp {

namespace {

using TsResponsePtr = std::unique_ptr<TS_RESP, OpenSslFree<TS_RESP_free>>;
using TsVerifyPtr = std::unique_ptr<TS_VERIFY_CTX, OpenSslFree<TS_VERIFY_CTX_free>>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, OpenSslFree<TS_TST_INFO_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, OpenSslFree<PKCS7_free>>;
using ImprintPtr = std::unique_ptr<TS_MSG_IMPRINT, OpenSslFree<TS_MSG_IMPRINT_free>>;
using AlgorithmPtr = std::unique_ptr<X509_ALGOR, OpenSslFree<X509_ALGOR_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, OpenSslFree<BN_free>>;
using IntegerPtr = std::unique_ptr<ASN1_INTEGER, OpenSslFree<ASN1_INTEGER_free>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, OpenSslFree<ASN1_OBJECT_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO_free>>;

// Decodes one whole structure: trailing bytes make the input invalid.
template <class T, T* (*Decode)(T**, const unsigned char**, long), auto Free>
std::unique_ptr<T, OpenSslFree<Free>> DecodeWhole(std::span<const std::uint8_t> der) {
    // OpenSSL's decoders take the length as a long, so a larger size would be cut by the cast
    // below.
    if (der.empty() || der.size() > static_cast<size_t>(LONG_MAX)) return nullptr;
    const unsigned char* cursor = der.data();
    std::unique_ptr<T, OpenSslFree<Free>> value(
        Decode(nullptr, &cursor, static_cast<long>(der.size())));
    // The decoder moves cursor to the end of what it read. With a structure of 1000 bytes in a
    // buffer of 1003, it stops at 1000 and the value is dropped.
    if (value && cursor != der.data() + der.size()) value.reset();
    return value;
}

Pkcs7Ptr DecodeToken(std::span<const std::uint8_t> token) {
    return DecodeWhole<PKCS7, d2i_PKCS7, PKCS7_free>(token);
}

// Encodes in two passes: a null target yields the length, then the real buffer is filled. The
// encoder advances the pointer it is given, hence the separate cursor. A second length that
// differs from the first counts as failure.
template <class T, int (*Encode)(const T*, unsigned char**)>
bool EncodeDer(const T* value, Bytes& out) {
    const int size = Encode(value, nullptr);
    if (size <= 0) return false;
    out.resize(static_cast<size_t>(size));
    unsigned char* cursor = out.data();
    return Encode(value, &cursor) == size;
}

// A verification context holding its own reference to the anchors.
TsVerifyPtr SignatureContext(X509_STORE* anchors) {
    TsVerifyPtr context(TS_VERIFY_CTX_new());
    // Freeing a verification context also frees its store reference. Without the extra one, the
    // first context destroyed would take the provider's anchors with it. The context is tested
    // first, so a failed allocation does not leak a reference.
    if (!context || X509_STORE_up_ref(anchors) != 1) return nullptr;
    TS_VERIFY_CTX_set_store(context.get(), anchors);
    TS_VERIFY_CTX_set_flags(context.get(), TS_VFY_SIGNATURE);
    return context;
}

std::string StatusText(TS_STATUS_INFO* status) {
    std::string text;
    const STACK_OF(ASN1_UTF8STRING)* texts = TS_STATUS_INFO_get0_text(status);
    // The count of an absent stack is -1, so a status without text skips the loop and gives an
    // empty string.
    for (int i = 0; i < sk_ASN1_UTF8STRING_num(texts); ++i) {
        const ASN1_UTF8STRING* part = sk_ASN1_UTF8STRING_value(texts, i);
        if (!text.empty()) text += ' ';
        text.append(reinterpret_cast<const char*>(ASN1_STRING_get0_data(part)),
                    static_cast<size_t>(ASN1_STRING_length(part)));
    }
    return text;
}

std::string NameText(const X509_NAME* name) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) return {};
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the text is copied out before bio is
    // destroyed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// The TSTInfo of a token's DER, the token itself into *message; null when either does not
// decode.
TstInfoPtr TokenInfo(std::span<const std::uint8_t> token, Pkcs7Ptr* message) {
    *message = DecodeToken(token);
    if (!*message) return nullptr;
    TstInfoPtr info(PKCS7_to_TS_TST_INFO(message->get()));
    // A failed decode leaves entries in the thread's OpenSSL error queue; they are removed so that
    // later OpenSSL calls on this thread do not find them.
    if (!info) ERR_clear_error();
    return info;
}

// The dotted form of an algorithm identifier's OID; empty without one.
std::string AlgorithmOid(const X509_ALGOR* algorithm) {
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    char text[128];
    // OBJ_obj2txt returns the length the full text needs, even when it had to cut it. A length of
    // 128 or more thus means a shortened OID, which is given up as empty instead of being taken
    // for another algorithm.
    const int length = oid != nullptr ? OBJ_obj2txt(text, sizeof text, oid, 1) : 0;
    return length > 0 && length < static_cast<int>(sizeof text)
               ? std::string(text, static_cast<size_t>(length))
               : std::string();
}

}  // namespace

// The digest must be a SHA-256 one, as the imprint names that algorithm whatever its length. The
// request object is stored beside its DER because CheckResponse later takes the expected nonce and
// imprint from it.
HRESULT MakeRequest(std::span<const std::uint8_t> digest, const std::string& policy,
                    TimeStampRequest& out) {
    TsRequestPtr request(TS_REQ_new());
    ImprintPtr imprint(TS_MSG_IMPRINT_new());
    AlgorithmPtr algorithm(X509_ALGOR_new());
    BignumPtr random(BN_new());
    if (!request || !imprint || !algorithm || !random) return E_OUTOFMEMORY;
    // RFC 3161 §2.4.1: version 1, the imprint, a nonce, and certReq so that the answer
    // carries the certificate its signature is checked with.
    X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr);
    // These setters copy what they are given. The imprint must therefore be complete before it
    // goes into the request, the smart pointers still own their parts, and the digest behind the
    // const_cast is only read.
    if (TS_REQ_set_version(request.get(), 1) != 1 ||
        TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) != 1 ||
        TS_MSG_IMPRINT_set_msg(imprint.get(), const_cast<unsigned char*>(digest.data()),
                               static_cast<int>(digest.size())) != 1 ||
        TS_REQ_set_msg_imprint(request.get(), imprint.get()) != 1) {
        return E_OUTOFMEMORY;
    }
    if (!policy.empty()) {
        ObjectPtr oid(OBJ_txt2obj(policy.c_str(), 1));
        if (!oid) return TS_E_NOT_CONFIGURED;
        if (TS_REQ_set_policy_id(request.get(), oid.get()) != 1) return E_OUTOFMEMORY;
    }
    // The nonce ties the answer to this one request. Without it, an earlier answer for the same
    // digest would also match.
    if (BN_rand(random.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) return E_FAIL;
    IntegerPtr nonce(BN_to_ASN1_INTEGER(random.get(), nullptr));
    if (!nonce || TS_REQ_set_nonce(request.get(), nonce.get()) != 1 ||
        TS_REQ_set_cert_req(request.get(), 1) != 1) {
        return E_OUTOFMEMORY;
    }
    // Encoded last, since fields set afterwards would be missing from the bytes sent.
    if (!EncodeDer<TS_REQ, i2d_TS_REQ>(request.get(), out.der)) return E_OUTOFMEMORY;
    out.digest.assign(digest.begin(), digest.end());
    out.request = std::move(request);
    return S_OK;
}

// Goes from the cheapest test to the signature and writes *token only after all have passed, so
// each failure has its own code. `anchors` must not be null, as SignatureContext takes a reference
// to it.
HRESULT CheckResponse(std::span<const std::uint8_t> answer, const TimeStampRequest& request,
                      X509_STORE* anchors, Bytes* token, std::string* statusText) {
    TsResponsePtr response = DecodeWhole<TS_RESP, d2i_TS_RESP, TS_RESP_free>(answer);
    if (!response) return TS_E_BAD_RESPONSE;
    TS_STATUS_INFO* status = TS_RESP_get_status_info(response.get());
    // RFC 3161 §2.4.2: only granted (0) and grantedWithMods (1) carry a token.
    const long granted = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(status));
    // A refusal such as status 2 ends here with the TSA's words. A status too large for a long
    // reads as -1 and is refused as well.
    if (granted != 0 && granted != 1) {
        if (statusText != nullptr) *statusText = StatusText(status);
        return TS_E_REJECTED;
    }
    // Both are needed further down: the TSTInfo for the comparison with the request, the token for
    // the signature check and the output.
    if (TS_RESP_get_token(response.get()) == nullptr ||
        TS_RESP_get_tst_info(response.get()) == nullptr) {
        return TS_E_BAD_RESPONSE;
    }
    // The answer's version, nonce and imprint against the request...
    TsVerifyPtr matching(TS_REQ_to_TS_VERIFY_CTX(request.request.get(), nullptr));
    if (!matching) return E_OUTOFMEMORY;
    // Replaces the flags that the conversion from the request chose. The signature is left out
    // because this context has no store; checking it separately also keeps TS_E_MISMATCH apart
    // from TS_E_UNTRUSTED.
    TS_VERIFY_CTX_set_flags(matching.get(), TS_VFY_VERSION | TS_VFY_NONCE | TS_VFY_IMPRINT);
    if (TS_RESP_verify_response(matching.get(), response.get()) != 1) {
        ERR_clear_error();
        return TS_E_MISMATCH;
    }
    // ...then its signature (RFC 3161 §2.3: a signer certificate for time stamping only).
    TsVerifyPtr signature = SignatureContext(anchors);
    if (!signature) return E_OUTOFMEMORY;
    if (TS_RESP_verify_response(signature.get(), response.get()) != 1) {
        ERR_clear_error();
        return TS_E_UNTRUSTED;
    }
    // Only the token is encoded, without the status around it, because DecodeToken expects a bare
    // PKCS7 structure when the token comes back.
    if (!EncodeDer<PKCS7, i2d_PKCS7>(TS_RESP_get_token(response.get()), *token)) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CheckTokenDigests(std::span<const std::uint8_t> token) {
    Pkcs7Ptr message;
    const TstInfoPtr info = TokenInfo(token, &message);
    if (!info) return TS_E_BAD_TOKEN;
    // The verdict starts with the imprint's algorithm and each signer can only worsen it. A
    // SHA-256 imprint signed over an MD5 digest therefore ends as TS_E_WEAK_DIGEST.
    signeddata::DigestJudgement worst = signeddata::JudgeDigestAlgorithm(
        AlgorithmOid(TS_MSG_IMPRINT_get_algo(TS_TST_INFO_get_msg_imprint(info.get()))));
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(message.get());
    for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(signers); ++i) {
        X509_ALGOR* digestAlgorithm = nullptr;
        X509_ALGOR* signatureAlgorithm = nullptr;
        // The pointers received belong to the message and are not freed here; the null skips the
        // signer's private key.
        PKCS7_SIGNER_INFO_get0_algs(sk_PKCS7_SIGNER_INFO_value(signers, i), nullptr,
                                    &digestAlgorithm, &signatureAlgorithm);
        worst = signeddata::Worse(worst,
                                  signeddata::JudgeSignerDigests(AlgorithmOid(digestAlgorithm),
                                                                 AlgorithmOid(signatureAlgorithm)));
    }
    return worst.verdict == signeddata::DigestVerdict::Holds ? S_OK : TS_E_WEAK_DIGEST;
}

HRESULT TokenHashAlgorithm(std::span<const std::uint8_t> token, const EVP_MD** md) {
    Pkcs7Ptr message;
    const TstInfoPtr info = TokenInfo(token, &message);
    if (!info) return TS_E_BAD_TOKEN;
    const X509_ALGOR* algorithm = TS_MSG_IMPRINT_get_algo(TS_TST_INFO_get_msg_imprint(info.get()));
    const ASN1_OBJECT* oid = nullptr;
    // The OID is borrowed from info and needs no freeing. The EVP_MD found through it is OpenSSL's
    // own, so the caller may use it after the token is gone.
    X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    *md = oid != nullptr ? EVP_get_digestbyobj(oid) : nullptr;
    return *md != nullptr ? S_OK : TS_E_BAD_TOKEN;
}

// Runs two passes over the same decoded message, signature first, so the imprint is compared only
// in a token whose signature has verified. Two contexts keep TS_E_UNTRUSTED and TS_E_DATA_MISMATCH
// distinct.
HRESULT VerifyToken(std::span<const std::uint8_t> token, std::span<const std::uint8_t> digest,
                    X509_STORE* anchors) {
    Pkcs7Ptr message = DecodeToken(token);
    if (!message) return TS_E_BAD_TOKEN;
    TsVerifyPtr signature = SignatureContext(anchors);
    if (!signature) return E_OUTOFMEMORY;
    if (TS_RESP_verify_token(signature.get(), message.get()) != 1) {
        ERR_clear_error();
        return TS_E_UNTRUSTED;
    }
    TsVerifyPtr imprint(TS_VERIFY_CTX_new());
    // The context takes ownership of the imprint and releases it with OPENSSL_free, so it needs a
    // copy from OpenSSL's heap and not the caller's memory.
    auto* copy = static_cast<unsigned char*>(OPENSSL_memdup(digest.data(), digest.size()));
    if (!imprint || copy == nullptr) {
        // Until the context has taken the copy it must be freed by hand; a null copy is harmless
        // here.
        OPENSSL_free(copy);
        return E_OUTOFMEMORY;
    }
    TS_VERIFY_CTX_set_imprint(imprint.get(), copy, static_cast<long>(digest.size()));
    // No nonce is compared, as a stored token comes without its request. No algorithm is set
    // either, so length and bytes decide, and a digest made under another algorithm than the
    // token's does not match.
    TS_VERIFY_CTX_set_flags(imprint.get(), TS_VFY_VERSION | TS_VFY_IMPRINT);
    if (TS_RESP_verify_token(imprint.get(), message.get()) != 1) {
        ERR_clear_error();
        return TS_E_DATA_MISMATCH;
    }
    return S_OK;
}

HRESULT ReadTokenDetails(std::span<const std::uint8_t> token, SYSTEMTIME* time,
                         std::string* tsaName) {
    Pkcs7Ptr message = DecodeToken(token);
    if (!message) return TS_E_BAD_TOKEN;
    TstInfoPtr info(PKCS7_to_TS_TST_INFO(message.get()));
    std::tm calendar{};
    // Success fills calendar in UTC, whatever form the encoded time has.
    if (!info || ASN1_TIME_to_tm(TS_TST_INFO_get_time(info.get()), &calendar) != 1) {
        ERR_clear_error();
        return TS_E_BAD_TOKEN;
    }
    *time = SYSTEMTIME{};
    // tm counts years from 1900 and months from 0: 124 and 5 become 2024 and 6. The weekday needs
    // no shift, since both structures start at Sunday as 0. Milliseconds stay 0.
    time->wYear = static_cast<WORD>(calendar.tm_year + 1900);
    time->wMonth = static_cast<WORD>(calendar.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(calendar.tm_wday);
    time->wDay = static_cast<WORD>(calendar.tm_mday);
    time->wHour = static_cast<WORD>(calendar.tm_hour);
    time->wMinute = static_cast<WORD>(calendar.tm_min);
    time->wSecond = static_cast<WORD>(calendar.tm_sec);

    tsaName->clear();
    const GENERAL_NAME* tsa = TS_TST_INFO_get_tsa(info.get());
    // The name is a union, so directoryName may be read only when the type says GEN_DIRNAME; other
    // kinds fall through to the signer's certificate.
    if (tsa != nullptr && tsa->type == GEN_DIRNAME) {
        *tsaName = NameText(tsa->d.directoryName);
    } else if (STACK_OF(X509)* signers = PKCS7_get0_signers(message.get(), nullptr, 0)) {
        if (sk_X509_num(signers) > 0)
            *tsaName = NameText(X509_get_subject_name(sk_X509_value(signers, 0)));
        // Only the stack is ours; the certificates in it belong to the message, so they are not
        // freed with it.
        sk_X509_free(signers);
    }
    // A name that cannot be found is no failure, so the errors left by the search are dropped and
    // the time is still returned with an empty name.
    ERR_clear_error();
    return S_OK;
}

HRESULT LoadTrustAnchors(const std::string& pemFile, X509StorePtr& out) {
    X509StorePtr store(X509_STORE_new());
    if (!store) return E_OUTOFMEMORY;
    // A store without objects is refused here. Otherwise the provider would open and each
    // signature check would then fail as untrusted, hiding the cause.
    if (pemFile.empty() || X509_STORE_load_file(store.get(), pemFile.c_str()) != 1 ||
        sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get())) == 0) {
        ERR_clear_error();
        return TS_E_TRUST_ANCHORS;
    }
    // The caller's store is replaced on success alone.
    out = std::move(store);
    return S_OK;
}

}  // namespace qvt::timestamp
