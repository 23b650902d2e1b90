// The RFC 3161 exchange over OpenSSL's TS functions: the request for a data imprint, the
// check of the TSA's answer against that request and the trust anchors, the check of a
// stored token against its data, and what a token tells (time and TSA name).
//
// Everything a TSA or a stored token supplies is outside input: it is decoded once, all
// bytes must belong to the one structure, and nothing is taken from it before its checks.
#pragma once

#include <openssl/ts.h>
#include <openssl/x509_vfy.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "win/time.h"
#include "win/types.h"

namespace qvt::timestamp {

using Bytes = std::vector<std::uint8_t>;

template <auto Free>
struct OpenSslFree {
    template <class T>
    void operator()(T* object) const noexcept {
        Free(object);
    }
};
using TsRequestPtr = std::unique_ptr<TS_REQ, OpenSslFree<TS_REQ_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, OpenSslFree<X509_STORE_free>>;

// A request made for one imprint, with what the answer must repeat.
struct TimeStampRequest {
    Bytes der;     // the TimeStampReq (RFC 3161 §2.4.1)
    Bytes digest;  // SHA-256 of the data
    TsRequestPtr request;
};

// A request for the SHA-256 imprint `digest`, with a fresh 64-bit nonce, asking for the
// TSA's certificate; policy (dotted text) is asked for when not empty.
HRESULT MakeRequest(std::span<const std::uint8_t> digest, const std::string& policy,
                    TimeStampRequest& out);

// Checks the TSA's DER answer to `request`: it decodes whole (TS_E_BAD_RESPONSE), its status
// grants the request (TS_E_REJECTED; the TSA's status text goes to *statusText), it repeats
// the version, nonce and imprint (TS_E_MISMATCH), and its signature verifies with a signer
// certificate for time stamping that chains to `anchors` (TS_E_UNTRUSTED). Then *token is
// the TimeStampToken's DER.
HRESULT CheckResponse(std::span<const std::uint8_t> answer, const TimeStampRequest& request,
                      X509_STORE* anchors, Bytes* token, std::string* statusText);

// Whether a stored token rests only on digests the suite accepts, its imprint's and its
// signers' (signeddata/DigestRule.h: MD5 and the like under any identifier are not): S_OK,
// TS_E_WEAK_DIGEST, or TS_E_BAD_TOKEN when it does not decode. Checked before anything is
// digested with the token's algorithm.
HRESULT CheckTokenDigests(std::span<const std::uint8_t> token);

// Checks a stored token: it decodes whole (TS_E_BAD_TOKEN), its signature verifies under
// `anchors` (TS_E_UNTRUSTED), and its imprint is the data's (TS_E_DATA_MISMATCH; `digest`
// is the data's digest under the token's own hash algorithm, see TokenHashAlgorithm).
HRESULT VerifyToken(std::span<const std::uint8_t> token, std::span<const std::uint8_t> digest,
                    X509_STORE* anchors);

// The hash algorithm of a token's imprint (TS_E_BAD_TOKEN when it does not decode or the
// algorithm is unknown).
HRESULT TokenHashAlgorithm(std::span<const std::uint8_t> token, const EVP_MD** md);

// The token's genTime (UTC) and the TSA's name: the token's tsa field when it names a
// directory name, else the signer certificate's subject; "" when neither is there.
HRESULT ReadTokenDetails(std::span<const std::uint8_t> token, SYSTEMTIME* time,
                         std::string* tsaName);

// The certificates of a PEM file as a store (TS_E_TRUST_ANCHORS when it cannot be read or
// holds none).
HRESULT LoadTrustAnchors(const std::string& pemFile, X509StorePtr& out);

}  // namespace qvt::timestamp
