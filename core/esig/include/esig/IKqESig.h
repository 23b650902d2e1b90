// KqESig ("KqESigCtl.KqESig.1"): the handwritten-signature capture object, an in-process COM
// server with the dual interface IKqESig. The signing control creates it to capture a
// signature live. Every method answers S_OK; the outcome of the last call is read with
// GetErrorCode (0, or a code of the family 0x83ff0cxx; 0x800704c7 for a cancel) and the
// property ErrorDescription.
//
// Byte strings are BSTRs whose byte length is the byte count. Stroke data is the flat form of
// esig/StrokeData.h; a signature image is a whole Windows bitmap file ("BM" first).
#pragma once

#include "com/bstr.h"
#include "com/dispatch.h"
#include "com/guid.h"

inline constexpr GUID LIBID_KQESIGCTLLib =
    qvt::com::MakeGuid("{502F6130-7A02-11D6-A49C-0080AD1E6A29}");
inline constexpr CLSID CLSID_KqESig = qvt::com::MakeGuid("{FAEDD33F-79F5-11D6-A49C-0080AD1E6A29}");
inline constexpr IID IID_IKqESig = qvt::com::MakeGuid("{502F613D-7A02-11D6-A49C-0080AD1E6A29}");
inline constexpr char PROGID_KqESig[] = "KqESigCtl.KqESig.1";

// The methods follow IDispatch's, in DISPID order (1 to 8, 10, 11).
struct IKqESig : IDispatch {
    STDMETHOD(CreateElectronicSignBase64)(BSTR bstrFormLabel, BSTR* bstrEncodedImage) PURE;
    STDMETHOD(CreateElectronicSign)(BSTR bstrFormLabel, BSTR* poutSigData, BSTR* poutFileName) PURE;
    STDMETHOD(GetElectronicSign)
    (BSTR bstrFileName, float fLightnessFactor, LONG bIsShowBack, BSTR bstrFormLabel,
     BSTR* pbstrFileName) PURE;
    // Runs the capture dialogs; the stroke data or signature image captured.
    STDMETHOD(GetElectronicSignData)(LONG bIsShowBack, BSTR bstrFormLabel, BSTR* poutSigData) PURE;
    STDMETHOD(CreatePreviewBitmap)(BSTR bstrESignBlob, BSTR* bstrPrevSignBlob) PURE;
    STDMETHOD(CreatePreviewBitmapBase64)(BSTR bstrESignBlob, BSTR* bstrPrevBase64SignBlob) PURE;
    STDMETHOD(ExtractInfoFromESGFile)
    (BSTR pbstrESGBlob, BSTR bstrESGFileName, LONG lContentType, LONG lOutputType,
     BSTR* pbstrExtractedContents) PURE;
    STDMETHOD(get_ErrorDescription)(BSTR* pVal) PURE;
    STDMETHOD(GetElectronicSignInBlob)
    (BSTR bstrFileName, float fLightnessFactor, LONG bIsShowBack, BSTR bstrFormLabel,
     BSTR* pbstrSignBlob) PURE;
    // The result of the last call.
    STDMETHOD(GetErrorCode)(LONG* plErrorCode) PURE;

protected:
    ~IKqESig() = default;
};
