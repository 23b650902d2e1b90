// The VqEncr server: the CryptoAPI encryption provider, behind the security-framework gate.
#include "VqEncrypt.h"
#include "workbench/ProviderServer.h"

QVT_PROVIDER_SERVER(vqencr::CVqEncrypt, CLSID_VqEncrypt, qvt::workbench::SecurityGate::Checked,
                    qvt::workbench::LogSettingsRead::PerObject)
