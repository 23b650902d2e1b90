// CVqcredsCtrl: the credential file control. It never shows itself except for its about box;
// hosts create it by ProgID and drive it through _DVqcreds. The class is a thin front: its
// dispatch table binds each DISPID to a member here that turns the arguments into the
// operation's (passwords into cleansing memory) and calls the credential file area or the
// credential maker, which set the status the host reads with GetStatus.
//
// No dispatch call fails: an exception inside a member (memory running out included) is
// logged, sets the status where it is memory, and gives the member's failure result.
//
// Trust: the control reads and writes local files named by its caller and signs with the
// token; it is not marked safe for scripting.
//
// One control lives on the thread of the apartment that created it and takes no locks.
#pragma once

#include <span>
#include <string>

#include "CredentialFiles.h"
#include "CredentialMaker.h"
#include "CredentialStatus.h"
#include "activex/afxctl.h"
#include "vqcreds/Vqcreds.h"

namespace qvt::vqcreds {

extern const com::ControlClassInfo kVqcredsClass;

class CVqcredsCtrl : public COleControlImpl<CVqcredsCtrl, DIID__DVqcreds> {
public:
    CVqcredsCtrl();

    static std::span<const com::DispatchEntry<CVqcredsCtrl>> DispatchMap();

    // Every member may be called without a site: hosts create the control by ProgID.
    BOOL IsInvokeAllowed(DISPID) override { return TRUE; }
    std::span<const CLSID> GetPropPageIDs() override;

    void SetStatus(UINT id) { status_.SetStatus(id); }

    // ---- _DVqcreds ------------------------------------------------------------------------
    BSTR CreateCredentials(const VARIANT&, const VARIANT&, const VARIANT&, const VARIANT&,
                           const VARIANT&, const VARIANT&, const VARIANT&, const VARIANT&,
                           const VARIANT&, const VARIANT&);
    BSTR CreatePartialCredentials(const VARIANT&, const VARIANT&, const VARIANT&, const VARIANT&,
                                  const VARIANT&, const VARIANT&, const VARIANT&);
    LONG IsAdminCredential(const VARIANT&, const VARIANT&);
    LONG AttestPartialCredential(const VARIANT&, const VARIANT&, const VARIANT&);
    BOOL VerifyCredential(LPCSTR lpszFilename, const VARIANT& lpszPassword);
    LONG GetElement(LONG nElementID, LPCSTR lpszFilename, const VARIANT& lpszPassword,
                    BSTR* bstrData, LONG* size);
    LONG GetCredentialType(LPCSTR strFilename);
    LONG ImportCredential(LPCSTR lpszFilename, const VARIANT& lpszPassword,
                          LPCSTR lpszDestFilename);
    BSTR GetStatus();
    BSTR CreatePublicCredential(LPCSTR lpszCredentialName, const VARIANT& lpszPassword);
    LONG CounterSign(LPCSTR lpszUserCredName, LPCSTR lpszAdminCredName,
                     const VARIANT& lpszAdminPassword);
    LONG AddSignature(const VARIANT&, const VARIANT&, const VARIANT&);
    BSTR CreateCredential(LPCSTR lpszSubjectDN, LPCSTR lpszUniqueID, const VARIANT& lpszPassword,
                          const VARIANT& bstrHandWrittenSig, const VARIANT& bstrPreviewSig,
                          LONG bBase64Encoded);
    void AboutBox();

private:
    // The body's result, or `failure` when it throws.
    template <class Result, class Body>
    Result Run(const char* member, Result failure, Body&& body);
    // What the five members that are not supported answer: status 236, result 18.
    LONG NotSupported(const char* member);

    CCredentialStatus status_;
    CCredentialFiles files_{status_};
    CCredentialMaker maker_{status_, files_};
};

}  // namespace qvt::vqcreds
