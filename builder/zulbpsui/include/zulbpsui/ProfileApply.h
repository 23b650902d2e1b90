// Applying profiles to the signing and encryption controls: the installation's default
// profile and the one the caller selected are read, their signatures and signers checked,
// the statement of the requested operation evaluated with policy enforcement's evaluation,
// and the resulting details sent to the control through its dispatch interface in a fixed
// order. Also the policy that the default profile asks to attach to new container files.
//
// Threading: the caller's (the server object's apartment thread).
#pragma once

#include <cstdint>
#include <vector>

#include "com/dispatch.h"
#include "policyapi/QvtPolicyAPI.h"
#include "win/types.h"

namespace qvt::polenf {
class CEvalPol;
class PolicyHandle;
struct QVT_OP_ENCRYPT;
struct QVT_OP_SIGN;
struct QVT_OP_VALCERT;
enum QVT_POLICY_OPERATION_ENUM : LONG;
}  // namespace qvt::polenf

namespace qvt::psui {

// The part of a server object that applying profiles reads and writes.
struct ProfileSession {
    // Set: no message box and no question is shown; the profile signer is validated silently.
    bool silent = false;
    // The DER of the policy the default profile attaches (empty: none).
    std::vector<uint8_t> defaultProfilePolicy;
};

// Operation codes of DecodeProfile.
inline constexpr DWORD kProfileSigning = 0;
inline constexpr DWORD kProfileEncryption = 1;
inline constexpr DWORD kProfileValidation = 3;
inline constexpr DWORD kProfileValidationToo = 7;
inline constexpr DWORD kProfileNothing = 8;

// Applies the default profile, then the selected one (a VT_BSTR of a profile's bytes; any
// other value or null: none), for the operation code, to the control (the signing control
// for 0, 3 and 7, the encryption control for 1). The last result, 0 when nothing was
// applied.
HRESULT DecodeProfile(ProfileSession& session, const VARIANT* selectedProfile, IDispatch* control,
                      DWORD operationCode);

// Finds the operation's statement in the policy the reader read (with the trust in its signer
// that the reading found), evaluates it and applies its details. 0 when the policy has no
// statement for the operation.
HRESULT ApplyProfileOperation(polenf::CEvalPol& reader, polenf::QVT_POLICY_OPERATION_ENUM operation,
                              polenf::PolicyHandle& policy, const QVT_POLICY_INFO& info,
                              IDispatch* control);

HRESULT ApplyProfileToSigningControl(const polenf::QVT_OP_SIGN& details, IDispatch* control);
HRESULT ApplyValidationToSigningControl(const polenf::QVT_OP_VALCERT& details, IDispatch* control);
HRESULT ApplyProfileToEncryptionControl(const polenf::QVT_OP_ENCRYPT& details, IDispatch* control);

// The type of the installed provider of that exact name (CryptoAPI providers first), -1 when
// none is.
LONG GetProviderType(const char* providerName);

// The object codec's type code of an operation's action details: 0x801 signing, 0x802
// encryption, 0xC00 validation; 0x8004980A for any other operation.
HRESULT OpDetailsTypeCode(polenf::QVT_POLICY_OPERATION_ENUM operation, DWORD* typeCode);

}  // namespace qvt::psui
