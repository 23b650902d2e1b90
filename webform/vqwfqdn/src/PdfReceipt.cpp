// The PDF receipt of a signed document and the hand-over of the client signature to the
// server's companion control.
#include <algorithm>

#include "vqwfqdn/DownloadEngine.h"
#include "PageDownloads.h"
#include "WfqRequests.h"
#include "com/apartment.h"
#include "com/bstr.h"
#include "com/dispatch_driver.h"
#include "com/variant.h"
#include "log/DirectLog.h"
#include "resource.h"
#include "win/strings.h"

namespace qvt::vqwfqdn {

namespace {

constexpr char kTag[] = "VQWFQDN";
constexpr DISPID kUpdateClientSig = 40;
constexpr DISPID kCompanionStatus = 7;

// Invokes a member of the companion; an error it raises ends the receipt as that error.
void Invoke(IDispatch* dispatch, DISPID member, VARIANT* args, UINT count, VARIANT* result) {
    DISPPARAMS params{args, nullptr, count, 0};
    EXCEPINFO info{};
    UINT argError = 0;
    const HRESULT hr =
        dispatch->Invoke(member, IID_NULL, 0, DISPATCH_METHOD, &params, result, &info, &argError);
    if (SUCCEEDED(hr)) return;
    CompanionFailure failure;
    failure.hr = hr;
    if (hr == DISP_E_EXCEPTION) {
        if (info.pfnDeferredFillIn != nullptr) info.pfnDeferredFillIn(&info);
        failure.source = info.bstrSource != nullptr ? com::BstrToUtf8(info.bstrSource) : "";
        failure.description =
            info.bstrDescription != nullptr ? com::BstrToUtf8(info.bstrDescription) : "";
        failure.scode = info.scode;
    }
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    QVT_DIRECT_ERROR(kTag, "The companion control failed member %d : %x", static_cast<int>(member),
                     static_cast<unsigned>(hr));
    throw failure;
}

}  // namespace

bool CPageDownloads::UpdateClientSignature(const std::string& formUrlHash,
                                           const std::string& sessionId, LONG currSignature,
                                           const std::string& ocspResponse) {
    const com::Apartment apartment;
    state_.status.SetText(kSuccess);
    com::DispatchDriver companion;
    if (FAILED(companion.CreateDispatch(kCompanionProgId))) {
        QVT_DIRECT_ERROR(kTag, "CreateDispatch Failed");
        state_.status.SetStatus(IDS_CREATE_DISPATCH);
        return false;
    }
    const com::Bstr hash = com::Bstr::FromUtf8(formUrlHash);
    const com::Bstr session = com::Bstr::FromUtf8(sessionId);
    const com::Bstr ocsp = com::Bstr::FromUtf8(ocspResponse);
    // The arguments last first: OCSP response, signature, 1, session id, hash.
    VARIANT args[5];
    for (VARIANT& arg : args) VariantInit(&arg);
    args[0].vt = VT_BSTR;
    args[0].bstrVal = ocsp.get();
    args[1].vt = VT_I4;
    args[1].lVal = currSignature;
    args[2].vt = VT_I4;
    args[2].lVal = 1;
    args[3].vt = VT_BSTR;
    args[3].bstrVal = session.get();
    args[4].vt = VT_BSTR;
    args[4].bstrVal = hash.get();
    Invoke(companion.get(), kUpdateClientSig, args, 5, nullptr);

    com::Variant status;
    Invoke(companion.get(), kCompanionStatus, nullptr, 0, &status);
    const std::string text = status.vt == VT_BSTR ? com::BstrToUtf8(status.bstrVal) : "";
    if (!win::EqualsNoCase(text, "success")) {
        QVT_DIRECT_ERROR(kTag, "SV UpdateClientSig Failed");
        return false;
    }
    return true;
}

std::string CPageDownloads::DownloadPDFReceipt(const std::string& receiptParams) {
    QVT_DIRECT_TRACE(kTag, "URL is %s", UrlForLog(receiptParams).c_str());
    state_.status.SetText(kSuccess);
    PdfReceiptParams params = ParsePDFReceiptParams(receiptParams);
    if (!CheckComponent(params.formUrlHash) || !CheckComponent(params.sessionId)) return {};
    std::string folder = archive_.DoRegistrySettings(&params.archive);
    std::replace(folder.begin(), folder.end(), '\\', '/');
    if (!MakeSubFolder(&folder, "") || !MakeSubFolder(&folder, params.formUrlHash) ||
        !MakeSubFolder(&folder, params.sessionId) ||
        !MakeSubFolder(&folder, std::to_string(params.currSignature))) {
        return {};
    }
    std::string receipt = folder;
    if (!DownloadFile(params.downloadPage, params.configId, params.sessionId, reqtype::kPdfReceipt,
                      &receipt, "Receipt.pdf", true, params.currSignature)) {
        return {};
    }
    const std::string answer =
        EncodeUrl(ConstructUrl(params.downloadPage, params.configId, params.sessionId,
                               std::to_string(reqtype::kReceiptAddress), "", params.currSignature));
    if (params.archive == 1 || params.archive == 2) {
        std::string signature = folder;
        if (!DownloadFile(params.downloadPage, params.configId, params.sessionId,
                          reqtype::kReceiptSignature, &signature, "rcptsign.txt", true,
                          params.currSignature)) {
            return {};
        }
        if (!params.ocspResponse.empty()) {
            if (!UpdateClientSignature(params.formUrlHash, params.sessionId, params.currSignature,
                                       params.ocspResponse)) {
                QVT_DIRECT_TRACE(kTag, "UpdateClientSignature failed");
            }
        } else {
            QVT_DIRECT_TRACE(kTag, "OCSP Response is NULL");
        }
        if (!archive_.RegisterPDFPath(signature, params.sessionId, "RCPT") ||
            !archive_.RegisterPDFPath(std::to_string(params.archive), params.sessionId,
                                      "ARCHIVE_MODE")) {
            return {};
        }
    }
    return answer;
}

}  // namespace qvt::vqwfqdn
