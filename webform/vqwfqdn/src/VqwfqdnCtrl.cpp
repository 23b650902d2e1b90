#include "VqwfqdnCtrl.h"

#include <algorithm>
#include <exception>
#include <new>

#include "SecurityFramework.h"
#include "com/bstr.h"
#include "log/DirectLog.h"
#include "resource.h"
#include "ui/afxwin.h"

namespace qvt::vqwfqdn {

namespace {

constexpr char kTag[] = "VQWFQDN";

// The members that fetch or post a URL, write files or registry values, or install, with the
// type of their result: refused to an untrusted caller.
struct GuardedMember {
    DISPID id;
    VARTYPE result;
};
constexpr GuardedMember kGuardedMembers[] = {
    {dispid::DownloadReceiptPage, VT_BSTR},    {dispid::DownloadPageImages, VT_BOOL},
    {dispid::DownloadURLToFile, VT_BSTR},      {dispid::InstallClient, VT_BOOL},
    {dispid::CheckInstallCompletion, VT_BOOL}, {dispid::DownloadSEPage, VT_BSTR},
    {dispid::DownloadPDFReceipt, VT_BSTR},     {dispid::PostDataForPDFSignVerification, VT_BSTR},
    {dispid::RegisterPath, VT_BOOL},           {dispid::SetClientArchive, VT_BOOL},
    {dispid::DownloadSEPageEx, VT_BSTR},       {dispid::DownloadPageImagesEx, VT_BOOL},
    {dispid::DownloadReceiptPageEx, VT_BSTR},  {dispid::DownloadURLToFileEx, VT_BSTR},
};

std::string Text(LPCSTR text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace

void ReportGuardFailure(const win::GuardSite& where, const char* what) noexcept {
    try {
        DirectLogMessage(kLogError, kTag, where.file, where.line, "%s: %s",
                         std::string(win::GuardFunctionName(where.function)).c_str(), what);
    } catch (...) {  // NOLINT(bugprone-empty-catch): a reporter never throws
    }
}

const com::ControlClassInfo kVqwfqdnClass = {CLSID_VQWFQDN,
                                             kVqwfqdnProgId,
                                             IDS_VQWFQDN,
                                             IDB_VQWFQDN,
                                             OLEMISC_ACTIVATEWHENVISIBLE |
                                                 OLEMISC_SETCLIENTSITEFIRST | OLEMISC_INSIDEOUT |
                                                 OLEMISC_CANTLINKINSIDE | OLEMISC_RECOMPOSEONRESIZE,
                                             false,
                                             "Apartment",
                                             LIBID_VQWFQDNLib,
                                             1,
                                             0};

CVQWFQDNCtrl::CVQWFQDNCtrl() : COleControlImpl(kVqwfqdnClass) {
    SetObjectSafety(INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA, 0);
}

std::span<const CLSID> CVQWFQDNCtrl::GetPropPageIDs() {
    static const CLSID pages[] = {CLSID_VQWFQDNPropPage};
    return pages;
}

std::span<const com::DispatchEntry<CVQWFQDNCtrl>> CVQWFQDNCtrl::DispatchMap() {
    using com::DispMethod;
    using C = CVQWFQDNCtrl;
    static const com::DispatchEntry<CVQWFQDNCtrl> map[] = {
        DispMethod<&C::DownloadReceiptPage>(dispid::DownloadReceiptPage, "DownloadReceiptPage"),
        DispMethod<&C::DownloadPageImages>(dispid::DownloadPageImages, "DownloadPageImages",
                                           VT_BOOL),
        DispMethod<&C::DownloadURLToFile>(dispid::DownloadURLToFile, "DownloadURLToFile"),
        DispMethod<&C::GetStatus>(dispid::GetStatus, "GetStatus"),
        DispMethod<&C::DetermineSecfrk>(dispid::DetermineSecfrk, "DetermineSecfrk"),
        DispMethod<&C::InstallClient>(dispid::InstallClient, "InstallClient", VT_BOOL),
        DispMethod<&C::CheckInstallCompletion>(dispid::CheckInstallCompletion,
                                               "CheckInstallCompletion", VT_BOOL),
        DispMethod<&C::DownloadSEPage>(dispid::DownloadSEPage, "DownloadSEPage"),
        DispMethod<&C::DownloadPDFReceipt>(dispid::DownloadPDFReceipt, "DownloadPDFReceipt"),
        DispMethod<&C::PostDataForPDFSignVerification>(dispid::PostDataForPDFSignVerification,
                                                       "PostDataForPDFSignVerification"),
        DispMethod<&C::RegisterPath>(dispid::RegisterPath, "RegisterPath", VT_BOOL),
        DispMethod<&C::SetClientArchive>(dispid::SetClientArchive, "SetClientArchive", VT_BOOL),
        DispMethod<&C::GetClientArchive>(dispid::GetClientArchive, "GetClientArchive", VT_BOOL),
        DispMethod<&C::DownloadSEPageEx>(dispid::DownloadSEPageEx, "DownloadSEPageEx"),
        DispMethod<&C::DownloadPageImagesEx>(dispid::DownloadPageImagesEx, "DownloadPageImagesEx",
                                             VT_BOOL),
        DispMethod<&C::DownloadReceiptPageEx>(dispid::DownloadReceiptPageEx,
                                              "DownloadReceiptPageEx"),
        DispMethod<&C::DownloadURLToFileEx>(dispid::DownloadURLToFileEx, "DownloadURLToFileEx"),
        DispMethod<&C::SetVersion>(dispid::SetVersion, "SetVersion"),
        DispMethod<&C::GetStatusString>(dispid::GetStatusString, "GetStatusString"),
        DispMethod<&C::SetUserAgent>(dispid::SetUserAgent, "SetUserAgent", VT_BOOL),
        DispMethod<&C::IsAcrobatPresent>(dispid::IsAcrobatPresent, "IsAcrobatPresent", VT_BOOL),
    };
    return map;
}

bool CVQWFQDNCtrl::IsCallerUntrusted() const {
    return (EnabledSafetyOptions() & INTERFACESAFE_FOR_UNTRUSTED_CALLER) != 0;
}

STDMETHODIMP CVQWFQDNCtrl::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                  DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                  EXCEPINFO* pExcepInfo, UINT* puArgErr) {
    const auto guarded = std::find_if(std::begin(kGuardedMembers), std::end(kGuardedMembers),
                                      [&](const GuardedMember& m) { return m.id == dispIdMember; });
    if (guarded != std::end(kGuardedMembers) && IsCallerUntrusted()) {
        QVT_DIRECT_ERROR(kTag, "Member %d refused to a page that is not trusted",
                         static_cast<int>(dispIdMember));
        return win::Guard(win::HResultGuard(kGuardReporter), [&] {
            state_.status.SetStatus(IDS_PAGE_NOT_ALLOWED);
            if (pVarResult == nullptr) return S_OK;
            VariantInit(pVarResult);
            pVarResult->vt = guarded->result;
            if (guarded->result == VT_BSTR) {
                pVarResult->bstrVal = com::AllocBstrFromUtf8("");
                if (pVarResult->bstrVal == nullptr) throw std::bad_alloc();
            } else {
                pVarResult->boolVal = VARIANT_FALSE;
            }
            return S_OK;
        });
    }
    companionFailure_.reset();
    const HRESULT hr = COleControlImpl::Invoke(dispIdMember, riid, lcid, wFlags, pDispParams,
                                               pVarResult, pExcepInfo, puArgErr);
    if (!companionFailure_) return hr;
    // The companion's error is the call's.
    const CompanionFailure failure = std::move(*companionFailure_);
    companionFailure_.reset();
    if (pVarResult != nullptr) VariantClear(pVarResult);
    if (failure.hr == DISP_E_EXCEPTION && pExcepInfo != nullptr) {
        *pExcepInfo = EXCEPINFO{};
        pExcepInfo->bstrSource = com::AllocBstrFromUtf8(failure.source);
        pExcepInfo->bstrDescription = com::AllocBstrFromUtf8(failure.description);
        pExcepInfo->scode = failure.scode;
    }
    return failure.hr;
}

template <class Body>
BSTR CVQWFQDNCtrl::RunText(Body&& body, const char* file, int line, const char* function) {
    const std::string text = win::Guard(
        win::GuardCodes<std::string>{std::string(), std::string(), kGuardReporter},
        [&]() -> std::string {
            try {
                return body();
            } catch (const std::bad_alloc&) {
                state_.status.SetStatus(IDS_MEMORY);
                throw;
            }
        },
        file, line, function);
    return com::AllocBstrFromUtf8(text);
}

template <class Body>
BOOL CVQWFQDNCtrl::RunBool(Body&& body, const char* file, int line, const char* function) {
    return win::Guard(
        win::GuardCodes<BOOL>{FALSE, FALSE, kGuardReporter},
        [&]() -> BOOL {
            try {
                return body() ? TRUE : FALSE;
            } catch (const std::bad_alloc&) {
                state_.status.SetStatus(IDS_MEMORY);
                throw;
            }
        },
        file, line, function);
}

void CVQWFQDNCtrl::UseOlderVersion() {
    QVT_DIRECT_TRACE(kTag, "Setting protocol version to 4.0");
    state_.protocolVersion = WfqState::kOlderVersion;
    state_.status.SetText(kSuccess);
}

// The paint of a control that shows nothing: an ellipse on white.
void CVQWFQDNCtrl::OnDraw(CDC* pdc, const CRect& rcBounds, const CRect&) {
    pdc->FillRect(rcBounds, CBrush::FromHandle(static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))));
    pdc->Ellipse(rcBounds.left, rcBounds.top, rcBounds.right, rcBounds.bottom);
}

BSTR CVQWFQDNCtrl::DownloadReceiptPage(LPCSTR bstrDownloadASPUrl, LPCSTR bstrConfigID,
                                       LPCSTR bstrFormURLHash) {
    QVT_DIRECT_TRACE(kTag, "Inside function DownloadReceiptPage");
    UseOlderVersion();
    return DownloadReceiptPageEx(bstrDownloadASPUrl, bstrConfigID, bstrFormURLHash, 1);
}

BOOL CVQWFQDNCtrl::DownloadPageImages(LPCSTR bstrDownloadASPUrl, LPCSTR bstrConfigID,
                                      LPCSTR bstrUUID, LPCSTR bstrFormURLHash,
                                      LPCSTR bstrImageString) {
    QVT_DIRECT_TRACE(kTag, "Inside function DownloadPageImages");
    UseOlderVersion();
    return DownloadPageImagesEx(bstrDownloadASPUrl, bstrConfigID, bstrUUID, bstrFormURLHash,
                                bstrImageString, 1);
}

BSTR CVQWFQDNCtrl::DownloadURLToFile(LPCSTR bstrDownloadURL) {
    QVT_DIRECT_TRACE(kTag, "Inside function DownloadURLToFile");
    UseOlderVersion();
    return RunText([&] { return urls_.DownloadURLToFileEx(Text(bstrDownloadURL), 0, {}); });
}

BSTR CVQWFQDNCtrl::DownloadSEPage(LPCSTR bstrDocumentURL, LPCSTR bstrDownloadASPUrl,
                                  LPCSTR bstrConfigID, LPCSTR bstrUUID, LPCSTR bstrFormURLHash,
                                  LONG nCurrSignature) {
    QVT_DIRECT_TRACE(kTag, "Inside function DownloadSEPage");
    UseOlderVersion();
    return DownloadSEPageEx(bstrDocumentURL, bstrDownloadASPUrl, bstrConfigID, bstrUUID,
                            bstrFormURLHash, nCurrSignature, 0, 1);
}

BSTR CVQWFQDNCtrl::DownloadPDFReceipt(LPCSTR bstrPDFReceiptParams) {
    return RunText([&] {
        try {
            return pages_.DownloadPDFReceipt(Text(bstrPDFReceiptParams));
        } catch (const CompanionFailure& failure) {
            companionFailure_ = failure;
            return std::string();
        }
    });
}

BOOL CVQWFQDNCtrl::RegisterPath(LPCSTR lpszFilepath, LPCSTR lpszPagetype) {
    return RunBool([&] { return archive_.RegisterPath(Text(lpszFilepath), Text(lpszPagetype)); });
}

BOOL CVQWFQDNCtrl::SetClientArchive(BOOL bArchive) {
    return RunBool([&] { return archive_.SetClientArchive(bArchive) != FALSE; });
}

BOOL CVQWFQDNCtrl::GetClientArchive() {
    return RunBool([&] { return archive_.GetClientArchive() != FALSE; });
}

BSTR CVQWFQDNCtrl::DownloadSEPageEx(LPCSTR bstrDocumentURL, LPCSTR bstrDownloadASPUrl,
                                    LPCSTR bstrConfigID, LPCSTR bstrUUID, LPCSTR bstrFormURLHash,
                                    LONG nCurrSignature, LONG nDocType, LONG nArchive) {
    return RunText([&] {
        return pages_.DownloadSEPageEx(Text(bstrDocumentURL), Text(bstrDownloadASPUrl),
                                       Text(bstrConfigID), Text(bstrUUID), Text(bstrFormURLHash),
                                       nCurrSignature, nDocType, nArchive);
    });
}

BOOL CVQWFQDNCtrl::DownloadPageImagesEx(LPCSTR bstrDownloadASPUrl, LPCSTR bstrConfigID,
                                        LPCSTR bstrUUID, LPCSTR bstrFormURLHash,
                                        LPCSTR bstrImageString, LONG nArchive) {
    return RunBool([&] {
        return pages_.DownloadPageImagesEx(Text(bstrDownloadASPUrl), Text(bstrConfigID),
                                           Text(bstrUUID), Text(bstrFormURLHash),
                                           Text(bstrImageString), nArchive) != FALSE;
    });
}

BSTR CVQWFQDNCtrl::DownloadReceiptPageEx(LPCSTR bstrDownloadASPUrl, LPCSTR bstrConfigID,
                                         LPCSTR bstrFormURLHash, LONG nArchive) {
    return RunText([&] {
        return pages_.DownloadReceiptPageEx(Text(bstrDownloadASPUrl), Text(bstrConfigID),
                                            Text(bstrFormURLHash), nArchive);
    });
}

BSTR CVQWFQDNCtrl::GetStatus() {
    QVT_DIRECT_TRACE(kTag, "Inside function GetStatus. Status : %s", state_.status.Text().c_str());
    return com::AllocBstrFromUtf8(state_.status.Text());
}

BSTR CVQWFQDNCtrl::GetStatusString() { return GetStatus(); }

BOOL CVQWFQDNCtrl::InstallClient(LPCSTR szSetupURL) {
    return RunBool([&] { return install_.InstallClient(Text(szSetupURL)) != FALSE; });
}

BOOL CVQWFQDNCtrl::CheckInstallCompletion() {
    return RunBool([&] { return install_.CheckInstallCompletion() != FALSE; });
}

LONG CVQWFQDNCtrl::DetermineSecfrk(LONG nbrowserType, BOOL bIEDownload, BOOL bNSDownload,
                                   BOOL bENDownload) {
    return win::Guard(win::GuardCodes<LONG>{0, 0, kGuardReporter}, [&] {
        return vqwfqdn::DetermineSecfrk(state_.status, nbrowserType, bIEDownload, bNSDownload,
                                        bENDownload);
    });
}

BSTR CVQWFQDNCtrl::PostDataForPDFSignVerification(LPCSTR bstrPostURL, LONG nMethod,
                                                  LPCSTR bstrDataToPost) {
    return RunText([&] {
        return urls_.PostDataForPDFSignVerification(Text(bstrPostURL), nMethod,
                                                    Text(bstrDataToPost));
    });
}

BSTR CVQWFQDNCtrl::DownloadURLToFileEx(LPCSTR bstrDownloadURL, LONG nMethod, LPCSTR bstrURLData) {
    return RunText([&] {
        return urls_.DownloadURLToFileEx(Text(bstrDownloadURL), nMethod, Text(bstrURLData));
    });
}

void CVQWFQDNCtrl::SetVersion(LONG nVersion) {
    state_.protocolVersion = nVersion;
    QVT_DIRECT_TRACE(kTag, "Version is : %ld", static_cast<long>(nVersion));
}

BOOL CVQWFQDNCtrl::SetUserAgent(LPCSTR bstrUserAgent) {
    return win::Guard(win::GuardCodes<BOOL>{FALSE, FALSE, kGuardReporter}, [&] {
        state_.userAgent = Text(bstrUserAgent);
        QVT_DIRECT_TRACE(kTag, "Set user agent as %s", state_.userAgent.c_str());
        // The answer is FALSE also after the agent is stored.
        return FALSE;
    });
}

BOOL CVQWFQDNCtrl::IsAcrobatPresent() {
    return win::Guard(win::GuardCodes<BOOL>{FALSE, FALSE, kGuardReporter},
                      [] { return vqwfqdn::IsAcrobatPresent(); });
}

}  // namespace qvt::vqwfqdn
