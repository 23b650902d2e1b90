/*
 * Makes a secret key for a mechanism and hands back its handle. The rule table turns the mechanism
 * into a key type, a usual length and a source, which is either random bytes or a password.
 * GenerateSecretKey checks the template against that rule, settles and checks the length, fills a
 * SecretBytes buffer, and lets MakeSecretKey wrap it in an object that joins the token's table
 * last. A refused template or a failed step returns before the table is touched.
 */
#include "KeyGeneration.h"

#include <openssl/des.h>
#include <openssl/rand.h>

#include <algorithm>
#include <iterator>

#include "CryptoContext.h"
#include "Objects.h"
#include "Pkcs12Kdf.h"

namespace qvt::softtoken {
namespace {

struct KeyGenerationRule {
    CK_MECHANISM_TYPE mechanism;
    CK_KEY_TYPE keyType;
    size_t defaultLength;  // bytes; the only length for the derived keys
    bool derived;          // from a password (PKCS#12) rather than random
    Pkcs12Purpose purpose;
};

// The purpose column is read only for derived rows; the random rows carry Key just to fill the
// field.
constexpr KeyGenerationRule kRules[] = {
    {CKM_RC2_KEY_GEN, CKK_RC2, 5, false, Pkcs12Purpose::Key},
    {CKM_RC4_KEY_GEN, CKK_RC4, 5, false, Pkcs12Purpose::Key},
    {CKM_DES_KEY_GEN, CKK_DES, 8, false, Pkcs12Purpose::Key},
    {CKM_DES3_KEY_GEN, CKK_DES3, 24, false, Pkcs12Purpose::Key},
    {CKM_RC5_KEY_GEN, CKK_RC5, 5, false, Pkcs12Purpose::Key},
    {CKM_AES_KEY_GEN, CKK_AES, 16, false, Pkcs12Purpose::Key},
    // RFC 7292 appendix C: pbeWithSHAAnd3-KeyTripleDES-CBC and pbeWithSHAAnd40BitRC2-CBC.
    {CKM_PBE_SHA1_DES3_EDE_CBC, CKK_DES3, 24, true, Pkcs12Purpose::Key},
    {CKM_PBE_SHA1_RC2_40_CBC, CKK_RC2, 5, true, Pkcs12Purpose::Key},
    // RFC 7292 §5.1 and appendix B: the HMAC-SHA-1 key of the MAC, 20 bytes, ID 3.
    {CKM_PBA_SHA1_WITH_SHA1_HMAC, CKK_GENERIC_SECRET, 20, true, Pkcs12Purpose::Mac},
};

// DES keys carry odd parity in the low bit of each byte (FIPS 46-3).
void SetOddParity(qvt::win::SecretBytes& key) {
    for (size_t i = 0; i < key.size(); ++i) {
        // The low bit is cleared before counting, so the old parity cannot sway the result. 0x07
        // becomes 0x06, which has two bits set, so the low bit is set and 0x07 comes back; 0x03
        // becomes 0x02, already odd, and stays 0x02.
        uint8_t b = key.data()[i] & 0xfe;
        b |= (__builtin_popcount(b) % 2 == 0) ? 1 : 0;
        key.data()[i] = b;
    }
}

}  // namespace

CK_RV GenerateSecretKey(Token& token, CK_SESSION_HANDLE session, const MechanismCall& mechanism,
                        const std::vector<Attribute>& attributes, CK_OBJECT_HANDLE& handle) {
    const auto rule = std::find_if(std::begin(kRules), std::end(kRules),
                                   [&](const auto& r) { return r.mechanism == mechanism.type; });
    if (rule == std::end(kRules)) {
        return CKR_MECHANISM_INVALID;
    }
    if (const Attribute* cls = FindIn(attributes, CKA_CLASS)) {
        // A class value that does not parse as a number also compares unequal, so it is refused
        // here too.
        if (AsUlong(cls->value) != CKO_SECRET_KEY) return CKR_TEMPLATE_INCONSISTENT;
    }
    if (const Attribute* type = FindIn(attributes, CKA_KEY_TYPE)) {
        if (AsUlong(type->value) != rule->keyType) return CKR_TEMPLATE_INCONSISTENT;
    }
    if (const Attribute* onToken = FindIn(attributes, CKA_TOKEN)) {
        if (AsBool(onToken->value) != false) return CKR_TEMPLATE_INCONSISTENT;
    }
    // The value is what this call produces, so a template that brings its own contradicts the
    // request.
    if (FindIn(attributes, CKA_VALUE) != nullptr) {
        return CKR_TEMPLATE_INCONSISTENT;
    }
    size_t length = rule->defaultLength;
    if (const Attribute* given = FindIn(attributes, CKA_VALUE_LEN)) {
        const auto value = AsUlong(given->value);
        if (!value) return CKR_ATTRIBUTE_VALUE_INVALID;
        // A password mechanism fixes its length: CKA_VALUE_LEN may repeat it, such as 24 for the
        // DES3 one, but not change it.
        if (rule->derived && *value != rule->defaultLength) return CKR_TEMPLATE_INCONSISTENT;
        length = *value;
    }
    // Checking before the buffer is made keeps a huge CKA_VALUE_LEN from being allocated.
    if (const CK_RV rv = CheckKeyLength(rule->keyType, length); rv != CKR_OK) {
        return rv;
    }

    qvt::win::SecretBytes value;
    if (rule->derived) {
        PbeInput input;
        if (const CK_RV rv =
                ReadPbeParameters(mechanism.parameter, mechanism.parameterLength, input);
            rv != CKR_OK) {
            return rv;
        }
        value = Pkcs12Derive(input.password, input.salt, input.iterations, rule->purpose, length);
        // PKCS #11 v2.40 §2.21.3: the IV of a PBE cipher goes where the caller asks for it.
        if (input.initVector != nullptr && rule->mechanism != CKM_PBA_SHA1_WITH_SHA1_HMAC) {
            // The same password and salt give an unrelated value under the Iv purpose. Eight bytes
            // is the block size of both DES3 and RC2, and the caller's buffer must have room for
            // them.
            const auto iv =
                Pkcs12Derive(input.password, input.salt, input.iterations, Pkcs12Purpose::Iv, 8);
            std::copy(iv.data(), iv.data() + iv.size(), input.initVector);
        }
    } else {
        value = qvt::win::SecretBytes(length);
        if (RAND_priv_bytes_ex(TokenLibraryContext(), value.data(), value.size(), 0) != 1) {
            return CKR_FUNCTION_FAILED;
        }
        if (rule->keyType == CKK_DES || rule->keyType == CKK_DES3) {
            SetOddParity(value);
        }
    }
    std::shared_ptr<TokenObject> key;
    if (const CK_RV rv = MakeSecretKey(session, attributes, rule->keyType, std::move(value), key);
        rv != CKR_OK) {
        return rv;
    }
    // This has to follow MakeSecretKey, which sets CKA_LOCAL to false for the keys it builds.
    key->attributes.SetBool(CKA_LOCAL, true);
    handle = token.objects.Add(std::move(key));
    return handle == 0 ? CKR_DEVICE_MEMORY : CKR_OK;
}

}  // namespace qvt::softtoken
