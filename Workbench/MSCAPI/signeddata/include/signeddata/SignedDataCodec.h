// What the CryptoAPI signing and verification providers do to signed and digested data
// through the ASN.1 library's object codec, where CryptoAPI's messages do not serve:
//
//   - the bare form (the SignedData or DigestedData alone) of a message's ContentInfo;
//   - a SignedData without signers around content (when no signer could be found);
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

// A SignedData of version 1 without digest algorithms, certificates or signers: the content
// type `innerOid` (data when empty) and, unless `content` is null, that content. Into a
// temporary file (`toFile`) or memory; the ContentInfo, or with `bare` the SignedData alone.
int EncodeUnsigned(std::string_view innerOid, const ContentSource* content, bool bare, bool toFile,
                   Encoding* out);

// Whether `content` is exactly one encoded OCTET STRING (nothing before or after it); its
// octets go to `octets` when it is.
bool UnwrapOctetString(std::span<const BYTE> content, std::vector<BYTE>* octets);

}  // namespace qvt::signeddata
