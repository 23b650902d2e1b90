// Certificate helpers of the engine: showing a signer's certificate with its chain in the
// control's certificate viewer, its SHA-1 thumbprint, the one-line reason a verification
// failed, the display names a certificate is listed by, and the address of a validation
// server as it is shown.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "certval/ValidationRecords.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "facades/UnionFacades.h"

namespace qvt::engine {

// A session of validations on the calling thread for the object's lifetime: the signers of
// one container verified in a row share one load and initialisation of each validation
// provider, which go at the end (certval/ValidationSession.h). Without a validation object
// nothing is held: each validation then has its own provider cycle. Ends on the thread that
// made it.
class ValidationSession {
public:
    ValidationSession();
    ValidationSession(const ValidationSession&) = delete;
    ValidationSession& operator=(const ValidationSession&) = delete;

private:
    com::ComPtr<IUnknown> hold_;
};

// Shows the certificate with its chain: the given chain when it is usable, else the chain
// that validating the certificate offline yields, else the certificate alone (with the
// validation's status when it ran, else the given one). Blocks until the viewer is closed;
// always 0.
HRESULT ValidateSignerCertificate(const st_VQ_ENCODED_CERT_STATUS& certificate,
                                  const st_VQ_ENCODED_CERT_STATUS_CHAIN* chain);
// Opens the viewer on the chain (end entity first): E_FAIL without a chain, or when a
// certificate cannot be described (the user is told in a message box and no viewer opens).
HRESULT ShowCertificate(const st_VQ_ENCODED_CERT_STATUS_CHAIN* chain);
// The SHA-1 digest of the bytes, asked of the signing facade's providers, whose answer is a
// PKCS #7 ContentInfo of DigestedData (RFC 2315 §12): the hash's failure, E_FAIL when the
// answer does not decode.
HRESULT Sha1DigestOf(facades::CUnionSign& sign, std::span<const BYTE> bytes,
                     std::vector<BYTE>* digest);
// The SHA-1 of the certificate's bytes as 40 upper-case hex digits in ten groups of four.
HRESULT GetCertThumbprint(facades::CUnionSign& sign, const ZUL_DATA_BLOB& certificate,
                          std::string* thumbprint);
// A chain with at least one certificate, each with bytes.
bool IsChainUsable(const st_VQ_ENCODED_CERT_STATUS_CHAIN* chain);
// The reason a signature failed from its content-integrity result and certificate status
// word, as a new BSTR (empty when nothing failed); always 0.
LONG GetVerificationFailureText(HRESULT dataIntegrity, DWORD status, BSTR* text);
// scheme "://" host [":" port] path of a URL (escapes decoded; user, password, query and
// fragment left out; a port only when the URL names one other than 0) into the buffer of
// `size` bytes with its terminator. False when the URL does not parse or the address does
// not fit (the buffer then holds the empty text).
bool CrackServerURL(const char* url, char* buffer, size_t size);

// The display name of a DER certificate's issuer (AUCV_ISSUER_NAME) or subject
// (AUCV_SUBJECT_NAME); empty when it cannot be read.
std::string CertificateName(std::span<const BYTE> certificate, uint32_t selector);

// The subject's distinguished name of a DER certificate as the providers list it for a key:
// its values, one a line (each ended by CR LF); empty when the certificate does not decode.
std::string SubjectNameLines(std::span<const BYTE> certificate);

}  // namespace qvt::engine
