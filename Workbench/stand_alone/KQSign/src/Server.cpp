// The KQSign server: the token signing provider, always loaded (no gate).
#include "KQSign.h"
#include "workbench/ProviderServer.h"

QVT_PROVIDER_SERVER(kqsign::CKQSign, CLSID_KQSign, qvt::workbench::SecurityGate::None,
                    qvt::workbench::LogSettingsRead::PerObject)
