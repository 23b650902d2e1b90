#include "DecrErrors.h"

#include "softtoken/cryptoki.h"

namespace kqdecr {
namespace {

// PKCS#11 results by what went wrong: memory; the slot, device, session or token; the
// caller's arguments, attributes, keys, mechanism parameters or operation state; the data, the
// encrypted data or the PIN; the key size; the mechanism; the software token's wrong password.
const qvt::token::TokenErrorRow kTokenRows[] = {
    {{0x02}, KQDECR_E_NOMEMORY},
    {{0x03, 0x30, 0x32, 0xB0, 0xB1, 0xB3, 0xB5, 0xB7, 0xB8, 0xE0, 0xE1, 0xE2}, KQDECR_E_CSP},
    {{0x07, 0x10, 0x11, 0x12, 0x13, 0x60, 0x69, 0x6A, 0x71, 0x82, 0x90, 0x91, 0xD0, 0xD1},
     KQDECR_E_INVALIDARG},
    {{0x20, 0x21, 0x40, 0x41, 0xA0}, KQDECR_E_BAD_DATA},
    {{CKR_KEY_SIZE_RANGE}, KQDECR_E_BAD_KEYLEN},
    {{CKR_MECHANISM_INVALID}, KQDECR_E_CRYPTO},
    {{CKR_QVT_WRONG_PASSWORD}, KQDECR_E_BAD_PASSWORD},
};

// Win32's invalid arguments are this family's cryptographic error.
const qvt::token::ErrorFamily kFamily{0x8004c800UL,      KQDECR_E_ASN_ENCODE, KQDECR_E_ASN_PARAM,
                                      KQDECR_E_NOMEMORY, KQDECR_E_CRYPTO,     KQDECR_E_INTERNAL,
                                      kTokenRows};

}  // namespace

HRESULT MapDecryptError(ErrorKind kind, CK_RV code) {
    return qvt::token::MapProviderError(kFamily, kind, code);
}

}  // namespace kqdecr
