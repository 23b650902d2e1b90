// The token providers' password-based operations (PasswordCrypto.h). Provider outputs are
// written into blobs of this file and given back to the provider's free method, which
// releases their bytes (eZULDataBlob); plaintexts are copied into cleansing memory at once.
#include "PasswordCrypto.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "com/com_ptr.h"
#include "com/runtime.h"
#include "log/QvtLog.h"
#include "win/scope_exit.h"
#include "workbench/IVqDecrypt.h"
#include "workbench/IVqEncrypt.h"
#include "workbench/IVqSign.h"

namespace vqeid {
namespace {

// Runs password-based encryption, decryption and MAC computation through COM provider objects,
// creating a new one for each call. A password enters as a PasswordBlob and is lent to the
// provider with the salt and the data as pointer-and-size blobs; the provider's output is copied
// out before its own buffer is given back. Encryption makes a fresh salt and fills a PbeData,
// which holds what decryption needs besides the password. Encryption and decryption report
// EID_RESULT codes, ComputeMac an HRESULT, and a failing random generator throws.
constexpr char kLogTag[] = "vqeid";

using qvt::com::ComPtr;

// Lends the bytes without copying them, so their owner must outlive the provider call. The
// const_cast is needed because the blob's pointer is mutable even for input. An empty span becomes
// a null pointer with size 0.
ZUL_DATA_BLOB InBlob(std::span<const unsigned char> bytes) {
    return ZUL_DATA_BLOB{static_cast<DWORD>(bytes.size()),
                         const_cast<BYTE*>(bytes.empty() ? nullptr : bytes.data())};
}

ZUL_DATA_BLOB InBlob(const PasswordBlob& password) { return InBlob(password.Bytes()); }

// Logs the failing HRESULT here, because EncryptWithPassword and DecryptWithPassword replace it
// with their own code and the cause would otherwise be lost.
template <class Interface>
HRESULT Create(const CLSID& clsid, const IID& iid, DWORD context, ComPtr<Interface>& provider) {
    const HRESULT hr = CoCreateInstance(clsid, nullptr, context, iid, provider.OutVoid());
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "CoCreateInstance failed, err code=0x%x", static_cast<unsigned>(hr));
    }
    return hr;
}

}  // namespace

// A null password gives no bytes, while an empty string gives the two bytes of the zero unit. For
// "ab" units is 2, and the six bytes are 61 00 62 00 00 00.
PasswordBlob::PasswordBlob(const char16_t* password) {
    if (password == nullptr) return;
    size_t units = 0;
    while (password[units] != 0) ++units;
    // The loop below writes only the characters, so the closing zero unit relies on resize
    // supplying zero bytes.
    bytes_.resize(2 * (units + 1));
    for (size_t i = 0; i < units; ++i) {
        bytes_.data()[2 * i] = static_cast<uint8_t>(password[i] & 0xff);
        bytes_.data()[2 * i + 1] = static_cast<uint8_t>(password[i] >> 8);
    }
}

std::optional<PasswordBlob> PasswordBlob::OtherEmptyForm() const {
    PasswordBlob other;
    if (bytes_.empty()) {
        other.bytes_.resize(2);  // the terminating zero unit alone
        return other;
    }
    // Size 2 means no characters, since a single character already takes four bytes with its zero
    // unit.
    if (bytes_.size() == 2 && bytes_.data()[0] == 0 && bytes_.data()[1] == 0) return other;
    return std::nullopt;
}

Bytes GenerateSalt(size_t n) {
    Bytes salt(n);
    // RAND_bytes reports success with 1 only. Throwing keeps a buffer still holding the vector's
    // initial zeros from being used as a salt.
    if (RAND_bytes(salt.data(), static_cast<int>(n)) != 1) {
        throw std::runtime_error("the random generator gave no salt");
    }
    return salt;
}

// Algorithm, salt and iterations are stored in out before the provider runs, so after
// EID_E_ENCRYPTION they are set although the ciphertext is not. Callers may use out only after
// EID_S_OK.
EID_RESULT EncryptWithPassword(const PasswordBlob& password, const char* algorithm,
                               std::span<const unsigned char> plain, PbeData* out) {
    ComPtr<IVqEncrypt> encrypter;
    if (FAILED(Create(CLSID_KQEncrypt, IID_IVqEncrypt, CLSCTX_INPROC_SERVER, encrypter))) {
        return EID_E_NO_ENCRYPTER;
    }
    out->algorithm = algorithm;
    out->salt = GenerateSalt(kEncryptionSaltSize);
    out->iterations = kIterations;
    ZUL_DATA_BLOB passwordBlob = InBlob(password);
    ZUL_DATA_BLOB saltBlob = InBlob(out->salt);
    ZUL_DATA_BLOB data = InBlob(plain);
    ZUL_DATA_BLOB encrypted{};
    // The 3DES key encryption names empty key and vector blobs, the RC2 content encryption
    // none; the provider derives both from the password either way.
    ZUL_DATA_BLOB noKey{};
    ZUL_DATA_BLOB noVector{};
    // Compares the text, not the pointer, because out->algorithm is a std::string.
    const bool keyEncryption = out->algorithm == kPbeSha1TripleDes;
    SYMM_ENCR_OPN_PARAMS params{keyEncryption ? &noKey : nullptr,
                                keyEncryption ? &noVector : nullptr,
                                algorithm,
                                &passwordBlob,
                                &saltBlob,
                                kIterations,
                                nullptr,
                                &data,
                                nullptr,
                                &encrypted};
    const HRESULT hr = encrypter->DoPasswordBasedEncryption(&params);
    // Declared after encrypter, so it runs before the provider object is released and can still
    // call it. It also covers the failure return below, in case the provider left a buffer behind.
    const auto release = qvt::win::ScopeExit([&] {
        if (encrypted.pbData != nullptr) {
            encrypter->VqEncrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&encrypted));
        }
    });
    // Success without a buffer counts as a failure too, as there would be no ciphertext to store.
    if (FAILED(hr) || encrypted.pbData == nullptr) {
        QVT_LOG_ERROR(kLogTag, "DoPasswordBasedEncryption failed, err code=0x%x",
                      static_cast<unsigned>(hr));
        return EID_E_ENCRYPTION;
    }
    out->ciphertext.assign(encrypted.pbData, encrypted.pbData + encrypted.cbData);
    return EID_S_OK;
}

EID_RESULT DecryptWithPassword(const PasswordBlob& password, const PbeData& in,
                               qvt::win::SecretBytes* plain) {
    ComPtr<IVqDecrypt> decrypter;
    if (FAILED(Create(CLSID_KQDecrypt, IID_IVqDecrypt, CLSCTX_INPROC_SERVER, decrypter))) {
        return EID_E_NO_DECRYPTER;
    }
    ZUL_DATA_BLOB passwordBlob = InBlob(password);
    ZUL_DATA_BLOB saltBlob = InBlob(in.salt);
    ZUL_DATA_BLOB encrypted = InBlob(in.ciphertext);
    ZUL_DATA_BLOB decrypted{};
    SYMM_DECR_OPN_PARAMS params{
        nullptr, in.algorithm.c_str(), nullptr, &passwordBlob, &saltBlob, in.iterations,
        nullptr, &encrypted,           nullptr, &decrypted};
    const HRESULT hr = decrypter->DoPasswordBasedDecryption(&params);
    const auto release = qvt::win::ScopeExit([&] {
        if (decrypted.pbData != nullptr) {
            // The provider's buffer holds the plaintext, so it is overwritten before VqDecrFree
            // releases it; afterwards the memory is no longer ours to touch.
            qvt::win::CleanseMemory(decrypted.pbData, decrypted.cbData);
            decrypter->VqDecrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&decrypted));
        }
    });
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "DoPasswordBasedDecryption failed, err code=0x%x",
                      static_cast<unsigned>(hr));
        return EID_E_DECRYPTION;
    }
    // Unlike encryption, a missing buffer is accepted here and gives an empty plaintext, with the
    // length forced to 0 so that a null pointer is never read.
    plain->assign(decrypted.pbData, decrypted.pbData == nullptr ? 0 : decrypted.cbData);
    return EID_S_OK;
}

// The provider's HRESULT is returned unchanged, and mac is written only on S_OK.
HRESULT ComputeMac(const PasswordBlob& password, std::span<const unsigned char> salt,
                   uint32_t iterations, std::span<const unsigned char> data, Bytes* mac) {
    ComPtr<IVqSign> signer;
    const HRESULT created =
        Create(CLSID_KQSign, IID_IVqSign,
               CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER, signer);
    if (FAILED(created)) return created;
    ZUL_DATA_BLOB passwordBlob = InBlob(password);
    ZUL_DATA_BLOB saltBlob = InBlob(salt);
    ZUL_DATA_BLOB content = InBlob(data);
    ZUL_DATA_BLOB maced{};
    const HRESULT hr =
        signer->DoPasswordBasedMac(kSha1, &passwordBlob, &saltBlob, iterations, &content, &maced);
    const auto release = qvt::win::ScopeExit([&] {
        if (maced.pbData != nullptr) {
            signer->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&maced));
        }
    });
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "DoPasswordBasedMac failed, err code=0x%x",
                      static_cast<unsigned>(hr));
        return hr;
    }
    // Here hr is a success code, so returning it would claim a MAC that was not delivered.
    if (maced.pbData == nullptr) return E_FAIL;
    mac->assign(maced.pbData, maced.pbData + maced.cbData);
    return S_OK;
}

}  // namespace vqeid
