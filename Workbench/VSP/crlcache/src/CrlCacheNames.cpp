#include "crlcache/CrlCacheNames.h"

#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "asnkit/asnkit.h"
#include "asnkit/owners.h"
#include "asnkit/record_values.h"
#include "asnkit_schema/CryptographicMessageSyntax.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "win/hex.h"
#include "workbench/IVqSign.h"

namespace qvt::crlcache {

namespace {

namespace cms = asnkit::schema::CryptographicMessageSyntax;

constexpr char kSha1[] = "1.3.14.3.2.26";

using DigestedData = asnkit::Decoded<cms::DigestedData, AUT_PKCS_7_DigestedDataCI>;

HRESULT Fail(DigestFailure step, HRESULT hr, DigestFailure* failure) {
    if (failure != nullptr) *failure = step;
    return hr;
}

}  // namespace

HRESULT Sha1Hex(std::span<const BYTE> data, std::string* hex, DigestFailure* failure) {
    if (failure != nullptr) *failure = DigestFailure::kNone;
    com::ComPtr<IVqSign> signer;
    HRESULT hr = CoCreateInstance(CLSID_VqSign, nullptr, CLSCTX_INPROC_SERVER, IID_IVqSign,
                                  signer.OutVoid());
    if (FAILED(hr)) return Fail(DigestFailure::kNoSigner, hr, failure);
    std::vector<BYTE> copy(data.begin(), data.end());
    ZUL_DATA_BLOB in{static_cast<DWORD>(copy.size()), copy.data()};
    ZUL_DATA_BLOB out{0, nullptr};
    hr = signer->hashData(kSha1, 0, 0, &in, &out);
    if (FAILED(hr)) return Fail(DigestFailure::kHash, hr, failure);
    DigestedData digested;
    std::vector<unsigned char> digest;
    if (asnkit::DecodeInto(std::span<const unsigned char>(out.pbData, out.cbData), nullptr,
                           &digested) != AU_SUCCESS ||
        asnkit::QbufBytes(asnkit::Au(digested->digest), &digest) != AU_SUCCESS || digest.empty()) {
        hr = Fail(DigestFailure::kDigest, E_FAIL, failure);
    } else {
        *hex = win::BytesToHexUpper(digest);
    }
    signer->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out));
    return hr;
}

HRESULT KeyHex(std::span<const BYTE> certificate, std::string* hex) {
    std::vector<BYTE> der(certificate.begin(), certificate.end());
    const AU_BLOB in{static_cast<uint32_t>(der.size()), der.data()};
    AU_BLOB key{0, nullptr};
    if (der.empty() || AU_GetPublicKeyBlob(&in, &key) != AU_SUCCESS) return E_INVALIDARG;
    const asnkit::AuMemory owned(key.pbData);
    return Sha1Hex({key.pbData, key.cbData}, hex);
}

HRESULT UrlHex(std::string_view url, std::string* hex) {
    PE* text = nullptr;
    if (AU_Convert2PE(AUT_PRIM_IA5String, reinterpret_cast<const unsigned char*>(url.data()),
                      static_cast<uint32_t>(url.size()), nullptr, &text) != AU_SUCCESS) {
        return E_OUTOFMEMORY;
    }
    const asnkit::PePtr element(text);
    uint32_t length = 0;
    unsigned char* der = nullptr;
    if (AU_pe2str(AUT_PRIM_ELEMENT, element.get(), &length, &der, nullptr) != AU_SUCCESS) {
        return E_OUTOFMEMORY;
    }
    const asnkit::AuMemory owned(der);
    return Sha1Hex({der, length}, hex);
}

bool CrlSignatureVerifies(std::span<const BYTE> crl, std::span<const BYTE> certificate) {
    const unsigned char* crlCursor = crl.data();
    const std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> list(
        d2i_X509_CRL(nullptr, &crlCursor, static_cast<long>(crl.size())), X509_CRL_free);
    const unsigned char* certificateCursor = certificate.data();
    const std::unique_ptr<X509, decltype(&X509_free)> issuer(
        d2i_X509(nullptr, &certificateCursor, static_cast<long>(certificate.size())), X509_free);
    if (!list || !issuer) return false;
    EVP_PKEY* key = X509_get0_pubkey(issuer.get());
    return key != nullptr && X509_CRL_verify(list.get(), key) == 1;
}

bool IsNewerCrl(std::span<const BYTE> installed, std::span<const BYTE> candidate) {
    const auto read = [](std::span<const BYTE> der) {
        const unsigned char* cursor = der.data();
        return std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)>(
            d2i_X509_CRL(nullptr, &cursor, static_cast<long>(der.size())), X509_CRL_free);
    };
    const auto old = read(installed);
    const auto fresh = read(candidate);
    if (!old || !fresh) return false;
    const ASN1_TIME* oldUpdate = X509_CRL_get0_lastUpdate(old.get());
    const ASN1_TIME* freshUpdate = X509_CRL_get0_lastUpdate(fresh.get());
    return oldUpdate != nullptr && freshUpdate != nullptr &&
           ASN1_TIME_compare(oldUpdate, freshUpdate) > 0;
}

bool IsDeltaCrl(std::span<const BYTE> crl) {
    const unsigned char* cursor = crl.data();
    const std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> list(
        d2i_X509_CRL(nullptr, &cursor, static_cast<long>(crl.size())), X509_CRL_free);
    return list && X509_CRL_get_ext_by_NID(list.get(), NID_delta_crl, -1) >= 0;
}

bool SameName(std::span<const BYTE> a, std::span<const BYTE> b) {
    const auto read = [](std::span<const BYTE> der) {
        const unsigned char* cursor = der.data();
        return std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)>(
            d2i_X509_NAME(nullptr, &cursor, static_cast<long>(der.size())), X509_NAME_free);
    };
    const auto first = read(a);
    const auto second = read(b);
    return first && second && X509_NAME_cmp(first.get(), second.get()) == 0;
}

}  // namespace qvt::crlcache
