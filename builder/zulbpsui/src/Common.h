// CCommon: the object of the class Common, a thin front. ICommon3_1 and ICommon are one
// implementation (ICommon's slots are ICommon3_1's first nine); the dispatch table binds
// each DISPID to a member, and the members hand their work to the stores, the profile
// application, the container-file area and the selection area.
//
// Threading: apartment; every call runs on the caller's thread and may show modal dialogs.
#pragma once

#include <span>
#include <string>

#include "com/server.h"
#include "facades/UnionFacades.h"
#include "log/QvtLog.h"
#include "zulbpsui/Common.h"
#include "zulbpsui/ProfileApply.h"

namespace qvt::psui {

inline constexpr char kLogTagPsui[] = "ZULBPSUI";

// The module-wide certificate-utility facade, shared by every live Common object: the first
// holder makes it, the last one releases it. Null when it could not be made.
class SharedWbUtil {
public:
    SharedWbUtil();
    ~SharedWbUtil();
    SharedWbUtil(const SharedWbUtil&) = delete;
    SharedWbUtil& operator=(const SharedWbUtil&) = delete;

    facades::CUnionWbUtil* get() const;
};

// Sets *lResult to code and, for a failure, the description to the facade's text for it
// (an empty text without a facade; left as it was when the facade fails). Answers code.
HRESULT SetResultCode(facades::CUnionWbUtil* wbUtil, HRESULT code, VARIANT* bstrResultDesc,
                      LONG* lResult);

class CCommon : public com::DispatchImpl<CCommon, ICommon3_1>,
                public com::SupportErrorInfoImpl<IID_ICommon> {
public:
    using Interfaces =
        com::InterfaceMap<com::InterfaceEntry<IID_ICommon3_1, ICommon3_1>,
                          com::InterfaceEntry<IID_ICommon, ICommon>,
                          com::InterfaceEntry<IID_IDispatch, ICommon3_1>,
                          com::InterfaceEntry<IID_ISupportErrorInfo, ISupportErrorInfo>>;
    static constexpr win::GuardReporter kGuardReporter = LogGuardFailure<kLogTagPsui>;

    CCommon();

    static std::span<const com::DispatchEntry<CCommon>> DispatchMap();
    // ICommon3_1's members as the type library describes them (script hosts read them).
    HRESULT GetDispatchTypeInfo(ITypeInfo** info);

    STDMETHODIMP SelectPolicy(LONG bEnumerateProfiles, ULONG dwOperationCode,
                              VARIANT* pSelectedPolicy, VARIANT* bstrResultDesc,
                              LONG* lResult) override;
    STDMETHODIMP CreateQVTFile(BSTR lpQVTFileName, BSTR lpQVTFileDescription, BSTR lpDataFileName,
                               LONG bAttachData, VARIANT* bstrSelectedPolicy, LONG bPolicy,
                               VARIANT* bstrResultDesc, LONG* lResult) override;
    STDMETHODIMP ViewQVTFile(BSTR lpQVTFileName, VARIANT* bstrResultDesc, LONG* lResult) override;
    STDMETHODIMP GetQVTFileDesc(BSTR lpQVTFileName, VARIANT* pDescription, VARIANT* pDataFileName,
                                VARIANT* bstrResultDesc, LONG* lResult) override;
    STDMETHODIMP VerifyDecryptQVTFile(BSTR lpQVTFileName, BSTR lpCSPName, LONG bSaveData,
                                      VARIANT* lpOriginalFileName, VARIANT* lpTempFileName,
                                      VARIANT* bstrResultDesc, LONG* lResult) override;
    STDMETHODIMP FormatError(HRESULT hErrorCode, BSTR* pStrError) override;
    STDMETHODIMP DecodeProfile(VARIANT* pSelectedProfile, IDispatch* pIDispatch, ULONG dwOpCode,
                               VARIANT* bstrResultDesc, LONG* lResult) override;
    STDMETHODIMP EnumeratePolicies(VARIANT* varPtr, VARIANT* bstrResultDesc,
                                   LONG* lResult) override;
    STDMETHODIMP SetSilentMode(LONG silentMode) override;
    STDMETHODIMP ViewPolicy(BSTR lpQVTFile, VARIANT* bstrResultDesc, LONG* lResult) override;
    STDMETHODIMP CreateQVTFile2(BSTR lpQVTFileName, BSTR lpQVTFileDescription, BSTR lpDataFileName,
                                LONG bAttachData, BSTR lpFileName, LONG bPolicy,
                                VARIANT* bstrResultDesc, LONG* lResult) override;
    STDMETHODIMP DecodeProfile2(BSTR lpFileName, IDispatch* pIDispatch, ULONG dwOpCode,
                                VARIANT* bstrResultDesc, LONG* lResult) override;
    STDMETHODIMP EnumerateProfiles(VARIANT* varPtr, VARIANT* bstrResultDesc,
                                   LONG* lResult) override;
    STDMETHODIMP EnumerateCredentials(VARIANT* vptr, VARIANT* bstrResultDesc,
                                      LONG* lResult) override;
    STDMETHODIMP VerifyDecryptQVTFileWithNR(BSTR lpQVTFileName, BSTR pCSPName, LONG bSaveData,
                                            IDispatch* IpDispNR, VARIANT* lpOriginalFileName,
                                            VARIANT* lpTempFileName, VARIANT* bstrResultDesc,
                                            LONG* lResult) override;

private:
    HRESULT Result(HRESULT code, VARIANT* bstrResultDesc, LONG* lResult) {
        return SetResultCode(wbUtil_.get(), code, bstrResultDesc, lResult);
    }
    HRESULT SelectPolicyBody(bool profiles, ULONG operation, VARIANT* selected,
                             VARIANT* bstrResultDesc, LONG* lResult);
    HRESULT CreateQVTFileBody(const std::string& target, const std::string& description,
                              const std::string& dataFile, LONG bAttachData,
                              const VARIANT* selected, LONG bPolicy);
    // `reason`: why the first signature that is not valid is not (empty when all are).
    HRESULT VerifyDecryptBody(const std::string& file, LONG bSaveData, IDispatch* signing,
                              VARIANT* lpOriginalFileName, VARIANT* lpTempFileName,
                              std::string* reason);
    HRESULT ViewPolicyBody(const std::string& file);

    SharedWbUtil wbUtil_;
    ProfileSession session_;  // the silent flag and the default profile's policy
};

}  // namespace qvt::psui
