// VqDecrypt: the CryptoAPI decryption provider (IVqDecrypt). Its operations are not written yet:
// every method answers E_NOTIMPL.
#pragma once

#include "com/server.h"
#include "log/QvtLog.h"
#include "workbench/Unimplemented.h"

namespace vqdecr {

class CVqDecrypt : public qvt::workbench::UnimplementedVqDecrypt {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IVqDecrypt, IVqDecrypt>>;
    // The logger's settings follow the registry from one object to the next.
    CVqDecrypt() { LogReadSettings(); }
};

}  // namespace vqdecr
