/*
 * Prepares PKCS#12 password derivation and runs it. ReadPbeParameters checks the caller's
 * structure and fills a PbeInput, with Pkcs12Password turning the password into big-endian UTF-16.
 * Pkcs12Derive then stretches that into as many bytes as asked, for the purpose given. Bad
 * parameters come back as a result code, while conversion and derivation failures throw.
 */
#include "Pkcs12Kdf.h"

#include <openssl/crypto.h>
#include <openssl/pkcs12.h>

#include <stdexcept>

#include "CryptoContext.h"

namespace qvt::softtoken {

qvt::win::SecretBytes Pkcs12Password(std::span<const uint8_t> password) {
    const size_t size = password.size();
    if (size >= 2 && size % 2 == 0 && password[size - 1] == 0 && password[size - 2] == 0) {
        // UTF-16 with its terminator: count where the zero bytes of the code units are.
        size_t zeroFirst = 0, zeroSecond = 0;
        // The terminator is left out of the count. For "A" the bytes 41 00 00 00 give one zero in
        // second place, so the units are little-endian and get swapped to 00 41 00 00; the bytes
        // 00 41 00 00 are kept. A tie counts as little-endian.
        for (size_t i = 0; i + 2 < size; i += 2) {
            zeroFirst += password[i] == 0 ? 1 : 0;
            zeroSecond += password[i + 1] == 0 ? 1 : 0;
        }
        const bool bigEndian = zeroFirst > zeroSecond;
        qvt::win::SecretBytes bmp(size);
        for (size_t i = 0; i < size; i += 2) {
            bmp.data()[i] = bigEndian ? password[i] : password[i + 1];
            bmp.data()[i + 1] = bigEndian ? password[i + 1] : password[i];
        }
        return bmp;
    }
    if (size == 0) {
        // The empty password without even a terminator: the form some writers key an empty
        // password with (RFC 7292 B.1); the other form arrives as two zero bytes above.
        return qvt::win::SecretBytes();
    }
    // Text: UTF-8 (ASCII included) to UTF-16BE and the terminator, as OpenSSL's PKCS#12
    // code converts a text password.
    const qvt::win::SecretBytes text(password.data(), password.size());
    unsigned char* uni = nullptr;
    int uniLength = 0;
    // The length includes the terminator: "ab" becomes the six bytes 00 61 00 62 00 00. The
    // byte-by-byte conversion is tried only when the UTF-8 one gives nothing.
    if (OPENSSL_utf82uni(reinterpret_cast<const char*>(text.data()), static_cast<int>(text.size()),
                         &uni, &uniLength) == nullptr &&
        OPENSSL_asc2uni(reinterpret_cast<const char*>(text.data()), static_cast<int>(text.size()),
                        &uni, &uniLength) == nullptr) {
        throw std::runtime_error("the password does not convert");
    }
    qvt::win::SecretBytes bmp(uni, static_cast<size_t>(uniLength));
    // The library's buffer holds the password too, so it is wiped as it is freed.
    OPENSSL_clear_free(uni, static_cast<size_t>(uniLength));
    return bmp;
}

qvt::win::SecretBytes Pkcs12Derive(const qvt::win::SecretBytes& bmpPassword,
                                   std::span<const uint8_t> salt, CK_ULONG iterations,
                                   Pkcs12Purpose purpose, size_t length) {
    qvt::win::SecretBytes out(length);
    auto sha1 = FetchDigest("SHA1");
    if (PKCS12_key_gen_uni_ex(
            const_cast<uint8_t*>(bmpPassword.data()), static_cast<int>(bmpPassword.size()),
            const_cast<uint8_t*>(salt.data()), static_cast<int>(salt.size()),
            static_cast<int>(purpose), static_cast<int>(iterations), static_cast<int>(length),
            out.data(), sha1.get(), TokenLibraryContext(), nullptr) != 1) {
        throw std::runtime_error("PKCS#12 key derivation failed");
    }
    return out;
}

CK_RV ReadPbeParameters(const void* parameter, CK_ULONG length, PbeInput& input) {
    if (parameter == nullptr || (length != sizeof(CK_PBE_PARAMS) && length != 1)) {
        return CKR_MECHANISM_PARAM_INVALID;
    }
    const auto* params = static_cast<const CK_PBE_PARAMS*>(parameter);
    // A null pointer is accepted only with a length of zero. The upper limits keep the casts to
    // int in Pkcs12Derive from overflowing, 0x7fffffff being the largest int.
    if ((params->pPassword == nullptr && params->ulPasswordLen != 0) ||
        (params->pSalt == nullptr && params->ulSaltLen != 0) || params->ulIteration == 0 ||
        params->ulIteration > 0x7fffffff || params->ulPasswordLen > 0x10000 ||
        params->ulSaltLen > 0x10000) {
        return CKR_MECHANISM_PARAM_INVALID;
    }
    input.password = Pkcs12Password({params->pPassword, params->ulPasswordLen});
    input.salt = {params->pSalt, params->ulSaltLen};
    input.iterations = params->ulIteration;
    // Only the pointer is kept; GenerateSecretKey writes the IV through it later.
    input.initVector = params->pInitVector;
    return CKR_OK;
}

}  // namespace qvt::softtoken
