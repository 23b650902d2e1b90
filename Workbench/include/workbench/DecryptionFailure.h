// What a failed decryption says of the container, read from the decryption providers' codes
// (the family 0x8004c8xx, IVqDecrypt.h), so that every caller that tells the user why a
// container did not open says it alike: the user is not among its recipients, the container
// is damaged (it does not decode, its key does not unwrap, its content does not decrypt to
// whole padded blocks), or it was made with an algorithm the providers do not support.
#pragma once

#include "win/types.h"

namespace qvt::workbench {

enum class DecryptionFailure {
    None,  // not a decryption failure (success, or a code of another family)
    NotARecipient,
    Damaged,
    AlgorithmNotSupported,
};

inline DecryptionFailure DecryptionFailureOf(HRESULT code) {
    switch (static_cast<uint32_t>(code)) {
        case 0x8004c820:  // no key of a recipient on the token
        case 0x8004c822:  // no private key of a recipient on this machine
        case 0x8004c82c:  // no recipient at all
            return DecryptionFailure::NotARecipient;
        case 0x8004c801:  // a content cipher or key transport not supported
        case 0x8004c824:  // a key length not supported
        case 0x8004c82d:  // a feature not supported
            return DecryptionFailure::AlgorithmNotSupported;
        case 0x8004c802:  // not enveloped data
        case 0x8004c810:  // data that do not decrypt (a wrong key, a broken padding)
        case 0x8004c815:  // invalid encrypted content
        case 0x8004c825:  // invalid algorithm parameters
        case 0x8004c826:  // ASN.1 decoding
        case 0x8004c827:
        case 0x8004c828:
        case 0x8004c829:  // not in the supported format
            return DecryptionFailure::Damaged;
        default:
            return DecryptionFailure::None;
    }
}

// The words the hosts print for a failure: "you are not a recipient", "the container is
// damaged", "the algorithm is not supported"; empty for None.
inline const char* DecryptionFailureWords(DecryptionFailure failure) {
    switch (failure) {
        case DecryptionFailure::NotARecipient:
            return "you are not a recipient";
        case DecryptionFailure::Damaged:
            return "the container is damaged";
        case DecryptionFailure::AlgorithmNotSupported:
            return "the algorithm is not supported";
        case DecryptionFailure::None:
            break;
    }
    return "";
}

}  // namespace qvt::workbench
