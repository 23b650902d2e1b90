// Owners of the OpenSSL objects the kit works with: each releases its object with the
// matching OpenSSL free function.
#pragma once

#include <openssl/bio.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace qvt::vtk {

template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* object) const noexcept {
        Free(object);
    }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

using X509Ptr = Owned<X509, X509_free>;
using CrlPtr = Owned<X509_CRL, X509_CRL_free>;
using StorePtr = Owned<X509_STORE, X509_STORE_free>;
using StoreContextPtr = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using OcspRequestPtr = Owned<OCSP_REQUEST, OCSP_REQUEST_free>;
using OcspResponsePtr = Owned<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using BasicResponsePtr = Owned<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using CertIdPtr = Owned<OCSP_CERTID, OCSP_CERTID_free>;
using BioPtr = Owned<BIO, BIO_free_all>;
using IssuingPointPtr = Owned<ISSUING_DIST_POINT, ISSUING_DIST_POINT_free>;
using DistributionPointsPtr = Owned<STACK_OF(DIST_POINT), CRL_DIST_POINTS_free>;
using AccessDescriptionsPtr = Owned<AUTHORITY_INFO_ACCESS, AUTHORITY_INFO_ACCESS_free>;

struct CertStackFree {
    void operator()(STACK_OF(X509) * stack) const noexcept { sk_X509_pop_free(stack, X509_free); }
};
// A stack that owns a reference to each of its certificates.
using CertStackPtr = std::unique_ptr<STACK_OF(X509), CertStackFree>;

using Bytes = std::vector<unsigned char>;

// The DER of an OpenSSL object through its i2d function.
template <auto Encode, class T>
Bytes EncodeDer(T* object) {
    unsigned char* der = nullptr;
    const int length = Encode(object, &der);
    if (length <= 0) throw std::runtime_error("an object cannot be encoded");
    Bytes bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

// A new reference to a certificate (X509_up_ref).
inline X509Ptr ShareCertificate(X509* certificate) {
    X509_up_ref(certificate);
    return X509Ptr(certificate);
}

}  // namespace qvt::vtk
