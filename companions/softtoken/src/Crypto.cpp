/*
 * Turns a key handle and a mechanism into a running sign, verify or cipher operation, or into a
 * generated, wrapped or unwrapped key. The start functions look the handle up in the token's
 * object table, then check the key's usage attribute, and only then match its class and type to
 * the mechanism. RSA work takes its OpenSSL key from the key object or from the credential behind
 * it. Wrapping and unwrapping finish within one call and translate the shared helpers' errors, so
 * that the caller can tell which of the two keys was at fault.
 */
#include "Crypto.h"

#include <openssl/rand.h>

#include "Ciphers.h"
#include "Credential.h"
#include "CryptoContext.h"
#include "Hmac.h"
#include "KeyGeneration.h"
#include "Objects.h"
#include "Rsa.h"

namespace qvt::softtoken {
namespace {

// The key object of a handle, or CKR_KEY_HANDLE_INVALID.
CK_RV FindKey(const Token& token, CK_OBJECT_HANDLE handle, std::shared_ptr<TokenObject>& key) {
    key = token.objects.Find(handle);
    if (key == nullptr) {
        return CKR_KEY_HANDLE_INVALID;
    }
    const CK_OBJECT_CLASS cls = key->Class();
    // The table also holds objects that are not keys; they get the same answer as an unknown
    // handle. The output pointer is already set by then, so callers must go by the return code.
    if (cls != CKO_SECRET_KEY && cls != CKO_PUBLIC_KEY && cls != CKO_PRIVATE_KEY) {
        return CKR_KEY_HANDLE_INVALID;
    }
    return CKR_OK;
}

// A key may be used as a usage attribute allows; a key that does not say allows it.
CK_RV Permits(const TokenObject& key, CK_ATTRIBUTE_TYPE usage) {
    return key.attributes.Bool(usage, true) ? CKR_OK : CKR_KEY_FUNCTION_NOT_PERMITTED;
}

// The RSA key of a key object: its own, or its credential's once the password is known.
CK_RV RsaKeyOf(const TokenObject& key, const EVP_PKEY*& rsa) {
    // The type is tested first, so a key of another type reports a mismatch, while
    // CKR_KEY_HANDLE_INVALID below is left to mean that no RSA key is loaded.
    if (key.attributes.Ulong(CKA_KEY_TYPE) != CKK_RSA) {
        return CKR_KEY_TYPE_INCONSISTENT;
    }
    // The pointer is borrowed from the object or its credential, so the object must outlive its
    // use.
    rsa = key.rsa != nullptr ? key.rsa.get()
                             : (key.credential != nullptr ? key.credential->key.get() : nullptr);
    // A credential's key is there once its password has been given in this process.
    return rsa != nullptr ? CKR_OK : CKR_KEY_HANDLE_INVALID;
}

// Maps a hash-and-sign mechanism to its digest: CKM_SHA256_RSA_PKCS gives CKM_SHA256. The answer 0
// means that the mechanism names no digest, which covers both plain CKM_RSA_PKCS and mechanisms
// that are not RSA signatures.
CK_MECHANISM_TYPE DigestOfRsaMechanism(CK_MECHANISM_TYPE mechanism) {
    switch (mechanism) {
        case CKM_MD2_RSA_PKCS:
            return CKM_MD2;
        case CKM_MD5_RSA_PKCS:
            return CKM_MD5;
        case CKM_SHA1_RSA_PKCS:
            return CKM_SHA_1;
        case CKM_SHA256_RSA_PKCS:
            return CKM_SHA256;
        case CKM_SHA384_RSA_PKCS:
            return CKM_SHA384;
        case CKM_SHA512_RSA_PKCS:
            return CKM_SHA512;
        default:
            return 0;
    }
}

// CKM_RSA_PKCS has to be named apart, because its digest is 0 just like that of an unknown
// mechanism.
bool IsRsaSignature(CK_MECHANISM_TYPE mechanism) {
    return mechanism == CKM_RSA_PKCS || DigestOfRsaMechanism(mechanism) != 0;
}

}  // namespace

// Signing and verifying share one operation type; the flag changes the usage attribute asked for
// and the RSA key class accepted. The operation is set on the successful paths alone.
CK_RV StartSign(const Token& token, const MechanismCall& mechanism, CK_OBJECT_HANDLE handle,
                bool verifying, std::unique_ptr<SignOperation>& operation) {
    std::shared_ptr<TokenObject> key;
    if (const CK_RV rv = FindKey(token, handle, key); rv != CKR_OK) {
        return rv;
    }
    if (const CK_RV rv = Permits(*key, verifying ? CKA_VERIFY : CKA_SIGN); rv != CKR_OK) {
        return rv;
    }
    if (IsRsaSignature(mechanism.type)) {
        if (mechanism.parameterLength != 0) return CKR_MECHANISM_PARAM_INVALID;
        const CK_OBJECT_CLASS wanted = verifying ? CKO_PUBLIC_KEY : CKO_PRIVATE_KEY;
        // A private key verifies too: it holds its public half.
        if (key->Class() != wanted && !(verifying && key->Class() == CKO_PRIVATE_KEY)) {
            return CKR_KEY_TYPE_INCONSISTENT;
        }
        const EVP_PKEY* rsa = nullptr;
        if (const CK_RV rv = RsaKeyOf(*key, rsa); rv != CKR_OK) return rv;
        // The signer is given the shared key object along with the raw pointer taken from it. Its
        // digest is 0 for CKM_RSA_PKCS and CKM_SHA_1 for CKM_SHA1_RSA_PKCS.
        operation = MakeRsaSigner(key, rsa, DigestOfRsaMechanism(mechanism.type));
        return CKR_OK;
    }
    if (mechanism.type == CKM_SHA_1_HMAC) {
        if (mechanism.parameterLength != 0) return CKR_MECHANISM_PARAM_INVALID;
        // An HMAC is made and checked with the same secret, so the class wanted does not depend on
        // the direction.
        if (key->Class() != CKO_SECRET_KEY) return CKR_KEY_TYPE_INCONSISTENT;
        operation = MakeHmacSha1(key->secret);
        return CKR_OK;
    }
    return CKR_MECHANISM_INVALID;
}

CK_RV StartCipher(const Token& token, const MechanismCall& mechanism, CK_OBJECT_HANDLE handle,
                  bool encrypting, std::unique_ptr<CipherOperation>& operation) {
    std::shared_ptr<TokenObject> key;
    if (const CK_RV rv = FindKey(token, handle, key); rv != CKR_OK) {
        return rv;
    }
    if (const CK_RV rv = Permits(*key, encrypting ? CKA_ENCRYPT : CKA_DECRYPT); rv != CKR_OK) {
        return rv;
    }
    if (mechanism.type == CKM_RSA_PKCS) {
        if (mechanism.parameterLength != 0) return CKR_MECHANISM_PARAM_INVALID;
        // Stricter than StartSign: a private key object is not taken in place of the public one,
        // so encrypting needs the public key's own handle.
        if (key->Class() != (encrypting ? CKO_PUBLIC_KEY : CKO_PRIVATE_KEY)) {
            return CKR_KEY_TYPE_INCONSISTENT;
        }
        const EVP_PKEY* rsa = nullptr;
        if (const CK_RV rv = RsaKeyOf(*key, rsa); rv != CKR_OK) return rv;
        operation = MakeRsaCipher(key, rsa, encrypting);
        return CKR_OK;
    }
    // Every mechanism other than CKM_RSA_PKCS ends up here, unknown ones included, so
    // MakeSymmetricCipher decides the answer for them.
    return MakeSymmetricCipher(*key, mechanism, encrypting, operation);
}

CK_RV GenerateKey(Token& token, CK_SESSION_HANDLE session, const MechanismCall& mechanism,
                  const std::vector<Attribute>& attributes, CK_OBJECT_HANDLE& key) {
    return GenerateSecretKey(token, session, mechanism, attributes, key);
}

CK_RV WrapKey(const Token& token, const MechanismCall& mechanism, CK_OBJECT_HANDLE wrappingHandle,
              CK_OBJECT_HANDLE keyHandle, qvt::win::SecretBytes& wrapped) {
    if (mechanism.type != CKM_RSA_PKCS) return CKR_MECHANISM_INVALID;
    if (mechanism.parameterLength != 0) return CKR_MECHANISM_PARAM_INVALID;
    std::shared_ptr<TokenObject> wrapping, key;
    // FindKey knows one error for a bad handle; it is renamed here because the caller passed two
    // handles.
    if (FindKey(token, wrappingHandle, wrapping) != CKR_OK) return CKR_WRAPPING_KEY_HANDLE_INVALID;
    if (FindKey(token, keyHandle, key) != CKR_OK) return CKR_KEY_HANDLE_INVALID;
    if (Permits(*wrapping, CKA_WRAP) != CKR_OK) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    if (wrapping->Class() != CKO_PUBLIC_KEY) return CKR_WRAPPING_KEY_TYPE_INCONSISTENT;
    if (key->Class() != CKO_SECRET_KEY) return CKR_KEY_NOT_WRAPPABLE;
    // A key without CKA_EXTRACTABLE counts as extractable; a stored false refuses the wrap.
    if (!key->attributes.Bool(CKA_EXTRACTABLE, true)) return CKR_KEY_UNEXTRACTABLE;
    const EVP_PKEY* rsa = nullptr;
    // Both failures of RsaKeyOf, a key that is not RSA and one that is not loaded, come out as
    // this one code.
    if (RsaKeyOf(*wrapping, rsa) != CKR_OK) return CKR_WRAPPING_KEY_TYPE_INCONSISTENT;
    return RsaEncrypt(rsa, key->secret.view(), wrapped);
}

CK_RV UnwrapKey(Token& token, CK_SESSION_HANDLE session, const MechanismCall& mechanism,
                CK_OBJECT_HANDLE unwrappingHandle, std::span<const uint8_t> wrapped,
                const std::vector<Attribute>& attributes, CK_OBJECT_HANDLE& handle) {
    if (mechanism.type != CKM_RSA_PKCS) return CKR_MECHANISM_INVALID;
    if (mechanism.parameterLength != 0) return CKR_MECHANISM_PARAM_INVALID;
    std::shared_ptr<TokenObject> unwrapping;
    if (FindKey(token, unwrappingHandle, unwrapping) != CKR_OK) {
        return CKR_UNWRAPPING_KEY_HANDLE_INVALID;
    }
    if (Permits(*unwrapping, CKA_UNWRAP) != CKR_OK) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    if (unwrapping->Class() != CKO_PRIVATE_KEY) return CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT;
    const EVP_PKEY* rsa = nullptr;
    if (const CK_RV rv = RsaKeyOf(*unwrapping, rsa); rv != CKR_OK) {
        // Just the type mismatch is renamed. A credential key whose password has not been given
        // yet still answers CKR_KEY_HANDLE_INVALID.
        return rv == CKR_KEY_TYPE_INCONSISTENT ? CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT : rv;
    }
    const Attribute* cls = FindIn(attributes, CKA_CLASS);
    const Attribute* keyType = FindIn(attributes, CKA_KEY_TYPE);
    // The unwrapped bytes are a bare key value, so the template has to say what kind of key they
    // make.
    if (cls == nullptr || keyType == nullptr) return CKR_TEMPLATE_INCOMPLETE;
    if (AsUlong(cls->value) != CKO_SECRET_KEY) return CKR_TEMPLATE_INCONSISTENT;
    const auto type = AsUlong(keyType->value);
    if (!type) return CKR_ATTRIBUTE_VALUE_INVALID;
    // Unwrapped keys live with their session, so a template that asks for a token object is
    // refused.
    if (const Attribute* token_ = FindIn(attributes, CKA_TOKEN);
        token_ && AsBool(token_->value) != false) {
        return CKR_TEMPLATE_INCONSISTENT;
    }
    qvt::win::SecretBytes value;
    if (RsaDecrypt(rsa, wrapped, value) != CKR_OK) return CKR_WRAPPED_KEY_INVALID;
    std::shared_ptr<TokenObject> key;
    // The key's length is the unwrapped value's; a stated length must agree with it.
    if (const Attribute* length = FindIn(attributes, CKA_VALUE_LEN)) {
        // With 24 unwrapped bytes, a stated length of 16 is refused; without the attribute the key
        // is simply 24 bytes long.
        if (AsUlong(length->value) != value.size()) return CKR_TEMPLATE_INCONSISTENT;
    }
    if (const CK_RV rv = MakeSecretKey(session, attributes, *type, std::move(value), key);
        rv != CKR_OK) {
        // The size came from the wrapped data and not from a requested length, so a size error is
        // reported against the wrapped key.
        return rv == CKR_KEY_SIZE_RANGE ? CKR_WRAPPED_KEY_INVALID : rv;
    }
    handle = token.objects.Add(std::move(key));
    return handle == 0 ? CKR_DEVICE_MEMORY : CKR_OK;
}

CK_RV GenerateRandom(std::span<uint8_t> out) {
    // Lets a null buffer of length zero succeed without reaching OpenSSL.
    if (out.empty()) {
        return CKR_OK;
    }
    return RAND_bytes_ex(TokenLibraryContext(), out.data(), out.size(), 0) == 1
               ? CKR_OK
               : CKR_FUNCTION_FAILED;
}

}  // namespace qvt::softtoken
