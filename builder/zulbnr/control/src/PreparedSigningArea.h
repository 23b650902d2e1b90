// Two-phase signing: for hosts that must show the signer, reason, location and signing time
// in a document before the bytes to be signed exist. The prepare step opens the container,
// lets policy enforcement decide whether signing is allowed and collect the signer's choices
// through the control's callbacks (with dialogs unless silent), and keeps them in the
// control; it never changes the container. The host reads them back with the getters, builds
// its appearance, and calls the sign step with the final data, which signs silently with the
// kept values and hands back the signed container. The sign-over form first checks the
// signatures already on the datum, and its sign step envelops the signed datum and passes
// their results and a signer identifier to policy enforcement, so that the new signature
// covers them.
#pragma once

#include <string>

#include "ControlState.h"
#include "SigningArea.h"
#include "com/variant.h"
#include "engine/FileData.h"

namespace qvt::zulbnr {

class CPreparedSigningArea {
public:
    CPreparedSigningArea(ControlState& state, ControlServices& host) : state_(state), host_(host) {}

    // The values of the next signature. Each setter refuses a missing text (E_INVALIDARG);
    // setSigningTime also marks the time as the host's, to be passed to policy enforcement
    // by the prepare step. The getters answer the kept text, empty when none.
    LONG setSigningTime(LPCSTR lpSigningTime);
    BSTR getSigningLocation();
    LONG setSigningLocation(LPCSTR lpLocation);
    BSTR getSigningReason();
    LONG setSigningReason(LPCSTR lpReason);
    BSTR getSigningComments();
    LONG setSigningComments(LPCSTR lpComments);
    BSTR getFullDistinguishedName();

    // The prepared signing time as a GMT text, or as local time when the user asked for that
    // (ShowLocalTime); empty on any failure.
    BSTR getSigningTime();
    // The prepared time's fields (GMT) as VT_I4; 0x80046803 before a prepare step produced a
    // time or after a reset, E_INVALIDARG when a VARIANT is missing.
    LONG getSigningTimeComponents(VARIANT* varday, VARIANT* varmonth, VARIANT* varyear,
                                  VARIANT* varhour, VARIANT* varminute, VARIANT* varsecond);

    // The prepare steps. The container is a file or a byte string; a sign-over's data is a
    // file (none when empty) or a byte string. The result description VARIANT (VT_EMPTY,
    // VT_NULL or VT_BSTR) comes back as VT_BSTR.
    LONG prepareForSigningQVTFile(LPCSTR lpQVTFileName, LPCSTR lpDataToBeDisplayed,
                                  VARIANT* pVarlpResultDescription);
    LONG prepareForSigningQVTFileBlob(BSTR* blobQVTFile, LPCSTR lpTextToBeDisplayed,
                                      VARIANT* pVarResultDescription);
    LONG prepareForSigningOverQVTFile(LPCSTR lpQVTFileName, LPCSTR lpszDataFile,
                                      LPCSTR lpDataToBeDisplayed, VARIANT* pVarlpResultDescription);
    LONG prepareForSigningOverQVTFileBlob(BSTR* blobQVTFile, BSTR* blobData,
                                          LPCSTR lpTextToBeDisplayed,
                                          VARIANT* pVarResultDescription);

    // The sign steps: the container file rewritten, or the container VARIANT replaced, only
    // when the signature was made. dwTypeAttach 0 (or negative) keeps the data out of the
    // container, kAttachData puts it in; positive values are refused.
    LONG signAfterPreparationQVTFileBlob(VARIANT* pVarQVTFile, BSTR* blobDataToBeSigned,
                                         VARIANT* pVarResultDescription, LONG dwTypeAttach);
    LONG signAfterPreparationQVTFile(LPCSTR lpQVTFileName, LPCSTR lpDataToBeSigned,
                                     VARIANT* pVarResultDescription, LONG dwTypeAttach);
    LONG signOverAfterPreparationQVTFileBlob(VARIANT* pVarQVTFile, BSTR* blobDataToBeSigned,
                                             VARIANT* pVarResultDescription, LONG dwTypeAttach,
                                             LPCSTR lpBmpId);
    LONG signOverAfterPreparationQVTFile(LPCSTR lpQVTFileName, LPCSTR lpDataToBeSigned,
                                         VARIANT* pVarResultDescription, LONG dwTypeAttach,
                                         LPCSTR lpBmpId);

private:
    enum class Kind { Plain, SignOver };

    LONG PrepareFile(LPCSTR file, const char* valueFile, LPCSTR text, VARIANT* description,
                     Kind kind);
    LONG PrepareBlob(BSTR* container, BSTR* value, LPCSTR text, VARIANT* description, Kind kind);
    LONG SignFile(LPCSTR file, LPCSTR valueFile, VARIANT* description, LONG typeAttach,
                  LPCSTR bmpId, Kind kind);
    LONG SignBlob(VARIANT* container, BSTR* value, VARIANT* description, LONG typeAttach,
                  LPCSTR bmpId, Kind kind);

    // The cores. `value` or `valueFile` (either may be null) is the signed data;
    // `description` receives policy enforcement's result description.
    HRESULT PrepareQVTBlob(const engine::EncodedContainer& in, ZUL_DATA_BLOB* value,
                           const char* valueFile, const char* text, std::string* description,
                           Kind kind);
    HRESULT SignAfterPreparationQVTBlob(const engine::EncodedContainer& in,
                                        const engine::ContainerOutput& out, ZUL_DATA_BLOB* value,
                                        const char* valueFile, std::string* description,
                                        LONG typeAttach, const char* bmpId, Kind kind);

    ControlState& state_;
    ControlServices& host_;
};

}  // namespace qvt::zulbnr
