// The steps that the signing, verification and encryption flows share: the selection
// server (its outcome, the profile and policy selection, the container made under the
// policy) and the opening of a document's signature.
#pragma once

#include <string>

#include "DocumentFiles.h"
#include "com/com_ptr.h"
#include "storage/storage.h"
#include "win/types.h"
#include "zulbpsui/Common.h"

struct IDispatch;

namespace qvt::zuloffice {

// The user cancelled a dialog (the selection server's or a file dialog).
inline constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704C7);
// A policy given for the signing of a document signed already under another policy, or under
// none: its container keeps the policy it has (the earlier signatures were made under it) and
// takes no other ("The request is not supported.").
inline constexpr HRESULT kPolicyNotTaken = static_cast<HRESULT>(0x80070032);

// A policy selection server method's outcome: the call's own failure, else the result it
// reported (a cancel in its dialogs is a result of 0x800704C7 with the call succeeding).
HRESULT ServerResult(HRESULT called, LONG result);

// Opens the document for the flow's use and its "Quenda-30" for reading; a document without
// one ends the flow with its log line and message.
HRESULT OpenSignature(const std::string& document, DocumentUse use, UINT missing,
                      const char* logLine, com::ComPtr<IStorage>& root,
                      com::ComPtr<IStream>& stream);

// Creates the selection server; a failure is logged and leaves its message.
HRESULT CreateSelectionServer(ICommon3_1** server);

// What a profile and policy selection asks for.
struct Selection {
    std::string container;  // "" for none
    std::string dataFile;   // "" for none
    ULONG operation = 0;    // 0 signing, 1 encryption
    bool selectPolicy = false;
    bool create = false;
    IDispatch* control = nullptr;  // the signing or the encryption control
    // The policy (DER) the new container must take, the document's own: no other is asked
    // for. Empty: the user's choice.
    std::string policy;
};

// Profile and policy selection: the user's profile applied to the control, then (when
// asked) a policy, and (when asked) the container file made under it.
HRESULT SelectProfileAndPolicy(const Selection& selection);

}  // namespace qvt::zuloffice
