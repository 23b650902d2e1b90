// The KQVerf server: the token verification provider, always loaded (no gate).
#include "KQVerify.h"
#include "workbench/ProviderServer.h"

QVT_PROVIDER_SERVER(kqverf::CKQVerify, CLSID_KQVerify, qvt::workbench::SecurityGate::None,
                    qvt::workbench::LogSettingsRead::PerObject)
