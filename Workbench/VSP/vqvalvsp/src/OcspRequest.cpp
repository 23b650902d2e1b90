/*
 * Rebuilds an OCSP request in the form to be sent, unsigned or signed. Both ways first decode the
 * given request and copy its entries and extensions into a new one. For signing, the subject of
 * the signer is added as requestor, the inner TBSRequest is cut out of the encoding, and a COM
 * signing provider signs exactly these bytes. The provider answers with a PKCS #7 message, of
 * which only the raw signature value is used; the OCSP Signature around it is written by hand.
 * Failures in the signing step are logged, and some are also shown to the user unless dialogs are
 * off.
 */
#include "OcspRequest.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <cstring>

#include "DerWriting.h"
#include "OpenSslOwners.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "log/QvtLog.h"
#include "vqvalutil/vqvalutil.h"
#include "workbench/IVqSign.h"
#include "workbench/IVqWBUtil.h"

namespace qvt::vqvalvsp {
namespace {

using vsp::Blob;

constexpr char kLogTag[] = QVT_LOG_TAG;
// The first identifier tells the signing provider which hash to use, while the second is written
// into the request's Signature as its algorithm. They have to match, since the responder checks
// the signature by the second.
constexpr char kSha1[] = "1.3.14.3.2.26";
constexpr char kSha1WithRsa[] = "1.3.14.3.2.29";
constexpr char kData[] = "1.2.840.113549.1.7.1";

// The request trimmed, with the requestor's name when one is given.
OcspRequestPtr Reencode(Der request, bool firstOnly, const X509_NAME* requestor) {
    // The request is built anew, so an optional signature on the incoming one is not carried over.
    const unsigned char* cursor = request.data();
    const OcspRequestPtr in(d2i_OCSP_REQUEST(nullptr, &cursor, static_cast<long>(request.size())));
    if (!in) return nullptr;
    OcspRequestPtr out(OCSP_REQUEST_new());
    if (!out) return nullptr;
    int count = OCSP_request_onereq_count(in.get());
    // A request that asks about no certificate is refused, also when `firstOnly` is set.
    if (count < 1) return nullptr;
    if (firstOnly) count = 1;
    for (int i = 0; i < count; ++i) {
        OCSP_ONEREQ* one = OCSP_request_onereq_get0(in.get(), i);
        // The identifier read belongs to `in`, whereas OCSP_request_add0_id takes ownership of
        // what it is given; a duplicate avoids freeing it twice.
        OCSP_CERTID* id = OCSP_CERTID_dup(OCSP_onereq_get0_id(one));
        if (id == nullptr) return nullptr;
        OCSP_ONEREQ* added = OCSP_request_add0_id(out.get(), id);
        if (added == nullptr) {
            // Ownership passes only on success, so the duplicate is still ours here.
            OCSP_CERTID_free(id);
            return nullptr;
        }
        // Extensions of the single entry are copied one by one; position -1 appends, which keeps
        // their order.
        for (int e = 0; e < OCSP_ONEREQ_get_ext_count(one); ++e) {
            if (!OCSP_ONEREQ_add_ext(added, OCSP_ONEREQ_get_ext(one, e), -1)) return nullptr;
        }
    }
    // Extensions of the request as a whole, such as a nonce, are kept even when the entries are
    // cut to the first.
    for (int e = 0; e < OCSP_REQUEST_get_ext_count(in.get()); ++e) {
        if (!OCSP_REQUEST_add_ext(out.get(), OCSP_REQUEST_get_ext(in.get(), e), -1)) {
            return nullptr;
        }
    }
    // The name is copied, so `requestor` need only live until here. Without one, the field stays
    // absent.
    if (requestor != nullptr && !OCSP_request_set1_name(out.get(), requestor)) return nullptr;
    return out;
}

// The TBSRequest of an unsigned OCSPRequest: the one element of its outer SEQUENCE.
std::optional<Blob> TbsRequestOf(const Blob& request) {
    // Only the outer header is parsed: for 30 05 and five content bytes, `cursor` moves by 2 and
    // the five bytes are returned. All content is taken, so the request must be unsigned, or its
    // signature would be included.
    const unsigned char* cursor = request.data();
    long length = 0;
    int tag = 0, tagClass = 0;
    // The result equals V_ASN1_CONSTRUCTED only for a constructed element of definite length;
    // errors and indefinite lengths set further bits and are refused.
    if (ASN1_get_object(&cursor, &length, &tag, &tagClass, static_cast<long>(request.size())) !=
        V_ASN1_CONSTRUCTED) {
        return std::nullopt;
    }
    const size_t header = static_cast<size_t>(cursor - request.data());
    return Blob(request.begin() + static_cast<long>(header), request.end());
}

// The encryptedDigest of the first SignerInfo of a PKCS #7 SignedData.
std::optional<Blob> EncryptedDigestOf(Der signedData) {
    const unsigned char* cursor = signedData.data();
    const Owned<PKCS7, PKCS7_free> message(
        d2i_PKCS7(nullptr, &cursor, static_cast<long>(signedData.size())));
    if (!message || !PKCS7_type_is_signed(message.get())) return std::nullopt;
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(message.get());
    // A null stack counts as -1 and is therefore caught here too.
    if (sk_PKCS7_SIGNER_INFO_num(signers) < 1) return std::nullopt;
    const ASN1_OCTET_STRING* digest = sk_PKCS7_SIGNER_INFO_value(signers, 0)->enc_digest;
    // Copied, because `digest` points into `message`, which is freed on return.
    return Blob(ASN1_STRING_get0_data(digest),
                ASN1_STRING_get0_data(digest) + ASN1_STRING_length(digest));
}

// Shows a provider's failure as the product's message, when dialogs are allowed.
void ShowFailure(IVqWBUtil* utility, HRESULT failure, const st_VQ_VAL_UI* ui) {
    // A missing user-interface record is treated like a request for silence.
    if (ui == nullptr || ui->bSilentMode != 0) return;
    LPSTR text = nullptr;
    if (SUCCEEDED(utility->FormatErrorMessage(static_cast<DWORD>(failure), &text)) &&
        text != nullptr) {
        displayMesg(text);
        // The text was allocated by the utility and goes back to it after the message has been
        // closed.
        utility->VqWBUtilFree(eByteArr, text);
    }
}

}  // namespace

// The unsigned form names no requestor; even with all entries kept, the result is a fresh encoding
// rather than the input bytes.
std::optional<Blob> getUnSignedOCSPRequest(Der request, bool firstOnly) {
    const OcspRequestPtr trimmed = Reencode(request, firstOnly, nullptr);
    if (!trimmed) return std::nullopt;
    return Encode(trimmed.get(), i2d_OCSP_REQUEST);
}

// Signs the TBSRequest and assembles the outer request around it. Nothing is returned when any
// step fails, so the caller never gets an unsigned request in its place.
std::optional<Blob> getSignedOCSPRequest(Der request, bool firstOnly, Der signer,
                                         const std::vector<Blob>& chain, const st_VQ_VAL_UI* ui) {
    const unsigned char* cursor = signer.data();
    const X509Ptr signerCertificate(d2i_X509(nullptr, &cursor, static_cast<long>(signer.size())));
    // The subject points into `signerCertificate`, which must therefore outlive the Reencode call.
    const X509_NAME* requestor =
        signerCertificate ? X509_get_subject_name(signerCertificate.get()) : nullptr;
    const OcspRequestPtr named = Reencode(request, firstOnly, requestor);
    if (!named) return std::nullopt;
    const std::optional<Blob> unsignedRequest = Encode(named.get(), i2d_OCSP_REQUEST);
    if (!unsignedRequest) return std::nullopt;
    // The signature covers these bytes, and the same bytes go into the final request; encoding
    // them again separately could make the two differ.
    const std::optional<Blob> tbsRequest = TbsRequestOf(*unsignedRequest);
    if (!tbsRequest) return std::nullopt;
    Blob signature;
    if (FAILED(GenerateRequestSignature(*tbsRequest, signer, chain, ui, &signature))) {
        return std::nullopt;
    }
    // OCSPRequest ::= SEQUENCE { tbsRequest, optionalSignature [0] EXPLICIT Signature }
    Blob contents = *tbsRequest;
    // The context tag 0 is the EXPLICIT wrapper around the Signature, which is already a complete
    // SEQUENCE.
    Append(contents, Wrap(0, V_ASN1_CONTEXT_SPECIFIC, signature));
    return Wrap(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, contents);
}

// Writes `*signature` only at the very end, so it is untouched on failure.
HRESULT GenerateRequestSignature(Der tbsRequest, Der signer, const std::vector<Blob>& chain,
                                 const st_VQ_VAL_UI* ui, Blob* signature) {
    com::ComPtr<IVqWBUtil> utility;
    // Created first, because ShowFailure needs it to word later failures; its own absence can only
    // be logged.
    if (FAILED(CoCreateInstance(CLSID_VqWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                                reinterpret_cast<void**>(&utility)))) {
        QVT_LOG_ERROR(kLogTag, "GenerateRequestSignature: the certificate utility is missing");
        return static_cast<HRESULT>(-1);
    }
    com::ComPtr<IVqSign> provider;
    HRESULT result = CoCreateInstance(CLSID_VqSign, nullptr, CLSCTX_INPROC_SERVER, IID_IVqSign,
                                      reinterpret_cast<void**>(&provider));
    if (FAILED(result)) {
        QVT_LOG_ERROR(kLogTag, "GenerateRequestSignature: the signing provider is missing");
        ShowFailure(utility.get(), result, ui);
        return result;
    }
    // A local copy gives the blob a writable pointer, which `signer`, a view of constant bytes,
    // cannot.
    Blob certificate(signer.begin(), signer.end());
    ZUL_DATA_BLOB certificateBlob{static_cast<DWORD>(certificate.size()), certificate.data()};
    _KEYINFO key{};
    result = utility->GetCertCSPInfo(&certificateBlob, &key);
    if (FAILED(result)) {
        QVT_LOG_ERROR(kLogTag, "GenerateRequestSignature: no key for the signer: 0x%x",
                      static_cast<unsigned>(result));
        ShowFailure(utility.get(), result, ui);
        return result;
    }
    // The key of the signature: the utility's provider, container and usage, with the
    // signer's certificate (which stays ours: it is taken out before the record is freed).
    key.keyCert = &certificateBlob;
    Blob data(tbsRequest.begin(), tbsRequest.end());
    ZUL_DATA_BLOB toSign{static_cast<DWORD>(data.size()), data.data()};
    ZUL_DATA_BLOB signedData{};
    SIGN_OPN_PARAMS params{};
    params.pKeyInfo = &key;
    params.lpszHashAlg = kSha1;
    params.lpszInnerOID = kData;
    params.bDetached = TRUE;
    params.bBare = FALSE;
    // Certificates are left out of the PKCS #7 message, since only its signature value is kept;
    // they are added to the OCSP Signature below.
    params.certsToInclude = ADD_NO_CERTS;
    params.pDataToSign = &toSign;
    params.pSignedData = &signedData;
    result = provider->Sign(&params);
    // The record is released before the result is tested, so a failed Sign frees it as well. The
    // pointer is cleared first because it refers to a local variable, not to memory of the
    // utility.
    key.keyCert = nullptr;
    utility->VqWBUtilFree(eKeyInfo, reinterpret_cast<LPSTR>(&key));
    if (FAILED(result)) {
        QVT_LOG_ERROR(kLogTag, "GenerateRequestSignature: Sign failed: 0x%x",
                      static_cast<unsigned>(result));
        ShowFailure(utility.get(), result, ui);
        return result;
    }
    const std::optional<Blob> digest = EncryptedDigestOf(Der(signedData.pbData, signedData.cbData));
    // EncryptedDigestOf has returned a copy, so the message can go now, before the test that may
    // leave the function.
    provider->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&signedData));
    if (!digest) return E_FAIL;

    // Signature ::= SEQUENCE { signatureAlgorithm, signature BIT STRING,
    //                          certs [0] EXPLICIT SEQUENCE OF Certificate }
    Blob algorithm;
    {
        const Owned<X509_ALGOR, X509_ALGOR_free> identifier(X509_ALGOR_new());
        ASN1_OBJECT* oid = OBJ_txt2obj(kSha1WithRsa, 1);
        // X509_ALGOR_set0 takes over `oid` when it succeeds; on failure it is freed here, where
        // null does no harm. V_ASN1_UNDEF leaves the algorithm's parameters out.
        if (!identifier || oid == nullptr ||
            !X509_ALGOR_set0(identifier.get(), oid, V_ASN1_UNDEF, nullptr)) {
            ASN1_OBJECT_free(oid);
            return E_FAIL;
        }
        const std::optional<Blob> encoded = Encode(identifier.get(), i2d_X509_ALGOR);
        if (!encoded) return E_FAIL;
        algorithm = *encoded;
    }
    // The content of a BIT STRING starts with the number of unused bits in its last byte; a
    // signature is made of whole bytes, hence 0.
    Blob bits{0x00};  // no unused bits
    Append(bits, *digest);
    Blob certificates;
    // Runs from the last element down to index 1: with three certificates it appends chain[2],
    // then chain[1]. Index 0 is left out and `signer` follows as the last certificate. An empty
    // chain or one of a single element adds nothing.
    for (size_t i = chain.size(); i-- > 1;) Append(certificates, chain[i]);
    Append(certificates, signer);
    Blob contents = algorithm;
    // Written as primitive, as DER requires for a BIT STRING; the other wrappers here are
    // constructed.
    Append(contents, Wrap(V_ASN1_BIT_STRING, V_ASN1_UNIVERSAL, bits, false));
    Append(contents,
           Wrap(0, V_ASN1_CONTEXT_SPECIFIC, Wrap(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, certificates)));
    *signature = Wrap(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, contents);
    return S_OK;
}

}  // namespace qvt::vqvalvsp
