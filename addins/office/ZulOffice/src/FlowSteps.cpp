#include "FlowSteps.h"

#include "Messages.h"
#include "State.h"
#include "com/bstr.h"
#include "com/runtime.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "zuloffice/ZulOffice.h"

namespace qvt::zuloffice {

using com::ComPtr;
using com::Variant;

// A policy selection server method's outcome: the call's own failure, else the result it
// reported (a cancel in its dialogs is a result of 0x800704C7 with the call succeeding).
HRESULT ServerResult(HRESULT called, LONG result) {
    if (FAILED(called)) return called;
    return result < 0 ? static_cast<HRESULT>(result) : S_OK;
}

// Opens the document for the flow's use and its "Quenda-30" for reading; a document without
// one ends the flow with its log line and message.
HRESULT OpenSignature(const std::string& document, DocumentUse use, UINT missing,
                      const char* logLine, ComPtr<IStorage>& root, ComPtr<IStream>& stream) {
    if (HRESULT hr = OpenDocument(document, use, &root); FAILED(hr)) return hr;
    if (FAILED(OpenStream(root.get(), kZulOfficeSignatureStream, &stream))) {
        QVT_LOG_ERROR(kLogTag, "%s", logLine);
        State().pendingMessage = missing;
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CreateSelectionServer(ICommon3_1** server) {
    const HRESULT hr = CoCreateInstance(CLSID_Common, nullptr, CLSCTX_INPROC_SERVER, IID_ICommon3_1,
                                        reinterpret_cast<void**>(server));
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "Could not create zulbpsui control");
        State().pendingMessage = IDS_CONTROLS_FAILED;
    }
    return hr;
}

// Profile and policy selection: the user's profile applied to the control, then (when
// asked) a policy, and (when asked) the container file made under it.
HRESULT SelectProfileAndPolicy(const Selection& selection) {
    ComPtr<ICommon3_1> server;
    if (HRESULT hr = CreateSelectionServer(&server); FAILED(hr)) return hr;
    Variant profile;
    Variant text;
    LONG result = 0;
    HRESULT hr = ServerResult(
        server->SelectPolicy(1, selection.operation, &profile, &text, &result), result);
    if (FAILED(hr)) {
        if (hr != kCancelled) QVT_LOG_ERROR(kLogTag, "Select profile failed");
        return hr;
    }
    const bool chosen = profile.vt != VT_EMPTY;
    result = 0;
    hr = ServerResult(server->DecodeProfile(chosen ? &profile : nullptr, selection.control,
                                            selection.operation, &text, &result),
                      result);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, chosen ? "DecodeProfile failed" : "DecodeProfile (default) failed");
        return hr;
    }
    Variant policy;
    LONG policyGiven = 0;
    if (!selection.policy.empty()) {
        policy = Variant::OwnBstr(
            com::AllocBstrFromBytes(selection.policy.data(), selection.policy.size()));
        policyGiven = 1;
    } else if (selection.selectPolicy && !chosen) {
        result = 0;
        hr = ServerResult(server->SelectPolicy(0, 0, &policy, &text, &result), result);
        if (FAILED(hr)) {
            if (hr != kCancelled) QVT_LOG_ERROR(kLogTag, "Select policy failed");
            return hr;
        }
        policyGiven = policy.vt != VT_EMPTY ? 1 : 0;
    }
    if (selection.create) {
        com::Bstr container = com::Bstr::FromUtf8(selection.container);
        com::Bstr data = com::Bstr::FromUtf8(selection.dataFile);
        result = 0;
        hr = ServerResult(server->CreateQVTFile(container.get(), nullptr, data.get(), 0, &policy,
                                                policyGiven, &text, &result),
                          result);
        if (FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, "CreateQVTFile failed");
            return hr;
        }
    }
    return S_OK;
}

}  // namespace qvt::zuloffice
