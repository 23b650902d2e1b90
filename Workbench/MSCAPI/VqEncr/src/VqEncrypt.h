// VqEncrypt: the CryptoAPI encryption provider (IVqEncrypt). Its operations are not written yet:
// every method answers E_NOTIMPL.
#pragma once

#include "com/server.h"
#include "log/QvtLog.h"
#include "workbench/Unimplemented.h"

namespace vqencr {

class CVqEncrypt : public qvt::workbench::UnimplementedVqEncrypt {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IVqEncrypt, IVqEncrypt>>;
    // The logger's settings follow the registry from one object to the next.
    CVqEncrypt() { LogReadSettings(); }
};

}  // namespace vqencr
