#include "workbench/ProviderServer.h"

#include "workbench/SecurityFramework.h"

namespace qvt::workbench {

namespace {

// The frameworks under which the CryptoAPI servers start: the CryptoAPI one, and the
// installation without public-key infrastructure.
constexpr LONG kCryptoApiFramework = 1;
constexpr LONG kNoPkiFramework = 4;

}  // namespace

BOOL ProviderServerAttach(SecurityGate gate, LogSettingsRead logSettings, const char* tag) {
    if (logSettings == LogSettingsRead::BeforeGate) {
        LogReadSettings();
    }
    if (gate == SecurityGate::Checked && CheckSecurityFramework(kCryptoApiFramework) != 0 &&
        CheckSecurityFramework(kNoPkiFramework) != 0) {
        QVT_LOG_WARNING(tag, "security framework %d: not loaded", ReadSecurityFramework());
        return FALSE;
    }
    if (logSettings == LogSettingsRead::AfterGate) {
        LogReadSettings();
    }
    return TRUE;
}

}  // namespace qvt::workbench
