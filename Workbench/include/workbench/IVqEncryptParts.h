// IVqEncryptParts: enveloping content held in several parts, bytes in memory and files (or
// parts of files), read once and in order. A caller whose content is a large file framed by
// a few bytes of its own encrypts it so without writing the joined content anywhere.
//
// Both encryption classes (VqEncrypt and KQEncrypt) answer this interface beside IVqEncrypt,
// for callers inside this system; IVqEncrypt is what outside callers use. The enveloped data
// is what Encrypt makes of a file holding the parts joined.
#pragma once

#include "com/guid.h"
#include "com/unknown.h"
#include "workbench/ContentParts.h"
#include "workbench/ProviderRecords.h"

inline constexpr IID IID_IVqEncryptParts =
    qvt::com::MakeGuid("{3E0B6C52-9A41-4C7E-8D15-6F2A9B7C4E10}");

struct IVqEncryptParts : IUnknown {
    // As IVqEncrypt::Encrypt with neither szDataFile nor pDataToBeEncr: the content is the
    // parts in order (a request with an input of its own is refused as an invalid argument).
    // The encrypted content goes to szEncrptdFile or pEncptdDataBlob, the recipient
    // information to pRcptBlob (both back to VqEncrFree of the same object).
    //
    // With pSink, and neither szEncrptdFile nor pEncptdDataBlob, the encrypted content (the
    // DER of an EncryptedContentInfo, its length in its first bytes) goes to pSink as it is
    // made, and pRcptBlob holds the recipient information before the sink's first byte comes:
    // a caller that writes the two halves together frames them without keeping either. The
    // recipient information is then the caller's whatever the outcome.
    STDMETHOD(EncryptParts)
    (ENCR_OPN_PARAMS* pEncrParams, const CONTENT_PART* pParts, DWORD nParts,
     CONTENT_SINK* pSink) PURE;

protected:
    ~IVqEncryptParts() = default;
};
