// The plug-in's registry reading: the shared reader (the user's value, else the machine's),
// each call guarded so that nothing it raises reaches the viewer.
#include "PlugIn.h"
#include "log/QvtLog.h"
#include "office/Registry.h"

namespace qvt::zuladbsn {

bool GetKeyValue(const char* subKey, const char* valueName, DWORD* value) {
    try {
        CRegistry registry;
        return registry.GetKeyValue(subKey, valueName, value);
    } catch (...) {
        QVT_LOG_ERROR(kLogTag, "unexpected exception occured");
        return false;
    }
}

}  // namespace qvt::zuladbsn
