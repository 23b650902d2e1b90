// Making, reading, changing and destroying objects, and searching for them: the work behind
// C_CreateObject, C_GetAttributeValue, C_SetAttributeValue, C_DestroyObject and
// C_FindObjectsInit. Callers hold the token's lock.
//
// What a caller may make (anything else is CKR_TEMPLATE_INCONSISTENT):
//   CKO_DATA        any attributes
//   CKO_SECRET_KEY  CKA_KEY_TYPE and CKA_VALUE (sized as the key type needs)
// Objects made by a caller are session objects: CKA_TOKEN true is refused.
#pragma once

#include <memory>
#include <vector>

#include "Attributes.h"
#include "Token.h"

namespace qvt::softtoken {

CK_RV CreateObject(Token& token, CK_SESSION_HANDLE session, const std::vector<Attribute>& attributes,
                   CK_OBJECT_HANDLE& handle);
CK_RV DestroyObject(Token& token, CK_OBJECT_HANDLE handle);
CK_RV GetAttributes(const TokenObject& object, CK_ATTRIBUTE* attributes, CK_ULONG count);
CK_RV SetAttributes(TokenObject& object, const std::vector<Attribute>& attributes);
CK_RV FindObjects(const Token& token, const std::vector<Attribute>& wanted,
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
