// Owners for the OpenSSL objects that OCSP responses and certificates are checked with.
#pragma once

#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <memory>

namespace qvt::ocspmatch {

// The release function is a template argument, so the deleter holds no state and each alias below
// is tied to one matching OpenSSL free call. unique_ptr never calls it on a null pointer.
template <class T, void (*Free)(T*)>
struct OpenSslRelease {
    void operator()(T* object) const noexcept { Free(object); }
};

using X509Ptr = std::unique_ptr<X509, OpenSslRelease<X509, X509_free>>;
using X509CrlPtr = std::unique_ptr<X509_CRL, OpenSslRelease<X509_CRL, X509_CRL_free>>;
using BasicResponsePtr =
    std::unique_ptr<OCSP_BASICRESP, OpenSslRelease<OCSP_BASICRESP, OCSP_BASICRESP_free>>;
using AsnObjectPtr = std::unique_ptr<ASN1_OBJECT, OpenSslRelease<ASN1_OBJECT, ASN1_OBJECT_free>>;
using OctetStringPtr =
    std::unique_ptr<ASN1_OCTET_STRING, OpenSslRelease<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>;
using AsnEnumeratedPtr =
    std::unique_ptr<ASN1_ENUMERATED, OpenSslRelease<ASN1_ENUMERATED, ASN1_ENUMERATED_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, OpenSslRelease<X509_STORE, X509_STORE_free>>;

// Used for stacks filled with borrowed pointers, as SignedByAuthorisedResponder does without
// taking a reference. Releasing the elements as well would free certificates that their own owners
// free again later.
struct X509StackRelease {
    // The stack only: its certificates belong to others.
    void operator()(STACK_OF(X509) * stack) const noexcept { sk_X509_free(stack); }
};
using X509StackView = std::unique_ptr<STACK_OF(X509), X509StackRelease>;

}  // namespace qvt::ocspmatch
