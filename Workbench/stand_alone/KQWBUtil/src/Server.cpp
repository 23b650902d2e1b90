// The KQWBUtil server: the token certificate and key utility, always loaded (no gate).
#include "KQWBUtil.h"
#include "workbench/ProviderServer.h"

QVT_PROVIDER_SERVER(kqwbutil::CKQWBUtil, CLSID_KQWBUtil, qvt::workbench::SecurityGate::None,
                    qvt::workbench::LogSettingsRead::AfterGate)
