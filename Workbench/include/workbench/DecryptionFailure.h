// What a failed decryption says of the container, read from the decryption providers' codes
// (the family 0x8004c8xx, IVqDecrypt.h), so that every caller that tells the user why a
// container did not open says it alike: the user is not among its recipients, the container
// is damaged (it does not decode, its key does not unwrap, its content does not decrypt to
// whole padded blocks), or it was made with an algorithm the providers do not support.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "win/types.h"

namespace qvt::workbench {

enum class DecryptionFailure {
    None,  // not a decryption failure (success, or a code of another family)
    NotARecipient,
    Damaged,
    AlgorithmNotSupported,
    WrongPassword,  // the credential's password was refused: its key could not be used
};

inline DecryptionFailure DecryptionFailureOf(HRESULT code) {
    switch (static_cast<uint32_t>(code)) {
        case 0x8004c820:  // no key of a recipient on the token
        case 0x8004c822:  // no private key of a recipient on this machine
        case 0x8004c82c:  // no recipient at all
            return DecryptionFailure::NotARecipient;
        case 0x8004c816:  // the credential's password refused
            return DecryptionFailure::WrongPassword;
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
// damaged", "the algorithm is not supported", "the credential's password was not accepted";
// empty for None.
inline const char* DecryptionFailureWords(DecryptionFailure failure) {
    switch (failure) {
        case DecryptionFailure::NotARecipient:
            return "you are not a recipient";
        case DecryptionFailure::Damaged:
            return "the container is damaged";
        case DecryptionFailure::AlgorithmNotSupported:
            return "the algorithm is not supported";
        case DecryptionFailure::WrongPassword:
            return "the credential's password was not accepted";
        case DecryptionFailure::None:
            break;
    }
    return "";
}

// Whether a file that does not decode as a container is an encrypted container cut short, so
// that it is a damaged container rather than a file of another kind (or a whole one whose
// reading failed for another reason): its first bytes are a SEQUENCE (X.690 §8.1.2) whose
// definite length (X.690 §8.1.3) reaches past the file's `size`, holding a first datum whose
// value is encrypted data, the [2]-tagged CMS EncryptedContentInfo (RFC 5652 §6.1) with one
// of PKCS #7's content types (1.2.840.113549.1.7). An empty file is a container with nothing
// left.
inline bool StartsAsEncryptedContainer(std::string_view head, uint64_t size) {
    if (size == 0) return true;
    if (head.empty() || head.front() != '\x30') return false;
    // The end of a DER length (X.690 §8.1.3) that starts at `at`, or npos.
    const auto lengthEnd = [&head](size_t at) -> size_t {
        if (at >= head.size()) return std::string_view::npos;
        const auto first = static_cast<unsigned char>(head[at]);
        if (first < 0x80) return at + 1;
        const size_t count = first & 0x7FU;
        return count == 0 || count > 4 ? std::string_view::npos : at + 1 + count;
    };
    // The outer length: a whole file is not cut.
    const size_t contents = lengthEnd(1);
    if (contents == std::string_view::npos || contents > head.size()) return false;
    uint64_t length = static_cast<unsigned char>(head[1]);
    if (length >= 0x80) {
        length = 0;
        for (size_t at = 2; at < contents; ++at) {
            length = (length << 8) | static_cast<unsigned char>(head[at]);
        }
    }
    if (contents + length <= size) return false;
    constexpr std::string_view kPkcs7Type("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07", 10);
    for (size_t at = contents; at < head.size(); ++at) {
        if (head[at] != '\xA2') continue;
        const size_t sequence = lengthEnd(at + 1);
        if (sequence >= head.size() || head[sequence] != '\x30') continue;
        const size_t type = lengthEnd(sequence + 1);
        // A length that runs past the bytes read names nothing here: no read past them.
        if (type >= head.size()) continue;
        if (head.substr(type, kPkcs7Type.size()) == kPkcs7Type) {
            return true;
        }
    }
    return false;
}

// The same, of a file; false when it cannot be read.
inline bool StartsAsEncryptedContainerFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    in.seekg(0);
    std::string head(1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    return StartsAsEncryptedContainer(head, static_cast<uint64_t>(size));
}

}  // namespace qvt::workbench
