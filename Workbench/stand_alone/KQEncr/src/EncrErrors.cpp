#include "EncrErrors.h"

#include "envelope/ContentFiles.h"
#include "log/QvtLog.h"

namespace kqencr {
namespace {

constexpr char kLogTag[] = "KqEncr";

// PKCS#11 results by what went wrong: memory; the slot, device, session or token; the
// caller's arguments, keys, mechanism parameters, operation state, PIN or template; the data;
// the key size; the mechanism.
const qvt::token::TokenErrorRow kTokenRows[] = {
    {{0x02, 0x150}, KQENCR_E_NOMEMORY},
    {{0x03, 0x30, 0x32, 0xB0, 0xB1, 0xB3, 0xB5, 0xB7, 0xB8, 0xE0, 0xE1, 0xE2}, KQENCR_E_CSP},
    {{0x07, 0x60, 0x69, 0x6A, 0x71, 0x82, 0x90, 0x91, 0xA0, 0xD0, 0xD1}, KQENCR_E_INVALIDARG},
    {{CKR_DATA_INVALID, CKR_DATA_LEN_RANGE}, KQENCR_E_CRYPTO},
    {{CKR_KEY_SIZE_RANGE}, KQENCR_E_BAD_KEYLEN},
    {{CKR_MECHANISM_INVALID}, KQENCR_E_BAD_ALGO},
};

const qvt::token::ErrorFamily kFamily{0x8004c000UL,      KQENCR_E_ASN_ENCODE, KQENCR_E_ASN_PARAM,
                                      KQENCR_E_NOMEMORY, KQENCR_E_INVALIDARG, KQENCR_E_INTERNAL,
                                      kTokenRows};

}  // namespace

HRESULT MapEncryptError(ErrorKind kind, CK_RV code) {
    if (kind == ErrorKind::System && qvt::envelope::OutOfRoom(static_cast<DWORD>(code))) {
        return KQENCR_E_WRITE_FILE;
    }
    if (kind == ErrorKind::Token && (code == CKR_DATA_INVALID || code == CKR_DATA_LEN_RANGE)) {
        QVT_LOG_TRACE(kLogTag, "Error because of Either CKR_DATA_INVALID or CKR_DATA_LEN_RANGE");
    }
    return qvt::token::MapProviderError(kFamily, kind, code);
}

}  // namespace kqencr
