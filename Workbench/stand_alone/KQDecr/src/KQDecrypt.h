// KQDecrypt: the token decryption provider (IVqDecrypt). Its operations are not written yet: every
// method answers E_NOTIMPL.
#pragma once

#include "com/server.h"
#include "workbench/Unimplemented.h"

namespace kqdecr {

class CKQDecrypt : public qvt::workbench::UnimplementedVqDecrypt {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IVqDecrypt, IVqDecrypt>>;
};

}  // namespace kqdecr
