// KQSign: the token signing provider (IVqSign). Its operations are not written yet: every method
// answers E_NOTIMPL.
#pragma once

#include "com/server.h"
#include "workbench/Unimplemented.h"

namespace kqsign {

class CKQSign : public qvt::workbench::UnimplementedVqSign {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IVqSign, IVqSign>>;
};

}  // namespace kqsign
