// IVqDecryptParts: opening enveloped data whose EncryptedContentInfo lies inside a larger
// file (a value of a container), with the decrypted content handed to the caller a piece at
// a time. A caller that writes the content framed by bytes of its own (a container whose
// datum is decrypted) so writes it once, into its own output, and nowhere else.
//
// Both decryption classes (VqDecrypt and KQDecrypt) answer this interface beside IVqDecrypt,
// for callers inside this system; IVqDecrypt is what outside callers use.
#pragma once

#include "com/guid.h"
#include "com/unknown.h"
#include "workbench/ContentParts.h"
#include "workbench/ProviderRecords.h"

inline constexpr IID IID_IVqDecryptParts =
    qvt::com::MakeGuid("{7C5D2E91-4B36-4A0F-9E82-1D6B3F8A5C27}");

struct IVqDecryptParts : IUnknown {
    // As IVqDecrypt::Decrypt with neither szEncrptdFile and pEncptdDataBlob nor szDataFile and
    // pDataBlob (a request with any of them is refused as an invalid argument): the
    // EncryptedContentInfo is the part pEncrypted names (the cbData bytes of its file from
    // qwOffset; read in place when it has the DER form both families write), and the
    // decrypted content goes to pSink. The sink may have been given some of the content when
    // the call fails (a damaged last block, a write that failed): its owner drops it then.
    STDMETHOD(DecryptParts)
    (DECR_OPN_PARAMS* pDecrParams, const CONTENT_PART* pEncrypted, CONTENT_SINK* pSink) PURE;

protected:
    ~IVqDecryptParts() = default;
};
