// The VqSign server: the CryptoAPI signing provider, behind the security-framework gate.
#include "VqSign.h"
#include "workbench/ProviderServer.h"

QVT_PROVIDER_SERVER(vqsign::CVqSign, CLSID_VqSign, qvt::workbench::SecurityGate::Checked,
                    qvt::workbench::LogSettingsRead::AfterGate)
