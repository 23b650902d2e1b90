// The current-container methods of the signing control: a host sets a container from a file
// or from bytes, works on it over several calls (the data of the pending section read and
// set, its sub-sections listed, its signer's name and image read) and reads it back. Beside
// them, the methods that hand out a signer's handwritten-signature data as temporary files,
// and the merging of single-section containers into one.
#pragma once

#include <span>

#include "ControlState.h"
#include "SigningArea.h"
#include "com/variant.h"
#include "engine/VerfResult.h"

namespace qvt::zulbnr {

class CContainerArea {
public:
    CContainerArea(ControlState& state, ControlServices& host) : state_(state), host_(host) {}

    // ---- The current container ----------------------------------------------------------
    // The container read from the file, or the bytes of the BSTR, decoded and kept as the
    // current container (the one kept before is released). E_INVALIDARG without an argument
    // (an empty name too), the system's error when the file cannot be read, 0x80046801 when
    // the bytes are no container (the earlier current container stays), 0x8004680b when the
    // user declines a container of a later version.
    LONG setQVTFile(LPCSTR szQVTFileName);
    LONG setQVTFileBlob(BSTR* pBlobQVTFile);
    // The current container encoded into a new temporary "Zul" file (its name into
    // *szQVTFileName; the caller owns the file) or into a byte string. Without a current
    // container the container object's failure, and no file is left.
    LONG getQVTFile(BSTR* szQVTFileName);
    LONG getQVTFileBlob(BSTR* pBlobQVTFile);
    // The bytes of the file, or of the BSTR, as the value of the pending section's datum
    // (made, last among the datums, when the section is new: 0x00046808). 0x80046824 without
    // a current container or a pending section.
    LONG setSectionDataFile(LPCSTR szValueFileName);
    LONG setSectionDataFileBlob(BSTR* pBlobValueFile);
    // The value of the pending section's datum (of the first datum without a section) as a
    // temporary "Zul" file or a byte string; a null BSTR when it has no bytes. 0x80046825
    // when the section is not in the current container.
    LONG getSectionDataFile(BSTR* szValueFileName);
    LONG getSectionDataFileBlob(BSTR* pBlobValueFile);
    // The datums of the pending section's nested data (of the document without a section):
    // their identifiers (byte strings), the index of their value's kind (0 bytes, 1
    // encrypted, 2 compressed, 3 nested data, 4 a container; -1 when not set) and whether
    // their value is set. E_FAIL when the section's value is not nested data.
    LONG enumSubSections(VARIANT* pVarSecIds, VARIANT* pVarTypeOfVals, VARIANT* pbVarVals);

    // Verifying into an output container is not supported: E_NOTIMPL, nothing set.
    LONG verifyQVTFileWithOutFile(LPCSTR szQVTFileName, LPCSTR szOutQVTFileName,
                                  LPCSTR szValueFileName, LPCSTR szTextToBeDisplayed,
                                  VARIANT* pVarResultDescription);
    LONG verifyQVTFileBlobWithOutFileBlob(BSTR* blobQVTFile, BSTR* blobValue, BSTR* blobOutQVTFile,
                                          LPCSTR szTextToBeDisplayed,
                                          VARIANT* pVarResultDescription);

    // ---- Handwritten-signature data -------------------------------------------------------
    // eOp SIGN: the strokes of the signature the control has just made (the container is not
    // used; 0x80046813 without strokes, 0x80046811 / 0x80046812 when the policy / the
    // preferences forbid the bitmap). VERIFY: the strokes of the last signer of the pending
    // section (of the document without one): 0 with an empty name when that signer has none;
    // E_INVALIDARG without a container; ends with the per-operation reset. DELETE and other
    // values: 0, nothing written.
    LONG getSigDataInFileQVTFile(LPCSTR szQVTFileName, LONG eOp, BSTR* pbstrOutFileName);
    LONG getSigDataInFileQVTFileBlob(BSTR* blobQVTFile, LONG eOp, BSTR* pbstrOutFileName);
    // The same for the sections named by the byte strings of varSecIds: one file name per
    // section (a null BSTR where there is none); SIGN one name. VT_EMPTY on any failure.
    VARIANT getSigDataInFilesQVTFileBlob(BSTR* blobQVTFile, LONG eOp, VARIANT* varSecIds);

    // ---- Merging --------------------------------------------------------------------------
    // The single-section containers of varQVTBlobs merged into one, each section labelled
    // with its identifier and description; *blobQVTFile replaced by the merged container
    // only on success. 0x80046814 when the identifiers and blobs differ in number.
    LONG mergeQVTFileBlobs(VARIANT* varQVTBlobs, VARIANT* varSecIds, VARIANT* varSecDescs,
                           BSTR* blobQVTFile);

private:
    HRESULT SetQVTBlob(std::span<const BYTE> bytes);
    HRESULT SetSectionData(std::span<const BYTE> value);
    HRESULT GetSigDataInFile(std::span<const BYTE> container, LONG eOp, BSTR* out);

    ControlState& state_;
    ControlServices& host_;
};

// The signer of the current container as the getters of the signer's name and image read it:
// the pending section's datum (the first without a section) walked without verification, the
// selected signer or else the last signature read. The container object's failure, or
// 0x80046824 without a current container.
HRESULT ReadCurrentSigner(ControlState& state, IDispatch* control, engine::CVerfResult* result);

}  // namespace qvt::zulbnr
