// The content of an attached signature put in or taken out by splicing its encoding, so
// that a large content goes between a file and a signature in pieces, never held whole and
// never copied through the ASN.1 library's codec:
//
//   ContentInfo ::= SEQUENCE { contentType signedData, content [0] EXPLICIT SignedData }
//   SignedData  ::= SEQUENCE { version, digestAlgorithms SET,
//                      encapContentInfo SEQUENCE { eContentType OBJECT IDENTIFIER,
//                                                  eContent [0] EXPLICIT OCTET STRING OPTIONAL },
//                      certificates [0], crls [1] (both optional), signerInfos SET }
//
// Signing inserts eContent after eContentType; verifying removes it. Only the lengths of the
// elements around eContent change: a definite length is written anew in its shortest form
// (X.690 DER), an indefinite one stays as it was. Every other byte is kept, so what the
// signers signed is untouched. Bytes after the message in a file are not part of it.
//
// Signatures read here come from anybody: each header is checked against the element
// around it and the size of the file, and each element around eContent must be whole (what
// follows eContent read up to the end of each), so that a signature read here can be written
// back as a ContentInfo or as a SignedData alone. The content, a primitive OCTET STRING or a
// constructed one of any nesting (BER), is read in pieces; the rest of the signature is held
// in memory and may not exceed kMaxSignatureBytes.
//
// Results are Win32 codes: ERROR_SUCCESS, ERROR_INVALID_DATA for a message of another shape,
// the error of a read, or the first error of the caller's sink.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "win/files.h"
#include "win/types.h"

namespace qvt::signeddata {

inline constexpr uint64_t kMaxSignatureBytes = 16u << 20;

// Takes the next piece of a content or an encoding: ERROR_SUCCESS, or an error that stops
// the work.
using PieceSink = std::function<DWORD(std::span<const BYTE>)>;
// Takes the next part of a content as the whole of `buffer`, which it may exchange for
// another buffer (of any size) to keep the bytes without copying them.
using BufferSink = std::function<DWORD(std::vector<BYTE>& buffer)>;

// An attached signature in a file, as a ContentInfo or (bare) as a SignedData alone.
class AttachedSignature {
public:
    // Opens the file (a path of this system) and reads where the content lies.
    DWORD Open(const char* name, bool bare);

    // The same signature without its content (eContent absent), in the form it was read in.
    const std::vector<BYTE>& Detached() const { return detached_; }
    // Whether the signature carries its content (eContent present, if empty).
    bool HasContent() const { return hasContent_; }

    // Hands the content's octets to `sink` in order, in pieces of at most `pieceSize` bytes;
    // an absent content gives none.
    DWORD ReadContent(size_t pieceSize, const PieceSink& sink) const;
    // The same, each part read into a buffer that `sink` may keep.
    DWORD ReadContentBuffers(size_t blockSize, const BufferSink& sink) const;

private:
    win::UniqueFd fd_;
    uint64_t size_ = 0;
    bool hasContent_ = false;
    uint64_t contentAt_ = 0;  // the OCTET STRING inside eContent
    std::vector<BYTE> detached_;
};

// Writes the signature `detached` (a ContentInfo of signed data) with the content of the
// file `contentFile` (a path of this system; it must still hold `size` bytes, else
// ERROR_HANDLE_EOF) as its eContent, in place of any it has, to `sink` in pieces of at most
// `pieceSize` bytes: the ContentInfo, or with `bare` the SignedData alone. The content type
// stays the one the signature was made for.
DWORD WriteAttached(std::span<const BYTE> detached, bool bare, const char* contentFile,
                    uint64_t size, size_t pieceSize, const PieceSink& sink);

// The signature that WriteAttached writes for a content of `size` bytes, split around the
// content's octets: `head` ends with the headers of eContent and of its OCTET STRING, `tail`
// is what follows the octets. A signer that writes the content while it reads it for the
// signature writes the head before and the tail after.
DWORD SplitAttached(std::span<const BYTE> detached, bool bare, uint64_t size,
                    std::vector<BYTE>* head, std::vector<BYTE>* tail);

}  // namespace qvt::signeddata
