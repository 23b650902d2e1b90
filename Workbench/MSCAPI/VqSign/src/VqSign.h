// VqSign: the CryptoAPI signing provider (IVqSign). Its operations are not written yet: every
// method answers E_NOTIMPL.
#pragma once

#include "com/server.h"
#include "workbench/Unimplemented.h"

namespace vqsign {

class CVqSign : public qvt::workbench::UnimplementedVqSign {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IVqSign, IVqSign>>;
};

}  // namespace vqsign
