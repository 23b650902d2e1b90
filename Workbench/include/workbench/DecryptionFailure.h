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
// reading failed for another reason). Its bytes are read as the start of a container: a
// SEQUENCE (X.690 §8.1.2) whose definite length (§8.1.3) reaches past the file's `size`,
// holding the version (ENUMERATED), the file's optional [0] to [2] fields and then its [3]
// data, whose first datum holds its version, its optional [21] to [24] fields and a value
// that is encrypted data: the [2]-tagged CMS EncryptedContentInfo (RFC 5652 §6.1) with one of
// PKCS #7's content types (1.2.840.113549.1.7). Every byte that is there must fit that form;
// where the bytes end before the datum's value shows its kind, what is there is a
// container's start all the same, and the container is damaged. An empty file is a container
// with nothing left. A value of another kind (signed data) is not an encrypted container.
inline bool StartsAsEncryptedContainer(std::string_view head, uint64_t size) {
    if (size == 0) return true;
    // The bytes end where the file ends, or where `head` ends when only the head was read;
    // only the former counts as cut. A walk that runs out of `head` before the file's end
    // cannot tell.
    const bool wholeHead = head.size() >= size;
    size_t at = 0;
    // One element's header at `at`: its tag (one byte, or 0xBF and one more for [21] to
    // [24]), and its content's length when the header is whole. kCut when the bytes end
    // inside the header, kForeign when it is not DER of a definite length.
    enum class Step { Ok, Cut, Foreign };
    struct Header {
        unsigned tag = 0;
        uint64_t length = 0;
    };
    const auto read = [&](Header& header) -> Step {
        if (at >= head.size()) return wholeHead ? Step::Cut : Step::Foreign;
        header.tag = static_cast<unsigned char>(head[at++]);
        if (header.tag == 0xBF) {
            if (at >= head.size()) return wholeHead ? Step::Cut : Step::Foreign;
            header.tag = 0xBF00U | static_cast<unsigned char>(head[at++]);
        }
        if (at >= head.size()) return wholeHead ? Step::Cut : Step::Foreign;
        const auto first = static_cast<unsigned char>(head[at++]);
        if (first < 0x80) {
            header.length = first;
            return Step::Ok;
        }
        const size_t count = first & 0x7FU;
        if (count == 0 || count > 4) return Step::Foreign;
        header.length = 0;
        for (size_t i = 0; i < count; ++i) {
            if (at >= head.size()) return wholeHead ? Step::Cut : Step::Foreign;
            header.length = (header.length << 8) | static_cast<unsigned char>(head[at++]);
        }
        return Step::Ok;
    };
    // `expected` from `at` on, as far as the bytes go.
    const auto fits = [&](std::string_view expected) -> Step {
        for (const char c : expected) {
            if (at >= head.size()) return wholeHead ? Step::Cut : Step::Foreign;
            if (head[at++] != c) return Step::Foreign;
        }
        return Step::Ok;
    };
    // Skips a content of `length` bytes: Cut when the bytes end inside it.
    const auto skip = [&](uint64_t length) -> Step {
        if (length > head.size() - at) return wholeHead ? Step::Cut : Step::Foreign;
        at += static_cast<size_t>(length);
        return Step::Ok;
    };
    const auto verdict = [](Step step) { return step == Step::Cut; };

    Header outer;
    if (Step step = read(outer); step != Step::Ok) return verdict(step);
    // An encrypted container holds at least its recipient's wrapped key besides the encrypted
    // data: never as few as 128 bytes (a short file whose first byte is "0" is text).
    if (outer.tag != 0x30 || outer.length < 128) return false;
    // A whole file is not cut.
    if (at + outer.length <= size) return false;
    constexpr std::string_view kVersion("\x0A\x01", 2);
    const auto version = [&]() -> Step {
        if (Step step = fits(kVersion); step != Step::Ok) return step;
        if (at >= head.size()) return wholeHead ? Step::Cut : Step::Foreign;
        const char value = head[at++];
        return value == '\x01' || value == '\x02' ? Step::Ok : Step::Foreign;
    };
    if (Step step = version(); step != Step::Ok) return verdict(step);
    // The file's fields up to its data: [0] the file name, [1] its description, [2] its policy.
    Header field;
    for (unsigned last = 0;;) {
        if (Step step = read(field); step != Step::Ok) return verdict(step);
        if (field.tag == 0xA3) break;
        if (field.tag < 0xA0 || field.tag > 0xA2 || (last != 0 && field.tag <= last)) {
            return false;
        }
        last = field.tag;
        if (Step step = skip(field.length); step != Step::Ok) return verdict(step);
    }
    // [3] data: a SEQUENCE OF datums; the first datum's SEQUENCE.
    Header list, datum;
    if (Step step = read(list); step != Step::Ok) return verdict(step);
    if (list.tag != 0x30) return false;
    if (Step step = read(datum); step != Step::Ok) return verdict(step);
    if (datum.tag != 0x30) return false;
    if (Step step = version(); step != Step::Ok) return verdict(step);
    // The datum's [21] to [24] fields, then its value.
    Header value;
    for (unsigned last = 0;;) {
        if (Step step = read(value); step != Step::Ok) return verdict(step);
        if (value.tag < 0xBF15 || value.tag > 0xBF18) break;
        if (last != 0 && value.tag <= last) return false;
        last = value.tag;
        if (Step step = skip(value.length); step != Step::Ok) return verdict(step);
    }
    if (value.tag != 0xA2) return false;
    // EncryptedContentInfo: a SEQUENCE whose contentType is one of PKCS #7's.
    Header info;
    if (Step step = read(info); step != Step::Ok) return verdict(step);
    if (info.tag != 0x30) return false;
    constexpr std::string_view kPkcs7Type("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07", 10);
    const Step type = fits(kPkcs7Type);
    return type != Step::Foreign;
}

// The same, of a file; false when it cannot be read.
inline bool StartsAsEncryptedContainerFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    in.seekg(0);
    // Enough for the fields before the data (a policy of a few kilobytes) and the datum's start.
    std::string head(64 * 1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    return StartsAsEncryptedContainer(head, static_cast<uint64_t>(size));
}

}  // namespace qvt::workbench
