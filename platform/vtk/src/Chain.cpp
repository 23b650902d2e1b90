#include "Chain.h"

namespace qvt::vtk {

StorePtr TrustingStore(const std::vector<X509Ptr>& certificates) {
    StorePtr store(X509_STORE_new());
    if (store == nullptr) throw std::bad_alloc();
    for (const X509Ptr& certificate : certificates) {
        // A certificate that is already in the store is not an error.
        X509_STORE_add_cert(store.get(), certificate.get());
    }
    return store;
}

CertStackPtr StackOf(const std::vector<X509Ptr>& certificates) {
    CertStackPtr stack(sk_X509_new_null());
    if (stack == nullptr) throw std::bad_alloc();
    for (const X509Ptr& certificate : certificates) {
        if (!X509_add_cert(stack.get(), certificate.get(), X509_ADD_FLAG_UP_REF)) {
            throw std::bad_alloc();
        }
    }
    return stack;
}

ChainResult BuildChain(const Context& context, X509* certificate) {
    StorePtr store = TrustingStore(context.trusted);
    CertStackPtr untrusted = StackOf(context.intermediate);
    StoreContextPtr verification(X509_STORE_CTX_new());
    if (verification == nullptr ||
        !X509_STORE_CTX_init(verification.get(), store.get(), certificate, untrusted.get())) {
        throw std::bad_alloc();
    }
    // The chain is built whatever the time: a certificate outside its validity period
    // (before notBefore or after notAfter) is still placed in it, and the provider marks
    // it expired in its status word, at every level.
    X509_STORE_CTX_set_flags(verification.get(), X509_V_FLAG_NO_CHECK_TIME);
    ChainResult result;
    result.trusted = X509_verify_cert(verification.get()) == 1;
    if (!result.trusted) {
        const int error = X509_STORE_CTX_get_error(verification.get());
        context.Line(VTK_LOG_INFO,
                     std::string("Chain building: ") + X509_verify_cert_error_string(error));
    }
    // The chain as far as it was built, also when it found no trusted root.
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(verification.get());
    for (int i = 1; chain != nullptr && i < sk_X509_num(chain); ++i) {
        result.issuers.push_back(ShareCertificate(sk_X509_value(chain, i)));
    }
    return result;
}

X509Ptr FindIssuer(const Context& context, X509* certificate) {
    for (const auto* list : {&context.intermediate, &context.trusted, &context.vaCertificates}) {
        for (const X509Ptr& candidate : *list) {
            if (X509_check_issued(candidate.get(), certificate) == X509_V_OK &&
                X509_verify(certificate, X509_get0_pubkey(candidate.get())) == 1) {
                return ShareCertificate(candidate.get());
            }
        }
    }
    return nullptr;
}

}  // namespace qvt::vtk
