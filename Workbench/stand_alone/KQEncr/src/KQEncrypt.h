// KQEncrypt: the token encryption provider (IVqEncrypt). Its operations are not written yet: every
// method answers E_NOTIMPL.
#pragma once

#include "com/server.h"
#include "workbench/Unimplemented.h"

namespace kqencr {

class CKQEncrypt : public qvt::workbench::UnimplementedVqEncrypt {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IVqEncrypt, IVqEncrypt>>;
};

}  // namespace kqencr
