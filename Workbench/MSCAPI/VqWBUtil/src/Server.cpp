// The VqWBUtil server: the CryptoAPI certificate and key utility, behind the security-framework
// gate.
#include "VqWBUtil.h"
#include "workbench/ProviderServer.h"

QVT_PROVIDER_SERVER(vqwbutil::CVqWBUtil, CLSID_VqWBUtil, qvt::workbench::SecurityGate::Checked,
                    qvt::workbench::LogSettingsRead::BeforeGate)
