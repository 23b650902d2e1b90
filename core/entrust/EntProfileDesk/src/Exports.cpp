// The library's exports by plain name: each runs its body inside the one boundary guard.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Algorithms.h"
#include "ProfileState.h"
#include "ToolkitOps.h"
#include "com/variant.h"
#include "log/QvtLog.h"
#include "regkit/regkit.h"
#include "ui/afxwin.h"
#include "win/guard.h"

namespace {

using namespace qvt::entprofile;

constexpr qvt::win::GuardCodes<long> kGuard{ENT_E_OUTOFMEMORY, ENT_E_TOOLKIT,
                                            LogGuardFailure<kEntLogTag>};
constexpr qvt::win::GuardCodes<int> kIntGuard{0, 0, LogGuardFailure<kEntLogTag>};

}  // namespace

extern "C" {

ENTPROFILEDESK_API long Ent_EnumBulkEncAlgs(EntrustProfile* pProfile, AlgList* pAlgList,
                                            short* pEntError) {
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

ENTPROFILEDESK_API void Ent_FreeBulkAlgKeyLengths(void* pKeyLengths) { std::free(pKeyLengths); }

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

}  // extern "C"
