// A system root for tests of components and their hosts: the registry that servers register
// into, and the thread's apartment that objects are created in.
#pragma once

#include "testing/Registry.h"
#include "testing/SystemRoot.h"

namespace qvt::test {

// A SystemRoot (one folder for both hives) in which the class keys every system has
// ("CLSID", "Interface", "TypeLib" under HKEY_CLASSES_ROOT) exist and the thread's apartment
// is initialised. When the object goes, servers no longer in use are unloaded and the
// apartment is left before the root is removed.
class ComSystemRoot : public SystemRoot {
public:
    ComSystemRoot();
    ~ComSystemRoot();
    ComSystemRoot(const ComSystemRoot&) = delete;
    ComSystemRoot& operator=(const ComSystemRoot&) = delete;
};

}  // namespace qvt::test
