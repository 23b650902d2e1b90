// The verification methods of the signing control: a signed QVT container held in a file
// (verifyQVTFile) or as a byte string (verifyQVTFileBlob) verified over the data that was
// signed, and the section methods that verify chosen sections or ask whether a section is
// present. Every one goes through one driver: it opens the container, verifies every signer
// of each requested section through policy enforcement, appends one result item per
// section to the control's result tree, shows the signer list unless silent, and judges
// the signers this call verified. The container is written back only when validation
// stored responses in it (the "updated" outcomes).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ControlState.h"
#include "SigningArea.h"
#include "com/variant.h"
#include "engine/FileData.h"
#include "engine/Verification.h"

namespace qvt::zulbnr {

// What the driver verifies: the sections by identifier (none: the whole document), and per
// section the signed data, in memory or as a file name (either list may be empty). When
// descriptions are given, the k-th names the k-th section's result item instead of
// "whole document" or the description stored in the container.
struct SectionRequest {
    std::vector<std::vector<BYTE>> ids;
    std::vector<std::vector<BYTE>> values;
    std::vector<std::optional<std::string>> valueFiles;
    std::vector<std::string> descriptions;
};

// What a verification through the engine works with: the control's helper objects (made
// before), its dispatch interface `control`, its signature type and verification provider.
engine::VerificationContext VerificationContextOf(ControlState& state, IDispatch* control,
                                                  bool silent);

class CVerificationArea {
public:
    CVerificationArea(ControlState& state, ControlServices& host) : state_(state), host_(host) {}

    // The container file verified over the value file (empty: the value is in the
    // container); rewritten in place on an updated outcome. An outcome code, or a failure.
    // pVarResultDescription (VT_EMPTY, VT_NULL or VT_BSTR) comes back as VT_BSTR.
    LONG verifyQVTFile(LPCSTR szQVTFileName, LPCSTR szValueFileName, LPCSTR szTextToBeDisplayed,
                       VARIANT* pVarResultDescription);
    // The same for container bytes, replaced on an updated outcome, over the value bytes.
    LONG verifyQVTFileBlob(BSTR* blobQVTFile, BSTR* blobValue, LPCSTR szTextToBeDisplayed,
                           VARIANT* pVarResultDescription);

    // 1 when the container holds a datum of the section (none given: the whole document),
    // else 0, also when anything failed.
    LONG IsDuplicateSectionIdQVTFileBlob(BSTR* bstrSecId, BSTR* bstrQvtFileBlob);
    LONG IsDuplicateSectionIdQVTFile(BSTR* bstrSecId, LPCSTR bstrQvtFileName);
    // The sections named by the byte strings of varSecIds verified over the data (blob
    // method) or the files named (file method) of varValues; *var receives one result per
    // section after element 0 (see PerSectionResult). bShowSectionUI and the text are
    // accepted and change nothing.
    LONG verifyGivenSectionsQVTFileBlob(VARIANT* varSecIds, VARIANT* varValues, LONG bShowSectionUI,
                                        LPCSTR szTextToBeDisplayed, BSTR* blobQVTFile,
                                        VARIANT* var);
    LONG verifyGivenSectionsQVTFile(VARIANT* varSecIds, VARIANT* varValues, LONG bShowSectionUI,
                                    LPCSTR szTextToBeDisplayed, LPCSTR bstrQvtFileName,
                                    VARIANT* var);
    // One section; the per-section result is the return value (empty on a refused call).
    VARIANT verifySectionQVTFileBlob(BSTR* bstrSecId, BSTR* bstrValue, LPCSTR szTextToBeDisplayed,
                                     BSTR* blobQVTFile);
    VARIANT verifySectionQVTFile(BSTR* bstrSecId, LPCSTR bstrValueFile, LPCSTR szTextToBeDisplayed,
                                 LPCSTR bstrQvtFile);
    // Removing a section's last signature is not supported: E_NOTIMPL, nothing changed.
    LONG deleteLastSignatureOfSectionQVTFileBlob(BSTR* bstrSecId, BSTR* blobQVTFile);
    LONG deleteLastSignatureOfSectionQVTFile(BSTR* bstrSecId, LPCSTR bstrQvtFileName);

    // The driver. The container from `in`; encoded into `out` only on an updated outcome.
    // `description` (may be null) receives the result description; `perSection` (may be
    // null) the per-section result: element 0 the failure (0 when none), then per section
    // 0 (valid), its invalid or unknown outcome code, NR_E_SECTION_NOT_PRESENT or
    // NR_E_NO_SIGNATURE_FOUND; only element 0 when the verification failed.
    HRESULT VerifyQVTBlob(const engine::EncodedContainer& in, const engine::ContainerOutput& out,
                          const SectionRequest& request, std::string* description,
                          std::vector<LONG>* perSection);

private:
    // The driver over the sections of two VARIANT arrays, the container given as bytes
    // (`blob`) or as a file (`path`), written back on an updated outcome.
    HRESULT VerifySections(VARIANT* ids, VARIANT* values, bool valuesAreFiles, BSTR* blob,
                           const char* path, std::vector<LONG>* perSection);
    LONG IsDuplicateSectionId(BSTR* sectionId, std::span<const BYTE> container);
    // Opens the signer list over the whole tree; true when it stored responses.
    bool ShowSignerList(QVT_HANDLE file);
    std::string ErrorText(HRESULT hr);

    ControlState& state_;
    ControlServices& host_;
};

}  // namespace qvt::zulbnr
