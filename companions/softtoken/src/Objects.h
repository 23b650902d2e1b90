// Making, reading, changing and destroying objects, and searching for them: the work behind
// C_CreateObject, C_GetAttributeValue, C_SetAttributeValue, C_DestroyObject and
// C_FindObjectsInit. Callers hold the token's lock.
//
// What a caller may make (anything else is CKR_TEMPLATE_INCONSISTENT):
//   CKO_DATA        any attributes
//   CKO_SECRET_KEY  CKA_KEY_TYPE and CKA_VALUE (sized as the key type needs)
//   CKO_PUBLIC_KEY  CKK_RSA with CKA_MODULUS and CKA_PUBLIC_EXPONENT
//   CKO_QVT_CREDENTIAL  a credential (CredentialStore.h)
// Objects made by a caller are session objects: CKA_TOKEN true is refused. A credential
// object is a token object; it presents a certificate, its public key and maybe a private
// key, which go with it. The certificate (CKC_X_509) is found by a search for its
// credential's kind as well; a relative CKA_QVT_NAME in a search names the file from the
// current folder, as the credential keeps its name.
//
// The credential password (CKA_QVT_PASSWORD) is never among an object's plain attributes:
//   - reading it from a credential object gives the password given to this process (by
//     C_CreateObject or C_SetAttributeValue; the empty password of a credential that has
//     none), and CKR_ATTRIBUTE_SENSITIVE while the process has not been given it; reading it
//     from any other object gives CKR_ATTRIBUTE_SENSITIVE;
//   - setting it on a credential object checks it against the credential's verifier
//     (CKR_QVT_WRONG_PASSWORD when it is not the one) and makes it known to the process;
//   - in a search it matches a credential or private-key object when it is the credential's
//     password; a search for a private key whose other attributes match but whose password
//     does not answers CKR_QVT_WRONG_PASSWORD.
#pragma once

#include <memory>
#include <vector>

#include "Attributes.h"
#include "Token.h"

namespace qvt::softtoken {

CK_RV CreateObject(Token& token, CK_SESSION_HANDLE session,
                   const std::vector<Attribute>& attributes, CK_OBJECT_HANDLE& handle);
CK_RV DestroyObject(Token& token, CK_OBJECT_HANDLE handle);
CK_RV GetAttributes(const TokenObject& object, CK_ATTRIBUTE* attributes, CK_ULONG count);
CK_RV SetAttributes(Token& token, TokenObject& object, const std::vector<Attribute>& attributes);
CK_RV FindObjects(Token& token, const std::vector<Attribute>& wanted,
                  std::vector<CK_OBJECT_HANDLE>& found);

// A secret key object for a session: class, key type, CKA_VALUE_LEN and the template's
// other attributes; the value is kept as the key's secret. Used for keys that are
// generated, derived and unwrapped too.
CK_RV MakeSecretKey(CK_SESSION_HANDLE session, const std::vector<Attribute>& attributes,
                    CK_KEY_TYPE keyType, qvt::win::SecretBytes value,
                    std::shared_ptr<TokenObject>& object);

// The key length a key type needs in bytes: 0 for any length in `min` to `max`.
CK_RV CheckKeyLength(CK_KEY_TYPE keyType, size_t length);

}  // namespace qvt::softtoken
