// xferlink ("xferlink.HtransCtl.1"): the HTTP transfer object. Its one creatable class,
// HtransCtl, uploads a local file to a URL (POST, or PUT) and downloads a URL into a file
// through the WinInet functions, with server and proxy credentials as properties. Every
// transfer answers S_OK (S_FALSE after a short write of a download) and reports its outcome
// through GetOperationStatusCode (-1 while it runs, 0 after success, else the Win32 or
// WinInet error of the failing step or the HTTP status of a refused transfer) and
// GetOperationStatusString (the module's texts 101 to 132).
#pragma once

#include "com/bstr.h"
#include "com/dispatch.h"
#include "com/guid.h"
#include "win/types.h"

inline constexpr GUID LIBID_XFERLINKLib =
    qvt::com::MakeGuid("{1671EB85-99B9-4F79-8906-74E709835525}");
inline constexpr CLSID CLSID_HtransCtl =
    qvt::com::MakeGuid("{95E5F8B8-B9F9-4893-B290-C9CE2F8B5B01}");
inline constexpr IID IID_IHtransCtl = qvt::com::MakeGuid("{F9F9E244-A398-4660-A046-A99E38BD5657}");
inline constexpr char PROGID_HtransCtl[] = "xferlink.HtransCtl.1";
inline constexpr char PROGID_HtransCtlCurrent[] = "xferlink.HtransCtl";

// The dual interface, members 1 to 15 in slot order after IDispatch's.
struct IHtransCtl : IDispatch {
    STDMETHOD(UploadFile)
    (BSTR bstrFilePath, BSTR bstrFileName, BSTR bstrURL, BSTR bstrHeaderValue,
     BSTR* pbstrReturnResponse) PURE;
    STDMETHOD(DownloadFile)
    (BSTR bstrURL, BSTR bstrFolderPath, LONG bDelete, BSTR* pbstrFileName) PURE;
    STDMETHOD(AskAuthInfo)(INT nAuthType, LONG bForProxy) PURE;
    STDMETHOD(get_bstrServerAuthUsername)(BSTR* pVal) PURE;
    STDMETHOD(put_bstrServerAuthUsername)(BSTR newVal) PURE;
    STDMETHOD(get_bstrServerAuthPassword)(BSTR* pVal) PURE;
    STDMETHOD(put_bstrServerAuthPassword)(BSTR newVal) PURE;
    STDMETHOD(get_bstrProxyUsername)(BSTR* pVal) PURE;
    STDMETHOD(put_bstrProxyUsername)(BSTR newVal) PURE;
    STDMETHOD(get_bstrProxyPassword)(BSTR* pVal) PURE;
    STDMETHOD(put_bstrProxyPassword)(BSTR newVal) PURE;
    STDMETHOD(get_ContentType)(BSTR* pVal) PURE;
    STDMETHOD(get_ContentLength)(LONG* pVal) PURE;
    STDMETHOD(get_ContentEncoding)(BSTR* pVal) PURE;
    STDMETHOD(get_CharacterSet)(BSTR* pVal) PURE;
    STDMETHOD(GetOperationStatusString)(BSTR* pbstrStatus) PURE;
    STDMETHOD(GetOperationStatusCode)(LONG* plStatus) PURE;
    STDMETHOD(SetSilentMode)(LONG bSilent) PURE;
    STDMETHOD(UsePutForUpload)(LONG bPut) PURE;

protected:
    ~IHtransCtl() = default;
};
