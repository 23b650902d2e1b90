// The exports of ZulCore: the settings-page provider contract. Each runs inside the
// boundary guard and in the module's own state, so that templates, bitmaps and texts come
// from ZulCore's resources.
#include <memory>
#include <string>

#include "CertVal.h"
#include "Module.h"
#include "QvtCorePage.h"
#include "SignAppearance.h"
#include "ZulCoreApp.h"
#include "log/QvtLog.h"
#include "ui/afxwin.h"
#include "ui/user.h"
#include "win/guard.h"
#include "win/module.h"
#include "zulcore/ZulCore.h"

using namespace qvt::zulcore;

namespace {

constexpr qvt::win::GuardCodes<BYTE> kByteGuard{1, 1, LogGuardFailure<kLogTag>};

// An export's call: its entry and exit at trace level, in the module's own state.
class Traced {
public:
    explicit Traced(const char* name) : state_(AfxGetStaticModuleState()), name_(name) {
        QVT_LOG_TRACE(kLogTag, "Entered %s", name_);
    }
    ~Traced() { QVT_LOG_TRACE(kLogTag, "Exiting %s", name_); }
    Traced(const Traced&) = delete;
    Traced& operator=(const Traced&) = delete;

private:
    AFX_MAINTAIN_STATE2 state_;
    const char* name_;
};

template <typename Page>
void Append(qvt::settings::PageList& pages) {
    pages.push_back(std::make_unique<Page>().release());
}

BOOL ZulCoreMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) ZulCoreApp().m_hInstance = instance;
    return TRUE;
}

}  // namespace

QVT_DLLMAIN(ZulCoreMain)

BYTE CreatePages(qvt::settings::PageList* pages) {
    return qvt::win::Guard(kByteGuard, [&]() -> BYTE {
        Traced traced("CreatePages");
        if (pages == nullptr) return 1;
        Append<CQvtCorePage>(*pages);
        if (CheckNPKI() == 1) {
            Append<CCertVal>(*pages);
            Append<CSignAppearance>(*pages);
        }
        return 1;
    });
}

BYTE DestroyPages(qvt::settings::PageList* pages) {
    return qvt::win::Guard(kByteGuard, [&]() -> BYTE {
        Traced traced("DestroyPages");
        // The pages are ours; the nodes and the count stay the host's.
        if (pages != nullptr) {
            for (CPropertyPage* page : *pages) std::unique_ptr<CPropertyPage> destroyed(page);
        }
        return 1;
    });
}

void HelpDisplay() {
    qvt::win::Guard(LogGuardFailure<kLogTag>, [&] {
        Traced traced("HelpDisplay");
        ShowHelp();
    });
}
