// VqVerify: the CryptoAPI verification provider (IVqVerify). Its operations are not written yet:
// every method answers E_NOTIMPL.
#pragma once

#include "com/server.h"
#include "workbench/Unimplemented.h"

namespace vqverf {

class CVqVerify : public qvt::workbench::UnimplementedVqVerify {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IVqVerify, IVqVerify>>;
};

}  // namespace vqverf
