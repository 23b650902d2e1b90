// Content run through a cipher on the token, from a caller's file or blob into a file or a
// blob: what the token encryption and decryption providers do with a message's content.
//
// The content goes to the token in pieces of kTokenContentPiece (1 MiB), each encrypted or
// decrypted in place in one work buffer, so files of any size pass without being loaded. A
// file output is written beside its target and renamed onto it only when the whole content
// has passed; a memory output is handed out only then as well. A failure leaves no output at
// all, and no plaintext stays in memory that the caller did not receive. A caller's sink gets
// the output as it is made, and its owner finishes or abandons it.
//
// PKCS #5 padding is added and checked by this module for the mechanisms that the token runs
// without padding (DES-CBC, AES-ECB, AES-CBC), so that their content is padded as in every
// other envelope (the CryptoAPI providers' and OpenSSL's): a whole block of padding when the
// content fills its last block.
#pragma once

#include <p11-kit/pkcs11.h>

#include "envelope/ContentFiles.h"
#include "token/PKCS11Driver.h"

namespace qvt::token {

inline constexpr CK_ULONG kTokenContentPiece = 0x100000;

// The outcome: the token's code of the step that failed, or the Win32 error of a read or a
// write (at most one of the two is set).
struct ContentResult {
    CK_RV token = CKR_OK;
    DWORD system = ERROR_SUCCESS;
    bool Succeeded() const { return token == CKR_OK && system == ERROR_SUCCESS; }
};

enum class ContentDirection { Encrypt, Decrypt };

// The block this module pads for under `mechanism`, or 0 when the token pads (or the cipher
// is a stream cipher).
CK_ULONG ProviderPaddingBlock(CK_MECHANISM_TYPE mechanism);

// The block that encrypted content is padded to under one of the content mechanisms of the
// providers, whoever pads it (this module or the token), for its length (PaddedLength of
// envelope/ContentFiles.h): 8 for DES, triple DES, RC2, RC5 and the PKCS #12 PBE ciphers, 16
// for AES, 0 for RC4 and any other mechanism.
CK_ULONG PaddingBlock(CK_MECHANISM_TYPE mechanism);

// Runs the input through `mechanism` with `key` in `session` (the operation is initialised
// here) into the output. A padding that does not check on decryption is
// CKR_ENCRYPTED_DATA_INVALID; content that is not whole blocks, CKR_ENCRYPTED_DATA_LEN_RANGE.
// A memory output's bytes come from malloc.
ContentResult RunContentOnToken(CPKCS11Driver& driver, CK_SESSION_HANDLE session,
                                ContentDirection direction, CK_MECHANISM& mechanism,
                                CK_OBJECT_HANDLE key, const envelope::ContentSource& input,
                                const envelope::ContentTarget& output);

}  // namespace qvt::token
