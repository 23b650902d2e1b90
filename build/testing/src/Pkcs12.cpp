#include "testing/Pkcs12.h"

#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <memory>
#include <stdexcept>

namespace qvt::test {
namespace {

struct Pkcs12Free {
    void operator()(PKCS12* pfx) const { PKCS12_free(pfx); }
};
using Pkcs12 = std::unique_ptr<PKCS12, Pkcs12Free>;

struct Pkcs7StackFree {
    void operator()(STACK_OF(PKCS7) * stack) const { sk_PKCS7_pop_free(stack, PKCS7_free); }
};
using Pkcs7Stack = std::unique_ptr<STACK_OF(PKCS7), Pkcs7StackFree>;

}  // namespace

Bytes JoinPfx(const std::vector<Bytes>& files, const std::string& password) {
    Pkcs7Stack all(sk_PKCS7_new_null());
    if (all == nullptr) throw std::runtime_error("JoinPfx: out of memory");
    for (const Bytes& file : files) {
        const unsigned char* data = file.data();
        const Pkcs12 pfx(d2i_PKCS12(nullptr, &data, static_cast<long>(file.size())));
        if (pfx == nullptr) throw std::runtime_error("JoinPfx: a file is not a PFX");
        Pkcs7Stack safes(PKCS12_unpack_authsafes(pfx.get()));
        if (safes == nullptr) throw std::runtime_error("JoinPfx: a PFX without its safes");
        while (sk_PKCS7_num(safes.get()) > 0) {
            PKCS7* safe = sk_PKCS7_shift(safes.get());
            if (sk_PKCS7_push(all.get(), safe) <= 0) {
                PKCS7_free(safe);
                throw std::runtime_error("JoinPfx: out of memory");
            }
        }
    }
    const Pkcs12 joined(PKCS12_add_safes(all.get(), NID_pkcs7_data));
    if (joined == nullptr || PKCS12_set_mac(joined.get(), password.c_str(), -1, nullptr, 0,
                                            PKCS12_DEFAULT_ITER, EVP_sha256()) != 1) {
        throw std::runtime_error("JoinPfx: OpenSSL failed");
    }
    unsigned char* der = nullptr;
    const int size = i2d_PKCS12(joined.get(), &der);
    if (size <= 0) throw std::runtime_error("JoinPfx: OpenSSL failed");
    Bytes bytes(der, der + size);
    OPENSSL_free(der);
    return bytes;
}

}  // namespace qvt::test
