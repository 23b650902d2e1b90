// CKqESig: the object of the class KqESig, a thin front. Each method runs the capture dialogs
// or converts data the caller holds, and keeps its outcome as a code and a text that
// GetErrorCode and ErrorDescription read; every method answers S_OK, except that
// ExtractInfoFromESGFile answers the container class's creation failure and an out-of-memory
// while copying its blob.
//
// Threading: apartment; the dialogs run modally on the caller's thread.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "esig/IKqESig.h"
#include "com/server.h"
#include "com/typeinfo.h"
#include "win/types.h"

namespace qvt::esig {

// The preview of stroke data or a signature image: the signature centred on white under
// the grey word "PREVIEW", as signature-image bytes.
HRESULT StampBitmap(std::span<const BYTE> input, std::vector<BYTE>* output);

// The text the code-to-text rule gives for a capture's code; null leaves the text as it is.
const char* TextForCode(HRESULT code);

class CKqESig : public com::DispatchImpl<CKqESig, IKqESig> {
public:
    using Interfaces = com::InterfaceMap<com::InterfaceEntry<IID_IKqESig, IKqESig>,
                                         com::InterfaceEntry<IID_IDispatch, IKqESig>>;
    static void ReportGuardFailure(const win::GuardSite& where, const char* what) noexcept;
    static constexpr win::GuardReporter kGuardReporter = ReportGuardFailure;

    CKqESig() = default;
    virtual ~CKqESig() = default;
    CKqESig(const CKqESig&) = delete;
    CKqESig& operator=(const CKqESig&) = delete;

    static std::span<const com::DispatchEntry<CKqESig>> DispatchMap();
    HRESULT GetDispatchTypeInfo(ITypeInfo** info);

    STDMETHODIMP CreateElectronicSignBase64(BSTR bstrFormLabel, BSTR* bstrEncodedImage) override;
    STDMETHODIMP CreateElectronicSign(BSTR bstrFormLabel, BSTR* poutSigData,
                                      BSTR* poutFileName) override;
    STDMETHODIMP GetElectronicSign(BSTR bstrFileName, float fLightnessFactor, LONG bIsShowBack,
                                   BSTR bstrFormLabel, BSTR* pbstrFileName) override;
    STDMETHODIMP GetElectronicSignData(LONG bIsShowBack, BSTR bstrFormLabel,
                                       BSTR* poutSigData) override;
    STDMETHODIMP CreatePreviewBitmap(BSTR bstrESignBlob, BSTR* bstrPrevSignBlob) override;
    STDMETHODIMP CreatePreviewBitmapBase64(BSTR bstrESignBlob,
                                           BSTR* bstrPrevBase64SignBlob) override;
    STDMETHODIMP ExtractInfoFromESGFile(BSTR pbstrESGBlob, BSTR bstrESGFileName, LONG lContentType,
                                        LONG lOutputType, BSTR* pbstrExtractedContents) override;
    STDMETHODIMP get_ErrorDescription(BSTR* pVal) override;
    STDMETHODIMP GetElectronicSignInBlob(BSTR bstrFileName, float fLightnessFactor,
                                         LONG bIsShowBack, BSTR bstrFormLabel,
                                         BSTR* pbstrSignBlob) override;
    STDMETHODIMP GetErrorCode(LONG* plErrorCode) override;

private:
    // Runs a method's body (which answers the method's HRESULT) in the module's resource
    // state, with the text reset to "Success", its entry and exit logged, and whatever
    // escapes it kept as the outcome.
    template <class Body>
    HRESULT Run(const char* name, Body&& body);
    void SetOutcome(HRESULT code, const char* text);
    void NoMemory() { SetOutcome(ESIG_NO_MEMORY, "Not enough memory"); }
    static constexpr HRESULT ESIG_NO_MEMORY = static_cast<HRESULT>(0x83ff0c04);

    HRESULT m_lErrorCode = 0;
    std::string m_strErrorDescription = "Success";
};

}  // namespace qvt::esig
