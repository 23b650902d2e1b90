// The work behind the document exports: the signing flows (SigningFlows.cpp), the
// verification flows (VerificationFlows.cpp) and the encryption flows (EncryptionFlows.cpp),
// over the steps they share (FlowSteps.h). Each flow answers an HRESULT; a flow that fails
// with E_FAIL leaves the number of the text that explains it in the module state.
#pragma once

#include <optional>
#include <string>

#include "com/variant.h"
#include "win/types.h"

struct IDispatch;
struct ICommon3_1;

namespace qvt::zuloffice {

// Signing, interactive (the document's description) or under a given policy.
struct SignRequest {
    std::string document;
    std::string author, title, company, subject;
    // The given-policy form: the caller's control and server, the policy and the text.
    IDispatch* signingControl = nullptr;
    ICommon3_1* selectionServer = nullptr;
    VARIANT* policy = nullptr;
    std::string text;
    bool policyGiven = false;
};

HRESULT SignCompoundDocument(const SignRequest& request);
HRESULT VerifyCompoundDocument(const std::string& document, bool silent);
HRESULT WriteStoredResponse(const std::string& document);
HRESULT GetLastSigner(const std::string& document, std::string* signerId);
HRESULT DeleteLastSignature(const std::string& document);
HRESULT ViewPolicy(const std::string& document);
// The two steps of a sign-over. The first prepares the module's signing control on the
// document's container (`wordContainer`: the Word form's container file, "" for a first
// signature; none: the document's own "Quenda-30") and hands out the signature block's
// picture; the container waits in the module state. The second signs the document as it is
// now with the prepared settings and writes the container into "Quenda-30"; it ends the
// prepared state in every outcome, and a failure leaves the document as it was.
HRESULT PrepareSignOver(const SignRequest& request, const std::optional<std::string>& wordContainer,
                        std::string* bitmapFile);
HRESULT SignOverAfterPreparation(const std::string& document, const std::string& bitmapId);
HRESULT EncryptCompoundDocument(const std::string& document);
HRESULT DecryptCompoundDocument(std::string* decryptedDocument);
HRESULT AttachStream(const std::string& containerFile, const std::string& document);
HRESULT ReturnStream(const std::string& document, const std::string& targetFile);
HRESULT GetContainerFromDocument(const std::string& document);
HRESULT DownloadToTemporaryFile(const std::string& url, std::string* path);
// The signature block's picture for the signature the control is making (the module's
// control when none is given): the control's own bitmap file under "overlap", else a composed
// one. When the module's control makes none, the picture of the sign-over it completed last
// (as the first step handed it out), until another signing flow starts; otherwise
// kNoSignatureBlock and no file.
HRESULT CompositeBitmap(IDispatch* signingControl, std::string* bitmapFile);
// "Either the value was not set or has been reset after successful execution of operation."
inline constexpr HRESULT kNoSignatureBlock = static_cast<HRESULT>(0x80046803);

// True when the document holds "Quenda-30" or, failing that, "Quenda-"; false for an
// unsigned document, one that cannot be opened and a file that is no compound file.
bool IsDocumentSigned(const std::string& document);

}  // namespace qvt::zuloffice
