// The checks of a CRL against the certificate of its issuer: the names (asnkit) and the key's
// cache folder name (a SHA-1 made by the CryptoAPI signing provider); the signature and the
// issue dates are the cache's own checks (crlcache).
#include "crlinst/Crlinst.h"
#include "CrlinstTexts.h"
#include "asnkit/asnkit.h"
#include "asnkit/owners.h"
#include "asnkit/record_values.h"
#include "asnkit_schema/AuthenticationFramework.h"
#include "com/runtime.h"
#include "crlcache/CrlCacheNames.h"

namespace qvt::crlinst {

namespace {

namespace af = asnkit::schema::AuthenticationFramework;

using CertificateList = asnkit::Decoded<af::CertLst, AUT_X509_CertLst>;
using Certificate = asnkit::Decoded<af::Cert, AUT_X509_Cert>;

// The DER of a decoded Name; nothing when it cannot be encoded.
std::optional<std::vector<BYTE>> NameDer(const void* name) {
    uint32_t length = 0;
    unsigned char* bytes = nullptr;
    if (name == nullptr ||
        AU_EncodeObject(AUT_X501_Name, name, &length, &bytes, nullptr) != AU_SUCCESS) {
        return std::nullopt;
    }
    const asnkit::AuMemory owned(bytes);
    return std::vector<BYTE>(bytes, bytes + length);
}

// The SHA-1 of the key bits through the signing provider, as KEYHEX.
HRESULT KeyHex(std::span<const BYTE> keyBits, std::string& hexName) {
    crlcache::DigestFailure failure = crlcache::DigestFailure::kNone;
    const HRESULT hr = crlcache::Sha1Hex(keyBits, &hexName, &failure);
    switch (failure) {
        case crlcache::DigestFailure::kNone:
            break;
        case crlcache::DigestFailure::kNoSigner:
            ShowMessage(IDS_NO_VQSIGN);
            return E_FAIL;
        case crlcache::DigestFailure::kHash:
            ShowMessage(IDS_HASH_FAILED);
            break;
        case crlcache::DigestFailure::kDigest:
            ShowMessage(IDS_NO_MEMORY);
            break;
    }
    return hr;
}

HRESULT CheckNamesAndKey(std::span<const BYTE> crlDer, std::span<const BYTE> certDer,
                         std::string& hexName) {
    CertificateList crl;
    if (asnkit::DecodeInto(crlDer, nullptr, &crl) != AU_SUCCESS || crl->toBeSigned == nullptr) {
        ShowMessage(IDS_INVALID_CRL);
        return E_FAIL;
    }
    const std::optional<std::vector<BYTE>> issuer = NameDer(crl->toBeSigned->issuer);
    if (!issuer) {
        ShowMessage(IDS_NO_MEMORY);
        return E_FAIL;
    }
    Certificate certificate;
    if (asnkit::DecodeInto(certDer, nullptr, &certificate) != AU_SUCCESS ||
        certificate->toBeSigned == nullptr) {
        ShowMessage(IDS_INVALID_CERT);
        return E_FAIL;
    }
    const std::optional<std::vector<BYTE>> subject = NameDer(certificate->toBeSigned->subject);
    if (!subject) {
        ShowMessage(IDS_NO_MEMORY);
        return E_FAIL;
    }
    // Names compared as RFC 5280 §7.1 says, not byte for byte: a CA whose name went from
    // PrintableString to UTF8String is the same CA. The CRL itself is installed as it is.
    if (!crlcache::SameName(*issuer, *subject)) {
        ShowMessage(IDS_ISSUER_DIFFERS);
        return E_FAIL;
    }
    const af::SubPKeyInfo* key = certificate->toBeSigned->subjectPublicKeyInfo;
    if (key == nullptr || key->subjectPublicKey == nullptr) return E_FAIL;
    uint32_t length = 0;
    unsigned char* bits = nullptr;
    if (AU_pe2str(AUT_PRIM_OCTET_STRING, asnkit::Au(key->subjectPublicKey), &length, &bits,
                  nullptr) != AU_SUCCESS) {
        ShowMessage(IDS_NO_MEMORY);
        return E_FAIL;
    }
    const asnkit::AuMemory owned(bits);
    // The BIT STRING's contents begin with the count of unused bits, which is not hashed.
    if (length < 2) return E_FAIL;
    return KeyHex(std::span<const BYTE>(bits + 1, length - 1), hexName);
}

}  // namespace

HRESULT CheckCrlAgainstCert(std::span<const BYTE> crl, std::span<const BYTE> certificate,
                            std::string& hexName) {
    if (FAILED(CoInitialize(nullptr))) {
        ShowMessage(IDS_COM_FAILED);
        return E_FAIL;
    }
    const HRESULT hr = CheckNamesAndKey(crl, certificate, hexName);
    CoUninitialize();
    return hr;
}

}  // namespace qvt::crlinst
