// A system root for tests of components and their hosts: the registry that servers register
// into, and the thread's apartment that objects are created in.
#pragma once

#include <filesystem>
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

}  // namespace qvt::test

// The names the control frame's tests were written with: the helpers above under the
// component runtime's test namespace.
namespace qvt::com::testing {

class TemporarySystemRoot : public qvt::test::ComSystemRoot {
public:
    explicit TemporarySystemRoot(const std::string& /*prefix*/) {}
    const std::filesystem::path& path() const { return Path(); }
};

inline HRESULT RunServerExport(const char* server, const char* name) {
    return qvt::test::CallServerExport(server, name);
}
using qvt::test::ClassesText;
using qvt::test::ExportClasses;

}  // namespace qvt::com::testing
