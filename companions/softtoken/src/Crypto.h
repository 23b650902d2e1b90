// The cryptographic operations behind the C_ functions: starting a sign, verify, encrypt or
// decrypt operation on a key, generating keys, and wrapping and unwrapping them. Callers
// hold the token's lock and have checked the session.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "Attributes.h"
#include "Session.h"
#include "Token.h"

namespace qvt::softtoken {

// The mechanism's parameter bytes as the caller gave them.
struct MechanismCall {
    CK_MECHANISM_TYPE type = 0;
    const void* parameter = nullptr;
    CK_ULONG parameterLength = 0;
};

CK_RV StartSign(const Token& token, const MechanismCall& mechanism, CK_OBJECT_HANDLE key,
                bool verifying, std::unique_ptr<SignOperation>& operation);
CK_RV StartCipher(const Token& token, const MechanismCall& mechanism, CK_OBJECT_HANDLE key,
                  bool encrypting, std::unique_ptr<CipherOperation>& operation);
CK_RV GenerateKey(Token& token, CK_SESSION_HANDLE session, const MechanismCall& mechanism,
                  const std::vector<Attribute>& attributes, CK_OBJECT_HANDLE& key);
CK_RV WrapKey(const Token& token, const MechanismCall& mechanism, CK_OBJECT_HANDLE wrappingKey,
              CK_OBJECT_HANDLE key, qvt::win::SecretBytes& wrapped);
CK_RV UnwrapKey(Token& token, CK_SESSION_HANDLE session, const MechanismCall& mechanism,
                CK_OBJECT_HANDLE unwrappingKey, std::span<const uint8_t> wrapped,
                const std::vector<Attribute>& attributes, CK_OBJECT_HANDLE& key);
// Random bytes from the token's library context.
CK_RV GenerateRandom(std::span<uint8_t> out);

}  // namespace qvt::softtoken
