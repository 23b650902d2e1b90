// What the credential file control's operations share: passwords in cleansing memory, the
// credential container object and its elements through the VQEID_ exports (each element as
// the element record the control fills: first string "0" or empty, the element's label, the
// private flag), the component apartment the token providers are created in, and the check
// that a credential's counter-signature is a signature over its public elements.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "com/apartment.h"
#include "com/com_ptr.h"
#include "com/variant.h"
#include "vqeid/vqeid.h"
#include "win/secret.h"
#include "win/types.h"
#include "workbench/IVqWBUtil.h"

namespace qvt::vqcreds {

inline constexpr char kLogTag[] = "VQCREDS";

using Bytes = std::vector<BYTE>;
// Element bytes that may be a private key or a signature image: wiped when released.
using SecretBytes = std::vector<BYTE, win::CleansingAllocator<BYTE>>;

// A password argument as text: a string of the caller (any other value is converted to
// one; a value that is no string is the empty password). Never logged.
win::SecretString PasswordOf(const VARIANT& value);

// A password as vqeid takes it: UTF-16 and zero-terminated, or none when it is empty.
class WidePassword {
public:
    explicit WidePassword(const win::SecretString& password);
    const char16_t* get() const { return text_.empty() ? nullptr : text_.data(); }

private:
    std::vector<char16_t, win::CleansingAllocator<char16_t>> text_;
};

// An 8-bit text in the wide-typed argument of the token certificate utility (which reads it
// as 8-bit text); none when it is empty.
inline LPCWSTR NarrowArgument(const char* text) {
    return text == nullptr || *text == '\0' ? nullptr : reinterpret_cast<LPCWSTR>(text);
}

// An open credential container, freed with its owner.
class EidObject {
public:
    EidObject() = default;
    explicit EidObject(H_EID_OBJECT handle) : handle_(handle) {}
    ~EidObject() { VQEID_FreeEIDObject(handle_); }
    EidObject(const EidObject&) = delete;
    EidObject& operator=(const EidObject&) = delete;

    H_EID_OBJECT* Out() {
        Reset();
        return &handle_;
    }
    H_EID_OBJECT get() const { return handle_; }
    void Reset() {
        VQEID_FreeEIDObject(handle_);
        handle_ = 0;
    }

private:
    H_EID_OBJECT handle_ = 0;
};

// The label stored with an element id: "Preview Signature Bitmap" for 8, "Counter Signers
// signature" for 9, "Quenda" for the others.
const char* LabelOf(uint32_t id);

// Reads the first element of `id` (with the element record's first string `firstString`)
// into `bytes`; the vqeid result.
EID_RESULT ReadElement(H_EID_OBJECT credential, uint32_t id, const char* firstString,
                       SecretBytes* bytes);
// True when the credential holds an element of `id`.
bool HasElement(H_EID_OBJECT credential, uint32_t id);
// Adds an element with its label; a failure is logged ("AddElement Failed. lResult : %ld").
bool AddElement(H_EID_OBJECT credential, uint32_t id, const char* firstString, const char* label,
                bool isPrivate, std::span<const BYTE> data);
// Writes the credential to its dump file (VQEID_GetEIDObject); a failure is logged.
bool WriteCredential(H_EID_OBJECT credential);

// The counter-signature of an open credential counts only when element 9 is a PKCS #7
// signature that the token verification provider verifies, with the signer certificate the
// signature carries, over element 0 followed by element 8 (element 0 alone when there is no
// preview). Element 9 lies outside the credential's MAC, so nothing else vouches for it.
bool CounterSignatureVerifies(H_EID_OBJECT credential);

// The folder of the credential files the control makes: the user's temporary folder, or the
// system folder's "temp" folder when there is none; empty when neither can be had. Logged.
std::string GetCredentialStorePath();

// The token certificate utility (KQWBUtil), or null with the failure logged; the caller's
// thread must be in an apartment (com::Apartment).
com::ComPtr<IVqWBUtil> CreateTokenUtility();

}  // namespace qvt::vqcreds
