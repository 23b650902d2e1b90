// A system root for tests of components and their hosts: the registry that servers register
// into, and the thread's apartment that objects are created in.
#pragma once

#include <string>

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

// Lets the CryptoAPI servers load (security framework 1 under HKEY_LOCAL_MACHINE
// "Software\Quenda Technologies"), registers the CryptoAPI library `capiLibrary` and the
// signing provider `vqSign` in the current system root. Failures are the test's.
void RegisterSigningProvider(const std::string& capiLibrary, const std::string& vqSign);

}  // namespace qvt::test
