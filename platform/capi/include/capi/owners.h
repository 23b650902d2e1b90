// Owners of CryptoAPI handles for code that holds them across several steps: each releases
// what it holds when it goes (a provider context with CryptReleaseContext, a key with
// CryptDestroyKey, a store with CertCloseStore and the force flag, a certificate or
// certificate-trust-list context with CertFreeCertificateContext or CertFreeCTLContext, a
// hash with CryptDestroyHash, a message with CryptMsgClose). Owners accept "no handle" (0 or
// null) and do nothing for it; moving one hands the handle over.
#pragma once

#include <type_traits>
#include <utility>

#include "capi/wincrypt.h"

namespace qvt::capi {

template <class Handle, BOOL (*Free)(Handle)>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) noexcept : handle_(handle) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    Handle Get() const noexcept { return handle_; }
    // A context owner reads through to its record (certificate->pCertInfo).
    Handle operator->() const noexcept requires std::is_pointer_v<Handle> { return handle_; }
    explicit operator bool() const noexcept { return handle_ != Handle{}; }
    // Where a CryptoAPI call stores a new handle; what was held is released first.
    Handle* Out() noexcept {
        Reset();
        return &handle_;
    }
    Handle Release() noexcept { return std::exchange(handle_, Handle{}); }
    void Reset(Handle handle = Handle{}) noexcept {
        if (handle_ != Handle{} && handle_ != handle) Free(handle_);
        handle_ = handle;
    }

private:
    Handle handle_{};
};

namespace owners_detail {
inline BOOL ReleaseProvider(HCRYPTPROV provider) { return CryptReleaseContext(provider, 0); }
inline BOOL CloseStore(HCERTSTORE store) {
    return CertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG);
}
inline BOOL FreeCertificate(PCCERT_CONTEXT certificate) {
    return CertFreeCertificateContext(certificate);
}
inline BOOL FreeTrustList(PCCTL_CONTEXT list) { return CertFreeCTLContext(list); }
}  // namespace owners_detail

using ProviderHandle = UniqueHandle<HCRYPTPROV, owners_detail::ReleaseProvider>;
using KeyHandle = UniqueHandle<HCRYPTKEY, CryptDestroyKey>;
using StoreHandle = UniqueHandle<HCERTSTORE, owners_detail::CloseStore>;
using CertificateHandle = UniqueHandle<PCCERT_CONTEXT, owners_detail::FreeCertificate>;
using TrustListHandle = UniqueHandle<PCCTL_CONTEXT, owners_detail::FreeTrustList>;
using HashHandle = UniqueHandle<HCRYPTHASH, CryptDestroyHash>;
using MessageHandle = UniqueHandle<HCRYPTMSG, CryptMsgClose>;

}  // namespace qvt::capi
