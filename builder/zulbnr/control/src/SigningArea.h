// The container-signing methods of the signing control: one signature added to a QVT
// container held in a file (signQVTFile) or as a byte string (signQVTFileBlob). The engine
// opens the container and picks the datum (the pending section's, else the first); policy
// enforcement evaluates the policies, calls the control back for the signer and the
// preferences, signs and writes the signature; the container is then encoded and handed
// back. A failed signature leaves the caller's container as it was. Outside batch mode every
// call that reached the signing ends with the control's per-operation state reset; a call
// refused before (its arguments, the helper objects, an unreadable container) keeps it.
//
// Also the small methods around signing: the text of a result code, the signature type
// that verification reads, and two kept for compatibility.
#pragma once

#include <string>

#include "ControlState.h"
#include "com/variant.h"
#include "engine/FileData.h"
#include "polenf/IQVTPolEnf.h"

namespace qvt::zulbnr {

// What the signing methods need of the control beyond its state.
class ControlServices {
public:
    // The control's own dispatch interface, which policy enforcement calls back.
    virtual IDispatch* ControlDispatch() = 0;
    // The per-operation reset (which also removes a temporarily imported credential).
    virtual void ResetState() = 0;
    // Removes a credential imported onto the token for this signature only.
    virtual void DeleteTemporaryCredential() = 0;

protected:
    ~ControlServices() = default;
};

// The end of a signing operation outside batch mode: a temporary signature bitmap is
// deleted and the per-operation state reset (which also removes a temporarily imported
// credential). Nothing in batch mode.
void EndSigning(ControlState& state, ControlServices& host);

// Opens the container `in` for an operation of `mode` on the control's pending section.
HRESULT OpenForOperation(ControlState& state, const engine::EncodedContainer& in,
                         engine::FddMode mode, BOOL* newData, engine::FileData* fdd);

// Has policy enforcement sign the descriptor's datum (Sign3_1, the control called back with
// DISPID 25) over `value` or `valueFile`, attaching the data when `typeAttach` is kAttachData;
// keeps its result description in the control, and encodes the container into `out` (when
// given) only when the signature was made: a failed one leaves the caller's container as it
// was.
HRESULT SignDatum(ControlState& state, ControlServices& host, engine::FileData& fdd, BYTE silent,
                  polenf::QVT_POLENF_ENUM_ONERR onError, ZUL_DATA_BLOB* value,
                  const char* valueFile, LONG typeAttach, const char* text,
                  polenf::_SignatureAttributes3_1* attributes, const engine::ContainerOutput* out);

// dwTypeAttach: the data goes into the container with the signature.
inline constexpr LONG kAttachData = static_cast<LONG>(0x80000000);

class CSigningArea {
public:
    CSigningArea(ControlState& state, ControlServices& host) : state_(state), host_(host) {}

    // The container file is rewritten in place (a replacement: the old file stays whole
    // until the new one is complete) only when the signature was made. szValueFileName
    // names the signed data's file (empty: none); dwTypeAttach 0 (or negative) keeps the
    // data out of the container, kAttachData puts it in, positive values are refused
    // (E_INVALIDARG, as are missing arguments). pVarResultDescription always comes back
    // as VT_BSTR once the arguments were accepted.
    LONG signQVTFile(LPCSTR szQVTFileName, LPCSTR szValueFileName, LPCSTR szTextToBeDisplayed,
                     VARIANT* pVarResultDescription, LONG dwTypeAttach);
    // The same for a container byte string in varQVTFile (replaced by the signed one) and
    // the signed data's bytes in blobValue.
    LONG signQVTFileBlob(VARIANT* varQVTFile, BSTR* blobValue, LPCSTR szTextToBeDisplayed,
                         VARIANT* pVarResultDescription, LONG dwTypeAttach);
    // A signature over everything the current container holds, earlier signatures included,
    // as a new section: its whole data part becomes the nested value of one new datum carrying
    // the identifier bstrNewSecId (required) and the description, which policy enforcement
    // signs. The current container takes the signed wrapper only when the signature was
    // made; nothing is written to a file or a VARIANT, and the control's state stays for the
    // following calls. Without a current container the container argument (the file, or the
    // VARIANT's byte string) is signed over instead and written back only when signed; with
    // neither, 0x80046801. E_INVALIDARG without an identifier, or with kAttachData and no
    // data.
    LONG signOverQVTFile(LPCSTR szQVTFileName, LPCSTR szValueFileName, LPCSTR szTextToBeDisplayed,
                         BSTR* bstrNewSecId, LPCSTR bstrNewSecDescription,
                         VARIANT* pVarResultDescription, LONG dwTypeAttach);
    LONG signOverQVTFileBlob(VARIANT* varQVTFile, BSTR* blobValue, LPCSTR szTextToBeDisplayed,
                             BSTR* bstrNewSecId, LPCSTR bstrNewSecDescription,
                             VARIANT* pVarResultDescription, LONG dwTypeAttach);
    // The text of a result code from the product's error table; empty when there is none.
    BSTR getResultDescription(LONG dwErrorCode);
    // The type verification reads: "NPKI", ".p7s", ".p7e", or anything else for container
    // signatures. E_INVALIDARG without a text.
    LONG setSignatureType(LPCSTR signatureType);
    LONG deprecated1();
    LONG deprecated2();

private:
    // The core of both: the container from `in`, signed into `out` (encoded only when the
    // signature was made); then the clean-up, whatever the outcome. `description` receives
    // policy enforcement's result description (before the clean-up resets it).
    HRESULT SignQVTBlob(const engine::EncodedContainer& in, const engine::ContainerOutput& out,
                        ZUL_DATA_BLOB* value, const char* valueFile, const char* text,
                        LONG typeAttach, std::string* description);

    // The core of both: the current container, else the container `in` encoded into `out`
    // when signed, wrapped into the new section `newId` and signed over.
    HRESULT SignOverQVTBlob(const engine::EncodedContainer& in, const engine::ContainerOutput& out,
                            ZUL_DATA_BLOB* value, const char* valueFile, const char* text,
                            LONG typeAttach, std::span<const BYTE> newId,
                            const char* newDescription, std::string* description);

    ControlState& state_;
    ControlServices& host_;
};

}  // namespace qvt::zulbnr
