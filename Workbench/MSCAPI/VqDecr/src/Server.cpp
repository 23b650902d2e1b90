// The VqDecr server: the CryptoAPI decryption provider, behind the security-framework gate.
#include "VqDecrypt.h"
#include "workbench/ProviderServer.h"

QVT_PROVIDER_SERVER(vqdecr::CVqDecrypt, CLSID_VqDecrypt, qvt::workbench::SecurityGate::Checked,
                    qvt::workbench::LogSettingsRead::PerObject)
