// The KQDecr server: the token decryption provider, always loaded (no gate).
#include "KQDecrypt.h"
#include "workbench/ProviderServer.h"

QVT_PROVIDER_SERVER(kqdecr::CKQDecrypt, CLSID_KQDecrypt, qvt::workbench::SecurityGate::None,
                    qvt::workbench::LogSettingsRead::AfterGate)
