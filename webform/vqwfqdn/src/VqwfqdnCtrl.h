// CVQWFQDNCtrl: the web-form client control. Pages of the web-form signing server create it
// and drive it through _DVQWFQDN; the credential download control creates it by ProgID. The
// class is a thin front: its dispatch table binds each DISPID to a member here that calls the
// area that does the work (the URL downloads, the security framework), which set the status
// the page reads with GetStatus.
//
// No dispatch call fails: an exception inside a member is logged, sets the status where it is
// memory, and gives the member's failure result. One exception to this: an error that the
// server's companion control raises while DownloadPDFReceipt hands it the client signature
// fails that call with the companion's error, so that the page's script sees it.
//
// Trust: the control supports both safety options but enables none until its host asks. A
// host that enabled INTERFACESAFE_FOR_UNTRUSTED_CALLER (a page outside the host's trusted
// sites) gets, from every member that fetches or posts a URL, writes files or registry values
// or installs, an empty string or FALSE and status 233; the members that only read (the
// status, the version, the user agent, the framework, the PDF viewer, the archive switch)
// stay open. A control made without a site is trusted as its creator is.
//
// One control lives on the thread of the apartment that created it and takes no locks.
#pragma once

#include <span>
#include <string>

#include <optional>

#include "ClientInstall.h"
#include "PageDownloads.h"
#include "UrlDownloads.h"
#include "WfqArchive.h"
#include "WfqStatus.h"
#include "activex/afxctl.h"
#include "vqwfqdn/Vqwfqdn.h"
#include "win/guard.h"

namespace qvt::vqwfqdn {

extern const com::ControlClassInfo kVqwfqdnClass;

// What escapes a member goes to the control's error log.
void ReportGuardFailure(const win::GuardSite& where, const char* what) noexcept;

class CVQWFQDNCtrl : public COleControlImpl<CVQWFQDNCtrl, DIID__DVQWFQDN> {
public:
    static constexpr win::GuardReporter kGuardReporter = ReportGuardFailure;

    CVQWFQDNCtrl();

    static std::span<const com::DispatchEntry<CVQWFQDNCtrl>> DispatchMap();

    // Every member may be called without a site: programs create the control by ProgID.
    BOOL IsInvokeAllowed(DISPID) override { return TRUE; }
    void OnDraw(CDC* pdc, const CRect& rcBounds, const CRect& rcInvalid) override;
    std::span<const CLSID> GetPropPageIDs() override;
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                        DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                        UINT* puArgErr) override;

    const WfqState& State() const { return state_; }

    // ---- _DVQWFQDN ------------------------------------------------------------------------
    BSTR DownloadReceiptPage(LPCSTR bstrDownloadASPUrl, LPCSTR bstrConfigID,
                             LPCSTR bstrFormURLHash);
    BOOL DownloadPageImages(LPCSTR bstrDownloadASPUrl, LPCSTR bstrConfigID, LPCSTR bstrUUID,
                            LPCSTR bstrFormURLHash, LPCSTR bstrImageString);
    BSTR DownloadURLToFile(LPCSTR bstrDownloadURL);
    BSTR GetStatus();
    BOOL InstallClient(LPCSTR szSetupURL);
    BOOL CheckInstallCompletion();
    LONG DetermineSecfrk(LONG nbrowserType, BOOL bIEDownload, BOOL bNSDownload, BOOL bENDownload);
    BSTR DownloadSEPage(LPCSTR bstrDocumentURL, LPCSTR bstrDownloadASPUrl, LPCSTR bstrConfigID,
                        LPCSTR bstrUUID, LPCSTR bstrFormURLHash, LONG nCurrSignature);
    BSTR DownloadPDFReceipt(LPCSTR bstrPDFReceiptParams);
    BSTR PostDataForPDFSignVerification(LPCSTR bstrPostURL, LONG nMethod, LPCSTR bstrDataToPost);
    BOOL RegisterPath(LPCSTR lpszFilepath, LPCSTR lpszPagetype);
    BOOL SetClientArchive(BOOL bArchive);
    BOOL GetClientArchive();
    BSTR DownloadSEPageEx(LPCSTR bstrDocumentURL, LPCSTR bstrDownloadASPUrl, LPCSTR bstrConfigID,
                          LPCSTR bstrUUID, LPCSTR bstrFormURLHash, LONG nCurrSignature,
                          LONG nDocType, LONG nArchive);
    BOOL DownloadPageImagesEx(LPCSTR bstrDownloadASPUrl, LPCSTR bstrConfigID, LPCSTR bstrUUID,
                              LPCSTR bstrFormURLHash, LPCSTR bstrImageString, LONG nArchive);
    BSTR DownloadReceiptPageEx(LPCSTR bstrDownloadASPUrl, LPCSTR bstrConfigID,
                               LPCSTR bstrFormURLHash, LONG nArchive);
    BSTR DownloadURLToFileEx(LPCSTR bstrDownloadURL, LONG nMethod, LPCSTR bstrURLData);
    void SetVersion(LONG nVersion);
    BSTR GetStatusString();
    BOOL SetUserAgent(LPCSTR bstrUserAgent);
    BOOL IsAcrobatPresent();

private:
    // The body's text as a new BSTR; an empty one when the body throws.
    template <class Body>
    BSTR RunText(Body&& body, const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                 const char* function = __builtin_FUNCTION());
    // The body's truth value; FALSE when the body throws.
    template <class Body>
    BOOL RunBool(Body&& body, const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                 const char* function = __builtin_FUNCTION());
    // Whether the host enabled the untrusted-caller option.
    bool IsCallerUntrusted() const;
    // The older members: protocol version 40 from now on, then the status "Success".
    void UseOlderVersion();

    WfqState state_;
    CUrlDownloads urls_{state_};
    CWfqArchive archive_{state_};
    CPageDownloads pages_{state_, archive_};
    CClientInstall install_{state_};
    // The companion's error that ended the last DownloadPDFReceipt, for Invoke to answer.
    std::optional<CompanionFailure> companionFailure_;
};

}  // namespace qvt::vqwfqdn
