/*
 * Carries out the object calls on the token's table. Creation checks the template, builds a
 * TokenObject by class and adds it to the table, except that credentials go to the credential
 * store, which also handles their passwords and destruction. Secret key values and passwords stay
 * outside the plain attributes, so reading and searching treat them in branches of their own. An
 * object's session field and CKA_TOKEN decide when it may be removed, and CKA_SENSITIVE and
 * CKA_EXTRACTABLE decide whether a key's value can be read.
 */
#include "Objects.h"

#include <set>

#include "Credential.h"
#include "Rsa.h"

namespace qvt::softtoken {
namespace {

// Attributes that never change once an object exists.
bool IsFixed(CK_ATTRIBUTE_TYPE type) {
    // SetAttributes refuses these because they describe what the object was built from: a changed
    // modulus, for example, would no longer agree with the RSA key already held in the object.
    return type == CKA_CLASS || type == CKA_KEY_TYPE || type == CKA_VALUE || type == CKA_TOKEN ||
           type == CKA_VALUE_LEN || type == CKA_MODULUS || type == CKA_PUBLIC_EXPONENT ||
           type == CKA_CERTIFICATE_TYPE;
}

// A credential's certificate is an X.509 certificate, and is found by its credential's kind
// too: the token's providers look for the certificates of own or of public credentials so.
bool CertificateTypeMatches(const TokenObject& object, const Bytes& wanted) {
    const Bytes* held = object.attributes.Find(CKA_CERTIFICATE_TYPE);
    // The plain certificate type is tried first; only when it does not match is the wanted number
    // compared with the credential's kind.
    if (held != nullptr && ValuesMatch(CKA_CERTIFICATE_TYPE, *held, wanted)) {
        return true;
    }
    return object.Class() == CKO_CERTIFICATE && object.credential != nullptr &&
           AsUlong(wanted) == object.credential->kind;
}

CK_RV CommonChecks(const std::vector<Attribute>& attributes) {
    if (const Attribute* token = FindIn(attributes, CKA_TOKEN)) {
        const auto value = AsBool(token->value);
        // A malformed boolean and a true one get different errors: the first is a bad value, the
        // second a well-formed request that cannot be met.
        if (!value) return CKR_ATTRIBUTE_VALUE_INVALID;
        if (*value) return CKR_TEMPLATE_INCONSISTENT;
    }
    return CKR_OK;
}

}  // namespace

// Both GenerateSecretKey and MakeSecretKey rely on this check. It returns a key size error for a
// bad length and a key type error for a type the token does not know, and callers tell the two
// apart.
CK_RV CheckKeyLength(CK_KEY_TYPE keyType, size_t length) {
    // Lengths in bytes: DES and DES3 keys carry their parity bits.
    switch (keyType) {
        case CKK_DES:
            return length == 8 ? CKR_OK : CKR_KEY_SIZE_RANGE;
        case CKK_DES3:
            return length == 24 ? CKR_OK : CKR_KEY_SIZE_RANGE;
        case CKK_AES:
            return length == 16 || length == 24 || length == 32 ? CKR_OK : CKR_KEY_SIZE_RANGE;
        case CKK_RC2:
            return length >= 1 && length <= 128 ? CKR_OK : CKR_KEY_SIZE_RANGE;
        case CKK_RC4:
            return length >= 1 && length <= 256 ? CKR_OK : CKR_KEY_SIZE_RANGE;
        case CKK_RC5:
            return length <= 255 ? CKR_OK : CKR_KEY_SIZE_RANGE;
        case CKK_GENERIC_SECRET:
            return length >= 1 ? CKR_OK : CKR_KEY_SIZE_RANGE;
        default:
            return CKR_KEY_TYPE_INCONSISTENT;
    }
}

// Builds the object without adding it to the table, so the caller can still adjust it and must add
// it itself. On failure `object` is left as it was.
CK_RV MakeSecretKey(CK_SESSION_HANDLE session, const std::vector<Attribute>& attributes,
                    CK_KEY_TYPE keyType, qvt::win::SecretBytes value,
                    std::shared_ptr<TokenObject>& object) {
    if (const CK_RV rv = CheckKeyLength(keyType, value.size()); rv != CKR_OK) {
        return rv;
    }
    auto key = std::make_shared<TokenObject>();
    // The session number is what lets RemoveSessionObjects find the key when that session ends.
    key->session = session;
    // Defaults first (PKCS #11 v2.40 §4.4, §4.7): a session key, usable as asked.
    key->attributes.SetBool(CKA_TOKEN, false);
    key->attributes.SetBool(CKA_PRIVATE, false);
    key->attributes.SetBool(CKA_SENSITIVE, false);
    key->attributes.SetBool(CKA_EXTRACTABLE, true);
    for (const Attribute& a : attributes) {
        // Leaving CKA_VALUE out is what protects the key bytes: GetAttributes returns a plain
        // attribute without checking any flag, and only a missing one reaches the branch that
        // looks at CKA_SENSITIVE and CKA_EXTRACTABLE.
        if (a.type != CKA_VALUE) {
            key->attributes.Set(a.type, a.value);
        }
    }
    // These are written after the template so that they win over it. A template that claims a
    // CKA_VALUE_LEN of 16 for a 24-byte value ends up with 24.
    key->attributes.SetUlong(CKA_CLASS, CKO_SECRET_KEY);
    key->attributes.SetUlong(CKA_KEY_TYPE, keyType);
    key->attributes.SetUlong(CKA_VALUE_LEN, value.size());
    // A key counts as not made here unless the caller says so; GenerateSecretKey sets this to true
    // afterwards.
    key->attributes.SetBool(CKA_LOCAL, false);
    key->secret = std::move(value);
    object = std::move(key);
    return CKR_OK;
}

CK_RV CreateObject(Token& token, CK_SESSION_HANDLE session,
                   const std::vector<Attribute>& attributes, CK_OBJECT_HANDLE& handle) {
    const Attribute* classAttribute = FindIn(attributes, CKA_CLASS);
    if (classAttribute == nullptr) {
        return CKR_TEMPLATE_INCOMPLETE;
    }
    const auto objectClass = AsUlong(classAttribute->value);
    if (!objectClass) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    // Run before the switch, so the refusal of CKA_TOKEN true holds for credentials as well.
    if (const CK_RV rv = CommonChecks(attributes); rv != CKR_OK) {
        return rv;
    }
    std::shared_ptr<TokenObject> object;
    switch (*objectClass) {
        case CKO_DATA: {
            object = std::make_shared<TokenObject>();
            object->session = session;
            object->attributes.SetBool(CKA_TOKEN, false);
            object->attributes.SetBool(CKA_PRIVATE, false);
            object->attributes.SetBool(CKA_MODIFIABLE, true);
            for (const Attribute& a : attributes) {
                object->attributes.Set(a.type, a.value);
            }
            // Set again after the template's attributes, which may have repeated CKA_CLASS, so
            // that the stored value has the standard encoding.
            object->attributes.SetUlong(CKA_CLASS, CKO_DATA);
            break;
        }
        case CKO_SECRET_KEY: {
            const Attribute* keyType = FindIn(attributes, CKA_KEY_TYPE);
            const Attribute* value = FindIn(attributes, CKA_VALUE);
            if (keyType == nullptr || value == nullptr) {
                return CKR_TEMPLATE_INCOMPLETE;
            }
            const auto type = AsUlong(keyType->value);
            if (!type) {
                return CKR_ATTRIBUTE_VALUE_INVALID;
            }
            const CK_RV rv = MakeSecretKey(
                session, attributes, *type,
                qvt::win::SecretBytes(value->value.data(), value->value.size()), object);
            if (rv != CKR_OK) {
                // Here the length comes from the caller's CKA_VALUE, so a wrong one is a bad
                // attribute value: 7 bytes for a DES key gives CKR_ATTRIBUTE_VALUE_INVALID. An
                // unknown key type keeps its own error.
                return rv == CKR_KEY_SIZE_RANGE ? CKR_ATTRIBUTE_VALUE_INVALID : rv;
            }
            break;
        }
        case CKO_PUBLIC_KEY: {
            const Attribute* keyType = FindIn(attributes, CKA_KEY_TYPE);
            const Attribute* modulus = FindIn(attributes, CKA_MODULUS);
            const Attribute* exponent = FindIn(attributes, CKA_PUBLIC_EXPONENT);
            if (keyType == nullptr || modulus == nullptr || exponent == nullptr) {
                return CKR_TEMPLATE_INCOMPLETE;
            }
            if (AsUlong(keyType->value) != CKK_RSA) {
                return CKR_ATTRIBUTE_VALUE_INVALID;
            }
            object = std::make_shared<TokenObject>();
            object->session = session;
            // The RSA key is built before any attribute is stored, so numbers that do not make a
            // key are refused with nothing left behind.
            object->rsa = RsaPublicKey(modulus->value, exponent->value);
            if (object->rsa == nullptr) {
                return CKR_ATTRIBUTE_VALUE_INVALID;
            }
            object->attributes.SetBool(CKA_TOKEN, false);
            object->attributes.SetBool(CKA_PRIVATE, false);
            for (const Attribute& a : attributes) {
                object->attributes.Set(a.type, a.value);
            }
            object->attributes.SetUlong(CKA_CLASS, CKO_PUBLIC_KEY);
            object->attributes.SetUlong(CKA_KEY_TYPE, CKK_RSA);
            break;
        }
        case CKO_QVT_CREDENTIAL:
            // The store is given the handle to fill in itself, so this case returns without
            // reaching the Add below.
            return token.credentials.Create(attributes, handle);
        default:
            return CKR_TEMPLATE_INCONSISTENT;
    }
    handle = token.objects.Add(std::move(object));
    // A handle of 0 means the handle space is used up, and the object is dropped.
    return handle == 0 ? CKR_DEVICE_MEMORY : CKR_OK;
}

CK_RV DestroyObject(Token& token, CK_OBJECT_HANDLE handle) {
    auto object = token.objects.Find(handle);
    if (object == nullptr) {
        return CKR_OBJECT_HANDLE_INVALID;
    }
    // This has to come before the token object test, since a credential is a token object and
    // would be refused there.
    if (object->Class() == CKO_QVT_CREDENTIAL && object->credential != nullptr) {
        token.credentials.Destroy(object->credential);
        return CKR_OK;
    }
    if (object->IsTokenObject()) {
        // A credential's certificate and key go with the credential.
        return CKR_ACTION_PROHIBITED;
    }
    token.objects.Remove(handle);
    return CKR_OK;
}

// Fills in the caller's array one entry at a time. An attribute is looked up in the plain set
// first, then as a password or a secret key value, and one that is none of these is an invalid
// type.
CK_RV GetAttributes(const TokenObject& object, CK_ATTRIBUTE* attributes, CK_ULONG count) {
    CK_RV result = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE& a = attributes[i];
        CK_RV rv = CKR_OK;
        if (const Bytes* value = object.attributes.Find(a.type)) {
            rv = CopyAttributeOut(*value, a);
        } else if (a.type == CKA_QVT_PASSWORD) {
            const bool known = object.Class() == CKO_QVT_CREDENTIAL &&
                               object.credential != nullptr && object.credential->password;
            // The password is known only once this process has been given it; an unknown one is
            // reported as sensitive, the same as for an object that never has one.
            if (known) {
                const auto text = object.credential->password->view();
                rv = CopyAttributeOut({reinterpret_cast<const uint8_t*>(text.data()), text.size()},
                                      a);
            } else {
                a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                rv = CKR_ATTRIBUTE_SENSITIVE;
            }
        } else if (a.type == CKA_VALUE && object.Class() == CKO_SECRET_KEY) {
            // The fallbacks both lean towards refusal: a key without CKA_EXTRACTABLE counts as not
            // extractable, and one without CKA_SENSITIVE as sensitive. MakeSecretKey stores the
            // opposite values, so a key is readable unless its template says otherwise.
            const bool readable = object.attributes.Bool(CKA_EXTRACTABLE, false) &&
                                  !object.attributes.Bool(CKA_SENSITIVE, true);
            if (readable) {
                rv = CopyAttributeOut(object.secret.view(), a);
            } else {
                a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                rv = CKR_ATTRIBUTE_SENSITIVE;
            }
        } else {
            a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
        }
        // Every attribute is answered; the result names one of the failures (§5.7).
        if (rv != CKR_OK) {
            // A later success does not clear an earlier failure, and a later failure replaces it:
            // with a sensitive attribute followed by an unknown one, the result is
            // CKR_ATTRIBUTE_TYPE_INVALID.
            result = rv;
        }
    }
    return result;
}

CK_RV SetAttributes(Token& token, TokenObject& object, const std::vector<Attribute>& attributes) {
    if (object.Class() == CKO_QVT_CREDENTIAL && object.credential != nullptr) {
        // Of a credential only the password can be given.
        for (const Attribute& a : attributes) {
            // The whole template is checked before any password is tried, so a mixed one is
            // refused without touching the credential.
            if (a.type != CKA_QVT_PASSWORD) return CKR_ATTRIBUTE_READ_ONLY;
        }
        for (const Attribute& a : attributes) {
            const CK_RV rv = token.credentials.SetPassword(*object.credential, AsText(a.value));
            if (rv != CKR_OK) return rv;
        }
        return CKR_OK;
    }
    // An object that does not mention CKA_MODIFIABLE counts as modifiable, as secret keys do by
    // default.
    if (object.IsTokenObject() || !object.attributes.Bool(CKA_MODIFIABLE, true)) {
        return CKR_ACTION_PROHIBITED;
    }
    // Checking and setting are separate passes so that a fixed attribute at the end of the
    // template cannot leave the earlier ones already changed.
    for (const Attribute& a : attributes) {
        if (IsFixed(a.type)) {
            return CKR_ATTRIBUTE_READ_ONLY;
        }
    }
    for (const Attribute& a : attributes) {
        object.attributes.Set(a.type, a.value);
    }
    return CKR_OK;
}

// Narrows in stages: plain attributes through Match, then certificate type and name, then the
// password. The middle two are held back because each has a second way to match that a plain
// comparison would miss.
CK_RV FindObjects(Token& token, const std::vector<Attribute>& wanted,
                  std::vector<CK_OBJECT_HANDLE>& found) {
    // The password is matched last, so that a rejection is counted only for an object whose
    // other attributes match.
    std::vector<Attribute> plain;
    const Attribute* password = nullptr;
    const Attribute* certificateType = nullptr;
    const Attribute* name = nullptr;
    for (const Attribute& a : wanted) {
        if (a.type == CKA_QVT_PASSWORD) {
            password = &a;
        } else if (a.type == CKA_CERTIFICATE_TYPE) {
            certificateType = &a;
        } else if (a.type == CKA_QVT_NAME) {
            name = &a;
        } else {
            plain.push_back(a);
        }
    }
    // Other values kept out of the plain attributes (secret key values) never match.
    std::vector<CK_OBJECT_HANDLE> candidates =
        token.objects.Match(plain, [](const TokenObject&, const Attribute&) { return false; });
    // A relative name also names the file a credential keeps its name as.
    const Bytes keptName =
        name != nullptr ? TextBytes(CredentialStore::KeptName(AsText(name->value))) : Bytes();
    // Reads `name` without a check, so it may be called only when the template has a name, as the
    // filter below makes sure.
    auto nameMatches = [&](const TokenObject& object) {
        const Bytes* held = object.attributes.Find(CKA_QVT_NAME);
        return held != nullptr &&
               (ValuesMatch(CKA_QVT_NAME, *held, name->value) ||
                (!keptName.empty() && ValuesMatch(CKA_QVT_NAME, *held, keptName)));
    };
    std::erase_if(candidates, [&](CK_OBJECT_HANDLE handle) {
        auto object = token.objects.Find(handle);
        return object == nullptr ||
               (certificateType != nullptr &&
                !CertificateTypeMatches(*object, certificateType->value)) ||
               (name != nullptr && !nameMatches(*object));
    });
    // Without a password the remaining candidates are the answer, still in the handle order Match
    // gave them.
    if (password == nullptr) {
        found = candidates;
        return CKR_OK;
    }
    found.clear();
    bool keyRejected = false;
    for (CK_OBJECT_HANDLE handle : candidates) {
        auto object = token.objects.Find(handle);
        const bool carriesPassword =
            object != nullptr && object->credential != nullptr &&
            (object->Class() == CKO_QVT_CREDENTIAL || object->Class() == CKO_PRIVATE_KEY);
        // Certificates, public keys and other objects without a password are passed over in a
        // password search; they neither match nor count as a rejection.
        if (!carriesPassword) continue;
        if (token.credentials.PasswordMatches(*object->credential, AsText(password->value))) {
            found.push_back(handle);
        } else if (object->Class() == CKO_PRIVATE_KEY) {
            keyRejected = true;
        }
    }
    // The error is given only when nothing matched. If one private key accepts the password and
    // another rejects it, the first is returned with CKR_OK; if only a credential object rejects
    // it, the result is empty and still CKR_OK.
    return found.empty() && keyRejected ? CKR_QVT_WRONG_PASSWORD : CKR_OK;
}

}  // namespace qvt::softtoken
