// IVqSignParts: a detached signature over content held in several parts, bytes in memory
// and whole files, read once and in order. A caller whose content is a large file framed by
// a few bytes of its own signs it so without writing the joined content anywhere.
//
// Both signing classes (VqSign and KQSign) answer this interface beside IVqSign, for callers
// inside this system; IVqSign is what outside callers use. The signature is the one Sign
// makes, detached, for a file holding the parts joined.
#pragma once

#include "com/guid.h"
#include "com/unknown.h"
#include "workbench/ContentParts.h"
#include "workbench/ProviderRecords.h"

inline constexpr IID IID_IVqSignParts =
    qvt::com::MakeGuid("{874F9DE0-A74C-4809-9B2B-643D289387DF}");

struct IVqSignParts : IUnknown {
    // As IVqSign::Sign with bDetached set and neither lpszInFilename nor pDataToSign: the
    // content is the parts in order. The output goes to lpszOutFilename or pSignedData (then
    // back to VqSignFree of the same object). A request for the content in the signature, or
    // with an input of its own, is refused as an invalid parameter; content of no bytes as
    // the provider refuses an empty input file.
    STDMETHOD(SignParts)
    (SIGN_OPN_PARAMS* pSignParams, const CONTENT_PART* pParts, DWORD nParts) PURE;

protected:
    ~IVqSignParts() = default;
};
