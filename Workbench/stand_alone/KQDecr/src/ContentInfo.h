// Reading what a caller hands to the token decryption provider: the EncryptedContentInfo, and
// the content mechanism its algorithm identifier asks for.
//
// Content mechanism of the cipher OID (the token helper's table) and its parameter, from the
// algorithm's parameters:
//
//   mechanism            parameters absent              parameters present
//   DES-CBC, DES3-CBC    an all-zero 8-byte IV          an OCTET STRING: the IV
//   AES-CBC(-PAD)        an all-zero 16-byte IV         an OCTET STRING: the IV
//   RC4                  none                           an OCTET STRING: the parameter
//   RC2-CBC-PAD          none                           RC2-CBC parameter: version 58, 120, 160
//                                                       (128, 64, 40 effective bits; another
//                                                       version: key length refused) or the
//                                                       bare IV (0 bits); an IV of 8 bytes
//   RC5-CBC-PAD          none                           refused (parameter)
//   AES-ECB, PBE         none                           refused (algorithm)
//   no mechanism         refused (algorithm)            refused (algorithm)
#pragma once

#include <p11-kit/pkcs11.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "envelope/EnvelopeCodec.h"
#include "softtoken/cryptoki.h"

namespace kqdecr {

// ParseEncryptedContentInfo: the header of an EncryptedContentInfo of id-data read from the
// file or blob, and where its ciphertext is (`ciphertext`). Of a file, the ciphertext is read
// in place in the file or copied into `contentFile` (see ReadEncryptedContentFile of
// envelope/ContentFiles.h; `mapped` holds the file's path on this system); of a blob, it is
// copied into `content`. With `part`, the EncryptedContentInfo is that part of a file instead
// of `input` (ReadEncryptedContentPart, through `copyFile` for forms other than DER). S_OK;
// the mapped result of the ASN.1 library; KQDECR_E_BAD_DATA for another content type.
HRESULT ParseEncryptedContentInfo(const qvt::envelope::ContentSource& input,
                                  const char* contentFile, std::string* mapped,
                                  qvt::envelope::EncryptedContentHeader* header,
                                  qvt::envelope::ContentSource* ciphertext,
                                  std::vector<BYTE>* content, const CONTENT_PART* part = nullptr,
                                  const char* copyFile = nullptr);

// A content mechanism with the parameter it points to; it stays where it is made.
struct ContentMechanism {
    ContentMechanism() = default;
    ContentMechanism(const ContentMechanism&) = delete;
    ContentMechanism& operator=(const ContentMechanism&) = delete;

    CK_MECHANISM mechanism{};
    std::vector<BYTE> iv;
    CK_RC2_CBC_PARAMS rc2{};
};

// SetContentMechanism: the mechanism of `oid` with the parameter its `parameters` (DER) give.
// S_OK, or a code of the decryption family.
HRESULT SetContentMechanism(const std::string& oid,
                            const std::optional<std::vector<BYTE>>& parameters,
                            ContentMechanism& content);

}  // namespace kqdecr
