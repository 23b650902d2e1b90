// The per-user signature-image cache: for each signer certificate met while verifying, the
// signer's handwritten-signature data and signature bitmap as the signature's attributes
// carried them, in the folder "QVT Credentials\CSSig" of the user's profile folder. An entry
// is named by the upper-case hex SHA-1 of the certificate's DER bytes: H.sig holds the
// signature data, H.bmp the bitmap when there is one. Nothing reads the cache back.
//
// Runs on the verifying thread; files are replaced whole (win::ReplaceFile), so a reader
// never sees half an entry part.
#pragma once

#include <span>
#include <string>

#include "win/types.h"

namespace qvt::gdiutil {

// The largest attribute value the cache keeps.
inline constexpr size_t kMaxCachedValue = size_t{1} << 20;

// Writes the entry of `certificate`: H.sig with the signature data, H.bmp with the bitmap,
// or no H.bmp when the bitmap is empty (an older one is removed). S_FALSE (1) when written;
// S_OK when nothing was written because a value is above kMaxCachedValue; E_FAIL when the
// digest cannot be made, there is no cache folder, or a part cannot be written.
HRESULT CacheSignatureImage(std::span<const BYTE> signatureData,
                            std::span<const BYTE> signatureBitmap,
                            std::span<const BYTE> certificate);

// The cache folder as a Windows path ending in a backslash ("...\QVT Credentials\CSSig\"),
// with both folder levels created when missing; false when there is no profile folder or the
// folder's path leaves no room for an entry's name within MAX_PATH.
bool GetUserProfileFolder(std::string* folder);

// The profile folder of the calling thread's user: the thread's token when it has one,
// else the process's.
bool GetProfileDirectoryFromToken(std::string* directory);

// Appends "\QVT Credentials", "\CSSig" and "\" to a Windows path, creating each folder
// (mode 0700) that does not exist yet; creation failures show in the later writes.
void AppendCSSigFolder(std::string* path);

}  // namespace qvt::gdiutil
