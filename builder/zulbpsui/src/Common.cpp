// The Common object's front (Common.h): the dispatch table, the shared facade, result codes
// and descriptions, and the members that only read or list.
#include "Common.h"

#include <mutex>
#include <string>
#include <vector>

#include "ServerTexts.h"
#include "ui/afxwin.h"
#include "com/bstr.h"
#include "com/dispatch_driver.h"
#include "com/typeinfo.h"
#include "com/variant.h"
#include "policyapi/QvtPolicyAPI.h"
#include "win/files.h"
#include "win/paths.h"
#include "zulbpsui/Stores.h"

namespace qvt::psui {
namespace {

// Answers the Common object's automation calls: arguments are checked and converted from BSTR and
// VARIANT, the work goes to body methods, the stores or the profile routines, and the outcome
// comes back as a result code with a description. CreateQVTFile2, DecodeProfile2 and
// VerifyDecryptQVTFile prepare a policy, a profile or a signing control, then call the basic
// member with a local code and report that code. Silent mode stays in session_ from call to call.
// Objects share one certificate utility, made for the first SharedWbUtil holder and released with
// the last, its count and pointer guarded by a mutex.
constexpr const char* kLogTag = kLogTagPsui;
// The interface methods below, apart from SetSilentMode, run their bodies through win::Guard with
// this object, since no C++ exception may cross a COM boundary.
constexpr auto kGuard = win::HResultGuard(LogGuardFailure<kLogTagPsui>);

// The facade and its holders. Guarded because objects of different apartments may come and
// go at once, although each uses the facade on its own thread only.
struct ModuleFacade {
    std::mutex mutex;
    // Null while nobody holds it, and also while holders exist if creating it failed, so users of
    // get() must expect null.
    std::unique_ptr<facades::CUnionWbUtil> facade;
    int holders = 0;
};

ModuleFacade& Facade() {
    // Goes with the module (a server that leaves the process and comes back makes a new
    // one); its last holder is gone by then, so the facade is already released.
    static ModuleFacade shared;
    return shared;
}

// A null BSTR is a valid empty string in COM, so it becomes an empty text and not an error.
std::string Text(BSTR text) { return text == nullptr ? std::string() : com::BstrToUtf8(text); }

// Takes ownership of value. The target must be an initialised VARIANT, because VariantClear first
// frees what it holds; random bytes there would be freed as if they were a value.
void SetBstr(VARIANT* target, BSTR value) {
    VariantClear(target);
    target->vt = VT_BSTR;
    target->bstrVal = value;
}

// The listing as a VT_ARRAY | VT_VARIANT of full paths: 0 or PSUI_E_OUTOFMEMORY.
HRESULT PathArray(const std::vector<std::string>& files, VARIANT* target) {
    // No files still gives an array, with zero elements, so the caller can read its bounds without
    // a special case.
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(files.size()));
    if (array == nullptr) return PSUI_E_OUTOFMEMORY;
    // Owns the array from here on, so the early return below frees it together with the elements
    // already stored.
    com::Variant list = com::Variant::OwnArray(array, VT_VARIANT);
    for (size_t i = 0; i < files.size(); ++i) {
        com::Variant element{std::string_view(files[i])};
        LONG index = static_cast<LONG>(i);
        // SafeArrayPutElement stores a copy, so element frees its own string at the end of each
        // round.
        if (FAILED(SafeArrayPutElement(array, &index, static_cast<VARIANT*>(&element)))) {
            return PSUI_E_OUTOFMEMORY;
        }
    }
    // The target is cleared only once the whole list stands, so a failure leaves its earlier
    // value. Detach then hands the array to the target, and list no longer frees it.
    VariantClear(target);
    *target = list.Detach();
    return S_OK;
}

}  // namespace

// ---- The shared facade -----------------------------------------------------------------------

SharedWbUtil::SharedWbUtil() {
    ModuleFacade& shared = Facade();
    std::lock_guard lock(shared.mutex);
    // The count rises even when creation fails. The first holder moves it from 0 to 1 and tries; a
    // second moves it from 1 to 2 and takes what is there, null included. A new attempt comes only
    // after the count has fallen back to 0.
    if (shared.holders++ == 0) {
        auto made =
            std::make_unique<facades::CUnionWbUtil>(facades::FacadeVariant::kSelectionServer);
        if (SUCCEEDED(made->CreateInstances())) {
            shared.facade = std::move(made);
        } else {
            QVT_LOG_ERROR(kLogTag, "The certificate utility cannot be created");
        }
    }
}

SharedWbUtil::~SharedWbUtil() {
    ModuleFacade& shared = Facade();
    std::lock_guard lock(shared.mutex);
    // The decrement must come first in the condition, as it has to happen for each holder, with or
    // without a facade. Release comes before reset, while the object still exists.
    if (--shared.holders == 0 && shared.facade != nullptr) {
        shared.facade->Release();
        shared.facade.reset();
    }
}

// The lock covers reading the pointer, not its use. The pointer is borrowed and stays valid only
// as long as the caller's SharedWbUtil lives.
facades::CUnionWbUtil* SharedWbUtil::get() const {
    ModuleFacade& shared = Facade();
    std::lock_guard lock(shared.mutex);
    return shared.facade.get();
}

// Stores the code and, for negative codes only, a text for it. Codes from 0 up leave the
// description as it is, so a text set earlier by the caller survives. Both output pointers may be
// null.
HRESULT SetResultCode(facades::CUnionWbUtil* wbUtil, HRESULT code, VARIANT* bstrResultDesc,
                      LONG* lResult) {
    if (lResult != nullptr) *lResult = code;
    if (code >= 0 || bstrResultDesc == nullptr) return code;
    // Without the utility no text can be looked up; an empty string replaces whatever the caller's
    // VARIANT held, so no old message is taken for this error.
    if (wbUtil == nullptr) {
        SetBstr(bstrResultDesc, com::AllocBstrFromUtf8(""));
        return code;
    }
    LPSTR text = nullptr;
    if (SUCCEEDED(wbUtil->FormatErrorMessage(static_cast<DWORD>(code), &text)) && text != nullptr) {
        SetBstr(bstrResultDesc, com::AllocBstrFromUtf8(text));
    }
    // The text belongs to the utility's allocator and goes back through its own free call, after
    // the BSTR copy was made and even when formatting failed but left a buffer.
    if (text != nullptr) wbUtil->VqWBUtilFree(eByteArr, text);
    return code;
}

// ---- The object --------------------------------------------------------------------------------

CCommon::CCommon() { LogReadSettings(); }

HRESULT CCommon::GetDispatchTypeInfo(ITypeInfo** info) {
    return com::LoadModuleTypeInfo(com::ThisModule(), 1, IID_ICommon3_1, info);
}

std::span<const com::DispatchEntry<CCommon>> CCommon::DispatchMap() {
    using com::DispMethodHr;
    // Static, so the table is built once and the returned span stays valid after the call.
    static const com::DispatchEntry<CCommon> map[] = {
        DispMethodHr<&CCommon::SelectPolicy>(dispid::SelectPolicy, "SelectPolicy"),
        DispMethodHr<&CCommon::CreateQVTFile>(dispid::CreateQVTFile, "CreateQVTFile"),
        DispMethodHr<&CCommon::ViewQVTFile>(dispid::ViewQVTFile, "ViewQVTFile"),
        DispMethodHr<&CCommon::GetQVTFileDesc>(dispid::GetQVTFileDesc, "GetQVTFileDesc"),
        DispMethodHr<&CCommon::VerifyDecryptQVTFile>(dispid::VerifyDecryptQVTFile,
                                                     "VerifyDecryptQVTFile"),
        DispMethodHr<&CCommon::FormatError>(dispid::FormatError, "FormatError"),
        DispMethodHr<&CCommon::DecodeProfile>(dispid::DecodeProfile, "DecodeProfile"),
        DispMethodHr<&CCommon::EnumeratePolicies>(dispid::EnumeratePolicies, "EnumeratePolicies"),
        DispMethodHr<&CCommon::SetSilentMode>(dispid::SetSilentMode, "SetSilentMode"),
        DispMethodHr<&CCommon::ViewPolicy>(dispid::ViewPolicy, "ViewPolicy"),
        DispMethodHr<&CCommon::CreateQVTFile2>(dispid::CreateQVTFile2, "CreateQVTFile2"),
        DispMethodHr<&CCommon::DecodeProfile2>(dispid::DecodeProfile2, "DecodeProfile2"),
        DispMethodHr<&CCommon::EnumerateProfiles>(dispid::EnumerateProfiles, "EnumerateProfiles"),
        DispMethodHr<&CCommon::EnumerateCredentials>(dispid::EnumerateCredentials,
                                                     "EnumerateCredentials"),
        DispMethodHr<&CCommon::VerifyDecryptQVTFileWithNR>(dispid::VerifyDecryptQVTFileWithNR,
                                                           "VerifyDecryptQVTFileWithNR"),
    };
    return map;
}

STDMETHODIMP CCommon::SelectPolicy(LONG bEnumerateProfiles, ULONG dwOperationCode,
                                   VARIANT* pSelectedPolicy, VARIANT* bstrResultDesc,
                                   LONG* lResult) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        // Makes this module's MFC state current until the scope ends, so that resources and
        // windows are looked up here and not in the calling program.
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        QVT_LOG_TRACE(kLogTag, "SelectPolicy(%d, %u)", static_cast<int>(bEnumerateProfiles),
                      static_cast<unsigned>(dwOperationCode));
        // The body receives both output pointers and fills them itself, so its value is returned
        // as it is, without a call to Result.
        return SelectPolicyBody(bEnumerateProfiles != 0, dwOperationCode, pSelectedPolicy,
                                bstrResultDesc, lResult);
    });
}

STDMETHODIMP CCommon::CreateQVTFile(BSTR lpQVTFileName, BSTR lpQVTFileDescription,
                                    BSTR lpDataFileName, LONG bAttachData,
                                    VARIANT* bstrSelectedPolicy, LONG bPolicy,
                                    VARIANT* bstrResultDesc, LONG* lResult) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        QVT_LOG_TRACE(kLogTag, "CreateQVTFile");
        // Only these two arguments are required; a null description or data file name becomes an
        // empty string through Text. "No policy" is therefore a VARIANT with a null BSTR, as
        // CreateQVTFile2 passes it, not a null pointer.
        if (bstrSelectedPolicy == nullptr || lpQVTFileName == nullptr) {
            return Result(PSUI_E_INVALIDARG, bstrResultDesc, lResult);
        }
        const HRESULT hr =
            CreateQVTFileBody(Text(lpQVTFileName), Text(lpQVTFileDescription), Text(lpDataFileName),
                              bAttachData, bstrSelectedPolicy, bPolicy);
        return Result(hr, bstrResultDesc, lResult);
    });
}

STDMETHODIMP CCommon::ViewQVTFile(BSTR, VARIANT* bstrResultDesc, LONG* lResult) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        QVT_LOG_TRACE(kLogTag, "ViewQVTFile");
        return Result(S_OK, bstrResultDesc, lResult);
    });
}

STDMETHODIMP CCommon::VerifyDecryptQVTFile(BSTR lpQVTFileName, BSTR lpCSPName, LONG bSaveData,
                                           VARIANT* lpOriginalFileName, VARIANT* lpTempFileName,
                                           VARIANT* bstrResultDesc, LONG* lResult) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        QVT_LOG_TRACE(kLogTag, "VerifyDecryptQVTFile");
        com::DispatchDriver signing;
        const HRESULT made = signing.CreateDispatch("DIDOV.didovCtrl.1");
        if (FAILED(made)) {
            QVT_LOG_ERROR(kLogTag, "The signing control cannot be created: 0x%x",
                          static_cast<unsigned>(made));
            // Without it nothing can be judged: the failure is the answer, not "not signed".
            if (IsComponentUnavailable(made)) return Result(made, bstrResultDesc, lResult);
        }
        LONG code = 0;
        // The call's own HRESULT is dropped: the verdict arrives in code, and the final Result
        // passes it to this method's caller.
        VerifyDecryptQVTFileWithNR(lpQVTFileName, lpCSPName, bSaveData, signing.get(),
                                   lpOriginalFileName, lpTempFileName, bstrResultDesc, &code);
        return Result(code, bstrResultDesc, lResult);
    });
}

STDMETHODIMP CCommon::FormatError(HRESULT hErrorCode, BSTR* pStrError) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        if (pStrError == nullptr) return PSUI_E_INVALIDARG;
        // The server's own codes: 0x...6xxx, whose low byte numbers the text from 100 on.
        if ((static_cast<DWORD>(hErrorCode) & 0xF000) != 0x6000) return PSUI_E_INVALIDARG;
        // For 0x80046006 the mask above gives 0x6000 and the low byte is 6, so text 106 is loaded;
        // 0x80046026 gives 0x26, which is 38, and text 138. 0x800B0109 masks to 0 and is refused
        // before this line.
        const std::string text = texts::Server((static_cast<DWORD>(hErrorCode) & 0xFF) + 100);
        *pStrError = com::AllocBstrFromUtf8(text);
        return *pStrError == nullptr ? PSUI_E_OUTOFMEMORY : S_OK;
    });
}

STDMETHODIMP CCommon::DecodeProfile(VARIANT* pSelectedProfile, IDispatch* pIDispatch,
                                    ULONG dwOpCode, VARIANT* bstrResultDesc, LONG* lResult) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        QVT_LOG_TRACE(kLogTag, "DecodeProfile(%u)", static_cast<unsigned>(dwOpCode));
        // The qualifier is needed, as the member of the same name hides the free function.
        // session_ carries the silent flag in, and the policy that the default profile attaches is
        // kept there for later calls.
        const HRESULT hr = psui::DecodeProfile(session_, pSelectedProfile, pIDispatch, dwOpCode);
        return Result(hr, bstrResultDesc, lResult);
    });
}

STDMETHODIMP CCommon::DecodeProfile2(BSTR lpFileName, IDispatch* pIDispatch, ULONG dwOpCode,
                                     VARIANT* bstrResultDesc, LONG* lResult) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        QVT_LOG_TRACE(kLogTag, "DecodeProfile2");
        const std::string mapped = win::MapPath(Text(lpFileName));
        std::vector<uint8_t> bytes;
        if (mapped.empty() || win::ReadRegularFile(mapped, kMaxProfileSize, bytes) != 0) {
            QVT_LOG_WARNING(kLogTag, "The profile %s cannot be read", Text(lpFileName).c_str());
            return S_OK;
        }
        // The BSTR serves as a byte container: its length is stored with it, so zero bytes inside
        // the profile do not end it. The Variant frees it after the nested call.
        com::Variant profile =
            com::Variant::OwnBstr(com::AllocBstrFromBytes(bytes.data(), bytes.size()));
        if (profile.bstrVal == nullptr) return Result(PSUI_E_OUTOFMEMORY, bstrResultDesc, lResult);
        LONG code = 0;
        DecodeProfile(&profile, pIDispatch, dwOpCode, bstrResultDesc, &code);
        return Result(code, bstrResultDesc, lResult);
    });
}

STDMETHODIMP CCommon::EnumeratePolicies(VARIANT* varPtr, VARIANT* bstrResultDesc, LONG* lResult) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        if (varPtr == nullptr) return Result(PSUI_E_INVALIDARG, bstrResultDesc, lResult);
        // Treats the argument as pure output: whatever it held is overwritten, not freed, so a
        // caller reusing a VARIANT has to clear it first. It must precede PathArray, which calls
        // VariantClear on the same VARIANT.
        VariantInit(varPtr);
        std::vector<std::string> files;
        EnumeratePolicyFiles("Document Policies", files);  // a failure leaves the list empty
        const HRESULT hr = PathArray(files, varPtr);
        // On success neither lResult nor the description is written; the caller goes by the
        // returned S_OK.
        return hr == S_OK ? S_OK : Result(hr, bstrResultDesc, lResult);
    });
}

STDMETHODIMP CCommon::EnumerateProfiles(VARIANT* varPtr, VARIANT* bstrResultDesc, LONG* lResult) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        if (varPtr == nullptr) return Result(PSUI_E_INVALIDARG, bstrResultDesc, lResult);
        VariantInit(varPtr);
        std::vector<std::string> files;
        // The result is not looked at, so a failed listing reaches the caller as an array without
        // the missing files, not as an error.
        EnumerateProfileFiles(files);
        const HRESULT hr = PathArray(files, varPtr);
        return hr == S_OK ? S_OK : Result(hr, bstrResultDesc, lResult);
    });
}

STDMETHODIMP CCommon::EnumerateCredentials(VARIANT* vptr, VARIANT* bstrResultDesc, LONG* lResult) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        if (vptr == nullptr) return Result(PSUI_E_INVALIDARG, bstrResultDesc, lResult);
        VariantInit(vptr);
        std::vector<std::string> files;
        EnumerateCredentialFiles(files);
        const HRESULT hr = PathArray(files, vptr);
        return hr == S_OK ? S_OK : Result(hr, bstrResultDesc, lResult);
    });
}

STDMETHODIMP CCommon::SetSilentMode(LONG silentMode) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // Any value but 0 switches silence on. It lasts for this object until the next call and
    // affects the profile calls that receive session_.
    session_.silent = silentMode != 0;
    return S_OK;
}

STDMETHODIMP CCommon::ViewPolicy(BSTR lpQVTFile, VARIANT* bstrResultDesc, LONG* lResult) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        QVT_LOG_TRACE(kLogTag, "ViewPolicy");
        if (lpQVTFile == nullptr) return Result(PSUI_E_INVALIDARG, bstrResultDesc, lResult);
        const HRESULT hr = ViewPolicyBody(Text(lpQVTFile));
        if (FAILED(hr)) return Result(hr, bstrResultDesc, lResult);
        // Success is always reported as 0 with the description cleared, even if the body gave a
        // positive code.
        if (lResult != nullptr) *lResult = 0;
        if (bstrResultDesc != nullptr) VariantClear(bstrResultDesc);
        return S_OK;
    });
}

STDMETHODIMP CCommon::CreateQVTFile2(BSTR lpQVTFileName, BSTR lpQVTFileDescription,
                                     BSTR lpDataFileName, LONG bAttachData, BSTR lpFileName,
                                     LONG bPolicy, VARIANT* bstrResultDesc, LONG* lResult) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        QVT_LOG_TRACE(kLogTag, "CreateQVTFile2");
        // Starts as a VT_BSTR with a null string, which is how "no policy" looks to CreateQVTFile;
        // an empty file name leaves it that way and skips the checks below.
        com::Variant selected;
        selected.vt = VT_BSTR;
        selected.bstrVal = nullptr;
        const std::string name = Text(lpFileName);
        if (!name.empty()) {
            const std::string mapped = win::MapPath(name);
            std::vector<uint8_t> bytes;
            // A name that cannot be mapped is never read and counts as ERROR_PATH_NOT_FOUND, which
            // is 3, so the caller receives 0x80070003.
            const DWORD error = mapped.empty()
                                    ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND)
                                    : win::ReadRegularFile(mapped, kMaxProfileSize, bytes);
            if (error != ERROR_SUCCESS) {
                // The caller hears why no container was made (a folder is not a policy file).
                QVT_LOG_WARNING(kLogTag, "The policy %s cannot be read", name.c_str());
                return Result(HRESULT_FROM_WIN32(error), bstrResultDesc, lResult);
            }
            // A file named as a policy (or profile) holds one: an empty file, or bytes that do
            // not read as one, would make a container without the policy asked for.
            POLICY_HANDLE read = 0;
            if (bytes.empty() ||
                POLICY_ReadPolicy(static_cast<int>(bytes.size()), bytes.data(), &read) != 0) {
                QVT_LOG_WARNING(kLogTag, "%s holds no policy", name.c_str());
                return Result(PSUI_E_NO_POLICY_IN_FILE, bstrResultDesc, lResult);
            }
            // The handle only proved that the bytes parse. What goes on is the bytes themselves,
            // copied into the BSTR, so the handle is released at once.
            POLICY_Release(read);
            selected.bstrVal = com::AllocBstrFromBytes(bytes.data(), bytes.size());
            if (selected.bstrVal == nullptr) {
                return Result(PSUI_E_OUTOFMEMORY, bstrResultDesc, lResult);
            }
        }
        LONG code = 0;
        // As in the other wrappers, the outcome is taken from code. The nested call reads selected
        // by pointer, and selected frees its string when this scope ends.
        CreateQVTFile(lpQVTFileName, lpQVTFileDescription, lpDataFileName, bAttachData, &selected,
                      bPolicy, bstrResultDesc, &code);
        return Result(code, bstrResultDesc, lResult);
    });
}

STDMETHODIMP CCommon::VerifyDecryptQVTFileWithNR(BSTR lpQVTFileName, BSTR, LONG bSaveData,
                                                 IDispatch* IpDispNR, VARIANT* lpOriginalFileName,
                                                 VARIANT* lpTempFileName, VARIANT* bstrResultDesc,
                                                 LONG* lResult) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        QVT_LOG_TRACE(kLogTag, "VerifyDecryptQVTFileWithNR");
        if (lpQVTFileName == nullptr) return Result(PSUI_E_INVALIDARG, bstrResultDesc, lResult);
        std::string reason;
        const HRESULT hr = VerifyDecryptBody(Text(lpQVTFileName), bSaveData, IpDispNR,
                                             lpOriginalFileName, lpTempFileName, &reason);
        // A verdict that is not "valid" comes with why: the verification's own words.
        if (hr >= 0 && !reason.empty() && bstrResultDesc != nullptr) {
            SetBstr(bstrResultDesc, com::AllocBstrFromUtf8(reason));
        }
        return Result(hr, bstrResultDesc, lResult);
    });
}

}  // namespace qvt::psui
