// The VqVerf server: the CryptoAPI verification provider, behind the security-framework gate.
#include "VqVerify.h"
#include "workbench/ProviderServer.h"

QVT_PROVIDER_SERVER(vqverf::CVqVerify, CLSID_VqVerify, qvt::workbench::SecurityGate::Checked,
                    qvt::workbench::LogSettingsRead::AfterGate)
