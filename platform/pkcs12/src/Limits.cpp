/*
 * Walks a decoded PKCS #12 file and answers whether the iteration counts it finds stay within
 * kMaxIterations, deriving no key itself. IterationsWithin checks the MAC first, then goes through
 * the authenticated safes: plain ones are unpacked and their bags passed to BagsWithin, while
 * encrypted ones are judged by their algorithm identifier. Both routes meet in AlgorithmWithin,
 * which decodes the parameters and leaves the comparison to CountWithin. The first count out of
 * bounds ends the walk with false; something absent or undecodable passes.
 */
#include "pkcs12/Limits.h"

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>

namespace qvt::pkcs12 {
namespace {

// Frees the elements together with the stack; unpacking made both for this caller.
struct Pkcs7StackDeleter {
    void operator()(STACK_OF(PKCS7) * s) const noexcept { sk_PKCS7_pop_free(s, PKCS7_free); }
};
struct BagStackDeleter {
    void operator()(STACK_OF(PKCS12_SAFEBAG) * s) const noexcept {
        sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free);
    }
};
struct PbeParamDeleter {
    void operator()(PBEPARAM* p) const noexcept { PBEPARAM_free(p); }
};
struct Pbe2ParamDeleter {
    void operator()(PBE2PARAM* p) const noexcept { PBE2PARAM_free(p); }
};
struct Pbkdf2ParamDeleter {
    void operator()(PBKDF2PARAM* p) const noexcept { PBKDF2PARAM_free(p); }
};

// An iteration count within the bound (a negative one is beyond what a long holds).
bool CountWithin(const ASN1_INTEGER* count) {
    // An absent count passes; the MAC's, for instance, is left out when it is the default of 1.
    if (count == nullptr) return true;
    const long value = ASN1_INTEGER_get(count);
    // The bound is inclusive: 10,000,000 passes and 10,000,001 does not.
    return value >= 0 && value <= kMaxIterations;
}

// Whether the key derivation of a bag's or a content's encryption stays within the bound:
// PKCS #12's and PKCS #5 v1's PBEParameter (RFC 7292 Appendix C, RFC 8018 A.3), and PBES2
// with PBKDF2 (RFC 8018 A.4, A.2).
bool AlgorithmWithin(const X509_ALGOR* algorithm) {
    if (algorithm == nullptr || algorithm->parameter == nullptr) return true;
    // PBES2 needs its own branch because its count lies one level deeper, in the parameters of the
    // key derivation function it names.
    if (OBJ_obj2nid(algorithm->algorithm) != NID_pbes2) {
        const std::unique_ptr<PBEPARAM, PbeParamDeleter> pbe(static_cast<PBEPARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter)));
        return pbe == nullptr || CountWithin(pbe->iter);
    }
    const std::unique_ptr<PBE2PARAM, Pbe2ParamDeleter> pbes2(static_cast<PBE2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)));
    if (pbes2 == nullptr || pbes2->keyfunc == nullptr || pbes2->keyfunc->parameter == nullptr ||
        OBJ_obj2nid(pbes2->keyfunc->algorithm) != NID_id_pbkdf2) {
        return true;
    }
    const std::unique_ptr<PBKDF2PARAM, Pbkdf2ParamDeleter> kdf(static_cast<PBKDF2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter)));
    return kdf == nullptr || CountWithin(kdf->iter);
}

// A null stack passes: its size is reported as -1, so the loop does not run.
bool BagsWithin(const STACK_OF(PKCS12_SAFEBAG) * bags) {
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
            case NID_pkcs8ShroudedKeyBag: {
                const X509_ALGOR* algorithm = nullptr;
                // Borrowed from the bag, so not freed here. The identifier stands beside the
                // encrypted key and can be read without a password.
                X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
                if (!AlgorithmWithin(algorithm)) return false;
                break;
            }
            case NID_safeContentsBag:
                if (!BagsWithin(PKCS12_SAFEBAG_get0_safes(bag))) return false;
                break;
            default:
                break;
        }
    }
    return true;
}

}  // namespace

bool IterationsWithin(const PKCS12* p12) {
    const ASN1_INTEGER* macIterations = nullptr;
    if (PKCS12_mac_present(p12) == 1) {
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &macIterations, p12);
        if (!CountWithin(macIterations)) return false;
    }
    const std::unique_ptr<STACK_OF(PKCS7), Pkcs7StackDeleter> safes(PKCS12_unpack_authsafes(p12));
    if (safes == nullptr) return true;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        // Borrowed from safes, which frees it.
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        switch (OBJ_obj2nid(safe->type)) {
            case NID_pkcs7_data: {
                const std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagStackDeleter> bags(
                    PKCS12_unpack_p7data(safe));
                if (bags != nullptr && !BagsWithin(bags.get())) return false;
                break;
            }
            case NID_pkcs7_encrypted:
                if (safe->d.encrypted != nullptr && safe->d.encrypted->enc_data != nullptr &&
                    !AlgorithmWithin(safe->d.encrypted->enc_data->algorithm)) {
                    return false;
                }
                break;
            default:
                break;
        }
    }
    return true;
}

}  // namespace qvt::pkcs12
