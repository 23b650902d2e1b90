#include "Chain.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <mutex>

namespace qvt::vtk {

namespace {

using KeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;

// The certificates whose signatures the process found to verify, with the key each verified
// with: the kit looks for the same signers' issuers for every certificate it checks, and a
// signature costs far more to check than to look up. Only successes are kept.
class VerifiedSignatures {
public:
    // OpenSSL's own clean-up at exit comes after this object's.
    VerifiedSignatures() { OPENSSL_init_crypto(0, nullptr); }
    bool Verifies(X509* certificate, EVP_PKEY* key) {
        const Bytes der = EncodeDer<i2d_X509>(certificate);
        {
            std::lock_guard lock(mutex_);
            for (const Entry& entry : entries_) {
                if (entry.der == der &&
                    (entry.key.get() == key || EVP_PKEY_eq(entry.key.get(), key) == 1)) {
                    return true;
                }
            }
        }
        if (X509_verify(certificate, key) != 1) return false;
        EVP_PKEY_up_ref(key);
        KeyPtr kept(key);
        std::lock_guard lock(mutex_);
        if (entries_.size() >= kKept) entries_.erase(entries_.begin());
        entries_.push_back({der, std::move(kept)});
        return true;
    }

private:
    static constexpr size_t kKept = 64;
    struct Entry {
        Bytes der;
        KeyPtr key;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

bool SignatureVerifies(X509* certificate, EVP_PKEY* key) {
    // Gone with the library, as its static objects are.
    static VerifiedSignatures verified;
    return certificate != nullptr && key != nullptr && verified.Verifies(certificate, key);
}

// How many certificates up a chain of inherited parameters is followed.
constexpr int kMaxInheritance = 8;

// The parameters of a certificate's key algorithm: null when absent (or NULL).
const ASN1_STRING* KeyParameters(X509* certificate, int* nid) {
    ASN1_OBJECT* algorithm = nullptr;
    X509_ALGOR* identifier = nullptr;
    if (X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, &identifier,
                               X509_get_X509_PUBKEY(certificate)) != 1) {
        return nullptr;
    }
    *nid = OBJ_obj2nid(algorithm);
    int type = V_ASN1_UNDEF;
    const void* value = nullptr;
    X509_ALGOR_get0(nullptr, &type, &value, identifier);
    return type == V_ASN1_SEQUENCE ? static_cast<const ASN1_STRING*>(value) : nullptr;
}

bool LacksDsaParameters(X509* certificate) {
    int nid = NID_undef;
    return KeyParameters(certificate, &nid) == nullptr && nid == NID_dsa;
}

// A copy of `certificate` whose key carries `parameters`. Its TBSCertificate is encoded
// anew, so the copy's own signature no longer verifies: it serves only as the key.
X509Ptr WithParameters(X509* certificate, const ASN1_STRING* parameters) {
    X509Ptr copy(X509_dup(certificate));
    if (copy == nullptr) throw std::bad_alloc();
    X509_PUBKEY* key = X509_get_X509_PUBKEY(copy.get());
    const unsigned char* bits = nullptr;
    int length = 0;
    if (X509_PUBKEY_get0_param(nullptr, &bits, &length, nullptr, key) != 1) return nullptr;
    unsigned char* ownBits = static_cast<unsigned char*>(OPENSSL_memdup(bits, length));
    ASN1_STRING* ownParameters = ASN1_STRING_dup(parameters);
    if ((ownBits == nullptr && length > 0) || ownParameters == nullptr) {
        OPENSSL_free(ownBits);
        ASN1_STRING_free(ownParameters);
        throw std::bad_alloc();
    }
    if (X509_PUBKEY_set0_param(key, OBJ_nid2obj(NID_dsa), V_ASN1_SEQUENCE, ownParameters, ownBits,
                               length) != 1) {
        OPENSSL_free(ownBits);
        ASN1_STRING_free(ownParameters);
        return nullptr;
    }
    // The key is decoded when a certificate is read: encode the changed copy and read it.
    if (i2d_re_X509_tbs(copy.get(), nullptr) <= 0) return nullptr;
    const Bytes der = EncodeDer<i2d_X509>(copy.get());
    const unsigned char* cursor = der.data();
    X509Ptr working(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    return working != nullptr && X509_get0_pubkey(working.get()) != nullptr ? std::move(working)
                                                                            : nullptr;
}

// The certificate itself when its key can be used as it is, else its working copy with the
// inherited parameters (made and kept in the context); null when there is none.
X509* WorkingCertificate(const Context& context, X509* certificate, int depth) {
    if (X509_get0_pubkey(certificate) != nullptr) return certificate;
    if (depth >= kMaxInheritance || !LacksDsaParameters(certificate)) return nullptr;
    for (const auto& [original, working] : context.inheritedKeys) {
        if (X509_cmp(original.get(), certificate) == 0) return working.get();
    }
    const X509_NAME* issuerName = X509_get_issuer_name(certificate);
    for (const auto* list : {&context.intermediate, &context.trusted}) {
        for (const X509Ptr& candidate : *list) {
            if (X509_cmp(candidate.get(), certificate) == 0 ||
                X509_NAME_cmp(X509_get_subject_name(candidate.get()), issuerName) != 0) {
                continue;
            }
            X509* issuer = WorkingCertificate(context, candidate.get(), depth + 1);
            int nid = NID_undef;
            const ASN1_STRING* parameters =
                issuer != nullptr ? KeyParameters(issuer, &nid) : nullptr;
            if (parameters == nullptr || nid != NID_dsa ||
                X509_verify(certificate, X509_get0_pubkey(issuer)) != 1) {
                continue;
            }
            X509Ptr working = WithParameters(certificate, parameters);
            if (working == nullptr) continue;
            context.inheritedKeys.emplace_back(ShareCertificate(certificate), std::move(working));
            return context.inheritedKeys.back().second.get();
        }
    }
    return nullptr;
}

// The certificate as given of a working copy; null for any other certificate.
X509* OriginalOf(const Context& context, X509* certificate) {
    for (const auto& [original, working] : context.inheritedKeys) {
        if (working.get() == certificate) return original.get();
    }
    return nullptr;
}

// What the verification callback knows of one chain building.
struct Building {
    const Context* context;
    bool asIssuer;
};

int Excused(X509_STORE_CTX* verification) {
    X509_STORE_CTX_set_error(verification, X509_V_OK);
    return 1;
}

// The verification callback. A self-issued certificate wanted as an issuer is not held to
// the name constraints above it. Over working copies the signature of a copy fails by
// construction, so the certificate as given is checked with its issuer's key in its place.
int CheckStep(int ok, X509_STORE_CTX* verification) {
    if (ok != 0) return ok;
    const auto* building = static_cast<const Building*>(X509_STORE_CTX_get_app_data(verification));
    const int error = X509_STORE_CTX_get_error(verification);
    X509* current = X509_STORE_CTX_get_current_cert(verification);
    if ((error == X509_V_ERR_PERMITTED_VIOLATION || error == X509_V_ERR_EXCLUDED_VIOLATION) &&
        building->asIssuer && X509_STORE_CTX_get_error_depth(verification) == 0 &&
        current != nullptr && (X509_get_extension_flags(current) & EXFLAG_SI) != 0) {
        return Excused(verification);
    }
    if (error != X509_V_ERR_CERT_SIGNATURE_FAILURE) return ok;
    X509* original = OriginalOf(*building->context, current);
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(verification);
    const int above = X509_STORE_CTX_get_error_depth(verification) + 1;
    if (original == nullptr || chain == nullptr || above >= sk_X509_num(chain)) return ok;
    EVP_PKEY* key = X509_get0_pubkey(sk_X509_value(chain, above));
    if (key == nullptr || X509_verify(original, key) != 1) return ok;
    return Excused(verification);
}

// The certificate, or its working copy where it has one.
X509* Usable(const Context& context, X509* certificate) {
    X509* working = WorkingCertificate(context, certificate, 0);
    return working != nullptr ? working : certificate;
}

}  // namespace

EVP_PKEY* WorkingKey(const Context& context, X509* certificate) {
    X509* working = WorkingCertificate(context, certificate, 0);
    return working != nullptr ? X509_get0_pubkey(working) : nullptr;
}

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

ChainResult BuildChain(const Context& context, X509* certificate, bool asIssuer) {
    StorePtr store = TrustingStore(context.trusted);
    std::vector<X509Ptr> intermediate;
    for (const X509Ptr& given : context.intermediate) {
        intermediate.push_back(ShareCertificate(Usable(context, given.get())));
    }
    CertStackPtr untrusted = StackOf(intermediate);
    StoreContextPtr verification(X509_STORE_CTX_new());
    if (verification == nullptr ||
        !X509_STORE_CTX_init(verification.get(), store.get(), Usable(context, certificate),
                             untrusted.get())) {
        throw std::bad_alloc();
    }
    Building building{&context, asIssuer};
    X509_STORE_CTX_set_app_data(verification.get(), &building);
    X509_STORE_CTX_set_verify_cb(verification.get(), CheckStep);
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
        X509* issuer = sk_X509_value(chain, i);
        X509* original = OriginalOf(context, issuer);
        result.issuers.push_back(ShareCertificate(original != nullptr ? original : issuer));
    }
    return result;
}

X509Ptr FindIssuer(const Context& context, X509* certificate) {
    for (const auto* list : {&context.intermediate, &context.trusted, &context.vaCertificates}) {
        for (const X509Ptr& candidate : *list) {
            X509* usable = Usable(context, candidate.get());
            EVP_PKEY* key = X509_get0_pubkey(usable);
            if (key != nullptr && X509_check_issued(usable, certificate) == X509_V_OK &&
                SignatureVerifies(certificate, key)) {
                return ShareCertificate(candidate.get());
            }
        }
    }
    return nullptr;
}

}  // namespace qvt::vtk
