// IVqVerifyParts: the verification of a detached signature over content held in several
// parts, bytes in memory and whole files, read once and in order (workbench/ContentParts.h).
// A caller that rebuilt the content around a large file verifies it so without writing the
// joined content anywhere.
//
// Both verification classes (VqVerify and KQVerify) answer this interface beside IVqVerify,
// for callers inside this system; IVqVerify is what outside callers use. The answer is the
// one Verify gives for the same signature over a file holding the parts joined.
#pragma once

#include "com/guid.h"
#include "com/unknown.h"
#include "workbench/ContentParts.h"
#include "workbench/ProviderRecords.h"

inline constexpr IID IID_IVqVerifyParts =
    qvt::com::MakeGuid("{F3BB0180-44D6-4BBF-A330-F4E4BB5FAD8B}");

struct IVqVerifyParts : IUnknown {
    // As IVqVerify::Verify of a detached signature (lpszSigFilename or pSignatureBlob) with
    // neither lpszInDataFilename nor pDataToVerify: the content is the parts in order. A
    // detached signature carries no content, so a request with an input of its own or for
    // the content (lpszOutFilename, pOutData) is refused as an invalid parameter (0x8004b801);
    // a file that does not hold what its part names is refused before anything is verified.
    STDMETHOD(VerifyParts)
    (VERF_OPN_PARAMS* pVerfParams, const CONTENT_PART* pParts, DWORD nParts) PURE;

protected:
    ~IVqVerifyParts() = default;
};
