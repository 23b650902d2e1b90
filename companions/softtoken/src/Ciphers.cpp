/*
 * Turns a key object and a mechanism into a running encryption or decryption. MakeSymmetricCipher
 * checks the key's class, has Choose or ChoosePbe translate mechanism, key type and parameters
 * into a CipherChoice, and builds from it an Rc5CbcPad on Crypto++ for RC5 or an EvpCipher on
 * OpenSSL for the other ciphers. The caller then feeds data through Update and ends with Final;
 * chaining state and held-back bytes live in the object between calls. Mismatched key types and
 * bad parameters come back as CK_RV codes, while a library that refuses to start a cipher surfaces
 * as an exception from the constructor.
 */
#include "Ciphers.h"

// Crypto++ headers look at this macro while they are being included, so it has to be defined
// before the first of them.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/algparam.h>
#include <cryptopp/argnames.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/rc5.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <string>

#include "CryptoContext.h"
#include "Mechanisms.h"
#include "Pkcs12Kdf.h"

namespace qvt::softtoken {
namespace {

// The defaults carry meaning: an empty IV is passed to OpenSSL as none, zero effective bits leave
// the RC2 setting out, and 16 rounds apply when an RC5 mechanism comes without a parameter.
struct CipherChoice {
    std::string name;  // OpenSSL's name; empty for RC5
    Bytes iv;
    bool padding = false;
    CK_ULONG rc2EffectiveBits = 0;  // RC2 only
    CK_ULONG rc5Rounds = 16;        // RC5 only
};

class EvpCipher final : public CipherOperation {
public:
    EvpCipher(const CipherChoice& choice, const qvt::win::SecretBytes& key, bool encrypting)
        : cipher_(FetchCipher(choice.name.c_str())),
          context_(EVP_CIPHER_CTX_new()),
          encrypting_(encrypting),
          padding_(choice.padding) {
        // The first of two starts: it names the cipher but gives no key, because the key length
        // and the RC2 bits must be set before the key is expanded.
        if (context_ == nullptr || EVP_CipherInit_ex2(context_.get(), cipher_.get(), nullptr,
                                                      nullptr, encrypting ? 1 : 0, nullptr) != 1) {
            throw std::runtime_error("cipher does not start");
        }
        size_t keyLength = key.size();
        unsigned int rc2Bits = static_cast<unsigned int>(choice.rc2EffectiveBits);
        // Room for the key length, the optional RC2 bits and the end marker, which is the most
        // that is ever filled in.
        OSSL_PARAM params[3];
        size_t n = 0;
        params[n++] = OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_KEYLEN, &keyLength);
        if (rc2Bits != 0) {
            params[n++] = OSSL_PARAM_construct_uint(OSSL_CIPHER_PARAM_RC2_KEYBITS, &rc2Bits);
        }
        params[n] = OSSL_PARAM_construct_end();
        // Variable-length ciphers take the key length first; fixed ones refuse another length.
        if (EVP_CIPHER_get_key_length(cipher_.get()) != static_cast<int>(keyLength) ||
            rc2Bits != 0) {
            // A 16-byte key for AES-128 skips this, a 5-byte RC4 key needs it, and RC2 with its
            // effective bits set comes here even when the length already fits. A 20-byte AES key
            // was given the AES-256 name and fails here, since that cipher's length is fixed at
            // 32.
            if (EVP_CIPHER_CTX_set_params(context_.get(), params) != 1) {
                throw std::runtime_error("cipher refuses its key length");
            }
        }
        // The second start keeps the cipher and adds key and IV. Padding is set explicitly because
        // OpenSSL pads by default, which the mechanisms without PAD must not do.
        if (EVP_CipherInit_ex2(context_.get(), nullptr, key.data(),
                               choice.iv.empty() ? nullptr : choice.iv.data(), encrypting ? 1 : 0,
                               nullptr) != 1 ||
            EVP_CIPHER_CTX_set_padding(context_.get(), choice.padding ? 1 : 0) != 1) {
            throw std::runtime_error("cipher refuses its key");
        }
        blockSize_ = static_cast<size_t>(EVP_CIPHER_get_block_size(cipher_.get()));
    }

    // Bytes held from earlier calls can come out together with the new ones: with 5 bytes held, 11
    // more complete an AES block and give 16 bytes of output, within the bound of 27.
    size_t UpdateBound(size_t inputSize) const override { return inputSize + blockSize_; }
    size_t FinalBound() const override { return blockSize_; }

    CK_RV Update(std::span<const uint8_t> input, qvt::win::SecretBytes& output) override {
        output = qvt::win::SecretBytes(input.size() + blockSize_);
        int length = 0;
        // Empty input skips the call and leaves `length` at 0, so the output is trimmed to
        // nothing.
        if (!input.empty() && EVP_CipherUpdate(context_.get(), output.data(), &length, input.data(),
                                               static_cast<int>(input.size())) != 1) {
            return CKR_FUNCTION_FAILED;
        }
        output.resize(static_cast<size_t>(length));
        return CKR_OK;
    }

    CK_RV Final(qvt::win::SecretBytes& output) override {
        output = qvt::win::SecretBytes(blockSize_);
        int length = 0;
        if (EVP_CipherFinal_ex(context_.get(), output.data(), &length) != 1) {
            output.clear();
            // Left-over bytes without padding, or padding that does not check.
            if (encrypting_) return CKR_DATA_LEN_RANGE;
            // Unpadded AES-CBC given 20 bytes has 4 left over, which is a length error. With
            // padding on, a bad length and bad padding look the same here and share one code.
            return padding_ ? CKR_ENCRYPTED_DATA_INVALID : CKR_ENCRYPTED_DATA_LEN_RANGE;
        }
        output.resize(static_cast<size_t>(length));
        return CKR_OK;
    }

private:
    struct ContextDeleter {
        void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
    };
    EvpCipherPtr cipher_;
    std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> context_;
    bool encrypting_;
    bool padding_;
    size_t blockSize_ = 1;
};

// RC5-32 in CBC mode with PKCS padding (RFC 2040 §8), from Crypto++.
class Rc5CbcPad final : public CipherOperation {
public:
    Rc5CbcPad(const CipherChoice& choice, const qvt::win::SecretBytes& key, bool encrypting)
        : encrypting_(encrypting) {
        // The `false` makes the parameter point at choice.iv without copying it, so the choice has
        // to live until SetKey has run, which it does within this constructor.
        const auto parameters = CryptoPP::MakeParameters(CryptoPP::Name::Rounds(),
                                                         static_cast<int>(choice.rc5Rounds))(
            CryptoPP::Name::IV(), CryptoPP::ConstByteArrayParameter(choice.iv.data(), 8, false));
        if (encrypting) {
            encryption_.SetKey(key.data(), key.size(), parameters);
            // The filter owns the sink created here, and the sink appends to buffer_, from which
            // Drain collects. Only the cipher object for the chosen direction gets a key.
            filter_ = std::make_unique<CryptoPP::StreamTransformationFilter>(
                encryption_, new CryptoPP::StringSink(buffer_),
                CryptoPP::StreamTransformationFilter::PKCS_PADDING);
        } else {
            decryption_.SetKey(key.data(), key.size(), parameters);
            filter_ = std::make_unique<CryptoPP::StreamTransformationFilter>(
                decryption_, new CryptoPP::StringSink(buffer_),
                CryptoPP::StreamTransformationFilter::PKCS_PADDING);
        }
    }
    // Output that was produced but never collected is wiped as well.
    ~Rc5CbcPad() override { Drain(nullptr); }

    size_t UpdateBound(size_t inputSize) const override { return inputSize + 8; }
    size_t FinalBound() const override { return 16; }

    CK_RV Update(std::span<const uint8_t> input, qvt::win::SecretBytes& output) override {
        // The output can be empty: 5 bytes do not fill the 8-byte block and stay in the filter
        // until more arrive or Final is called.
        filter_->Put(input.data(), input.size());
        Drain(&output);
        return CKR_OK;
    }

    CK_RV Final(qvt::win::SecretBytes& output) override {
        try {
            filter_->MessageEnd();
        } catch (const CryptoPP::Exception&) {
            // Whatever the failed end produced is wiped and not handed out.
            Drain(nullptr);
            return encrypting_ ? CKR_FUNCTION_FAILED : CKR_ENCRYPTED_DATA_INVALID;
        }
        Drain(&output);
        return CKR_OK;
    }

private:
    // Moves what the filter produced to `output` (or drops it), wiping the buffer.
    void Drain(qvt::win::SecretBytes* output) {
        if (output != nullptr) output->assign(buffer_.data(), buffer_.size());
        // Wiping comes before clear(), which resets the length but leaves the bytes in the
        // string's storage.
        qvt::win::CleanseMemory(buffer_.data(), buffer_.size());
        buffer_.clear();
    }

    bool encrypting_;
    std::string buffer_;
    CryptoPP::CBC_Mode<CryptoPP::RC5>::Encryption encryption_;
    CryptoPP::CBC_Mode<CryptoPP::RC5>::Decryption decryption_;
    // Declared last so that it is destroyed first, while the buffer and the cipher objects it
    // refers to still exist.
    std::unique_ptr<CryptoPP::StreamTransformationFilter> filter_;
};

// A raw IV of `size` bytes as the mechanism's parameter.
CK_RV RawIv(const MechanismCall& mechanism, size_t size, Bytes& iv) {
    // The length must match exactly; a longer parameter is not cut to fit. The bytes are copied,
    // so the operation does not depend on the caller's memory afterwards.
    if (mechanism.parameter == nullptr || mechanism.parameterLength != size) {
        return CKR_MECHANISM_PARAM_INVALID;
    }
    const auto* bytes = static_cast<const uint8_t*>(mechanism.parameter);
    iv.assign(bytes, bytes + size);
    return CKR_OK;
}

CK_RV NoParameter(const MechanismCall& mechanism) {
    return mechanism.parameterLength == 0 ? CKR_OK : CKR_MECHANISM_PARAM_INVALID;
}

const char* AesName(size_t keyLength, const char* mode) {
    // Static, so the returned pointer stays valid after the call. A length other than 16 or 24
    // bytes falls into the 256-bit row, and EvpCipher then refuses it unless it is 32.
    static const std::string names[3][2] = {{"AES-128-ECB", "AES-128-CBC"},
                                            {"AES-192-ECB", "AES-192-CBC"},
                                            {"AES-256-ECB", "AES-256-CBC"}};
    const size_t row = keyLength == 16 ? 0 : keyLength == 24 ? 1 : 2;
    return names[row][std::strcmp(mode, "ECB") == 0 ? 0 : 1].c_str();
}

// The key type each mechanism works with, and how its parameter sets the cipher.
CK_RV Choose(const MechanismCall& mechanism, CK_KEY_TYPE keyType, size_t keyLength,
             CipherChoice& choice) {
    auto expect = [&](CK_KEY_TYPE wanted) {
        return keyType == wanted ? CKR_OK : CKR_KEY_TYPE_INCONSISTENT;
    };
    switch (mechanism.type) {
        case CKM_RC2_CBC_PAD: {
            if (const CK_RV rv = expect(CKK_RC2); rv != CKR_OK) return rv;
            choice.name = "RC2-CBC";
            choice.padding = true;
            if (mechanism.parameterLength == 0) {
                // Without a parameter the whole key counts, so a 16-byte key gives 128 effective
                // bits, and the IV is eight zero bytes.
                choice.rc2EffectiveBits = keyLength * 8;
                choice.iv.assign(8, 0);
                return CKR_OK;
            }
            if (mechanism.parameter == nullptr ||
                mechanism.parameterLength != sizeof(CK_RC2_CBC_PARAMS)) {
                return CKR_MECHANISM_PARAM_INVALID;
            }
            const auto* p = static_cast<const CK_RC2_CBC_PARAMS*>(mechanism.parameter);
            if (p->ulEffectiveBits == 0 || p->ulEffectiveBits > 1024) {
                return CKR_MECHANISM_PARAM_INVALID;
            }
            choice.rc2EffectiveBits = p->ulEffectiveBits;
            choice.iv.assign(p->iv, p->iv + 8);
            return CKR_OK;
        }
        case CKM_RC4:
            choice.name = "RC4";
            if (const CK_RV rv = expect(CKK_RC4); rv != CKR_OK) return rv;
            return NoParameter(mechanism);
        case CKM_DES_CBC:
            choice.name = "DES-CBC";
            if (const CK_RV rv = expect(CKK_DES); rv != CKR_OK) return rv;
            // No padding is set for this mechanism, so the total input has to be a multiple of 8
            // bytes or Final reports the remainder.
            return RawIv(mechanism, 8, choice.iv);
        case CKM_DES3_CBC_PAD:
            choice.name = "DES-EDE3-CBC";
            choice.padding = true;
            if (const CK_RV rv = expect(CKK_DES3); rv != CKR_OK) return rv;
            return RawIv(mechanism, 8, choice.iv);
        case CKM_AES_ECB:
            if (const CK_RV rv = expect(CKK_AES); rv != CKR_OK) return rv;
            choice.name = AesName(keyLength, "ECB");
            return NoParameter(mechanism);
        case CKM_AES_CBC:
        case CKM_AES_CBC_PAD:
            if (const CK_RV rv = expect(CKK_AES); rv != CKR_OK) return rv;
            choice.name = AesName(keyLength, "CBC");
            // The two AES-CBC mechanisms differ in this flag alone: 20 bytes encrypt to 32 with
            // padding, and fail in Final without it.
            choice.padding = mechanism.type == CKM_AES_CBC_PAD;
            return RawIv(mechanism, 16, choice.iv);
        case CKM_RC5_CBC_PAD: {
            if (const CK_RV rv = expect(CKK_RC5); rv != CKR_OK) return rv;
            // The name stays empty because MakeSymmetricCipher sends this mechanism to Rc5CbcPad,
            // which does not read it.
            choice.padding = true;
            if (mechanism.parameterLength == 0) {
                choice.iv.assign(8, 0);
                return CKR_OK;
            }
            if (mechanism.parameter == nullptr ||
                mechanism.parameterLength != sizeof(CK_RC5_CBC_PARAMS)) {
                return CKR_MECHANISM_PARAM_INVALID;
            }
            const auto* p = static_cast<const CK_RC5_CBC_PARAMS*>(mechanism.parameter);
            // RC5-32 only: 4-byte words, the 8-byte block of RC5-CBC-Pad.
            if (p->ulWordsize != 4 || p->ulRounds == 0 || p->ulRounds > 255 || p->pIv == nullptr ||
                p->ulIvLen != 8) {
                return CKR_MECHANISM_PARAM_INVALID;
            }
            choice.rc5Rounds = p->ulRounds;
            // pIv points to the caller's memory, so the bytes are copied while the call that
            // passed it is still running.
            choice.iv.assign(p->pIv, p->pIv + 8);
            return CKR_OK;
        }
        default:
            return CKR_MECHANISM_INVALID;
    }
}

// The PKCS#12 PBE ciphers: the key made by C_GenerateKey with the same mechanism, the IV
// from the mechanism's parameters.
CK_RV ChoosePbe(const MechanismCall& mechanism, CK_KEY_TYPE keyType, CipherChoice& choice) {
    // Expects one of the two PBE mechanisms, as MakeSymmetricCipher ensures; anything that is not
    // the DES3 one would be handled as RC2.
    const bool des3 = mechanism.type == CKM_PBE_SHA1_DES3_EDE_CBC;
    if (keyType != (des3 ? CKK_DES3 : CKK_RC2)) return CKR_KEY_TYPE_INCONSISTENT;
    PbeInput input;
    if (const CK_RV rv = ReadPbeParameters(mechanism.parameter, mechanism.parameterLength, input);
        rv != CKR_OK) {
        return rv;
    }
    // The IV is derived again from password, salt and iteration count, so decryption must be given
    // the same three as encryption. Eight bytes is the block size of both ciphers.
    const auto iv =
        Pkcs12Derive(input.password, input.salt, input.iterations, Pkcs12Purpose::Iv, 8);
    choice.iv.assign(iv.data(), iv.data() + iv.size());
    choice.padding = true;
    choice.name = des3 ? "DES-EDE3-CBC" : "RC2-CBC";
    // Zero keeps the RC2 setting out of the triple-DES case; for RC2 the strength is fixed at 40
    // bits and not taken from the key's length.
    choice.rc2EffectiveBits = des3 ? 0 : 40;
    return CKR_OK;
}

}  // namespace

CK_RV MakeSymmetricCipher(const TokenObject& key, const MechanismCall& mechanism, bool encrypting,
                          std::unique_ptr<CipherOperation>& operation) {
    if (key.Class() != CKO_SECRET_KEY) {
        // With a key that is not secret, an unknown mechanism is reported as such, and a known one
        // puts the blame on the key.
        return FindMechanism(mechanism.type) == nullptr ? CKR_MECHANISM_INVALID
                                                        : CKR_KEY_TYPE_INCONSISTENT;
    }
    // A key without a readable type gets a value that none of the mechanisms below accepts, so it
    // ends as an inconsistent key type and is never used.
    const CK_KEY_TYPE keyType = key.attributes.Ulong(CKA_KEY_TYPE).value_or(CKK_VENDOR_DEFINED);
    CipherChoice choice;
    const bool pbe =
        mechanism.type == CKM_PBE_SHA1_DES3_EDE_CBC || mechanism.type == CKM_PBE_SHA1_RC2_40_CBC;
    const CK_RV rv = pbe ? ChoosePbe(mechanism, keyType, choice)
                         : Choose(mechanism, keyType, key.secret.size(), choice);
    if (rv != CKR_OK) {
        return rv;
    }
    // `operation` is assigned after all checks have passed, so on an error code or an exception
    // the caller's pointer is unchanged.
    if (mechanism.type == CKM_RC5_CBC_PAD) {
        operation = std::make_unique<Rc5CbcPad>(choice, key.secret, encrypting);
    } else {
        operation = std::make_unique<EvpCipher>(choice, key.secret, encrypting);
    }
    return CKR_OK;
}

}  // namespace qvt::softtoken
