/*
 * Reads a certificate's key usage extension and reports it as the token's own flags: signing for
 * digitalSignature, exchange for keyEncipherment.
 */
#include "token/KeyUsage.h"

#include "asnkit/asnkit.h"
#include "asnkit/owners.h"

namespace qvt::token {
namespace {

constexpr char kKeyUsageOid[] = "2.5.29.15";
constexpr int32_t kDigitalSignatureBit = 0;
constexpr int32_t kKeyEnciphermentBit = 2;

}  // namespace

int ReadKeyUsage(std::span<const BYTE> certificate, DWORD* usage) {
    *usage = 0;
    AU_CERT_CONTEXT* made = nullptr;
    if (certificate.empty() ||
        AU_CreateCertContext(certificate.data(), static_cast<uint32_t>(certificate.size()),
                             &made) != AU_SUCCESS) {
        return AU_ERR_DECODE;
    }
    const ::asnkit::CertContextPtr context(made);
    ::asnkit::OidPtr oid;
    int result = ::asnkit::MakeOid(kKeyUsageOid, &oid);
    if (result != AU_SUCCESS) return result;
    void* decoded = nullptr;
    result = AU_GetCertExtValue(context.get(), oid.get(), nullptr, nullptr, &decoded);
    // The decoded value gets its owner before the result is tested, so the early returns below
    // pass through it too.
    const ::asnkit::Decoded<::PE, AUT_X509_EXT_KeyUsage> bits(static_cast<::PE*>(decoded));
    // A certificate without the extension succeeds with *usage still 0, the same answer as an
    // extension with neither bit set.
    if (result == AU_ERR_NOT_FOUND) return AU_SUCCESS;
    if (result != AU_SUCCESS || bits == nullptr) return AU_ERR_DECODE;
    if (AU_BitTest(bits.get(), kDigitalSignatureBit) == 1) *usage |= kKeyUsageSigning;
    if (AU_BitTest(bits.get(), kKeyEnciphermentBit) == 1) *usage |= kKeyUsageExchange;
    return AU_SUCCESS;
}

}  // namespace qvt::token
