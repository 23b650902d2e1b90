// CHtransCtl: the object of the class HtransCtl, a thin front. The dispatch table binds each
// member id to a method; the properties and the status live here, the transfers in
// Transfers.cpp.
//
// Threading: apartment; transfers run synchronously on the caller's thread.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "com/server.h"
#include "com/typeinfo.h"
#include "log/QvtLog.h"
#include "win/secret.h"
#include "xferlink/HtransCtl.h"

namespace qvt::xferlink {

inline constexpr char kLogTag[] = "xferlink";

// What a transfer reads of the object and reports back.
struct TransferSettings {
    std::string serverUser;
    win::SecretString serverPassword;
    std::string proxyUser;
    win::SecretString proxyPassword;
    bool silent = false;
    bool usePut = false;
};

struct Status {
    LONG code = 0;
    UINT text = 101;
};

// What a download learnt of the response.
struct ContentInfo {
    std::string type;
    std::string encoding;
    std::string characterSet;
    LONG length = 0;
};

// The transfers (Transfers.cpp). Each sets *status as it goes; they answer the HRESULT of
// the method. A download tells whether it created its file and whether it got as far as
// closing it whole.
HRESULT Upload(const TransferSettings& settings, const std::string& filePath,
               const std::string& fileName, const std::string& url, const std::string& header,
               std::string* response, Status* status);
HRESULT Download(const TransferSettings& settings, const std::string& url,
                 const std::string& folder, std::string* fileName, bool* created, bool* closed,
                 ContentInfo* content, Status* status);
// The URL for the log: a password in it replaced by "****".
std::string UrlForLog(const std::string& url);

class CHtransCtl : public com::DispatchImpl<CHtransCtl, IHtransCtl>,
                   public com::SupportErrorInfoImpl<IID_IHtransCtl> {
public:
    using Interfaces =
        com::InterfaceMap<com::InterfaceEntry<IID_IHtransCtl, IHtransCtl>,
                          com::InterfaceEntry<IID_IDispatch, IHtransCtl>,
                          com::InterfaceEntry<IID_ISupportErrorInfo, ISupportErrorInfo>>;
    static constexpr win::GuardReporter kGuardReporter = LogGuardFailure<kLogTag>;

    CHtransCtl() = default;
    virtual ~CHtransCtl();
    CHtransCtl(const CHtransCtl&) = delete;
    CHtransCtl& operator=(const CHtransCtl&) = delete;

    static std::span<const com::DispatchEntry<CHtransCtl>> DispatchMap();
    // IHtransCtl's members as the type library describes them (script hosts read them).
    HRESULT GetDispatchTypeInfo(ITypeInfo** info);

    STDMETHODIMP UploadFile(BSTR bstrFilePath, BSTR bstrFileName, BSTR bstrURL,
                            BSTR bstrHeaderValue, BSTR* pbstrReturnResponse) override;
    STDMETHODIMP DownloadFile(BSTR bstrURL, BSTR bstrFolderPath, LONG bDelete,
                              BSTR* pbstrFileName) override;
    STDMETHODIMP AskAuthInfo(INT nAuthType, LONG bForProxy) override;
    STDMETHODIMP get_bstrServerAuthUsername(BSTR* pVal) override;
    STDMETHODIMP put_bstrServerAuthUsername(BSTR newVal) override;
    STDMETHODIMP get_bstrServerAuthPassword(BSTR* pVal) override;
    STDMETHODIMP put_bstrServerAuthPassword(BSTR newVal) override;
    STDMETHODIMP get_bstrProxyUsername(BSTR* pVal) override;
    STDMETHODIMP put_bstrProxyUsername(BSTR newVal) override;
    STDMETHODIMP get_bstrProxyPassword(BSTR* pVal) override;
    STDMETHODIMP put_bstrProxyPassword(BSTR newVal) override;
    STDMETHODIMP get_ContentType(BSTR* pVal) override;
    STDMETHODIMP get_ContentLength(LONG* pVal) override;
    STDMETHODIMP get_ContentEncoding(BSTR* pVal) override;
    STDMETHODIMP get_CharacterSet(BSTR* pVal) override;
    STDMETHODIMP GetOperationStatusString(BSTR* pbstrStatus) override;
    STDMETHODIMP GetOperationStatusCode(LONG* plStatus) override;
    STDMETHODIMP SetSilentMode(LONG bSilent) override;
    STDMETHODIMP UsePutForUpload(LONG bPut) override;

private:
    // A stored text: set (a copy of the caller's) or unset (null); get answers a copy.
    struct Text {
        bool set = false;
        std::string value;
    };
    struct Secret {
        bool set = false;
        win::SecretString value;
    };
    static HRESULT Get(const Text& text, BSTR* out);
    static HRESULT Put(Text& text, BSTR in);
    static HRESULT Get(const Secret& secret, BSTR* out);
    static HRESULT Put(Secret& secret, BSTR in);
    TransferSettings Settings() const;

    bool usePut_ = false;
    bool silent_ = false;
    std::vector<std::string> deleteList_;
    LONG contentLength_ = 0;
    Text contentEncoding_;
    Text contentType_;
    Text characterSet_;
    Text serverUser_;
    Secret serverPassword_;
    Text proxyUser_;
    Secret proxyPassword_;
    Status status_;
};

}  // namespace qvt::xferlink
