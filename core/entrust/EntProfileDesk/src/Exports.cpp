// The library's exports by plain name: each runs its body inside the one boundary guard. The
// profile, certificate and algorithm exports, the settings-page provider and the INI chooser
// take their dialogs and texts from this library's resources.
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Algorithms.h"
#include "EntApi.h"
#include "EntrustConfig.h"
#include "ProfileState.h"
#include "ToolkitOps.h"
#include "com/variant.h"
#include "log/QvtLog.h"
#include "regkit/regkit.h"
#include "ui/afxwin.h"
#include "win/guard.h"
#include "win/module.h"

namespace {

using namespace qvt::entprofile;

// An exception that leaves the body of an export returning long is turned into one of these codes,
// so none crosses into the host. Running out of memory has a code of its own, and other failures
// are reported as a toolkit error.
constexpr qvt::win::GuardCodes<long> kGuard{ENT_E_OUTOFMEMORY, ENT_E_TOOLKIT,
                                            LogGuardFailure<kEntLogTag>};
constexpr qvt::win::GuardCodes<int> kIntGuard{0, 0, LogGuardFailure<kEntLogTag>};
// Both failure codes are 1, which CreatePages and DestroyPages also return on success and for a
// null list. Their result therefore does not tell the host whether a failure happened; only the
// log does.
constexpr qvt::win::GuardCodes<BYTE> kByteGuard{1, 1, LogGuardFailure<kEntLogTag>};

// A void export's body inside the guard.
template <class Body>
void Guarded(Body body) {
    // The guard needs a result to hand back, so the body is followed by a 0 that nobody reads. A
    // failure in a void export is logged and otherwise passes without a sign to the caller.
    qvt::win::Guard(kIntGuard, [&] {
        body();
        return 0;
    });
}

// The module object: the log mask when the library loads, the user's setup from the
// machine's default INI file when it starts.
class CEntProfileApp : public CWinApp {
public:
    CEntProfileApp() { StartEntLog(); }

    BOOL InitInstance() override {
        // Setup has its own guard, so an exception there is logged and start-up goes on. Only the
        // base class's answer decides what InitInstance returns.
        Guarded([] { SetUpUserSettings(); });
        return CWinApp::InitInstance();
    }
};

// Built on the first call instead of as a global, so its constructor, which starts the log, does
// not depend on the order in which globals are initialised.
CEntProfileApp& EntProfileApp() {
    static CEntProfileApp app;
    return app;
}

// Only process attach does work, and it sets the instance handle before InitInstance runs. The
// result of InitInstance is passed back because Windows takes FALSE on attach as a failed load;
// the other reasons just get TRUE.
BOOL EntProfileDeskMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        EntProfileApp().m_hInstance = instance;
        return EntProfileApp().InitInstance();
    }
    return TRUE;
}

}  // namespace

QVT_DLLMAIN(EntProfileDeskMain)

extern "C" {

// This export and Ent_UnInitialize run under the guard alone. A body that starts to show dialogs
// or load texts would first need the switch of module state that the exports below make.
ENTPROFILEDESK_API long Ent_Initialize() {
    return qvt::win::Guard(kGuard, [] { return EntInitialize(); });
}

ENTPROFILEDESK_API long Ent_UnInitialize() {
    return qvt::win::Guard(kGuard, [] { return EntUnInitialize(); });
}

ENTPROFILEDESK_API long Ent_GetProfiles(int bSingleProfile, int bUseLoggedIn, DWORD dwOperation,
                                        DWORD dwNoOfCertIds, Cert_ID* pCertIds, int bListStored,
                                        ProfileList* pProfileList, short* pEntError) {
    // Makes this library the current MFC module until the function returns, so dialog templates
    // and strings are looked up here and not in the host. It stands outside the guard's lambda so
    // that the state covers the whole call and is restored on exit.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return qvt::win::Guard(kGuard, [&] {
        return GetProfiles(bSingleProfile, bUseLoggedIn, dwOperation, dwNoOfCertIds, pCertIds,
                           bListStored, pProfileList, pEntError);
    });
}

ENTPROFILEDESK_API long Ent_GetProfileFromCertificate(ZUL_DATA_BLOB* pCert, int bSearchAddressBook,
                                                      ProfileList* pProfileList, int* pbOwnCert,
                                                      short* pEntError) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return qvt::win::Guard(kGuard, [&] {
        return GetProfileFromCertificate(pCert, bSearchAddressBook, pProfileList, pbOwnCert,
                                         pEntError);
    });
}

ENTPROFILEDESK_API void Ent_FreeProfiles(ProfileList* pProfileList) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    Guarded([&] { FreeProfiles(pProfileList); });
}

ENTPROFILEDESK_API long Ent_GetCertFromDN(ZUL_DATA_BLOB* pSubjectName,
                                          ZUL_DATA_BLOB* pIssuerAndSerial, CERT_TYPE certType,
                                          st_VQ_DATA_BLOB_LIST* pCertList) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return qvt::win::Guard(
        kGuard, [&] { return GetCertFromDN(pSubjectName, pIssuerAndSerial, certType, pCertList); });
}

ENTPROFILEDESK_API long Ent_EnumCertsOfSpecifiedType(CERT_TYPE certType,
                                                     st_VQ_DATA_BLOB_LIST* pCertList) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return qvt::win::Guard(kGuard, [&] { return EnumCertsOfSpecifiedType(certType, pCertList); });
}

ENTPROFILEDESK_API long Ent_EnumCertsOfProfile(SEARCH_LOCATION location, char* lpszFilter,
                                               EntrustProfile* pProfile,
                                               st_VQ_DATA_BLOB_LIST* pCertList) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return qvt::win::Guard(
        kGuard, [&] { return EnumCertsOfProfile(location, lpszFilter, pProfile, pCertList); });
}

ENTPROFILEDESK_API void Ent_FreeCerts(st_VQ_DATA_BLOB_LIST* pCertList) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    Guarded([&] { FreeCerts(pCertList); });
}

ENTPROFILEDESK_API long Ent_GetSupportedAlgs(DWORD dwAlgKind, EntrustProfile* pProfile,
                                             AlgList* pAlgList, short* pEntError) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return qvt::win::Guard(
        kGuard, [&] { return GetSupportedAlgs(dwAlgKind, pProfile, pAlgList, pEntError); });
}

ENTPROFILEDESK_API void Ent_FreeAlgorithms(AlgList* pAlgList) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    Guarded([&] { FreeAlgorithms(pAlgList); });
}

ENTPROFILEDESK_API int Ent_IsAlgSupported(EntrustProfile* pProfile, tAlgorithm* pAlgorithm) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // Uses the int codes, so a check that fails with an exception gives 0, the same as an
    // algorithm the profile does not support.
    return qvt::win::Guard(kIntGuard,
                           [&] { return IsAlgSupportedByProfile(pProfile, pAlgorithm); });
}

ENTPROFILEDESK_API long Ent_GetLoggedInObject(EntrustProfile* pProfile, EntFile** ppObject) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return qvt::win::Guard(kGuard, [&] { return GetLoggedInObject(pProfile, ppObject); });
}

ENTPROFILEDESK_API long Ent_EnumBulkEncAlgs(EntrustProfile* pProfile, AlgList* pAlgList,
                                            short* pEntError) {
    // The module object has already started the log when it was built, so StartEntLog has to
    // tolerate being called again on each use.
    StartEntLog();
    return qvt::win::Guard(kGuard, [&] { return EnumBulkEncAlgs(pProfile, pAlgList, pEntError); });
}

ENTPROFILEDESK_API long Ent_EnumBulkAlgKeyLengths(EntrustProfile* pProfile, char* lpszOID,
                                                  DWORD* pdwCount, DWORD** ppKeyLengths,
                                                  short* pEntError) {
    StartEntLog();
    return qvt::win::Guard(kGuard, [&] {
        return EnumBulkAlgKeyLengths(pProfile, lpszOID, pdwCount, ppKeyLengths, pEntError);
    });
}

// The array must come from the C allocator, as it goes straight to free. A host built on another C
// runtime has to give it back here and not to its own free. Null does nothing, and no guard is
// needed because free does not throw.
ENTPROFILEDESK_API void Ent_FreeBulkAlgKeyLengths(void* pKeyLengths) { std::free(pKeyLengths); }

// Returns 1 only when a file was chosen and its path was stored. Cancelling, a failed registry
// write and an exception all give 0. The value goes under HKEY_LOCAL_MACHINE, so the caller's
// account needs the right to write there; the profile dialog reads the value of the same name
// under the current user instead.
ENTPROFILEDESK_API int GetDefaultINIFromUser() {
    StartEntLog();
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return qvt::win::Guard(kIntGuard, [&]() -> int {
        std::vector<std::string> chosen;
        if (ChooseEntrustFiles(chosen, "ini", 1, 0) == 0 || chosen.empty()) return 0;
        ENT_TRACE("final %s", chosen.front().c_str());
        const qvt::com::Variant path{std::string_view(chosen.front())};
        return SetAttributeToReg(HKEY_LOCAL_MACHINE, REGKIT_QVT_KEY, "EntINIFile", &path) < 0 ? 0
                                                                                              : 1;
    });
}

ENTPROFILEDESK_API BYTE CreatePages(EntProfilePageList* pages) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return qvt::win::Guard(kByteGuard, [&]() -> BYTE {
        if (pages == nullptr) return 1;
        // The unique_ptr owns the page until the list holds it. Should push_back throw, the page
        // is deleted and the list is left without it; releasing first would leak the page.
        auto page = std::make_unique<CEntrustConfig>();
        pages->push_back(page.get());
        page.release();  // the page is deleted by DestroyPages
        return 1;
    });
}

// Deletes the pages but leaves their pointers in the list. The host has to empty the list before
// using it again, and a second call with the same nodes would delete the pages twice.
ENTPROFILEDESK_API BYTE DestroyPages(EntProfilePageList* pages) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return qvt::win::Guard(kByteGuard, [&]() -> BYTE {
        if (pages == nullptr) return 1;
        // The pages are this library's; the list's nodes stay the host's.
        for (CPropertyPage* page : *pages) std::unique_ptr<CPropertyPage> owned(page);
        return 1;
    });
}

ENTPROFILEDESK_API void HelpDisplay() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    Guarded([] { EntHelpDisplay(); });
}

}  // extern "C"
