// The work behind the document exports. Each flow answers an HRESULT; a flow that fails
// with E_FAIL leaves the number of the text that explains it in the module state.
//
// The sign-over flows and the signature block bitmap come with the add-in's sign-over; until
// then they answer E_NOTIMPL, which the exports map like any failure.
#pragma once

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
HRESULT PrepareSignOver(const SignRequest& request, const std::string& containerFile,
                        std::string* bitmapFile);
HRESULT SignOverAfterPreparation(const std::string& document, int bitmapId);
HRESULT EncryptCompoundDocument(const std::string& document);
HRESULT DecryptCompoundDocument(std::string* decryptedDocument);
HRESULT AttachStream(const std::string& containerFile, const std::string& document);
HRESULT ReturnStream(const std::string& document, const std::string& targetFile);
HRESULT GetContainerFromDocument(const std::string& document);
HRESULT DownloadToTemporaryFile(const std::string& url, std::string* path);
HRESULT CompositeBitmap(IDispatch* signingControl, std::string* bitmapFile);

// True when the document holds "Quenda-30" or, failing that, "Quenda-"; false for an
// unsigned document, one that cannot be opened and a file that is no compound file.
bool IsDocumentSigned(const std::string& document);

}  // namespace qvt::zuloffice
