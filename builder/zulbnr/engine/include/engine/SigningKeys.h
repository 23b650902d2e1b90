// The signer's choices while a signature is prepared: the signing keys the signer may choose
// from, a provider's type, a handwritten signature captured live, signature images read from
// bitmap files, stroke files and signature-image containers, and the removal of a credential
// imported for one signing. Every provider is reached through the dual-provider facades.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "engine/KeyRecords.h"
#include "engine/StrokeRecord.h"
#include "facades/UnionFacades.h"
#include "qvtff/QVTFF.h"

namespace qvt::engine {

// The token family's provider, whose keys need no preset criteria.
inline constexpr char kStandAloneProvider[] = "Quenda Stand Alone Cryptographic Provider";

// "You need to install Stampel Application to support Live Signature"
inline constexpr HRESULT NR_E_NO_LIVE_SIGNATURE = static_cast<HRESULT>(0x8004682a);
// "QVT File decode failed": a signature-image container or its decrypted datum.
inline constexpr HRESULT NR_E_QVTFILE_DECODE = static_cast<HRESULT>(0x80046801);

// The bits of the criteria words: which preset values a key must match.
inline constexpr DWORD kCriterionProvName = 0x1;
inline constexpr DWORD kCriterionProvType = 0x2;
inline constexpr DWORD kCriterionContainer = 0x4;
inline constexpr DWORD kCriterionKeySpec = 0x8;

// What the signing settings say of the key to use.
struct KeyCriteria {
    LONG framework = 3;  // 1 the token family only, 2 CryptoAPI only, 3 both
    std::string provName;
    DWORD provType = 0;
    std::string container;
    DWORD keySpec = 0;
    DWORD fixedFlags = 0;   // values fixed during the current signing
    DWORD presetFlags = 0;  // values preset through the control's setters
};

// The keys the signer may choose from, appended to *keys (when given) in the order found:
// the providers and each provider's keys are walked from last to first. Keys whose
// certificate is expired (or not yet valid) are left out unless the user's
// "ListExpiredCerts" is set. *lastKey (when given) receives the last key accepted. Answers
// the number of keys accepted; a failed enumeration only yields fewer.
LONG EnumerateSigningKeys(std::list<zulbnr::CKey>* keys, zulbnr::CKey* lastKey,
                          const KeyCriteria& criteria, facades::CUnionSign& sign);

// The type of the provider named exactly `provName` (the last one of that name that the
// providers list); *provType stays as it was when there is none. Answers the enumeration's
// result.
HRESULT FindCSPType(const char* provName, facades::CUnionSign& sign, DWORD* provType);

// Lets the user draw a signature in the capture object's dialog and reads the strokes into
// *signatureData. NR_E_NO_LIVE_SIGNATURE when the capture object is not installed;
// 0x8007000D when it hands back strokes that are not well formed; else its own result.
HRESULT CaptureLiveSignature(zulbnr::StrokeRecord* signatureData);

// Signature-image kinds.
inline constexpr DWORD kImageKindNone = 0;
inline constexpr DWORD kImageKindSignatureData = 1;
inline constexpr DWORD kImageKindBitmap = 2;

// Reads a signature-image container (the bytes of `image`, or the file `fileName` when no
// bytes are given): a ".bmp" datum gives kind 2 and the bitmap's bytes, a ".lin" datum kind
// 1 and the strokes, any other type kind 0. An encrypted datum is decrypted for the user
// first. On failure the outputs stay as they were (kind 0), and unless `silent` the user is
// told in a message box.
HRESULT ReadSignatureImageFile(IQVTFileMgmt* files, facades::CUnionWbUtil& util,
                               const std::vector<BYTE>* image, const char* fileName,
                               std::vector<BYTE>* bitmap, zulbnr::StrokeRecord* signatureData,
                               DWORD* kind, bool silent);

// The recipient information of an encrypted datum's operation list: the details of its
// encryption operation (empty for the older kind, which has none). E_INVALIDARG without a
// list, E_FAIL when it holds no encryption operation.
HRESULT GetContentsFromFiSignatureFile(IQVTFileMgmt* files, QVT_HANDLE opList,
                                       std::vector<BYTE>* recipients);

// The whole file; E_FAIL for an empty file, the system's error as an HRESULT when it cannot
// be read.
HRESULT ReadBitmapFile(const char* fileName, std::vector<BYTE>* contents);

// Removes the credential imported for the current signing from the token, and its file when
// the file itself was temporary. Always 0.
HRESULT DeleteTemporaryCredential(facades::CUnionWbUtil& util, const std::string& credentialName,
                                  bool fileIsTemporary);

}  // namespace qvt::engine
