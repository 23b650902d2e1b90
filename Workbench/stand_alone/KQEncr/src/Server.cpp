// The KQEncr server: the token encryption provider, always loaded (no gate).
#include "KQEncrypt.h"
#include "workbench/ProviderServer.h"

QVT_PROVIDER_SERVER(kqencr::CKQEncrypt, CLSID_KQEncrypt, qvt::workbench::SecurityGate::None,
                    qvt::workbench::LogSettingsRead::AfterGate)
