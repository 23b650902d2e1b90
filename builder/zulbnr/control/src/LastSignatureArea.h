// The last-signature methods of the signing control: the last signature of a container held
// in a file or as a byte string (its CMS bytes, or its signer identifier), the number of its
// signatures, and the deletion of the last signature, optionally checking on the way that
// the signatures under it still match the data. None shows a dialog or resets the control's
// state; a deletion writes the container back only when it succeeded.
#pragma once

#include "ControlState.h"
#include "SigningArea.h"
#include "com/variant.h"
#include "engine/LastSignature.h"

namespace qvt::zulbnr {

class CLastSignatureArea {
public:
    CLastSignatureArea(ControlState& state, ControlServices& host) : state_(state), host_(host) {}

    LONG deleteLastSignatureQVTFile(LPCSTR szQVTFileName);
    // pVarQVTFile (VT_EMPTY, VT_NULL or VT_BSTR) comes back as VT_BSTR: the new container on
    // success, else the one given.
    LONG deleteLastSignatureQVTFileBlob(VARIANT* pVarQVTFile);
    LONG deleteLastSignatureQVTFileWithData(LPCSTR szQVTFileName, LPCSTR szValueFileName);
    LONG deleteLastSignatureQVTFileBlobWithData(BSTR* blobValue, VARIANT* pVarQVTFile);
    // pVarSignature comes back as VT_BSTR with the signature bytes (empty when none),
    // whatever the result.
    LONG getLastSignatureQVTFile(LPCSTR szQVTFileName, VARIANT* pVarSignature);
    LONG getLastSignatureQVTFileBlob(BSTR* blobQVTFile, VARIANT* pVarSignature);
    // pVarSignerId comes back as VT_BSTR unless the result is a failure.
    LONG getSignerIdOfLastSignerQVTFile(LPCSTR szQVTFileName, VARIANT* pVarSignerId);
    LONG getSignerIdOfLastSignerQVTFileBlob(BSTR* blobQVTFile, VARIANT* pVarSignerId);
    // The number of signatures, also kept as the control's signature count; *pCount is 0
    // when the count failed.
    LONG getSignatureCountQVTFile(LPCSTR szQVTFileName, LONG* pCount);
    LONG getSignatureCountQVTFileBlob(BSTR* blobQVTFile, LONG* pCount);

private:
    // The engine's walk over the container given as a file (`path`, a path of this system)
    // or as bytes; a deletion goes over the file, or into `deleted`.
    HRESULT Operate(const char* path, std::span<const BYTE> bytes, ZUL_DATA_BLOB* value,
                    const char* valueFile, engine::LastSignatureOp op, engine::LastSignature* found,
                    engine::ObjectBytes* deleted = nullptr);
    LONG DeleteInFile(LPCSTR file, LPCSTR valueFile);
    LONG DeleteInBlob(VARIANT* container, BSTR* value);
    LONG Get(LPCSTR file, BSTR* blob, VARIANT* out, bool signerId);
    LONG Count(LPCSTR file, BSTR* blob, LONG* count);

    ControlState& state_;
    ControlServices& host_;
};

}  // namespace qvt::zulbnr
