// What the CryptoAPI signing and verification providers do to signed and digested data
// through the ASN.1 library's object codec, where CryptoAPI's messages do not serve:
//
//   - the bare form (the SignedData or DigestedData alone) of a message's ContentInfo;
//   - a detached signature re-wrapped around the content of a file, so that a large file
//     is signed without holding it in memory (the codec reads the content from the file);
//   - a SignedData without signers around content (when no signer could be found);
//   - an attached signature split into its content (written to a file) and the same
//     signature without content, so that a large signature is verified without holding
//     its content in memory;
//   - the octets of a content that is itself one encoded OCTET STRING.
//
// Every function answers the ASN.1 library's result code (0 success, 1 encoding, 2
// decoding, 4 a missing argument, 6 memory, 7 conversion...), which each provider maps
// onto its own family; nothing is handed out on failure.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "envelope/EnvelopeCodec.h"

namespace qvt::signeddata {

using envelope::ContentSource;
using envelope::Encoding;

enum class MessageKind { Signed, Digested };

// The SignedData or DigestedData alone, from the encoding of its ContentInfo.
int BareContent(MessageKind kind, std::span<const BYTE> contentInfo, Encoding* out);

// A detached signature (a ContentInfo) with the content of `contentFile` put back into its
// encapsulated content, encoded into a temporary file of the library's (Encoding::File):
// the ContentInfo, or with `bare` the SignedData alone. The content type stays the one the
// signature was made for.
int AttachContent(std::span<const BYTE> detachedSignature, const char* contentFile, bool bare,
                  Encoding* out);

// A SignedData of version 1 without digest algorithms, certificates or signers: the content
// type `innerOid` (data when empty) and, unless `content` is null, that content. Into a
// temporary file (`toFile`) or memory; the ContentInfo, or with `bare` the SignedData alone.
int EncodeUnsigned(std::string_view innerOid, const ContentSource* content, bool bare,
                   bool toFile, Encoding* out);

// Reads an attached signature from `signatureFile` (a ContentInfo, or with `bare` a
// SignedData alone), writes its content into `contentFile` (created or emptied; an absent
// content is an empty one) and encodes the same signature without content into memory, in
// the form it was read in.
int SplitAttachedSignature(const char* signatureFile, bool bare, const char* contentFile,
                           Encoding* detached);

// Whether `content` is exactly one encoded OCTET STRING (nothing before or after it); its
// octets go to `octets` when it is.
bool UnwrapOctetString(std::span<const BYTE> content, std::vector<BYTE>* octets);

}  // namespace qvt::signeddata
